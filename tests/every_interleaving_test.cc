// SPDX-License-Identifier: MIT
// Every interleaving of the program's own calls with up to a few moves of the
// session's other programs, from every start: the signals the program may
// inherit ignored or blocked, a job in the foreground or the background,
// orphaned or not, a session's leader, a shell that puts its settings back
// and one that does not. The program is the guard machine the product runs,
// on the model of the system in session_model.h. Each promise the program
// makes is an invariant below; a state that breaks one fails the test with
// the shortest trace that reaches it. Where no system call can tell two
// cases apart and a promise cannot hold in both, the program's choice is
// allowed by name and counted.
//
// GUARD_EXPLORER_MOVES sets how many moves (4 by default): 5 explores deeper
// in some minutes.
#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session_model.h"

namespace {

// What a transition did against the promises.
struct verdict {
    const char* broken = nullptr;   // the promise it broke
    const char* allowed = nullptr;  // or the case it falls into, where no call can tell
};

bool terminal_usable(const world& w) {
    return w.controlling && !w.hung_up;
}

bool a_program_key_pending(const world& w) {
    for (int i = 0; i < w.keys; ++i) {
        if (w.key_of[i] == key_owner::program) {
            return true;
        }
    }
    return false;
}

// Where a terminal reader would be stopped, or where no key can ever reach
// the program: in the background after a start or a continue there, or in
// an orphaned group.
bool no_place_to_poll(const world& w) {
    const bool ttin_at_default =
        w.actions[s_ttin] == disposition::by_default && (w.blocked_at_start & bit(s_ttin)) == 0;
    return terminal_usable(w) && w.foreground != holder::program &&
           (w.orphaned || (w.reader_place && ttin_at_default));
}

guard_at machine_at(const world& w) {
    return w.in_handler ? w.handler_machine.at : w.machine.at;
}

// a. Nothing of the wait's mode outlives the program: once it has ended and
// the others have done their part, the settings are those the same moves
// give without it.
// SIGCONT blocked at start shows a continue only as pending, whenever it
// came, and not at all once a stop signal sent after it has erased it, before
// the program's look could take it.
const char* const continue_unseen =
    "SIGCONT blocked at start: a continue shows only as pending, and not at all once a stop "
    "signal erased it";

// Where the settings differ from those without the program for a reason no
// call could have told: which.
const char* allowed_difference(const world& w) {
    if (w.pager_put_back != 0 && (w.shadow.modes & ~w.real.modes & ~w.pager_put_back) == 0 &&
        (w.real.modes & ~w.shadow.modes) == 0 && w.real.variant == w.shadow.variant) {
        return "a pager put back the program's mode, which it had saved, after the program had "
               "given it back";
    }
    if (w.unseen_clear && (w.real.modes & w.shadow.modes) == w.shadow.modes &&
        w.real.variant == w.shadow.variant) {
        return "another program cleared a mode the program held clear";
    }
    if (w.set_as_left) {
        return "another program set exactly the settings the program had left, as a pager "
               "restoring them does";
    }
    if (w.missed_change) {
        return "another program changed the settings, the program's mode in them, and the "
               "program saw the change only from the background";
    }
    if (w.lost_update) {
        return "another program wrote the settings between the program's read and its use of them";
    }
    if (w.stopped_in_give_back || w.stale_take || w.gave_back_stale) {
        return "the foreground moved between a look and a write";
    }
    return nullptr;
}

// a. Nothing of the wait's mode outlives the program: once it has ended and
// the others have done their part, the settings are those the same moves
// give without it.
verdict judge_end(world w) {
    if (w.shell_owes_end) {
        apply(w, move::shell_sees_end);
    }
    const bool pager_has_the_mode = w.borrowing && !(w.borrowed_real == w.borrowed_shadow);
    if (w.borrowing) {
        apply(w, move::borrower_ends);
    }
    // A terminal that hung up takes no settings any more.
    if (w.real == w.shadow || w.hung_up) {
        return {};
    }
    const char* const allowed = allowed_difference(w);
    if (allowed != nullptr) {
        return {nullptr, allowed};
    }
    if (pager_has_the_mode) {
        return {nullptr,
                "a pager put back the program's mode, which it had saved, after the "
                "program had given it back"};
    }
    return {"a: at its end the terminal is not as the same moves leave it without the program",
            nullptr};
}

// The promises a single transition can break. Bookkeeping the promises need
// goes into after.
verdict judge(const world& before, world& after, move m) {
    const bool program = m == move::program_step || m == move::program_look;
    if (!program) {
        after.d_strikes = 0;
        after.e_strikes = 0;
    }
    verdict found;
    if (program && after.program_wrote) {
        const bool gives_back = (after.real.modes & ~before.real.modes) != 0;
        const bool takes = (before.real.modes & ~after.real.modes) != 0;
        // b. It never writes the settings while another group holds the
        // foreground, but to give its modes back onto settings exactly as it
        // left them: at once as it stops or ends, otherwise once they have
        // stayed so for the settle time.
        const guard_at at = machine_at(before);
        if (before.controlling && !before.hung_up && before.foreground != holder::program) {
            const bool at_once = at == guard_at::reader_write || at == guard_at::give_write;
            const bool settled = at == guard_at::moved_write && before.clock > before.settled_since;
            const bool rule = before.left_truth_known && before.real == before.left_truth &&
                              after.real.variant == before.real.variant && !takes &&
                              (at_once || settled);
            if (!rule) {
                if (after.lost_update) {
                    found.allowed =
                        "another program wrote the settings between the program's read "
                        "and its use of them";
                } else if (after.stale_take && !before.machine.facts.ttou_held) {
                    found.allowed =
                        "a take decided in the foreground ran in the background, where "
                        "SIGTTOU was ignored or blocked at start";
                } else if (at == guard_at::moved_write && before.settings_came_back) {
                    found.allowed = "the settings changed and changed back between two looks";
                } else if (at == guard_at::moved_write &&
                           before.foreground_moves != before.looked_at_moves) {
                    found.allowed = "the foreground came back and left again between two looks";
                } else if (at == guard_at::give_write) {
                    found.allowed = "the foreground moved between a give back's look and its write";
                } else {
                    return {"b: it wrote the settings while another group held the foreground",
                            nullptr};
                }
            }
        }
        // e. No give back and take again without a move between.
        if (takes && before.gave_back_at == before.moves + 1) {
            if (before.stop_seen_cont != before.cont_sent_at) {
                found.allowed = "a continue cancelled the stop the program had given back for";
            } else if (before.gave_back_stale) {
                found.allowed = "the foreground moved between a look and a write";
            } else {
                return {"e: it gave its mode back and took it again with no move between", nullptr};
            }
        }
        if (gives_back) {
            after.gave_back_at = static_cast<std::uint8_t>(after.moves + 1);
        }
    }
    // c. A key ends the wait only if typed while the program is the
    // foreground, and stays unread.
    if (after.answered_key && !before.answered_key && !a_program_key_pending(after)) {
        const bool turn = after.look_began_at != after.foreground_moves;
        if (turn) {
            found.allowed = "another group's whole turn fell between two calls of one poll";
        } else if (after.keys == 0 || after.foreground != holder::program) {
            return {"c: a key another group typed ended the wait", nullptr};
        } else {
            found.allowed =
                "a key another group typed and left unread counts once the "
                "program is the foreground again";
        }
    }
    const bool poll_ended = program && before.at == program_at::in_poll &&
                            after.at != program_at::in_poll && !after.in_handler;
    if (poll_ended && after.looked) {
        // d. It never polls where a terminal reader would be stopped, nor in
        // a background group no key can reach.
        const bool polls_on = after.at == program_at::polling;
        after.d_strikes = polls_on && no_place_to_poll(after)
                              ? static_cast<std::uint8_t>(after.d_strikes + 1)
                              : 0;
        if (after.d_strikes >= 2 && after.continue_erased) {
            found.allowed = continue_unseen;
        } else if (after.d_strikes >= 2) {
            return {
                "d: it went on polling where a reader would be stopped, or orphaned in the "
                "background",
                nullptr};
        }
        // e. In the foreground it is in its mode by its next look.
        const bool out_of_mode = terminal_usable(after) && after.foreground == holder::program &&
                                 after.run == run_state::running && after.real.modes != 0 &&
                                 after.at == program_at::polling;
        after.e_strikes = out_of_mode ? static_cast<std::uint8_t>(after.e_strikes + 1) : 0;
        if (after.e_strikes >= 2) {
            return {"e: in the foreground it is not in its mode after its looks", nullptr};
        }
    }
    // A stop it lets happen finds the terminal given back; only SIGSTOP,
    // which no program sees, leaves the mode on.
    if (before.run == run_state::running && after.run == run_state::stopped &&
        after.stopped_by != s_stop && !after.hung_up && !(after.real == after.shadow)) {
        found.allowed = allowed_difference(after);
        if (found.allowed == nullptr && after.stopped_by == s_ttou && after.take_refused) {
            found.allowed =
                "the system refused a take from the background, stopping the program "
                "as any writer there, with what it owed already";
        }
        const bool taking = before.machine.at == guard_at::take_mask ||
                            before.machine.at == guard_at::take_write ||
                            before.machine.at == guard_at::take_unmask;
        if (found.allowed == nullptr && after.stopped_by == s_ttou && taking) {
            found.allowed =
                "a SIGTTOU sent by hand came through while a take let SIGTTOU through for "
                "the system's refusal";
        }
        if (found.allowed == nullptr) {
            return {"a: it stopped with its mode on the terminal", nullptr};
        }
    }
    // d. It stops as a reader only where one would be: moved to the
    // background while it runs, it waits to be handed the foreground back.
    if (before.run == run_state::running && after.run == run_state::stopped &&
        after.stopped_by == s_ttin && !before.reader_place) {
        return {"d: it stopped as a reader where it had been moved to the background while it ran",
                nullptr};
    }
    // e. A SIGCONT sent after the stop that holds the program is never lost.
    if (after.run == run_state::stopped && after.stop_sent_at < after.cont_sent_at &&
        after.stopped_by != s_stop) {
        return {"e: a continue sent after its stop was lost", nullptr};
    }
    if (before.run != run_state::ended && after.run == run_state::ended) {
        const verdict end = judge_end(after);
        if (end.broken != nullptr) {
            return end;
        }
        if (end.allowed != nullptr) {
            found.allowed = end.allowed;
        }
    }
    return found;
}

// After the last move a person brings the program to the foreground and
// types a key: it ends, by the key, which it leaves unread, with the
// terminal as without it. Where no key can reach it any more it ends too.
// The steps it takes for that are recorded for the trace.
verdict judge_finale(const world& leaf, std::vector<move>* steps) {
    world w = leaf;
    // Where it is ending already, by a signal, it ends by that.
    const bool keyboard = terminal_usable(w) && !w.in_handler && !w.machine.ended &&
                          (w.at == program_at::polling || w.at == program_at::in_poll) &&
                          (w.pending & (bit(s_hup) | bit(s_int) | bit(s_term))) == 0;
    int comebacks = 0;
    auto come_back = [&w, steps] {
        apply(w, move::comes_back);
        w.d_strikes = 0;
        w.e_strikes = 0;
        if (steps != nullptr) {
            steps->push_back(move::comes_back);
        }
    };
    if (w.run != run_state::ended) {
        come_back();
    }
    for (int n = 0; n < 2000 && w.run != run_state::ended; ++n) {
        move next = move::program_step;
        if (enabled(w, move::shell_sees_stop)) {
            next = move::shell_sees_stop;
        } else if (w.run == run_state::stopped) {
            if (++comebacks > 3) {
                break;
            }
            come_back();
            continue;
        } else if (enabled(w, move::program_look)) {
            next = move::program_look;
        }
        world before = w;
        apply(w, next);
        if (steps != nullptr) {
            steps->push_back(next);
        }
        const verdict v = judge(before, w, next);
        if (v.broken != nullptr) {
            return v;
        }
    }
    if (w.run != run_state::ended) {
        return {"e: brought to the foreground and given a key, it never ends", nullptr};
    }
    // A poll under way when the person came back may have found the
    // program where no key could reach it, and ended the wait for that.
    const bool decided_before = leaf.at == program_at::in_poll && w.machine.ended;
    if (leaf.run != run_state::ended && keyboard && !decided_before &&
        (w.killed || !w.answered_key || !a_program_key_pending(w))) {
        return {"c: brought to the foreground, the key it was given did not end it, unread",
                nullptr};
    }
    return judge_end(w);
}

// The visited states of one exploration: a fingerprint each, with the cases
// it allowed when explored, and how it was first reached, for the trace. A
// state reached again allowing every case it allowed before, or more, has
// nothing new to show.
class visited_states {
public:
    explicit visited_states(bool keeping_paths) : slots(1U << 16, 0), paths(keeping_paths) {}

    // The state's number if it is new, or -1.
    long long insert(std::uint64_t fingerprint, std::uint16_t allowed, std::uint32_t parent,
                     move by) {
        // Every subset of what it allows, the empty one and all of it too.
        for (std::uint16_t fewer = allowed;;
             fewer = static_cast<std::uint16_t>((fewer - 1) & allowed)) {
            if (contains(key(fingerprint, fewer))) {
                return -1;
            }
            if (fewer == 0) {
                break;
            }
        }
        put(key(fingerprint, allowed));
        ++states;
        if (paths) {
            parents.push_back({parent, by});
        }
        return static_cast<long long>(states - 1);
    }

    std::vector<move> path_to(std::uint32_t state) const {
        std::vector<move> path;
        while (state != 0) {
            path.push_back(parents[state].by);
            state = parents[state].parent;
        }
        std::reverse(path.begin(), path.end());
        return path;
    }

    std::size_t size() const { return states; }

private:
    struct origin {
        std::uint32_t parent;
        move by;
    };

    static std::uint64_t key(std::uint64_t fingerprint, std::uint16_t allowed) {
        std::uint64_t k =
            fingerprint ^ (static_cast<std::uint64_t>(allowed) * 0x9e3779b97f4a7c15ULL);
        return k == 0 ? 1 : k;
    }

    bool contains(std::uint64_t k) const {
        for (std::size_t at = k & (slots.size() - 1); slots[at] != 0;
             at = (at + 1) & (slots.size() - 1)) {
            if (slots[at] == k) {
                return true;
            }
        }
        return false;
    }

    void put(std::uint64_t k) {
        if ((count + 1) * 2 > slots.size()) {
            std::vector<std::uint64_t> old(slots.size() * 2, 0);
            old.swap(slots);
            count = 0;
            for (const std::uint64_t f : old) {
                if (f != 0) {
                    put(f);
                }
            }
        }
        std::size_t at = k & (slots.size() - 1);
        while (slots[at] != 0) {
            at = (at + 1) & (slots.size() - 1);
        }
        slots[at] = k;
        ++count;
    }

    std::vector<std::uint64_t> slots;
    std::size_t count = 0;
    std::size_t states = 0;
    bool paths;
    std::vector<origin> parents;
};

struct violation {
    std::string promise;
    std::vector<move> path;    // from the start state
    std::vector<move> finale;  // the finale's own steps, if it is the finale's
    start_state start;
};

struct exploration {
    std::uint64_t states = 0;
    std::uint64_t transitions = 0;
    std::uint64_t violations = 0;
    std::map<const char*, std::uint64_t> allowed;  // by the names' own text
    std::vector<violation> found;                  // the shortest of each promise broken
};

void note_violation(exploration& result, violation v) {
    ++result.violations;
    for (violation& known : result.found) {
        if (known.promise == v.promise) {
            if (v.path.size() + v.finale.size() < known.path.size() + known.finale.size()) {
                known = std::move(v);
            }
            return;
        }
    }
    result.found.push_back(std::move(v));
}

const std::uint32_t free_moves =
    1U << static_cast<int>(move::program_step) | 1U << static_cast<int>(move::program_look) |
    1U << static_cast<int>(move::shell_sees_stop) | 1U << static_cast<int>(move::shell_sees_end);

// The person comes back once the program is between two polls, or stopped:
// coming back in the middle of a look is the moves' own business, fg and a
// key among them.
bool person_comes_back(const world& w, int bound) {
    const bool between_polls =
        w.run == run_state::stopped ||
        (w.run == run_state::running && !w.in_handler && w.at == program_at::polling);
    return w.moves == bound && between_polls;
}

std::uint32_t moves_from(const world& w, int bound) {
    const std::uint32_t moves = enabled_moves(w);
    return w.moves >= bound ? moves & free_moves : moves;
}

// Breadth first, so that the first trace found to a state is a shortest one.
void explore_for_traces(const start_state& start, int bound, exploration& result) {
    struct node {
        world w;
        std::uint32_t id;
    };
    visited_states visited(true);
    std::vector<node> frontier;
    std::vector<node> next;
    const world first = initial_world(start);
    visited.insert(fingerprint(first), allowances(first), 0, move::program_step);
    frontier.push_back({first, 0});
    while (!frontier.empty()) {
        next.clear();
        next.reserve(frontier.size() * 2);
        for (const node& n : frontier) {
            if (person_comes_back(n.w, bound)) {
                violation v{};
                const verdict end = judge_finale(n.w, &v.finale);
                if (end.broken != nullptr) {
                    v.promise = end.broken;
                    v.path = visited.path_to(n.id);
                    v.start = start;
                    note_violation(result, std::move(v));
                }
            }
            const std::uint32_t moves = moves_from(n.w, bound);
            for (int i = 0; i < static_cast<int>(move::move_count); ++i) {
                if ((moves & (1U << i)) == 0) {
                    continue;
                }
                const auto m = static_cast<move>(i);
                next.push_back(n);
                world& successor = next.back().w;
                apply(successor, m);
                const verdict v = judge(n.w, successor, m);
                if (v.broken != nullptr) {
                    violation found{};
                    found.promise = v.broken;
                    found.path = visited.path_to(n.id);
                    found.path.push_back(m);
                    found.start = start;
                    note_violation(result, std::move(found));
                    next.pop_back();
                    continue;
                }
                const long long id =
                    visited.insert(fingerprint(successor), allowances(successor), n.id, m);
                if (id < 0) {
                    next.pop_back();
                } else {
                    next.back().id = static_cast<std::uint32_t>(id);
                }
            }
        }
        frontier.swap(next);
    }
}

// Depth first, which keeps the states at hand: the counts, and whether any
// promise breaks. A start state that breaks one is explored again breadth
// first for the shortest traces.
void explore(const start_state& start, int bound, exploration& result) {
    struct frame {
        world w;
        std::uint32_t moves;  // those still to take from it
    };
    visited_states visited(false);
    std::vector<frame> stack;
    std::uint64_t broken = 0;
    // A state just put on top of the stack, its moves still to be set.
    auto arrive = [&]() {
        frame& top = stack.back();
        top.moves = moves_from(top.w, bound);
        if (person_comes_back(top.w, bound)) {
            const verdict end = judge_finale(top.w, nullptr);
            if (end.broken != nullptr) {
                ++broken;
            } else if (end.allowed != nullptr) {
                ++result.allowed[end.allowed];
            }
        }
    };
    const world first = initial_world(start);
    visited.insert(fingerprint(first), allowances(first), 0, move::program_step);
    stack.push_back({first, 0});
    arrive();
    while (!stack.empty()) {
        const std::size_t at = stack.size() - 1;
        if (stack[at].moves == 0) {
            stack.pop_back();
            continue;
        }
        const int i = __builtin_ctz(stack[at].moves);
        stack[at].moves &= stack[at].moves - 1;
        const auto m = static_cast<move>(i);
        // The successor is made in place on top of the stack, and taken
        // back if it is no new state.
        stack.push_back(stack[at]);
        world& successor = stack.back().w;
        apply(successor, m);
        ++result.transitions;
        const verdict v = judge(stack[at].w, successor, m);
        if (v.broken != nullptr) {
            ++broken;
            stack.pop_back();
            continue;
        }
        if (v.allowed != nullptr) {
            ++result.allowed[v.allowed];
        }
        if (visited.insert(fingerprint(successor), allowances(successor), 0, m) >= 0) {
            arrive();
        } else {
            stack.pop_back();
        }
    }
    result.states += visited.size();
    if (broken != 0) {
        result.violations += broken;
        exploration traces;
        explore_for_traces(start, bound, traces);
        for (violation& v : traces.found) {
            const std::uint64_t before = result.violations;
            note_violation(result, std::move(v));
            result.violations = before;
        }
    }
}

std::vector<start_state> every_start() {
    std::vector<start_state> starts;
    const inherited ways[] = {inherited::by_default, inherited::ignored, inherited::blocked};
    const position places[] = {position::foreground_job,
                               position::background_job,
                               position::orphaned_foreground_job,
                               position::orphaned_background_job,
                               position::session_leader};
    for (const inherited cont : ways) {
        for (const inherited ttou : ways) {
            for (const inherited tstp : ways) {
                for (const inherited intr : ways) {
                    for (const position where : places) {
                        for (const shell_kind shell : {shell_kind::restores, shell_kind::leaves}) {
                            // A shell that is not the program's parent never sees
                            // it stop or end, and sets nothing for it.
                            if (where != position::foreground_job &&
                                where != position::background_job && shell == shell_kind::leaves) {
                                continue;
                            }
                            starts.push_back({cont, ttou, tstp, intr, where, shell});
                        }
                    }
                }
            }
        }
    }
    return starts;
}

std::string trace(const violation& v) {
    std::string text = "start: " + describe(v.start) + "\n";
    world w = initial_world(v.start);
    text += "  " + describe(w) + "\n";
    int n = 0;
    auto show = [&](move m) {
        const world before = w;
        apply(w, m);
        text += std::to_string(++n) + ". " + name_of(m);
        if (m == move::program_step || m == move::program_look) {
            text += ": " + describe_last_call(before, w);
        }
        text += "\n  " + describe(w) + "\n";
    };
    for (const move m : v.path) {
        show(m);
    }
    if (!v.finale.empty()) {
        text += "then, after the last move:\n";
        for (const move m : v.finale) {
            show(m);
        }
    }
    return text;
}

// The processors this process may run on, as taskset or a container gives them.
unsigned processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

int moves_bound() {
    const char* const given = std::getenv("GUARD_EXPLORER_MOVES");
    return given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : 4;
}

TEST(GuardMachine, EveryInterleavingKeepsEveryPromise) {
    const int bound = moves_bound();
    const std::vector<start_state> starts = every_start();
    std::atomic<std::size_t> next_start{0};
    std::mutex merging;
    exploration total;
    std::map<std::string, std::uint64_t> total_allowed;
    const auto began = std::chrono::steady_clock::now();
    auto work = [&] {
        exploration mine;
        for (std::size_t i = next_start++; i < starts.size(); i = next_start++) {
            explore(starts[i], bound, mine);
        }
        const std::lock_guard<std::mutex> lock(merging);
        total.states += mine.states;
        total.transitions += mine.transitions;
        for (const auto& [name, count] : mine.allowed) {
            total_allowed[name] += count;
        }
        for (violation& v : mine.found) {
            const std::uint64_t before = total.violations;
            note_violation(total, std::move(v));
            total.violations = before;
        }
        total.violations += mine.violations;
    };
    const unsigned threads = processors();
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back(work);
    }
    for (std::thread& t : workers) {
        t.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    for (const violation& v : total.found) {
        ADD_FAILURE() << v.promise << ", the shortest trace:\n" << trace(v);
    }
    for (const auto& [name, count] : total_allowed) {
        std::printf("allowed, %llu transitions: %s\n",
                    static_cast<unsigned long long>(count),
                    name.c_str());
    }
    std::printf("%.1f s on %u threads\n", seconds, threads);
    std::printf(
        "explored %llu states, %llu transitions, up to %d moves, %zu start states: %llu "
        "violations\n",
        static_cast<unsigned long long>(total.states),
        static_cast<unsigned long long>(total.transitions),
        bound,
        starts.size(),
        static_cast<unsigned long long>(total.violations));
}

}  // namespace
