// SPDX-License-Identifier: MIT
#include "session_model.h"

#include <cstring>

namespace {

// Simulates, one system call or outside event at a time, a program that changes terminal modes,
// together with its terminal, its shell and a borrowing pager. initial_world builds a world,
// enabled_moves lists what can happen next, and apply carries out one move and then delivers
// pending signals. A program move asks perform for the kernel's answer to the guard machine's
// current call and feeds it to step, which picks the next call; a signal handler does the same on
// a machine of its own. The real settings are kept beside a shadow, what the terminal would hold
// without the program. Marks raised on the way are gathered by allowances, and fingerprint reduces
// a world to 64 bits.
constexpr std::uint8_t icanon_bit = 1;
constexpr std::uint8_t echo_bit = 2;
constexpr model_settings as_found{icanon_bit | echo_bit, 0};
constexpr model_settings pagers{0, 2};
// This bit lies clear of the pager's variant 2, so toggling it never hides whose settings they
// are: 2 becomes 6, and 2 again after a second toggle.
constexpr std::uint8_t stty_change = 4;

constexpr signal_set stop_signals = bit(s_tstp) | bit(s_ttin) | bit(s_ttou);
constexpr signal_set ending_signals = bit(s_hup) | bit(s_int) | bit(s_term);

// A terminal's settings as tcgetattr gives them: the modes in c_lflag, and
// what else differs in a control character no program here uses.
termios to_termios(model_settings s) {
    termios t{};
    t.c_iflag = ICRNL | IXON;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS8 | CREAD;
    t.c_lflag = ISIG | IEXTEN | ECHOE | ECHOK | ((s.modes & icanon_bit) != 0 ? ICANON : 0U) |
                ((s.modes & echo_bit) != 0 ? ECHO : 0U);
    // The variant travels in this character so that from_termios can read it back; a round trip
    // through termios gives the same pair.
    t.c_cc[VEOL2] = s.variant;
    return t;
}

// The inverse of to_termios for the two modes and the variant. The fixed flags are dropped, so
// settings that differ only there compare equal in the model.
model_settings from_termios(const termios& t) {
    return {static_cast<std::uint8_t>(((t.c_lflag & ICANON) != 0 ? icanon_bit : 0) |
                                      ((t.c_lflag & ECHO) != 0 ? echo_bit : 0)),
            t.c_cc[VEOL2]};
}

// Turns a bare set of flags, such as the modes a debt owes, into the model's bits: ICANON alone
// gives 1, ECHO alone 2, both 3.
std::uint8_t modes_of(tcflag_t flags) {
    return static_cast<std::uint8_t>(((flags & ICANON) != 0 ? icanon_bit : 0) |
                                     ((flags & ECHO) != 0 ? echo_bit : 0));
}

bool has(signal_set set, model_signal s) {
    return (set & bit(s)) != 0;
}

// The masks the POSIX layer sets: the initial one, and the stop signals it
// holds, those not blocked or ignored at start.
signal_set held_stops(const world& w) {
    signal_set held = 0;
    for (model_signal s : {s_tstp, s_ttin, s_ttou}) {
        // Reads both blocked_at_start and actions, so initial_world has to fill these before it
        // asks for the held signals.
        if (!has(w.blocked_at_start, s) && w.actions[s] != disposition::ignored) {
            held |= bit(s);
        }
    }
    return held;
}

signal_set mask_of(const world& w, guard_mask m) {
    const signal_set waiting = w.blocked_at_start | held_stops(w);
    switch (m) {
        case guard_mask::waiting:
            return waiting;
        case guard_mask::initial:
            return w.blocked_at_start;
        case guard_mask::reading:
            // Only the signal that a background read draws is let through; the other stop signals
            // stay held during that call. The writing mask does the same for SIGTTOU.
            return waiting & static_cast<signal_set>(~bit(s_ttin));
        case guard_mask::writing:
            return waiting & static_cast<signal_set>(~bit(s_ttou));
    }
    return waiting;
}

// sigaction(2): a handler runs with every signal blocked, as the layer asks.
signal_set effective_mask(const world& w) {
    return w.in_handler ? static_cast<signal_set>(~bit(s_stop)) : w.blocked;
}

void note_stop(world& w, model_signal by) {
    w.run = run_state::stopped;
    w.stopped_by = by;
    // Only a parent learns of its child's stop, so an orphan's stop leaves the shell with nothing
    // to react to.
    if (w.shell_is_parent) {
        w.shell_owes_stop = true;
    }
    // SIGSTOP is the one stop no mask can hold off, so it alone can fall in the middle of a give
    // back, whether that runs in the program or in its handler.
    if (by == s_stop &&
        (w.at == program_at::releasing || (w.in_handler && !w.handler_dying) ||
         w.machine.at == guard_at::give_settings || w.machine.at == guard_at::give_write)) {
        w.stopped_in_give_back = true;
    }
}

void end_by_signal(world& w, model_signal s) {
    w.run = run_state::ended;
    w.killed = true;
    w.killed_by = s;
    // The handler's state ends with the process; left set, it would make later masks and
    // descriptions speak of a handler that no longer runs.
    w.in_handler = false;
    if (w.shell_is_parent) {
        w.shell_owes_end = true;
    }
}

void send(world& w, model_signal s);

// signal(7): what a signal no longer blocked does once delivered, lowest
// number first. A stopped process takes none but SIGKILL.
void deliver(world& w) {
    // SIGSTOP is left out because send acts on it at once and never makes it pending. The run
    // state is tested on each round, since a delivered signal can stop or end the program and the
    // rest must then wait.
    for (int s = 0; s < s_stop && w.run == run_state::running; ++s) {
        const auto sig = static_cast<model_signal>(s);
        if (!has(w.pending, sig) || has(effective_mask(w), sig)) {
            continue;
        }
        // The bit goes before the action is chosen, so a signal is used up by its delivery even
        // where it is ignored or discarded.
        w.pending = static_cast<signal_set>(w.pending & ~bit(sig));
        // signal(7): an ignored signal that was blocked is discarded when
        // delivered.
        if (w.actions[sig] == disposition::ignored) {
            continue;
        }
        if (w.actions[sig] == disposition::handled) {
            // The SIGCONT handler is modelled as a bare count. It takes no step of its own; the
            // machine learns of it through the continues value that comes with each observation.
            if (sig == s_cont) {
                w.continues = static_cast<std::uint8_t>(w.continues + 1);
                continue;
            }
            w.in_handler = true;
            w.handler_signal = sig;
            w.handler_dying = false;
            // The signal may have cut the main machine off between two calls, so the handler
            // starts a fresh one with the same facts and takes over nothing but the published
            // debt. The main machine is left as it was.
            w.handler_machine = start_guard(w.machine.facts);
            w.handler_machine.debts[0] = published_debt(w.machine);
            w.handler_action = begin_give_back(w.handler_machine);
            return;  // the handler blocks every other signal
        }
        if (has(ending_signals, sig)) {
            end_by_signal(w, sig);
            return;
        }
        if (has(stop_signals, sig)) {
            // POSIX.1-2017 2.4.3 and signal(7): an orphaned process group
            // discards SIGTSTP, SIGTTIN and SIGTTOU at their default action.
            if (w.orphaned) {
                continue;
            }
            note_stop(w, sig);
            return;
        }
        // SIGCONT at its default does nothing more than its continue.
    }
}

// signal(7), kill(2): a signal generated for the program.
void send(world& w, model_signal s) {
    if (w.run == run_state::ended) {
        return;
    }
    if (s == s_stop || has(stop_signals, s)) {
        // One number serves stops and continues alike, so that comparing stop_sent_at with
        // cont_sent_at tells which came last.
        w.signals_sent = static_cast<std::uint8_t>(w.signals_sent + 1);
        // Generating a stop signal discards a pending SIGCONT.
        if (has(w.pending, s_cont)) {
            w.pending = static_cast<signal_set>(w.pending & ~bit(s_cont));
            w.continue_erased = true;
        }
    }
    if (s == s_stop) {
        // SIGSTOP can be neither caught, blocked nor ignored.
        if (w.run == run_state::running) {
            w.stop_sent_at = w.signals_sent;
            note_stop(w, s_stop);
        }
        return;
    }
    if (s == s_cont) {
        w.reader_place = true;
        w.continued_since_pending = true;
        w.signals_sent = static_cast<std::uint8_t>(w.signals_sent + 1);
        w.cont_sent_at = w.signals_sent;
        // SIGCONT discards pending stop signals and continues a stopped
        // process, blocked or ignored as it may be.
        w.pending = static_cast<signal_set>(w.pending & ~stop_signals);
        if (w.run == run_state::stopped) {
            w.run = run_state::running;
        }
    }
    // signal(7): an ignored signal is discarded when generated, unless
    // blocked; standard signals do not queue.
    if (w.actions[s] == disposition::ignored && !has(effective_mask(w), s)) {
        return;
    }
    // A second stop signal of a kind already pending adds nothing, so the number of the first one
    // stands.
    if (has(stop_signals, s) && !has(w.pending, s)) {
        w.stop_sent_at = w.signals_sent;
    }
    // The signal is only marked here; it takes effect at the next deliver, which apply and
    // program_step call once their own changes are complete.
    w.pending = static_cast<signal_set>(w.pending | bit(s));
}

// The test that decides whether a background call draws a stop signal. It uses the effective mask,
// so inside a handler, where SIGTTOU counts as blocked, a background tcsetattr goes through.
bool is_ignored_or_blocked(const world& w, model_signal s) {
    return w.actions[s] == disposition::ignored || has(effective_mask(w), s);
}

// Job control applies only to a live controlling terminal: after a hangup or the leader's leaving
// this is false, whoever held the foreground.
bool from_background(const world& w) {
    return w.controlling && !w.hung_up && w.foreground != holder::program;
}

void note_written(world& w) {
    w.settled_since = w.clock;
}

// A write that changes nothing is one nobody can tell from none.
void write_real(world& w, model_settings s) {
    if (!(w.real == s)) {
        note_written(w);
        // The count works as a version number of the settings: perform keeps it in read_at at each
        // read, and a different number at a later write shows that something was written in
        // between.
        w.writes = static_cast<std::uint8_t>(w.writes + 1);
    }
    w.real = s;
}

// A debt paid by a give back while a borrower holds the terminal: the
// program owes nothing now, and the settings hold every mode it owed, set by
// it or by another.
void note_paid(world& w, const guard_debt& before, guard_at from, const guard_state& m) {
    const bool giving_back = from == guard_at::give_settings || from == guard_at::give_write ||
                             from == guard_at::moved_write || from == guard_at::reader_write;
    // Called after step, so this is the debt as it now stands, while before and from were saved
    // ahead of it.
    const guard_debt& after = published_debt(m);
    // All the owed modes have to be set, though others may be too: with only echo owed (2), real
    // modes of 2 or 3 pass and 1 does not.
    if (w.borrowing && giving_back && before.owed != 0 && after.owed == 0 && !after.dormant &&
        (w.real.modes & modes_of(before.owed)) == modes_of(before.owed)) {
        w.given_back_on_loan = true;
    }
}

// The kernel's side of one call the machine asked for. A call the system
// answers by stopping the program is cut: it is done again or fails with
// EINTR once the program continues.
guard_observation perform(world& w, const guard_action& a, const guard_state& m) {
    guard_observation seen{};
    seen.settings = termios{};
    switch (a.call) {
        case guard_call::pending_signals:
            seen.value = (has(w.pending, s_cont) ? continue_pending : 0) |
                         ((w.pending & held_stops(w)) != 0 ? stop_pending : 0);
            if ((seen.value & stop_pending) != 0) {
                // Remembers the last continue sent before this look at the pending stop; if
                // cont_sent_at has moved on later, a SIGCONT came after the look.
                w.stop_seen_cont = w.cont_sent_at;
            }
            // A look from the handler must not use up the mark, which tells the main program's
            // look whether a continue came after its own first call.
            if (!w.in_handler) {
                w.continued_since_pending = false;
            }
            break;
        case guard_call::take_continue:
            // One pending SIGCONT stands for every continue sent so far.
            w.pending = static_cast<signal_set>(w.pending & ~bit(s_cont));
            w.continued_since_pending = false;
            break;
        case guard_call::foreground:
            // tcgetpgrp(3): fails on a terminal hung up or no longer the
            // controlling one.
            if (w.hung_up || !w.controlling) {
                seen.failed = true;
            } else {
                seen.value = static_cast<long long>(
                    w.foreground == holder::program ? standing::foreground : standing::background);
            }
            break;
        case guard_call::read_settings:
            // tcgetattr(3): allowed from the background.
            if (w.hung_up) {
                seen.failed = true;
            } else {
                seen.settings = to_termios(w.real);
                // The settings equal those recorded in the debt, yet the write count has moved
                // since the program's last read. The machine compares values and cannot tell this
                // from no write at all, so the case is marked.
                if (!w.in_handler && m.at == guard_at::moved_settings && w.read_at[0] != w.writes &&
                    w.real == from_termios(published_debt(m).left)) {
                    w.settings_came_back = true;
                }
                // These reads lead to decisions taken away from the foreground. If a change has
                // left an owed mode clear and no completed look has accounted for it, the decision
                // rests on incomplete knowledge.
                const bool background_rule =
                    m.at == guard_at::moved_settings || m.at == guard_at::reader_settings ||
                    (m.at == guard_at::give_settings && m.giving_from == standing::background);
                if (background_rule && w.unseen_change) {
                    w.missed_change = true;
                }
                // The program and its handler keep separate slots: a read in the handler must not
                // make the program's older copy look current.
                w.read_at[w.in_handler ? 1 : 0] = w.writes;
            }
            break;
        case guard_call::write_settings:
            // termios(3), POSIX.1-2017 11.1.4: from the background tcsetattr
            // draws SIGTTOU unless it is blocked or ignored, and fails with
            // EIO in an orphaned group.
            if (w.hung_up) {
                seen.failed = true;
            } else if (from_background(w) && !is_ignored_or_blocked(w, s_ttou)) {
                if (w.orphaned) {
                    seen.failed = true;
                } else {
                    // The settings stay untouched: the signal becomes pending, the call counts as
                    // cut, and the deliver at the end of the step stops the program.
                    send(w, s_ttou);
                    w.call_cut = !w.in_handler;
                    w.take_refused = true;
                }
            } else {
                // The look saw the foreground, but the program lost it before this write, and a
                // SIGTTOU ignored or blocked let the write through all the same.
                if (from_background(w) && m.at == guard_at::take_write) {
                    w.stale_take = true;
                }
                w.program_wrote = true;
                // The value being written was worked out from an older read. If the count was 3 at
                // the read and is 4 now, the write of that fourth change is overwritten.
                if (w.read_at[w.in_handler ? 1 : 0] != w.writes) {
                    w.lost_update = true;
                }
                write_real(w, from_termios(m.writing));
            }
            break;
        case guard_call::mask:
            w.blocked = mask_of(w, a.mask);
            break;
        case guard_call::read_nothing:
            // read(2), POSIX.1-2017 11.1.4: from the background a read draws
            // SIGTTIN, and fails with EIO where the group is orphaned or
            // SIGTTIN ignored or blocked. Hung up, it reads the end.
            if (!w.hung_up && from_background(w)) {
                if (is_ignored_or_blocked(w, s_ttin) || w.orphaned) {
                    seen.failed = true;
                } else {
                    send(w, s_ttin);
                    w.call_cut = true;
                }
            }
            break;
        case guard_call::parent:
            seen.value = w.orphaned ? 1 : 0;
            break;
        case guard_call::clock:
            // One tick is a whole settle time, so a settle that began at tick 2 is over at tick 3
            // and no finer steps are needed.
            seen.value = static_cast<long long>(w.clock) * settle_nanoseconds;
            break;
        case guard_call::count_input:
            // termios(3): in canonical mode the input counts only whole lines.
            if (w.hung_up) {
                seen.failed = true;
            } else {
                // Keys here never complete a line: two waiting keys count as 0 while icanon is
                // set, and as 2 once it is cleared.
                seen.value = (w.real.modes & icanon_bit) != 0 ? 0 : w.keys;
            }
            break;
        case guard_call::done:
            break;
    }
    // Goes with the answer to each call, so the machine can notice a SIGCONT handled since it last
    // compared the count.
    seen.continues = w.continues;
    return seen;
}

void program_ends(world& w) {
    // The way out by exit: killed stays false, which describe shows as status 0.
    w.run = run_state::ended;
    if (w.shell_is_parent) {
        w.shell_owes_end = true;
    }
}

void after_answer(world& w, guard_answer answer) {
    if (answer == guard_answer::no_key) {
        w.at = program_at::polling;
        return;
    }
    // Both a key and the end of input lead to the give back; this flag keeps them apart
    // afterwards.
    w.answered_key = answer == guard_answer::key;
    w.at = program_at::releasing;
    w.action = begin_give_back(w.machine);
}

// The program's next call, in its handler if it is in one.
void program_step(world& w, bool look_due) {
    // Covers this step alone; perform sets it when a write goes through, and the checks below rely
    // on it.
    w.program_wrote = false;
    if (w.in_handler) {
        // Dying is a step of its own after the give back is done, so other moves can still fall
        // between the restored settings and the end.
        if (w.handler_dying) {
            end_by_signal(w, w.handler_signal);  // at its default, raised, unblocked
            return;
        }
        const guard_observation seen = perform(w, w.handler_action, w.handler_machine);
        // The handler chose to give back as a program not in the background, but the foreground
        // had moved by the time it wrote.
        if (w.program_wrote && w.handler_machine.giving_from != standing::background &&
            from_background(w)) {
            w.gave_back_stale = true;
        }
        const guard_debt handler_owed = published_debt(w.handler_machine);
        const guard_at handler_from = w.handler_machine.at;
        w.handler_action = step(w.handler_machine, seen);
        note_paid(w, handler_owed, handler_from, w.handler_machine);
        if (w.handler_action.call == guard_call::done) {
            w.handler_dying = true;
        }
        deliver(w);
        return;
    }
    switch (w.at) {
        case program_at::polling:
            w.looked = look_due || !w.machine.holding;
            w.look_began_at = w.foreground_moves;
            w.action = begin_poll(w.machine, look_due, w.continues);
            w.at = program_at::in_poll;
            // The start of a poll and its first call make one step, so no move of the others can
            // come between them.
            [[fallthrough]];
        case program_at::in_poll:
        case program_at::releasing: {
            if (w.action.call == guard_call::done) {
                break;
            }
            guard_observation seen{};
            if (w.call_cut) {
                // sigaction(2): a handler without SA_RESTART ends a call the
                // stop cut short with EINTR; with none the call is done again.
                w.call_cut = false;
                if (w.machine.facts.continue_blocked) {
                    seen = perform(w, w.action, w.machine);
                } else {
                    seen.failed = true;
                    seen.interrupted = true;
                    seen.continues = w.continues;
                }
            } else {
                seen = perform(w, w.action, w.machine);
            }
            // A call cut just now has no answer yet: the machine is not stepped, the stop is
            // delivered, and the next step after the continue takes the call up again.
            if (w.call_cut) {
                deliver(w);
                return;
            }
            if (w.action.call == guard_call::foreground && !seen.failed &&
                w.machine.at == guard_at::look_foreground) {
                w.looked = true;
            }
            // The two rules catch opposite moves of the foreground between decision and write: a
            // give back meant for the background made after the program got the terminal back, and
            // one meant for the foreground made after it lost it.
            const bool by_background_rule = w.machine.at == guard_at::moved_write ||
                                            w.machine.at == guard_at::reader_write ||
                                            (w.machine.at == guard_at::give_write &&
                                             w.machine.giving_from == standing::background);
            const bool by_foreground_rule = w.machine.at == guard_at::give_write &&
                                            w.machine.giving_from != standing::background;
            if (w.program_wrote && ((by_background_rule && w.foreground == holder::program) ||
                                    (by_foreground_rule && from_background(w)))) {
                w.gave_back_stale = true;
            }
            if (w.program_wrote) {
                w.left_truth = w.real;
                w.left_truth_known = true;
            }
            // Saved before step, which moves the machine on and may change the debt; the checks
            // after it need both sides of the change.
            const guard_at looked_from = w.machine.at;
            const guard_debt owed_before = published_debt(w.machine);
            w.action = step(w.machine, seen);
            note_paid(w, owed_before, looked_from, w.machine);
            if (looked_from == guard_at::look_confirm && w.machine.at != guard_at::idle) {
                // Where SIGCONT is blocked, a continue the look's first call
                // could see is the look's to take; one that came after it,
                // the next look's. The handler's count misses none.
                w.reader_place = w.machine.facts.continue_blocked && w.continued_since_pending;
                w.continue_erased = w.continue_erased && w.reader_place;
                // Found in the foreground exactly as it left them, what the
                // program gave back is owed again: a pager's put back is no
                // excuse from then on; nor for the modes it owes again.
                const guard_debt& owed_after = published_debt(w.machine);
                if (owed_before.dormant &&
                    from_termios(w.machine.seen) == from_termios(owed_before.left)) {
                    w.pager_put_back = 0;
                } else if (!owed_after.dormant) {
                    w.pager_put_back &= static_cast<std::uint8_t>(~modes_of(owed_after.owed));
                }
                // The look is complete. With an unchanged write count what it read is still what
                // the terminal holds, so the real settings become the truth to compare with later.
                if (w.read_at[0] == w.writes) {
                    w.left_truth = w.real;
                    w.left_truth_known = true;
                } else {
                    w.lost_update = true;  // the look goes on from what it read
                }
            }
            if (looked_from == guard_at::look_confirm && w.machine.at != guard_at::idle) {
                // A change counts as seen once a completed look has read the current settings and
                // the debt is live; an outdated read or a dormant debt keeps the mark.
                w.unseen_change = w.unseen_change &&
                                  (w.read_at[0] != w.writes || published_debt(w.machine).dormant);
                w.looked_at_moves = w.foreground_moves;
            }
            // A take decided on settings another program has written since
            // they were read loses that write, or gives back what it cleared.
            if ((w.machine.at == guard_at::take_mask || w.machine.at == guard_at::take_write) &&
                w.read_at[0] != w.writes) {
                w.lost_update = true;
            }
            break;
        }
        case program_at::unmasking:
            w.blocked = w.blocked_at_start;
            // Set before deliver, because a stop signal held until now may stop the program here;
            // once continued, it goes on to exit rather than unmasking again.
            w.at = program_at::exiting;
            deliver(w);
            return;
        case program_at::exiting:
            program_ends(w);
            return;
    }
    // The end of a poll yields an answer and the end of a give back leads to unmasking. This test
    // also catches a poll that was done without any call.
    if (w.action.call == guard_call::done) {
        if (w.at == program_at::releasing) {
            w.at = program_at::unmasking;
        } else {
            after_answer(w, w.action.answer);
        }
    }
    deliver(w);
}

bool terminal_is_programs(const world& w) {
    return w.controlling && !w.hung_up && w.foreground == holder::program;
}

void push_key(world& w, key_owner owner) {
    // Stored in typing order, with the count as the next free place; enabled_moves offers the
    // typing moves only below three keys.
    w.key_of[w.keys] = owner;
    w.keys = static_cast<std::uint8_t>(w.keys + 1);
}

// The foreground leaves the program, whose settings are then as it left
// them.
void foreground_leaves(world& w, holder to) {
    // The settle time starts at the moment the program loses the foreground; a passage between two
    // others must not restart it.
    if (w.foreground == holder::program) {
        w.settled_since = w.clock;
    }
    w.foreground = to;
}

void foreground_to_program(world& w) {
    // Counts arrivals only: fg for a stopped program that still holds the foreground changes
    // nothing here.
    if (w.foreground != holder::program) {
        w.foreground_moves = static_cast<std::uint8_t>(w.foreground_moves + 1);
    }
    w.foreground = holder::program;
}

// A shell like bash puts back the settings it keeps for itself: those the
// terminal had before the program, in both worlds alike.
void shell_takes_terminal(world& w) {
    // Takes the terminal from the program alone. A shell that sees the stop late finds the
    // foreground elsewhere and must neither move it nor write its settings.
    if (w.foreground == holder::program) {
        foreground_leaves(w, holder::shell);
        if (w.shell == shell_kind::restores) {
            write_real(w, as_found);
            w.shadow = as_found;
        }
    }
}

}  // namespace

std::string describe(const start_state& start) {
    static const char* const ways[] = {"default", "ignored", "blocked"};
    static const char* const places[] = {"foreground job",
                                         "background job",
                                         "orphaned foreground job",
                                         "orphaned background job",
                                         "session leader"};
    // The text tables are indexed by the enum values, so their order has to follow the enums.
    std::string text = std::string("SIGCONT ") + ways[static_cast<int>(start.cont)] + ", SIGTTOU " +
                       ways[static_cast<int>(start.ttou)] + ", SIGTSTP " +
                       ways[static_cast<int>(start.tstp)] + ", SIGINT " +
                       ways[static_cast<int>(start.intr)] + ", " +
                       places[static_cast<int>(start.where)];
    // A session leader has no shell above it, so the kind of shell means nothing there and is left
    // out.
    if (start.where != position::session_leader) {
        text += start.shell == shell_kind::restores ? ", a shell that restores its settings"
                                                    : ", a shell that sets nothing";
    }
    return text;
}

world initial_world(const start_state& start) {
    world w{};
    w.real = as_found;
    w.shadow = as_found;
    w.controlling = true;
    w.shell = start.shell;
    w.has_shell = start.where != position::session_leader;
    w.shell_is_parent =
        start.where == position::foreground_job || start.where == position::background_job;
    // A session leader has no parent in its session to continue it, so it counts as orphaned along
    // with the jobs whose shell is not their parent.
    w.orphaned = !w.shell_is_parent;
    w.foreground =
        start.where == position::background_job || start.where == position::orphaned_background_job
            ? holder::shell
            : holder::program;
    w.reader_place = true;

    // Indexed by signal number: HUP, INT, TERM, CONT, TSTP, TTIN, TTOU, STOP. Four of them vary
    // with the start state, the rest are at their default.
    const inherited by_signal[signal_count] = {inherited::by_default,
                                               start.intr,
                                               inherited::by_default,
                                               start.cont,
                                               start.tstp,
                                               inherited::by_default,
                                               start.ttou,
                                               inherited::by_default};
    for (int s = 0; s < signal_count; ++s) {
        const auto sig = static_cast<model_signal>(s);
        if (by_signal[s] == inherited::blocked) {
            w.blocked_at_start = static_cast<signal_set>(w.blocked_at_start | bit(sig));
        }
        w.actions[s] =
            by_signal[s] == inherited::ignored ? disposition::ignored : disposition::by_default;
    }
    // The handlers, as the layer installs them: for every ending signal not
    // ignored or blocked at start, and for SIGCONT unless blocked.
    for (model_signal s : {s_hup, s_int, s_term}) {
        if (by_signal[s] == inherited::by_default) {
            w.actions[s] = disposition::handled;
        }
    }
    guard_facts facts{};
    facts.continue_blocked = start.cont == inherited::blocked;
    if (!facts.continue_blocked) {
        // Replaces an inherited ignore as well, so SIGCONT is counted unless it was blocked at
        // start.
        w.actions[s_cont] = disposition::handled;
    }
    // Comes after the loops above, since the answer depends on the start mask and on which signals
    // are ignored.
    const signal_set held = held_stops(w);
    facts.ttin_held = has(held, s_ttin);
    facts.ttou_held = has(held, s_ttou);
    w.machine = start_guard(facts);
    w.blocked = mask_of(w, guard_mask::waiting);
    w.at = program_at::polling;
    // A placeholder: the first step finds the program at polling and replaces it with the result
    // of begin_poll.
    w.action = {guard_call::done, guard_mask::waiting, guard_answer::no_key};
    return w;
}

bool is_free(move m) {
    // The program's own steps and the shell's belated reactions are not counted in moves, and
    // apply does not take them for changes made by others.
    return m == move::program_step || m == move::program_look || m == move::shell_sees_stop ||
           m == move::shell_sees_end;
}

std::uint32_t enabled_moves(const world& w) {
    // Each move is one bit of a 32-bit set, so the enum has to stay within 32 moves.
    auto bit_of = [](move m) { return 1U << static_cast<int>(m); };
    std::uint32_t on = 0;
    auto add = [&on, &bit_of](move m, bool yes) {
        if (yes) {
            on |= bit_of(m);
        }
    };
    const bool running = w.run == run_state::running;
    add(move::program_step, running);
    // Offered apart only where it makes a difference: at the start of a poll by a machine that
    // holds the terminal, since without a hold any poll counts as a look.
    add(move::program_look,
        running && !w.in_handler && w.at == program_at::polling && w.machine.holding);
    add(move::shell_sees_stop, w.shell_owes_stop);
    add(move::shell_sees_end, w.shell_owes_end);
    // Once the program has ended nothing the others do can change what it
    // did: its end is judged with what they still owe.
    if (w.run == run_state::ended) {
        return on;
    }
    const bool terminal = w.controlling && !w.hung_up;
    const bool programs = terminal && w.foreground == holder::program;
    add(move::suspend_key, programs);
    add(move::interrupt_key, programs);
    add(move::sigstop, running);
    // By hand only where a take can be under way: elsewhere the program
    // meets it as it meets the suspend key's.
    add(move::sigttou, programs && running);
    add(move::sigcont, true);
    add(move::sigterm, true);
    add(move::fg,
        terminal && w.has_shell && !w.borrowing &&
            (w.foreground == holder::shell || (programs && w.run == run_state::stopped)));
    add(move::hand_back, terminal && w.foreground == holder::shell);
    add(move::take, programs && w.has_shell && running);
    add(move::borrow, programs && w.has_shell && !w.borrowing);
    // The pager sets its modes at most once per loan, and may go without doing so at all.
    add(move::borrower_sets, w.borrowing && !w.borrower_set && !w.hung_up);
    add(move::borrower_ends, w.borrowing);
    add(move::stty, !w.hung_up);
    // Only the program's own turn can tell it from stty's move: elsewhere
    // any change makes the settings another program's.
    add(move::stty_setting, programs);
    add(move::raw_leaver, !w.hung_up);
    add(move::other_types, terminal && w.foreground != holder::program && w.keys < 3);
    add(move::other_reads, terminal && w.foreground != holder::program && w.keys > 0);
    // A key typed while another group holds the foreground is the move of
    // another group typing.
    add(move::key, programs && w.keys < 3);
    add(move::leader_leaves, w.has_shell && w.controlling);
    add(move::hang_up, !w.hung_up);
    // Time matters only to what the program owes from the background.
    const guard_debt& debt = published_debt(w.machine);
    add(move::clock, debt.owed != 0 && !debt.dormant && w.foreground != holder::program);
    return on;
}

bool enabled(const world& w, move m) {
    // comes_back is never in the set: apply accepts it, but no world offers it.
    return (enabled_moves(w) & (1U << static_cast<int>(m))) != 0;
}

void apply(world& w, move m) {
    // Handled ahead of the count below because bring_back_and_type counts its move itself.
    if (m == move::comes_back) {
        bring_back_and_type(w);
        return;
    }
    if (!is_free(m)) {
        w.moves = static_cast<std::uint8_t>(w.moves + 1);
    }
    // Kept for the checks after the switch, which look only at moves that really changed the
    // settings.
    const model_settings settings_before = w.real;
    switch (m) {
        case move::program_step:
        case move::program_look:
            program_step(w, m == move::program_look);
            // Returns at once: program_step has delivered its signals, and the checks below are
            // about changes made by others.
            return;
        case move::suspend_key:
            send(w, s_tstp);
            break;
        case move::interrupt_key:
            send(w, s_int);
            break;
        case move::sigstop:
            send(w, s_stop);
            break;
        case move::sigttou:
            send(w, s_ttou);
            break;
        case move::sigcont:
            send(w, s_cont);
            break;
        case move::sigterm:
            send(w, s_term);
            break;
        case move::fg:
            foreground_to_program(w);
            send(w, s_cont);
            break;
        case move::hand_back:
            // Unlike fg it sends no SIGCONT, so the program has to find out by looking that the
            // terminal is its own again.
            foreground_to_program(w);
            break;
        case move::take:
            // The shell only takes the foreground; no settings are written, unlike when it reacts
            // to a stop or an end.
            foreground_leaves(w, holder::shell);
            w.moved_off = true;
            break;
        case move::borrow:
            w.borrowing = true;
            w.given_back_on_loan = false;
            w.lent_by = w.foreground;
            // Both worlds are saved, as the pager would save different settings in each: with the
            // modes cleared by the program it keeps 0, without the program 3.
            w.borrowed_real = w.real;
            w.borrowed_shadow = w.shadow;
            foreground_leaves(w, holder::borrower);
            w.moved_off = true;
            break;
        case move::borrower_sets:
            write_real(w, pagers);
            w.shadow = pagers;
            w.borrower_set = true;
            break;
        case move::borrower_ends:
            // What it saved holds the program's mode: allowed where the
            // program's debt is dormant, or was paid during the loan.
            if (!(w.borrowed_real == w.borrowed_shadow) &&
                (published_debt(w.in_handler ? w.handler_machine : w.machine).dormant ||
                 (published_debt(w.in_handler ? w.handler_machine : w.machine).owed == 0 &&
                  w.given_back_on_loan))) {
                // The modes missing from what the pager saved: 3 without the program and 0 with it
                // gives 3, both modes put back clear by the pager.
                w.pager_put_back |=
                    static_cast<std::uint8_t>(w.borrowed_shadow.modes & ~w.borrowed_real.modes);
            }
            write_real(w, w.borrowed_real);
            w.shadow = w.borrowed_shadow;
            w.borrowing = false;
            w.borrower_set = false;
            // The foreground goes back only if the pager still has it; the shell may have it by
            // now, or nobody.
            if (w.foreground == holder::borrower && w.controlling) {
                if (w.lent_by == holder::program) {
                    foreground_to_program(w);
                } else {
                    w.foreground = w.lent_by;
                }
            }
            break;
        case move::stty:
            // Echo comes on, icanon stays as it is and the marker bit flips, in both worlds: real
            // {0, 0} becomes {2, 4} while shadow {3, 0} becomes {3, 4}.
            write_real(w,
                       {static_cast<std::uint8_t>(w.real.modes | echo_bit),
                        static_cast<std::uint8_t>(w.real.variant ^ stty_change)});
            w.shadow = {static_cast<std::uint8_t>(w.shadow.modes | echo_bit),
                        static_cast<std::uint8_t>(w.shadow.variant ^ stty_change)};
            break;
        case move::stty_setting:
            write_real(w, {w.real.modes, static_cast<std::uint8_t>(w.real.variant ^ stty_change)});
            w.shadow.variant = static_cast<std::uint8_t>(w.shadow.variant ^ stty_change);
            break;
        case move::raw_leaver:
            // What it clears that the program holds clear already, nobody can
            // see it clear.
            if ((w.shadow.modes & ~w.real.modes) != 0 ||
                (published_debt(w.machine).owed != 0 && !published_debt(w.machine).dormant)) {
                w.unseen_clear = true;
            }
            write_real(w, {0, w.real.variant});
            w.shadow.modes = 0;
            break;
        case move::other_types:
            push_key(w, key_owner::other);
            break;
        case move::other_reads:
            w.keys = 0;
            break;
        case move::key:
            push_key(w, terminal_is_programs(w) ? key_owner::program : key_owner::other);
            break;
        case move::leader_leaves:
            // exit(3), credentials(7): the session's leader ends; its terminal
            // is no longer anyone's controlling terminal, the foreground group
            // gets SIGHUP, and a group orphaned by it with a stopped member
            // SIGHUP and SIGCONT.
            w.controlling = false;
            w.has_shell = false;
            w.shell_is_parent = false;
            w.shell_owes_stop = false;
            w.orphaned = true;
            // Tested before the foreground is given to nobody, or the program would miss the
            // SIGHUP due to the foreground group.
            if (w.foreground == holder::program) {
                send(w, s_hup);
            }
            w.foreground = holder::nobody;
            if (w.run == run_state::stopped) {
                // SIGHUP is pending by the time SIGCONT sets the program running, and as the lower
                // number it is delivered first.
                send(w, s_hup);
                send(w, s_cont);
            }
            break;
        case move::hang_up:
            // The terminal hangs up: its session's leader gets SIGHUP and
            // SIGCONT, and a shell passes them on to its jobs.
            w.hung_up = true;
            // Reaches a program that is the session's leader or a child of its shell; one orphaned
            // under a living shell gets neither signal.
            if (!w.has_shell || w.shell_is_parent) {
                send(w, s_hup);
                send(w, s_cont);
            }
            break;
        case move::clock:
            w.clock = static_cast<std::uint8_t>(w.clock + 1);
            break;
        case move::shell_sees_stop:
            w.shell_owes_stop = false;
            shell_takes_terminal(w);
            break;
        case move::shell_sees_end:
            w.shell_owes_end = false;
            shell_takes_terminal(w);
            break;
        case move::comes_back:
        case move::move_count:
            break;
    }
    const guard_debt& debt = published_debt(w.machine);
    // Another's change that leaves an owed mode clear, while the debt is live: the program may
    // wrongly take the clear mode for its own until it looks again.
    if (!is_free(m) && !(w.real == settings_before) && debt.owed != 0 && !debt.dormant &&
        (w.real.modes & modes_of(debt.owed)) != modes_of(debt.owed)) {
        w.unseen_change = true;
    }
    // The settings now match what the program left although others set them, so a comparison with
    // the debt cannot tell them apart. A pager's restore is kept out, since pager_put_back records
    // it.
    if (!is_free(m) && !(w.real == settings_before) && debt.owed != 0 && debt.dormant &&
        w.real == from_termios(debt.left) && m != move::borrower_ends) {
        w.set_as_left = true;
    }
    // The signals sent above are only pending until here, so they meet a world in which the whole
    // move has already happened.
    deliver(w);
}

void bring_back_and_type(world& w) {
    w.moves = static_cast<std::uint8_t>(w.moves + 1);
    // The loan ends first, so that the pager's restore is not written over the settings after the
    // program has come back.
    if (w.borrowing) {
        apply(w, move::borrower_ends);
    }
    if (terminal_is_programs(w) || (w.controlling && !w.hung_up)) {
        foreground_to_program(w);
        send(w, s_cont);
        push_key(w, key_owner::program);
    } else {
        // With the terminal gone there is no foreground to give and no key to type; the continue
        // alone lets a stopped program go on to notice that.
        send(w, s_cont);
    }
    deliver(w);
}

const char* name_of(move m) {
    static const char* const names[] = {
        "the program's next call",
        "the program's next call, a poll that looks",
        "Ctrl-Z",
        "Ctrl-C",
        "kill -STOP",
        "kill -TTOU",
        "kill -CONT, or bg",
        "kill",
        "fg",
        "the foreground handed back without a continue",
        "the shell takes the foreground",
        "a pager takes the foreground and saves the settings",
        "the pager sets its own",
        "the pager restores what it saved and hands the foreground back",
        "stty echo and a setting that is not a mode",
        "stty with a setting that is not a mode",
        "a program sets -icanon -echo and leaves it",
        "another group types a key",
        "another group reads its keys",
        "a key typed",
        "the session's leader leaves",
        "the terminal hangs up",
        "50 ms pass",
        "the shell sees its job stopped",
        "the shell sees its job ended",
        "the program is brought to the foreground and given a key",
    };
    return names[static_cast<int>(m)];
}

namespace {

std::string settings_text(model_settings s) {
    std::string text = (s.modes & icanon_bit) != 0 ? "icanon" : "-icanon";
    text += (s.modes & echo_bit) != 0 ? " echo" : " -echo";
    static const char* const variants[] = {"", " ?", " pager's", " ?"};
    // The low two bits pick the variant and the toggled bit is shown apart: 2 prints as the
    // pager's, 6 as the pager's and stty'd.
    text += variants[s.variant & 3];
    if ((s.variant & stty_change) != 0) {
        text += " stty'd";
    }
    return text;
}

std::string signals_text(signal_set set) {
    // The order is that of the signal numbers, the same as in by_signal in initial_world; a new
    // signal needs a place in both.
    static const char* const names[] = {
        "HUP", "INT", "TERM", "CONT", "TSTP", "TTIN", "TTOU", "STOP"};
    std::string text;
    for (int s = 0; s < signal_count; ++s) {
        if ((set & (1U << s)) != 0) {
            text += std::string(text.empty() ? "" : " ") + names[s];
        }
    }
    return text.empty() ? "none" : text;
}

const char* call_text(guard_call call) {
    static const char* const names[] = {"sigpending",
                                        "sigtimedwait SIGCONT",
                                        "tcgetpgrp",
                                        "tcgetattr",
                                        "tcsetattr",
                                        "sigprocmask",
                                        "read 0 bytes",
                                        "getppid, getsid, getpgid",
                                        "clock_gettime",
                                        "FIONREAD",
                                        "done"};
    return names[static_cast<int>(call)];
}

std::string machine_text(const guard_state& m) {
    // Shows the published debt, the one a handler would start from at this moment.
    const guard_debt& d = published_debt(m);
    std::string text = "at " + std::to_string(static_cast<int>(m.at));
    text += m.holding ? ", holding" : "";
    text += m.reader_due ? ", reader due" : "";
    text += m.ended ? ", ended" : "";
    text += m.settling ? ", settling" : "";
    if (d.owed != 0) {
        text += std::string(", owes") + ((d.owed & ICANON) != 0 ? " icanon" : "") +
                ((d.owed & ECHO) != 0 ? " echo" : "") + (d.dormant ? " (given back)" : "") +
                " on " + settings_text(from_termios(d.left));
    }
    return text;
}

}  // namespace

std::string describe_last_call(const world& before, const world& after) {
    (void)after;
    if (before.in_handler) {
        return before.handler_dying
                   ? "the handler's signal at its default, raised"
                   : std::string("in the handler: ") + call_text(before.handler_action.call);
    }
    switch (before.at) {
        case program_at::polling:
            return "a poll begins";
        case program_at::in_poll:
        case program_at::releasing:
            // The call is taken from the world before the step, because the step has already put
            // the next one in its place.
            return call_text(before.action.call);
        case program_at::unmasking:
            return "sigprocmask, the initial mask";
        case program_at::exiting:
            return "exit(0)";
    }
    return "";
}

std::string describe(const world& w) {
    static const char* const holders[] = {"the program", "the shell", "the pager", "nobody"};
    static const char* const runs[] = {"running", "stopped", "ended"};
    std::string text = std::string("foreground: ") + holders[static_cast<int>(w.foreground)];
    text += w.controlling ? "" : " (no controlling terminal)";
    text += w.hung_up ? " (hung up)" : "";
    text += "; settings: " + settings_text(w.real) +
            " (without the program: " + settings_text(w.shadow) + ")";
    text += "; keys " + std::to_string(w.keys) + "; program " + runs[static_cast<int>(w.run)];
    if (w.run == run_state::stopped) {
        text += std::string(" by ") + signals_text(bit(w.stopped_by));
    }
    if (w.run == run_state::ended) {
        text += w.killed ? " by " + signals_text(bit(w.killed_by)) : " with status 0";
    }
    text += "; pending " + signals_text(w.pending) + ", blocked " + signals_text(w.blocked);
    text += "; machine " + machine_text(w.machine);
    if (w.in_handler) {
        text += "; in the " + signals_text(bit(w.handler_signal)) + " handler, " +
                machine_text(w.handler_machine);
    }
    return text;
}

namespace {

struct fingerprinter {
    std::uint64_t h = 0x6a09e667f3bcc908ULL;
    void add(std::uint64_t v) {
        // Each value is mixed into what came before, so the order of the calls is part of the
        // result and has to be the same for every world.
        h = (h ^ v) * 0x9e3779b97f4a7c15ULL;
        h ^= h >> 29;
    }
    // Works on a copy, so h itself stays fit for further values.
    std::uint64_t result() const {
        std::uint64_t r = h;
        r ^= r >> 30;
        r *= 0xbf58476d1ce4e5b9ULL;
        r ^= r >> 27;
        r *= 0x94d049bb133111ebULL;
        return r ^ (r >> 31);
    }
    void add(const termios& t) {
        // Goes by what from_termios keeps, so flags outside the model cannot make two equal worlds
        // look different.
        const model_settings s = from_termios(t);
        add(static_cast<std::uint64_t>(s.modes) << 8 | s.variant);
    }
    void add(const guard_debt& d) {
        add(static_cast<std::uint64_t>(d.owed) << 1 | (d.dormant ? 1 : 0) |
            static_cast<std::uint64_t>(d.taking) << 32);
        add(d.left);
    }
    // Counters and clocks matter only as far as the machine compares them:
    // whether a continue came since it last looked, whether the settle time
    // has passed. Between polls the scratch of a look or a give back is
    // dead: it is written before it is read again.
    void add(const guard_state& m, unsigned continues, std::uint8_t clock) {
        add(published_debt(m));
        // Only the distance to the clock is used: a settle begun at tick 1 and seen at tick 2 adds
        // the same as one begun at 5 and seen at 6.
        const long long since =
            (static_cast<long long>(clock) * settle_nanoseconds) - m.settle_since;
        add(static_cast<std::uint64_t>(m.at) | static_cast<std::uint64_t>(m.holding) << 8 |
            static_cast<std::uint64_t>(m.reader_due) << 9 |
            static_cast<std::uint64_t>(m.ended) << 10 |
            static_cast<std::uint64_t>(m.settling) << 11 |
            static_cast<std::uint64_t>(m.settling && since >= settle_nanoseconds) << 12 |
            static_cast<std::uint64_t>(m.continues_seen == continues) << 13);
        if (m.at != guard_at::idle) {
            add(static_cast<std::uint64_t>(m.look_cut) |
                static_cast<std::uint64_t>(m.stop_seen) << 1 |
                static_cast<std::uint64_t>(m.before_stop) << 2 |
                static_cast<std::uint64_t>(m.call_failed) << 3 |
                static_cast<std::uint64_t>(m.refused) << 4 |
                static_cast<std::uint64_t>(m.settled) << 5 |
                static_cast<std::uint64_t>(m.giving_from) << 8);
            add(m.undo);
            add(m.seen);
            add(m.writing);
        }
    }
    void add(const guard_action& a) {
        add(static_cast<std::uint64_t>(a.call) | static_cast<std::uint64_t>(a.mask) << 8 |
            static_cast<std::uint64_t>(a.answer) << 16);
    }
};

std::uint64_t flag(bool b, int at) {
    // Widened before the shift, since positions reach 60 and shifting a plain int that far is
    // undefined.
    return static_cast<std::uint64_t>(b) << at;
}

}  // namespace

std::uint16_t allowances(const world& w) {
    // Gathers the marks left by races and by actions of others, one fixed bit each; the highest is
    // bit 10, which fits the 16-bit result.
    return static_cast<std::uint16_t>(flag(w.unseen_clear, 0) | flag(w.stopped_in_give_back, 1) |
                                      flag(w.stale_take, 2) | flag(w.lost_update, 4) |
                                      flag(w.missed_change, 5) | flag(w.gave_back_stale, 6) |
                                      flag(w.settings_came_back, 7) | flag(w.set_as_left, 8) |
                                      flag(w.pager_put_back != 0, 9) | flag(w.take_refused, 10));
}

namespace {}  // namespace

std::uint64_t fingerprint(const world& w) {
    fingerprinter f;
    std::uint64_t keys = w.keys;
    for (int i = 0; i < w.keys; ++i) {
        // The count leads and one owner bit per key follows, so lengths cannot be confused: two
        // keys with owners 1 and 0 go from 2 to 5 to 10, while one key gives 2 or 3.
        keys = keys << 1 | static_cast<std::uint64_t>(w.key_of[i]);
    }
    f.add(static_cast<std::uint64_t>(w.foreground) | flag(w.controlling, 4) | flag(w.hung_up, 5) |
          static_cast<std::uint64_t>(w.real.modes) << 8 |
          static_cast<std::uint64_t>(w.real.variant) << 16 |
          static_cast<std::uint64_t>(w.shadow.modes) << 24 |
          static_cast<std::uint64_t>(w.shadow.variant) << 32 | keys << 40);
    // The clock enters only as whether time has passed since the settings last settled; its
    // absolute value would split worlds that behave alike.
    f.add(flag(w.clock > w.settled_since, 0) | flag(w.has_shell, 8) | flag(w.shell_is_parent, 9) |
          static_cast<std::uint64_t>(w.shell) << 10 | flag(w.shell_owes_stop, 12) |
          flag(w.shell_owes_end, 13) | flag(w.borrowing, 14) | flag(w.borrower_set, 15) |
          static_cast<std::uint64_t>(w.lent_by) << 16 |
          static_cast<std::uint64_t>(w.borrowed_real.modes) << 24 |
          static_cast<std::uint64_t>(w.borrowed_real.variant) << 32 |
          static_cast<std::uint64_t>(w.borrowed_shadow.modes) << 40 |
          static_cast<std::uint64_t>(w.borrowed_shadow.variant) << 48 | flag(w.orphaned, 56) |
          flag(w.given_back_on_loan, 57) | flag(w.continue_erased, 60) |
          static_cast<std::uint64_t>(w.pager_put_back) << 58);
    f.add(static_cast<std::uint64_t>(w.run) | static_cast<std::uint64_t>(w.stopped_by) << 4 |
          flag(w.killed, 8) | static_cast<std::uint64_t>(w.killed_by) << 9 |
          flag(w.answered_key, 13) | static_cast<std::uint64_t>(w.blocked) << 16 |
          static_cast<std::uint64_t>(w.pending) << 32);
    std::uint64_t actions = 0;
    for (int s = 0; s < signal_count; ++s) {
        // Two bits for each of the eight signals fill exactly the low 16, just below
        // blocked_at_start.
        actions = actions << 2 | static_cast<std::uint64_t>(w.actions[s]);
    }
    f.add(actions | static_cast<std::uint64_t>(w.blocked_at_start) << 16 |
          static_cast<std::uint64_t>(w.at) << 32 | flag(w.call_cut, 40) | flag(w.in_handler, 41) |
          flag(w.handler_dying, 42) | static_cast<std::uint64_t>(w.handler_signal) << 44);
    f.add(w.action);
    f.add(w.machine, w.continues, w.clock);
    // Outside a handler these fields may hold remains of nothing current, so they are added only
    // while one runs.
    if (w.in_handler) {
        f.add(w.handler_action);
        f.add(w.handler_machine, w.continues, w.clock);
    }
    // Apart from moves, the running counters enter only through comparisons: a read at count 3 of
    // 3 adds the same as one at 7 of 7. A new counter should be added in the same way.
    f.add(static_cast<std::uint64_t>(w.moves) | flag(w.looked, 8) | flag(w.reader_place, 9) |
          flag(w.moved_off, 10) | flag(w.left_truth_known, 11) |
          static_cast<std::uint64_t>(w.left_truth.modes) << 12 |
          static_cast<std::uint64_t>(w.left_truth.variant) << 16 |
          flag(w.gave_back_at == w.moves + 1, 24) | flag(w.stop_sent_at < w.cont_sent_at, 25) |
          flag(w.stop_seen_cont == w.cont_sent_at, 26) |
          flag(w.look_began_at == w.foreground_moves, 27) |
          flag(w.looked_at_moves == w.foreground_moves, 28) | flag(w.read_at[0] == w.writes, 29) |
          flag(w.read_at[1] == w.writes, 30) | flag(w.unseen_change, 31) |
          static_cast<std::uint64_t>(w.d_strikes) << 32 |
          static_cast<std::uint64_t>(w.e_strikes) << 36 | flag(w.continued_since_pending, 40));
    return f.result();
}
