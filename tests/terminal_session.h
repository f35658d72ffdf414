// SPDX-License-Identifier: MIT
// The program on a pseudo-terminal that is its controlling terminal, as when
// it is started at a shell. The test keeps both ends of the terminal open to
// type on it and to look at its settings and its pending input.
#ifndef TERMINAL_SESSION_H
#define TERMINAL_SESSION_H

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <vector>

using std::chrono::milliseconds;

enum class started_as : unsigned char {
    session_leader,  // the program opens the terminal in a session of its own
    foreground_job,  // a stand-in shell runs it as its foreground job
    background_job,  // the same shell runs it in the background
};

struct terminal_session {
    int master = -1;
    int slave = -1;
    pid_t program = -1;           // the first program; a job's process group
    std::vector<pid_t> programs;  // every program of the job, the first one too
    pid_t shell = -1;             // the stand-in shell, for jobs
    int shell_events = -1;
    int shell_commands = -1;
    termios before{};                // the terminal's settings before the program started
    bool ended = false;              // every program has ended
    int wait_status = 0;             // how the first program ended, once all have
    std::vector<int> wait_statuses;  // how each program ended, in the order of programs
    std::string shown;               // what the terminal has shown so far
    int stopped_by = 0;              // the signal that last stopped the job, until it continued
    int stops = 0;                   // the stops of the job the stand-in shell has seen
    int continues = 0;               // and its continues, as far as it saw them: one between
                                     // two stops microseconds apart may escape it
    bool reaped_here = false;        // the test is the program's parent: it reaps it itself
};

struct start_options {
    started_as as = started_as::session_leader;
    int instances = 1;         // for jobs: programs in one process group, as in a pipeline
    bool orphaned = false;     // for jobs: the job's parent leaves at once, as `(prog &)` does
    bool shell_types = false;  // for jobs: the stand-in shell keeps a keyboard to type with
    int standard_input = -1;   // a descriptor in place of the terminal
    int standard_output = -1;  // the same, for standard output
    int standard_error = -1;   // the same, for standard error
    bool tostop = false;       // the terminal refuses writes from the background (stty tostop)
    std::vector<int> ignored_signals;  // signals the program inherits as ignored
    std::vector<int> blocked_signals;  // signals it inherits as blocked
    rlim_t cpu_seconds = 0;            // a soft limit on processor time, as `ulimit -St` sets
    std::string typed_ahead;           // typed on the terminal before the program starts
    tcflag_t cleared = 0;              // of ICANON and ECHO, those clear before the program starts
};

terminal_session start_on_terminal(const start_options& options = {});

// Whether the test process takes in the programs whose parents leave, as
// init would, so that it can wait for an orphaned job or one whose shell has
// gone. qemu-user 7.2, which runs the tests too under an emulator, cannot.
bool takes_in_orphans();

// The command line that runs a program the way the tests run the product:
// through its launcher (an emulator, valgrind) if it has one, with the
// argument if any.
std::vector<char*> launched(const char* program, const char* argument = nullptr);

// Ends the session: kills the programs still running, closes everything.
void close_session(terminal_session& session);

void type(terminal_session& session, const std::string& keys);

// Reads the terminal's output until it holds text; false on time-out.
bool shown_within(terminal_session& session, const std::string& text, milliseconds limit);

// What the terminal shows within the limit, beyond what was shown before.
std::string shown_next(terminal_session& session, milliseconds limit);

// Until the terminal is in the wait's mode: no canonical input, no echo.
bool waiting_within(terminal_session& session, milliseconds limit);

bool still_running(terminal_session& session);

// Until every program has ended; the wait statuses are then in the session.
bool ended_within(terminal_session& session, milliseconds limit);

// A job's stops and continues, as the stand-in shell saw them: 'S' with the
// stop signal, 'C', and 'R' when it has done as asked; false on time-out. Like a real shell, the
// stand-in takes the terminal back when its job stops, but leaves its settings alone.
bool shell_saw(terminal_session& session, char event, int* value, milliseconds limit);

// Takes in every change of its job's state that the stand-in shell has seen
// until now, having it report any it has not yet; false on time-out.
bool catch_up_with_shell(terminal_session& session, milliseconds limit);

// Until the job stops or every program has ended, whichever comes first;
// false on time-out. session.stopped_by and session.ended tell which.
bool stopped_or_ended_within(terminal_session& session, milliseconds limit);

// Asks the stand-in shell to bring its job to the foreground and continue
// it, as `fg` does for a stopped job.
void bring_to_foreground(terminal_session& session);

// Asks the stand-in shell to give its job the terminal only, as `fg` does
// for a job that runs in the background.
void give_terminal(terminal_session& session);

// Asks the stand-in shell to take the terminal for itself while its job runs
// on, without stopping it, as a program of the session may at any time.
void take_terminal(terminal_session& session);

// The same, and the shell at once types a line for itself, "ls" and Enter,
// before the program can have seen the terminal change hands.
void take_terminal_and_type(terminal_session& session);

// Asks the stand-in shell to continue its stopped job and leave it in the
// background, as `bg` does.
void continue_in_background(terminal_session& session);

// Asks the stand-in shell to lend the terminal to a pager while its job runs
// on, without stopping it: the pager takes the foreground, saves the
// settings and sets its own (-icanon -echo -ixon). end_the_pager puts the
// saved settings back and hands the foreground back to the job, as a pager
// does at its end.
void lend_to_a_pager(terminal_session& session);
void end_the_pager(terminal_session& session);

// Asks the stand-in shell, which holds the terminal, to give its job the
// foreground and take it back at once, microseconds apart, as another
// program of the session may.
void flick_terminal(terminal_session& session);

// The foreground goes back and forth between the job and the stand-in shell,
// which on each of its ping_pong_turns types "k" and Enter and reads them
// before it hands the terminal back; the job has it at the end. False when
// the shell is not done within the limit.
inline const int ping_pong_turns = 2000;
bool ping_pong(terminal_session& session, milliseconds limit);

// The stand-in shell, the session's leader, ends and leaves its job behind,
// as a terminal's shell does under tmux's remain-on-exit: the terminal stays
// open but is nobody's controlling terminal any more.
void shell_leaves(terminal_session& session);

// Whether the first program is stopped right now.
bool is_stopped(const terminal_session& session);

// Whether the first program blocks the signal right now, as the system
// shows its mask.
bool blocks(const terminal_session& session, int signal_number);

// Holds the first program still, as time off the processor would, with no
// signal it could see, until let_go; false where the system lets the test
// trace it no more than that.
bool hold_still(const terminal_session& session);
void let_go(const terminal_session& session);

// The process group in the terminal's foreground.
pid_t foreground_group(const terminal_session& session);

termios settings_of(const terminal_session& session);
void set_settings(terminal_session& session, const termios& settings);
bool same_settings(const termios& a, const termios& b);

// Takes whatever input is pending on the terminal, once the program is gone.
std::string pending_input(terminal_session& session);

#endif
