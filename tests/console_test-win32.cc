// SPDX-License-Identifier: MIT
// The wait at the Windows console: the test shares its console with the
// program and writes input events into the console's queue.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "create_process-win32.h"
#include "program_path-win32.h"
#include "program_under_test.h"

namespace {

// The other key helpers build on this one. The record stands for a single stroke: a repeat count
// of 1, and the modifier state as a mask that defaults to none held.
INPUT_RECORD key(WORD virtual_key, wchar_t character, bool down, DWORD modifiers = 0) {
    INPUT_RECORD event{};
    event.EventType = KEY_EVENT;
    event.Event.KeyEvent.bKeyDown = down;
    event.Event.KeyEvent.wRepeatCount = 1;
    event.Event.KeyEvent.wVirtualKeyCode = virtual_key;
    // Mapping type 0 turns a virtual key into its scan code, so the record carries both, as one
    // from a real keyboard does. A virtual key with no scan code gives 0.
    event.Event.KeyEvent.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyW(virtual_key, 0));
    event.Event.KeyEvent.uChar.UnicodeChar = character;
    event.Event.KeyEvent.dwControlKeyState = modifiers;
    return event;
}

// A character of 0 is how the console reports keys that type nothing, such as arrows, function
// keys and Shift alone.
INPUT_RECORD press(WORD virtual_key, wchar_t character = 0, DWORD modifiers = 0) {
    return key(virtual_key, character, true, modifiers);
}

INPUT_RECORD release(WORD virtual_key, wchar_t character = 0) {
    return key(virtual_key, character, false);
}

// With event_flags 0 the record tells of a button change, and buttons holds the state after it:
// mouse(0, FROM_LEFT_1ST_BUTTON_PRESSED) is a press and mouse(0, 0) the release that follows.
INPUT_RECORD mouse(DWORD event_flags, DWORD buttons) {
    INPUT_RECORD event{};
    event.EventType = MOUSE_EVENT;
    event.Event.MouseEvent.dwMousePosition = {5, 3};
    event.Event.MouseEvent.dwButtonState = buttons;
    event.Event.MouseEvent.dwEventFlags = event_flags;
    return event;
}

INPUT_RECORD focus(bool gained) {
    INPUT_RECORD event{};
    event.EventType = FOCUS_EVENT;
    event.Event.FocusEvent.bSetFocus = gained;
    return event;
}

INPUT_RECORD menu() {
    INPUT_RECORD event{};
    event.EventType = MENU_EVENT;
    event.Event.MenuEvent.dwCommandId = 0x100;
    return event;
}

INPUT_RECORD window_size() {
    INPUT_RECORD event{};
    event.EventType = WINDOW_BUFFER_SIZE_EVENT;
    event.Event.WindowBufferSizeEvent.dwSize = {100, 40};
    return event;
}

// For failure messages. The character is printed as its number, so control characters stay
// readable: the press of Enter gives "key down vk 13 char 13".
std::string describe(const INPUT_RECORD& event) {
    if (event.EventType == KEY_EVENT) {
        const KEY_EVENT_RECORD& k = event.Event.KeyEvent;
        return std::string(k.bKeyDown ? "key down" : "key up") + " vk " +
               std::to_string(k.wVirtualKeyCode) + " char " + std::to_string(k.uChar.UnicodeChar);
    }
    return "event type " + std::to_string(event.EventType);
}

std::string describe(const std::vector<INPUT_RECORD>& events) {
    std::string text;
    for (const INPUT_RECORD& event : events) {
        text += describe(event) + "; ";
    }
    return text;
}

// Compares what the tests rely on: for keys the direction, virtual key and character, for other
// events just the type. Scan code, repeat count, modifiers and mouse details take no part.
bool same_event(const INPUT_RECORD& a, const INPUT_RECORD& b) {
    if (a.EventType != b.EventType) {
        return false;
    }
    if (a.EventType == KEY_EVENT) {
        return a.Event.KeyEvent.bKeyDown == b.Event.KeyEvent.bKeyDown &&
               a.Event.KeyEvent.wVirtualKeyCode == b.Event.KeyEvent.wVirtualKeyCode &&
               a.Event.KeyEvent.uChar.UnicodeChar == b.Event.KeyEvent.uChar.UnicodeChar;
    }
    return true;
}

// Each test starts the program with start, which returns once the report has come through a pipe,
// then writes events and checks two things: whether the process ended, and what the console's
// queue still holds. Test and program share that queue, so it is flushed before a start and again
// in TearDown.
class ConsoleWait : public ::testing::Test {
protected:
    void SetUp() override {
        // CONIN$ names the console's input buffer even when standard input is redirected. Write
        // access is needed to put events in and to flush them, and sharing lets the program use
        // the same buffer.
        console = CreateFileW(L"CONIN$",
                              GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr,
                              OPEN_EXISTING,
                              0,
                              nullptr);
        ASSERT_NE(console, INVALID_HANDLE_VALUE) << "no console: run the test on a terminal";
        settle();
    }

    // A console on a terminal may turn what the terminal sends at start into
    // input events of its own: wait until the queue has been quiet a while.
    void settle() {
        // Static, so the quiet wait is paid once per test process and not again at each SetUp.
        static bool settled = false;
        // Quiet means two equal counts in a row, 500 ms apart. Since last starts at 0, an empty
        // queue settles after one pass; counts of 3 and 3 take two, because the first 3 is
        // compared with 0.
        for (DWORD last = 0, count = 0; !settled; last = count) {
            Sleep(500);
            ASSERT_TRUE(GetNumberOfConsoleInputEvents(console, &count));
            settled = count == last;
        }
    }

    void TearDown() override {
        // A null handle means no program was started. Otherwise it may still be waiting for a key,
        // so it is ended and waited for before the flush below, while the console is still open.
        if (process.hProcess != nullptr) {
            TerminateProcess(process.hProcess, 255);
            WaitForSingleObject(process.hProcess, 5000);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
        if (report != nullptr) {
            CloseHandle(report);
        }
        // Events the test wrote are still queued, as the program leaves them there. Without the
        // flush the next reader of this console, a shell for instance, would get them.
        FlushConsoleInputBuffer(console);
        CloseHandle(console);
    }

    // Starts the program on the shared console, with an empty input queue,
    // and waits until its report is written: it is then in the wait. With
    // CREATE_NO_WINDOW it gets a console of its own, which has no window.
    void start(DWORD creation_flags = 0) {
        ASSERT_TRUE(FlushConsoleInputBuffer(console));
        HANDLE report_write = nullptr;
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        ASSERT_TRUE(CreatePipe(&report, &report_write, &inherit, 1 << 16));
        // The security attributes made both pipe ends inheritable. The read end is the test's
        // alone, so inheritance is taken back from it.
        SetHandleInformation(report, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // Makes the three handles below count. Just the output is redirected; input and errors
        // stay where the test's own go.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = report_write;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring path = program_full_path();
        std::wstring command_line = L"\"" + path + L"\"";
        const BOOL started =
            create_process(path, command_line, creation_flags, nullptr, startup, process);
        // The program must hold the last write end. If the test kept its copy open, the pipe would
        // not break when the program dies early, and the loop below would run to its deadline
        // instead of failing at the peek.
        CloseHandle(report_write);
        ASSERT_TRUE(started) << "CreateProcessW failed: " << GetLastError();

        std::string text;
        const ULONGLONG deadline = GetTickCount64() + 20000;
        // The label with its six spaces belongs to the report's last line; the earlier sizeof line
        // has " ):" after the name. The line end is required too, since a read may stop in the
        // middle of the line. The label test comes first, so text has at least two characters when
        // substr runs.
        while (text.find("StorageManagerName      :") == std::string::npos ||
               text.substr(text.size() - 2) != "\r\n") {
            DWORD available = 0;
            // ReadFile on an empty pipe would block and the deadline would never be checked. The
            // peek returns at once, and fails when the pipe is broken.
            ASSERT_TRUE(PeekNamedPipe(report, nullptr, 0, nullptr, &available, nullptr))
                << "the program ended before its report was written";
            if (available == 0) {
                ASSERT_LT(GetTickCount64(), deadline) << "no report within 20 seconds: " << text;
                Sleep(5);
                continue;
            }
            char buffer[4096];
            DWORD n = 0;
            ASSERT_TRUE(ReadFile(report, buffer, sizeof buffer, &n, nullptr));
            text.append(buffer, n);
        }
    }

    void write_events(const std::vector<INPUT_RECORD>& events) {
        DWORD written = 0;
        ASSERT_TRUE(WriteConsoleInputW(
            console, events.data(), static_cast<DWORD>(events.size()), &written));
        ASSERT_EQ(written, events.size());
    }

    // Returns as soon as the process ends, so a long limit costs nothing when it does. Expecting
    // false costs the full time.
    bool ended_within(DWORD milliseconds) const {
        return WaitForSingleObject(process.hProcess, milliseconds) == WAIT_OBJECT_0;
    }

    // Meaningful after ended_within has returned true: for a running process the system reports
    // STILL_ACTIVE here.
    DWORD exit_code() const {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        return code;
    }

    // The console's queue holds exactly these events, none taken out.
    void expect_queued(const std::vector<INPUT_RECORD>& events) {
        DWORD count = 0;
        ASSERT_TRUE(GetNumberOfConsoleInputEvents(console, &count));
        // Room for one more than counted: the buffer is not empty when the queue is, and an extra
        // event that arrives between the two calls shows up in seen. With 2 counted, 3 can be
        // peeked.
        std::vector<INPUT_RECORD> queued(count + 1);
        DWORD seen = 0;
        ASSERT_TRUE(PeekConsoleInputW(console, queued.data(), count + 1, &seen));
        queued.resize(seen);
        // Must stop the function on a mismatch, because the loop below indexes events up to seen.
        ASSERT_EQ(seen, events.size())
            << "the queue holds other events than those written: " << describe(queued);
        for (DWORD i = 0; i < seen; ++i) {
            EXPECT_TRUE(same_event(queued[i], events[i])) << "event " << i << " changed";
        }
    }

    HANDLE console = INVALID_HANDLE_VALUE;
    HANDLE report = nullptr;
    // Zeroed until start fills it; TearDown takes a null hProcess to mean there is nothing to end
    // or close.
    PROCESS_INFORMATION process{};
};

TEST_F(ConsoleWait, EventsThatAreNoKeystrokeLeaveItWaiting) {
    struct events_case {
        const char* name;
        std::vector<INPUT_RECORD> events;
    };
    const events_case cases[] = {
        {"Shift alone", {press(VK_SHIFT, 0, SHIFT_PRESSED)}},
        {"Ctrl alone", {press(VK_CONTROL, 0, LEFT_CTRL_PRESSED)}},
        {"Alt alone", {press(VK_MENU, 0, LEFT_ALT_PRESSED)}},
        {"Caps Lock", {press(VK_CAPITAL, 0, CAPSLOCK_ON)}},
        {"Num Lock", {press(VK_NUMLOCK, 0, NUMLOCK_ON | ENHANCED_KEY)}},
        {"Scroll Lock", {press(VK_SCROLL, 0, SCROLLLOCK_ON)}},
        {"the release of Enter", {release(VK_RETURN, L'\r')}},
        {"key releases", {release('A', L'a'), release(VK_F5), release(VK_LEFT)}},
        // Alt held and digits typed on the keypad, then released with no
        // character: the digits' own presses carry none either.
        {"Alt and keypad digits, released without a character",
         {press(VK_MENU, 0, LEFT_ALT_PRESSED),
          press(VK_NUMPAD2, 0, LEFT_ALT_PRESSED | NUMLOCK_ON),
          release(VK_NUMPAD2),
          release(VK_MENU)}},
        {"mouse",
         {mouse(MOUSE_MOVED, 0),
          mouse(0, FROM_LEFT_1ST_BUTTON_PRESSED),
          mouse(0, 0),
          mouse(MOUSE_WHEELED, 0x780000)}},
        {"focus", {focus(false), focus(true)}},
        {"menu", {menu()}},
        {"window size", {window_size()}},
    };
    for (const events_case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        write_events(c.events);
        // The program gets half a second to react wrongly. The queue is compared after that, so an
        // event it took out in the meantime would be missed there.
        EXPECT_FALSE(ended_within(500)) << "the wait ended";
        expect_queued(c.events);
        // Each case gets a fresh program and an empty queue by running the fixture's cycle by
        // hand. The closing SetUp also runs after the last case, which leaves an open console for
        // the TearDown that the framework calls itself.
        TearDown();
        // TearDown closes these handles but leaves the old values in the fields. Cleared, they are
        // not closed a second time if the next start fails or no case follows.
        process = {};
        report = nullptr;
        SetUp();
    }
}

TEST_F(ConsoleWait, EveryKeystrokeEndsItAndStaysQueued) {
    struct keystroke_case {
        const char* name;
        INPUT_RECORD event;
    };
    // Navigation keys of the separate block carry ENHANCED_KEY and their keypad twins do not, so
    // Page Down and Insert appear in both forms.
    const keystroke_case cases[] = {
        {"letter", press('A', L'a')},
        {"Enter", press(VK_RETURN, L'\r')},
        {"Escape", press(VK_ESCAPE, 0x1b)},
        {"F1", press(VK_F1)},
        {"F2", press(VK_F2)},
        {"F3", press(VK_F3)},
        {"F4", press(VK_F4)},
        {"F5", press(VK_F5)},
        {"F6", press(VK_F6)},
        {"F7", press(VK_F7)},
        {"F8", press(VK_F8)},
        {"F9", press(VK_F9)},
        {"F10", press(VK_F10)},
        {"F11", press(VK_F11)},
        {"F12", press(VK_F12)},
        {"Left arrow", press(VK_LEFT, 0, ENHANCED_KEY)},
        {"Right arrow", press(VK_RIGHT, 0, ENHANCED_KEY)},
        {"Up arrow", press(VK_UP, 0, ENHANCED_KEY)},
        {"Down arrow", press(VK_DOWN, 0, ENHANCED_KEY)},
        {"Home", press(VK_HOME, 0, ENHANCED_KEY)},
        {"End", press(VK_END, 0, ENHANCED_KEY)},
        {"Page Up", press(VK_PRIOR, 0, ENHANCED_KEY)},
        {"Page Down", press(VK_NEXT, 0, ENHANCED_KEY)},
        {"Insert", press(VK_INSERT, 0, ENHANCED_KEY)},
        {"Delete", press(VK_DELETE, 0, ENHANCED_KEY)},
        {"Ctrl+Left", press(VK_LEFT, 0, LEFT_CTRL_PRESSED | ENHANCED_KEY)},
        {"keypad Page Down", press(VK_NEXT)},
        {"keypad Insert", press(VK_INSERT)},
        // Characters whose low byte is 0, as an input method sends them.
        {"U+4E00", press(VK_PACKET, 0x4E00)},
        {"U+0100", press('A', 0x0100)},
        // Alt held, 2 5 6 on the keypad, Alt released: the console puts the
        // character on Alt's release only.
        {"U+0100 by its Alt code", release(VK_MENU, 0x0100)},
        {"e by its Alt code", release(VK_MENU, L'e')},
    };
    for (const keystroke_case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        // A modifier goes down first, as when Ctrl is held for Ctrl+Left.
        const std::vector<INPUT_RECORD> events = {press(VK_SHIFT, 0, SHIFT_PRESSED), c.event};
        write_events(events);
        ASSERT_TRUE(ended_within(10000)) << "the key did not end the wait";
        // main returns 0 when the report was written and the keyboard did not fail, so this tells
        // a wait ended by the key from one ended by an error.
        EXPECT_EQ(exit_code(), 0U);
        expect_queued(events);
        TearDown();
        process = {};
        report = nullptr;
        SetUp();
    }
}

// A console with no window at all, as a child started with CREATE_NO_WINDOW
// gets, is one nobody can type into: the program ends after its report, as
// with no console at all.
TEST_F(ConsoleWait, OnAConsoleWithNoWindowItEndsAfterItsReport) {
    // The program's own console is out of the test's reach, but its report still arrives, because
    // it goes through the pipe.
    start(CREATE_NO_WINDOW);
    ASSERT_TRUE(ended_within(10000)) << "it waits on a console nobody can type into";
    EXPECT_EQ(exit_code(), 0U);
}

TEST_F(ConsoleWait, AKeystrokeBehindHundredsOfOtherEventsEndsIt) {
    start();
    std::vector<INPUT_RECORD> events;
    events.reserve(601);
    for (int i = 0; i < 600; ++i) {
        // One in three is a key release, the rest mouse moves: 200 and 400. Neither kind counts as
        // a keystroke, so just the press added last can end the wait.
        events.push_back(i % 3 == 0 ? release('B', L'b') : mouse(MOUSE_MOVED, 0));
    }
    events.push_back(press('Z', L'z'));
    write_events(events);
    ASSERT_TRUE(ended_within(10000)) << "the key behind 600 events did not end the wait";
    EXPECT_EQ(exit_code(), 0U);
    // All 601 events must still be there in their order: looking past the first 600 may not
    // consume them.
    expect_queued(events);
}

}  // namespace
