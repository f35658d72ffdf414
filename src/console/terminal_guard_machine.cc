// SPDX-License-Identifier: MIT
#include "console/terminal_guard_machine.h"

#include <atomic>

namespace {

constexpr tcflag_t wait_modes = ICANON | ECHO;

const guard_debt& debt(const guard_state& state) {
    return state.debts[state.published];
}

// The handlers read the record published last; this one is written while
// they may read the other, and published by one write.
void publish(guard_state& state, const guard_debt& next) {
    const sig_atomic_t other = 1 - state.published;
    state.debts[other] = next;
    std::atomic_signal_fence(std::memory_order_release);
    state.published = other;
}

guard_action ask(guard_state& state, guard_at at, guard_call call) {
    state.at = at;
    return {call, guard_mask::waiting, guard_answer::no_key};
}

guard_action ask_mask(guard_state& state, guard_at at, guard_mask mask) {
    state.at = at;
    return {guard_call::mask, mask, guard_answer::no_key};
}

guard_action answer(guard_state& state, guard_answer result) {
    state.at = guard_at::idle;
    return {guard_call::done, guard_mask::waiting, result};
}

// A look that something cut short, or a write that did not take: the next
// poll looks again.
guard_action look_again(guard_state& state) {
    state.holding = false;
    return answer(state, guard_answer::no_key);
}

guard_action no_keyboard(guard_state& state) {
    state.ended = true;
    state.holding = false;
    return answer(state, guard_answer::no_keyboard);
}

guard_action begin_look(guard_state& state) {
    state.look_cut = false;
    return ask(state, guard_at::look_pending, guard_call::pending_signals);
}

guard_debt owing(tcflag_t owed, bool dormant, const termios& left) {
    return {owed, 0, dormant, left};
}

// The settings as the program left them: with a take under way, perhaps
// still as they were before it.
bool as_left(const termios& seen, const guard_debt& debt) {
    if (same_settings(seen, debt.left)) {
        return true;
    }
    termios before = debt.left;
    before.c_lflag |= debt.taking;
    return debt.taking != 0 && same_settings(seen, before);
}

termios with_modes(termios settings, tcflag_t modes) {
    settings.c_lflag |= modes;
    return settings;
}

guard_action let_stops_through(guard_state& state) {
    return ask_mask(state, guard_at::stop_let, guard_mask::initial);
}

guard_action give_back_done(guard_state& state) {
    if (state.before_stop) {
        state.before_stop = false;
        return let_stops_through(state);
    }
    return answer(state, guard_answer::no_key);
}

// In the foreground, the settings just read. A debt given back from the
// background stands again if they are exactly as the program left them: a
// borrower of the terminal put them back. Then what is set of the two modes
// is cleared and owed on top of what is owed already; with both clear the
// debt stands, on the settings as they are now.
guard_action in_foreground(guard_state& state) {
    state.reader_due = false;
    state.settling = false;
    const guard_debt& now = debt(state);
    const bool revived = now.dormant && same_settings(state.seen, now.left);
    const tcflag_t owed = now.dormant && !revived ? 0 : now.owed;
    const tcflag_t set = state.seen.c_lflag & wait_modes;
    if (set != 0) {
        // A take that does not write leaves the program owing what it owed,
        // on the settings just seen.
        state.undo = owed == 0 ? now : owing(owed, false, state.seen);
        guard_debt next = owing(owed | set, false, state.seen);
        next.taking = set;
        next.left.c_lflag &= ~set;
        state.writing = next.left;
        // Owed before it is written: a handler that runs meanwhile gives back
        // from whatever it finds, the settings before the write or after.
        publish(state, next);
        return state.facts.ttou_held ? ask_mask(state, guard_at::take_mask, guard_mask::writing)
                                     : ask(state, guard_at::take_write, guard_call::write_settings);
    }
    if (owed != 0 && (now.dormant || !same_settings(state.seen, now.left))) {
        publish(state, owing(owed, false, state.seen));  // another program's change, kept
    }
    state.holding = true;
    return ask(state, guard_at::count_after_look, guard_call::count_input);
}

guard_action after_take(guard_state& state) {
    if (state.call_failed) {
        // Refused from the background, or failed: not written.
        publish(state, state.undo);
        return look_again(state);
    }
    const guard_debt& now = debt(state);
    publish(state, owing(now.owed, false, now.left));
    state.holding = true;
    return ask(state, guard_at::count_after_look, guard_call::count_input);
}

// Started or continued into the background: a terminal reader there, once
// what the settings still show of its mode is given back.
guard_action read_nothing(guard_state& state) {
    return state.facts.ttin_held ? ask_mask(state, guard_at::reader_mask, guard_mask::reading)
                                 : ask(state, guard_at::reader_read, guard_call::read_nothing);
}

// Refused, the group is orphaned or SIGTTIN ignored or blocked, and every
// read there would be. Otherwise the system let the program read, or
// stopped it until a continue: the next poll looks.
guard_action after_read_nothing(guard_state& state) {
    return state.refused ? no_keyboard(state) : look_again(state);
}

guard_action in_background(guard_state& state) {
    state.holding = false;
    if (!state.reader_due) {
        return ask(state, guard_at::moved_parent, guard_call::parent);
    }
    state.settling = false;
    const guard_debt& now = debt(state);
    if (now.owed != 0 && !now.dormant) {
        return ask(state, guard_at::reader_settings, guard_call::read_settings);
    }
    return read_nothing(state);
}

}  // namespace

guard_state start_guard(const guard_facts& facts) {
    guard_state state{};
    state.facts = facts;
    state.reader_due = true;
    return state;
}

const guard_debt& published_debt(const guard_state& state) {
    return debt(state);
}

bool same_settings(const termios& a, const termios& b) {
    for (unsigned i = 0; i < NCCS; ++i) {
        if (a.c_cc[i] != b.c_cc[i]) {
            return false;
        }
    }
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag;
}

guard_action begin_poll(guard_state& state, bool look_due, unsigned continues) {
    if (state.ended) {
        return answer(state, guard_answer::no_keyboard);
    }
    if (state.holding && !look_due && continues == state.continues_seen) {
        return ask(state, guard_at::fast_count, guard_call::count_input);
    }
    return begin_look(state);
}

guard_action begin_give_back(guard_state& state) {
    state.before_stop = false;
    return ask(state, guard_at::give_foreground, guard_call::foreground);
}

guard_action step(guard_state& state, const guard_observation& seen) {
    if (seen.continues != state.continues_seen) {
        state.continues_seen = seen.continues;
        state.reader_due = true;
        state.look_cut = true;
    }
    const guard_debt& now = debt(state);
    switch (state.at) {
        case guard_at::idle:
            break;

        case guard_at::fast_count:
            if (seen.failed) {
                return no_keyboard(state);  // hung up
            }
            // A key counts only after a look finds the program in the
            // foreground: another group may hold it by now, and read what it
            // typed.
            return seen.value > 0 ? begin_look(state) : answer(state, guard_answer::no_key);

        case guard_at::look_pending:
            state.stop_seen = !seen.failed && (seen.value & stop_pending) != 0;
            if (!seen.failed && (seen.value & continue_pending) != 0 &&
                state.facts.continue_blocked) {
                state.reader_due = true;
                state.look_cut = true;
                return ask(state, guard_at::look_continue, guard_call::take_continue);
            }
            [[fallthrough]];
        case guard_at::look_continue:
            if (state.stop_seen) {
                return ask(state, guard_at::stop_parent, guard_call::parent);
            }
            return ask(state, guard_at::look_foreground, guard_call::foreground);

        case guard_at::look_foreground:
            if (seen.failed || seen.value == static_cast<long long>(standing::gone)) {
                return no_keyboard(state);
            }
            if (seen.value == static_cast<long long>(standing::background)) {
                return in_background(state);
            }
            state.look_cut = false;
            return ask(state, guard_at::look_settings, guard_call::read_settings);

        case guard_at::look_settings:
            if (seen.failed) {
                return no_keyboard(state);
            }
            state.seen = seen.settings;
            return ask(state, guard_at::look_confirm, guard_call::foreground);

        case guard_at::look_confirm:
            // Still the foreground, and no stop and continue between: the
            // settings read are those of the program's own turn.
            if (seen.failed || seen.value != static_cast<long long>(standing::foreground) ||
                state.look_cut) {
                return look_again(state);
            }
            return in_foreground(state);

        case guard_at::take_mask:
            return ask(state, guard_at::take_write, guard_call::write_settings);

        case guard_at::take_write:
            state.call_failed = seen.failed;
            if (state.facts.ttou_held) {
                return ask_mask(state, guard_at::take_unmask, guard_mask::waiting);
            }
            return after_take(state);

        case guard_at::take_unmask:
            return after_take(state);

        case guard_at::count_after_look:
            if (seen.failed) {
                return no_keyboard(state);
            }
            if (seen.value == 0) {
                return answer(state, guard_answer::no_key);
            }
            // Typed between two looks that find the program in the
            // foreground: the program's own, unless a whole turn of another
            // group fell between them.
            return ask(state, guard_at::key_confirm, guard_call::foreground);

        case guard_at::key_confirm:
            if (seen.failed || seen.value != static_cast<long long>(standing::foreground) ||
                state.look_cut) {
                return look_again(state);
            }
            return answer(state, guard_answer::key);

        case guard_at::reader_settings:
            if (!seen.failed && as_left(seen.settings, now)) {
                state.writing = with_modes(now.left, now.owed);
                return ask(state, guard_at::reader_write, guard_call::write_settings);
            }
            publish(state, owing(now.owed, true, now.left));  // another's settings by now
            return read_nothing(state);

        case guard_at::reader_write:
            publish(state, owing(now.owed, true, now.left));
            return read_nothing(state);

        case guard_at::reader_mask:
            return ask(state, guard_at::reader_read, guard_call::read_nothing);

        case guard_at::reader_read:
            state.refused = seen.failed && !seen.interrupted;
            if (state.facts.ttin_held) {
                return ask_mask(state, guard_at::reader_unmask, guard_mask::waiting);
            }
            return after_read_nothing(state);

        case guard_at::reader_unmask:
            return after_read_nothing(state);

        case guard_at::moved_parent:
            // Orphaned, the group can never be brought back to the
            // foreground by a shell: no key can reach the program.
            if (!seen.failed && seen.value != 0) {
                return no_keyboard(state);
            }
            if (now.owed == 0 || now.dormant) {
                state.settling = false;
                return answer(state, guard_answer::no_key);
            }
            return ask(state, guard_at::moved_clock, guard_call::clock);

        case guard_at::moved_clock:
            if (!state.settling) {
                state.settle_since = seen.value;
            }
            state.settled = state.settling && seen.value - state.settle_since >= settle_nanoseconds;
            return ask(state, guard_at::moved_settings, guard_call::read_settings);

        case guard_at::moved_settings:
            // No call between reading the settings and writing them.
            state.settling = !seen.failed && as_left(seen.settings, now);
            if (!state.settling) {
                // The new owner's settings: nothing is owed from then on,
                // unless the program finds them as it left them again.
                publish(state, owing(now.owed, true, now.left));
                return answer(state, guard_answer::no_key);
            }
            if (!state.settled) {
                return answer(state, guard_answer::no_key);
            }
            state.settling = false;
            state.writing = with_modes(now.left, now.owed);
            return ask(state, guard_at::moved_write, guard_call::write_settings);

        case guard_at::moved_write:
            publish(state, owing(now.owed, true, now.left));
            return answer(state, guard_answer::no_key);

        case guard_at::stop_parent:
            // Where the group is orphaned the system discards the stop:
            // nothing is given back for it.
            if (!seen.failed && seen.value != 0) {
                return let_stops_through(state);
            }
            state.before_stop = true;
            return ask(state, guard_at::give_foreground, guard_call::foreground);

        case guard_at::stop_let:
            // The process stops here, if at all, the terminal given back.
            return ask_mask(state, guard_at::stop_hold, guard_mask::waiting);

        case guard_at::stop_hold:
            return ask(state, guard_at::look_foreground, guard_call::foreground);

        case guard_at::give_foreground:
            if (now.owed == 0 || now.dormant) {
                return give_back_done(state);
            }
            state.giving_from = seen.failed ? standing::gone : static_cast<standing>(seen.value);
            return ask(state, guard_at::give_settings, guard_call::read_settings);

        case guard_at::give_settings:
            if (seen.failed) {
                return give_back_done(state);
            }
            if (state.giving_from != standing::background) {
                // What others set meanwhile stays, the modes they set again
                // too: only the owed modes still clear are set. A terminal no
                // longer the controlling one has no foreground that could own it.
                const tcflag_t missing = now.owed & ~seen.settings.c_lflag;
                if (missing == 0) {
                    publish(state, owing(0, false, now.left));
                    return give_back_done(state);
                }
                state.writing = with_modes(seen.settings, missing);
            } else if (as_left(seen.settings, now)) {
                state.writing = with_modes(now.left, now.owed);
            } else {
                // Anywhere else the terminal may be another program's by now.
                publish(state, owing(now.owed, true, now.left));
                return give_back_done(state);
            }
            return ask(state, guard_at::give_write, guard_call::write_settings);

        case guard_at::give_write:
            // Given back only now: a handler that ran before the write gave
            // back itself.
            publish(state,
                    state.giving_from != standing::background ? owing(0, false, now.left)
                                                              : owing(now.owed, true, now.left));
            return give_back_done(state);
    }
    return answer(state, guard_answer::no_key);
}
