// SPDX-License-Identifier: MIT
// The terminal guard's decisions, apart from the system calls that carry
// them out. The machine holds one explicit state and takes one step at a
// time: from what the last call it asked for returned to the next call it
// asks for, or to the poll's answer. It makes no system call itself: a thin
// layer carries its calls out on the real terminal, and the tests carry
// them out on a model of the system, over every interleaving of what the
// session's other programs do.
//
// The rules it follows, in short:
// - In the foreground the program keeps ICANON and ECHO clear, and owes what
//   it cleared; every look sees to it, whatever others set meanwhile.
// - It never writes the settings from the background but to give its two
//   modes back onto settings exactly as it left them: at once when it stops
//   or ends, otherwise once they have stayed so for settle_nanoseconds. What
//   it gave back from the background it owes again when it finds the
//   settings exactly as it left them in the foreground: a borrower of the
//   terminal restored them.
// - Started in the background, or continued into it, it is a terminal
//   reader: a read of nothing lets the system stop it, or refuse it, as the
//   system treats any reader there. Moved to the background while it runs,
//   it waits to be handed the foreground back, unless its group is orphaned.
// - A stop signal it holds is let through once the terminal is given back,
//   where the system will not discard it.
#ifndef CONSOLE_TERMINAL_GUARD_MACHINE_H
#define CONSOLE_TERMINAL_GUARD_MACHINE_H

#include <signal.h>
#include <termios.h>

// What the program found when it started.
struct guard_facts {
    bool continue_blocked;  // SIGCONT blocked by the parent: a continue shows as one pending
    bool ttin_held;         // SIGTTIN held blocked in the wait, so unblocked for a read
    bool ttou_held;         // SIGTTOU the same, unblocked for a write the system may refuse
};

// Where the program stands on its terminal.
enum class standing : unsigned char {
    foreground,  // its process group is the terminal's foreground group
    background,  // another group's
    gone,        // no longer its controlling terminal: hung up, or its session ended
};

// The calls the machine asks for.
enum class guard_call : unsigned char {
    pending_signals,  // which of SIGCONT and the held stop signals are pending
    take_continue,    // takes a pending SIGCONT the parent blocked
    foreground,       // where the program stands
    read_settings,    // the terminal's settings
    write_settings,   // the settings in guard_state::writing, at once
    mask,             // the signal mask guard_action::mask
    read_nothing,     // a read of no bytes: what the system does to a reader
    parent,           // whether the program's group is orphaned, as its parent tells
    clock,            // the monotonic clock, in nanoseconds
    count_input,      // the bytes the terminal's input holds
    done,             // the poll's answer, or the give back's end
};

enum class guard_mask : unsigned char {
    waiting,  // the initial mask and the held stop signals
    initial,  // the mask the program started with: held stops come through
    reading,  // the waiting one but SIGTTIN
    writing,  // the waiting one but SIGTTOU
};

enum class guard_answer : unsigned char { no_key, key, no_keyboard };

struct guard_action {
    guard_call call;
    guard_mask mask;
    guard_answer answer;
};

// What the last call returned.
struct guard_observation {
    long long value;  // bytes, nanoseconds, a standing, pending bits, orphaned (1) or not
    bool failed;
    bool interrupted;    // failed with EINTR: a handler ran, a continue most often
    unsigned continues;  // continues the SIGCONT handler has counted so far
    termios settings;    // for read_settings
};

// Bits of guard_observation::value for pending_signals.
constexpr long long continue_pending = 1;
constexpr long long stop_pending = 2;

// A program that takes the foreground sets the terminal up in its own time,
// a shell's line editor within microseconds or milliseconds: from the
// background the program gives nothing back until the settings have stayed
// exactly as it left them this long.
constexpr long long settle_nanoseconds = 50000000;

// What the program owes the terminal.
struct guard_debt {
    tcflag_t owed;    // of ICANON and ECHO, those the program cleared
    tcflag_t taking;  // of those, what a take under way clears: not yet, perhaps
    bool dormant;     // given back from the background: owed again if found as left
    termios left;     // the settings as the program left them
};

enum class guard_at : unsigned char {
    idle,
    fast_count,
    look_pending,
    look_continue,
    look_foreground,
    look_settings,
    look_confirm,
    take_mask,
    take_write,
    take_unmask,
    count_after_look,
    key_confirm,
    reader_settings,
    reader_write,
    reader_mask,
    reader_read,
    reader_unmask,
    moved_parent,
    moved_settings,
    moved_clock,
    moved_write,
    stop_parent,
    stop_let,
    stop_hold,
    give_foreground,
    give_settings,
    give_write,
};

struct guard_state {
    guard_facts facts;
    // The debt as the handlers see it: the one published last. A step writes
    // the other record, then publishes it with one write of published.
    guard_debt debts[2];
    volatile sig_atomic_t published;

    guard_at at;
    bool holding;     // in the foreground with the wait's mode, as of the last look
    bool reader_due;  // started or continued since it last held the foreground
    bool ended;       // no key can come any more
    bool settling;    // in the background, the settings exactly as left since settle_since
    long long settle_since;
    unsigned continues_seen;

    // The look, take or give back in progress.
    bool look_cut;     // a continue came during it
    bool stop_seen;    // a held stop signal is pending
    bool before_stop;  // the give back comes before a stop let through
    bool call_failed;  // the call between two changes of the mask failed
    bool refused;      // and the system refused it (EIO, not EINTR)
    bool settled;      // the clock says the settings have had their time
    standing giving_from;
    guard_debt undo;  // the debt before a take, for a take that did not write
    termios seen;     // the settings read
    termios writing;  // the settings to write
};

// A machine for a program that has just started guarding its terminal.
guard_state start_guard(const guard_facts& facts);

// The first call of a poll. A poll that is not a look costs one call in the
// foreground: continues is the SIGCONT handler's count now.
guard_action begin_poll(guard_state& state, bool look_due, unsigned continues);

// The next call, from what the last one returned.
guard_action step(guard_state& state, const guard_observation& seen);

// The first call of giving everything back, at the program's end, for a
// handler's copy of the state as much as for the program's own.
guard_action begin_give_back(guard_state& state);

// The debt the handlers see.
const guard_debt& published_debt(const guard_state& state);

// The settings the terminal compares: modes, control characters and, on
// Linux, the line's speed, which is part of the control modes.
bool same_settings(const termios& a, const termios& b);

#endif
