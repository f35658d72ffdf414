// The console keyboard on Windows: the console's input queue, looked at
// through CONIN$ without taking any event out of it.
#include <windows.h>

#include <vector>

#include "keystroke.h"

namespace {

bool opened = false;
bool available = false;
HANDLE console_input = INVALID_HANDLE_VALUE;
std::vector<INPUT_RECORD> events;  // grows to the longest queue seen, then stays

// The keys that have an extended code under any modifiers held with them,
// though they produce no character.
bool has_extended_code(WORD key) {
    switch (key) {
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN:
        case VK_HOME:
        case VK_END:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_INSERT:
        case VK_DELETE:
            return true;
        default:
            return key >= VK_F1 && key <= VK_F12;
    }
}

// A key going down that produces a character or has an extended code; not a
// release, not a modifier or lock key alone, not a mouse, focus, menu or
// window event.
bool is_keystroke(const INPUT_RECORD& event) {
    if (event.EventType != KEY_EVENT || !event.Event.KeyEvent.bKeyDown) {
        return false;
    }
    return event.Event.KeyEvent.uChar.UnicodeChar != 0 ||
           has_extended_code(event.Event.KeyEvent.wVirtualKeyCode);
}

void open_console_keyboard() {
    opened = true;
    console_input = CreateFileW(L"CONIN$",
                                GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr,
                                OPEN_EXISTING,
                                0,
                                nullptr);
    available = console_input != INVALID_HANDLE_VALUE;
}

}  // namespace

int keystroke_pending() {
    if (!opened) {
        open_console_keyboard();
    }
    if (!available) {
        return 0;
    }
    DWORD count = 0;
    if (!GetNumberOfConsoleInputEvents(console_input, &count)) {
        available = false;  // the console is gone: no key can arrive
        return 0;
    }
    if (count == 0) {
        return 0;
    }
    if (events.size() < count) {
        events.resize(count);
    }
    DWORD seen = 0;
    if (!PeekConsoleInputW(console_input, events.data(), count, &seen)) {
        available = false;
        return 0;
    }
    for (DWORD i = 0; i < seen; ++i) {
        if (is_keystroke(events[i])) {
            return 1;
        }
    }
    return 0;
}

bool console_keyboard_available() {
    if (!opened) {
        open_console_keyboard();
    }
    return available;
}
