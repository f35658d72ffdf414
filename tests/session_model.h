// SPDX-License-Identifier: MIT
// A model of what the system does to the program and its terminal, and of
// what the session's other programs do, small enough to explore every
// interleaving of them. The program in it is the product's own guard
// machine; what stands here in place of the system is the POSIX layer's
// part: the calls the machine asks for, carried out by the rules of the
// kernel, each rule named after its manual page or POSIX section, and the
// handlers as the layer installs them.
#ifndef SESSION_MODEL_H
#define SESSION_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

#include "console/terminal_guard_machine.h"

// The signals the model knows, as bits of a mask.
enum model_signal : std::uint8_t {
    s_hup,
    s_int,
    s_term,
    s_cont,
    s_tstp,
    s_ttin,
    s_ttou,
    s_stop,
    signal_count
};
using signal_set = std::uint16_t;
constexpr signal_set bit(model_signal s) {
    return static_cast<signal_set>(1U << s);
}

enum class disposition : std::uint8_t { by_default, ignored, handled };

// How a signal stands when the program starts.
enum class inherited : std::uint8_t { by_default, ignored, blocked };

enum class position : std::uint8_t {
    foreground_job,
    background_job,
    orphaned_foreground_job,  // its parent has gone: no shell sees it stop
    orphaned_background_job,
    session_leader,  // on a terminal of its own, under tmux or script
};

enum class shell_kind : std::uint8_t {
    restores,  // bash, zsh: puts its own settings back when it takes the terminal
    leaves,    // dash: sets nothing
};

struct start_state {
    inherited cont, ttou, tstp, intr;
    position where;
    shell_kind shell;
};

std::string describe(const start_state& start);

// The terminal's settings, as far as the model tells them apart: the two
// modes and what else was last set (0 as the terminal was found).
struct model_settings {
    std::uint8_t modes;    // ICANON 1, ECHO 2
    std::uint8_t variant;  // the rest: 0 as found, 2 a pager's, and 4 (a bit) stty's change
    bool operator==(const model_settings& other) const {
        return modes == other.modes && variant == other.variant;
    }
};

// Who holds the terminal's foreground.
enum class holder : std::uint8_t { program, shell, borrower, nobody };

enum class run_state : std::uint8_t { running, stopped, ended };

// Where the program's main line is.
enum class program_at : std::uint8_t {
    polling,    // the next step begins a poll
    in_poll,    // the machine asked for action
    releasing,  // the wait is over: the give back at the end, action pending
    unmasking,  // then the initial mask
    exiting,
};

// One key in the terminal's input, and whose it is: typed while the
// program's group held the foreground, or another's.
enum class key_owner : std::uint8_t { program, other };

struct world {
    // The terminal.
    holder foreground;
    bool controlling;  // still the session's controlling terminal: its leader is there
    bool hung_up;
    model_settings real;    // as they are
    model_settings shadow;  // as the same moves would leave them without the program
    std::uint8_t keys;      // keys pending: up to 3 typed by the moves, and a person's last
    key_owner key_of[4];
    std::uint8_t clock;  // settle_nanoseconds passed, so many times

    // The session's other programs.
    bool has_shell;        // a job-control shell leads the session
    bool shell_is_parent;  // and is the program's parent: it sees it stop and end
    shell_kind shell;
    bool shell_owes_stop;  // has not yet seen the program's last stop
    bool shell_owes_end;
    bool borrowing;  // a borrower holds or held the foreground and has not ended
    bool borrower_set;
    bool given_back_on_loan;  // the program's debt was paid while the borrower held the terminal
    holder lent_by;           // whom the borrower took the foreground from
    model_settings borrowed_real, borrowed_shadow;  // what it saved
    bool orphaned;

    // The program's process.
    run_state run;
    model_signal stopped_by;
    bool killed;  // ended by a signal, or else by exit(0)
    model_signal killed_by;
    bool answered_key;
    disposition actions[signal_count];
    signal_set blocked, pending;
    signal_set blocked_at_start;
    std::uint8_t continues;  // counted by the SIGCONT handler

    program_at at;
    bool call_cut;       // main's call was cut by a stop: at the continue, EINTR or done again
    bool program_wrote;  // the last call wrote the settings
    guard_action action;
    guard_state machine;

    bool in_handler;
    model_signal handler_signal;
    bool handler_dying;  // its give back is done: the signal at its default, raised
    guard_action handler_action;
    guard_state handler_machine;

    // What the invariants need to know of the past.
    std::uint8_t moves;
    bool looked;                   // the poll in progress has looked at the foreground
    bool reader_place;             // started or continued since its last look in the foreground
    bool continue_erased;          // and a stop signal erased a continue still pending, blocked
    bool continued_since_pending;  // a SIGCONT sent since the program last asked what is pending
    bool moved_off;                // the foreground was taken from it since it last held it
    model_settings
        left_truth;  // the settings as the program last wrote or saw them in the foreground
    bool left_truth_known;
    std::uint8_t settled_since;     // the clock when the settings were last changed, or left
    std::uint8_t gave_back_at;      // moves when the program last gave its modes back, +1
    std::uint8_t signals_sent;      // stop signals and SIGCONTs sent so far
    std::uint8_t cont_sent_at;      // signals_sent when the last SIGCONT was sent
    std::uint8_t stop_sent_at;      // and the stop signal pending or stopping the program
    std::uint8_t stop_seen_cont;    // cont_sent_at when the program last saw a stop pending
    std::uint8_t foreground_moves;  // the foreground left the program and came back, counted
    std::uint8_t look_began_at;     // foreground_moves when the poll's first call ran
    bool unseen_clear;              // another program cleared a mode the program held clear
    std::uint8_t writes;            // the settings written so far, by anyone
    std::uint8_t read_at[2];        // writes when the program, and its handler, last read them
    bool lost_update;               // another's write fell between the program's read and its use
    bool stopped_in_give_back;      // a SIGSTOP fell inside a give back
    bool stale_take;                // a take decided in the foreground ran from the background
    bool set_as_left;               // another program set exactly the settings the program left,
                                    // with what it owes given back, as a pager restoring them would
    bool unseen_change;             // another program changed the settings, the program's mode in
                                    // them, and the program has not looked in the foreground since
    bool missed_change;             // and it judged them from the background meanwhile
    bool take_refused;              // the system refused a write from the background, stopping it
    std::uint8_t pager_put_back;    // the program's modes a pager put back with what it saved,
                                    // which the program neither owes again nor has found as it left
    std::uint8_t looked_at_moves;   // foreground_moves at the program's last look in the foreground
    bool settings_came_back;        // changed and changed back between two of its looks
    bool gave_back_stale;           // it gave back by the background's rule in the foreground
    std::uint8_t d_strikes;  // polls in a row that looked and waited where a reader would not
    std::uint8_t e_strikes;  // looks in a row in the foreground that left it out of its mode
};

world initial_world(const start_state& start);

// One transition: the program's next call, or a move of the session's others.
enum class move : std::uint8_t {
    program_step,     // the program's next call, a poll that is not a look if it begins one
    program_look,     // the same, a poll that begins with a look
    suspend_key,      // Ctrl-Z: SIGTSTP to the foreground group
    interrupt_key,    // Ctrl-C: SIGINT to it
    sigstop,          // kill -STOP
    sigttou,          // kill -TTOU
    sigcont,          // kill -CONT, or the shell's bg
    sigterm,          // kill
    fg,               // the shell hands its job the foreground and continues it
    hand_back,        // the foreground handed back to the program without a continue
    take,             // the shell takes the foreground while the program runs
    borrow,           // a pager takes the foreground without a stop and saves the settings
    borrower_sets,    // and sets its own
    borrower_ends,    // and restores what it saved and hands the foreground back
    stty,             // a one-shot writer: stty echo and a setting that is not a mode
    stty_setting,     // the same with only the setting that is not a mode (stty -ixon)
    raw_leaver,       // a program clears ICANON and ECHO and leaves them so
    other_types,      // another group that holds the foreground types a key
    other_reads,      // and reads what it typed
    key,              // a key typed
    leader_leaves,    // the session's leader ends: the group is orphaned
    hang_up,          // the terminal hangs up
    clock,            // settle_nanoseconds pass
    shell_sees_stop,  // the shell notices its job stopped: takes the terminal
    shell_sees_end,   // the shell notices its job ended
    comes_back,       // after the last move: a person brings it to the foreground, types a key
    move_count,
};

const char* name_of(move m);

// Whether the move can happen now; free moves (the program's own steps and
// the shell's answers) cost no move of the bound.
bool enabled(const world& w, move m);
bool is_free(move m);

// Every move enabled now, as bits by move.
std::uint32_t enabled_moves(const world& w);

// Carries the move out.
void apply(world& w, move m);

// What a person does at the end: ends the pager if there is one, brings the
// program to the foreground, continues it and types a key; only continues
// it where the terminal can bring no key any more.
void bring_back_and_type(world& w);

// What the program's last transition did, for a trace.
std::string describe_last_call(const world& before, const world& after);
std::string describe(const world& w);

// The state, for telling states apart: two worlds with the same
// fingerprint behave alike from then on, but for the cases they allow.
std::uint64_t fingerprint(const world& w);

// The cases where no call can tell that the world has come to allow, as
// bits: a state that allows fewer judges all that one allowing more does.
std::uint16_t allowances(const world& w);

#endif
