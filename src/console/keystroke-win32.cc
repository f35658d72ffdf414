// SPDX-License-Identifier: MIT
// The console keyboard on Windows: the console's input queue, looked at
// through CONIN$ without taking any event out of it.
#include <windows.h>

#include "keystroke.h"

namespace {

bool opened = false;
bool available = false;
HANDLE console_input = INVALID_HANDLE_VALUE;

// The events looked at, from the process heap: the buffer grows to the
// longest queue seen, then stays.
INPUT_RECORD* events = nullptr;
DWORD capacity = 0;
constexpr DWORD first_capacity = 64;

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
// window event. Escape carries character 27 on Windows, but none when wine
// reads it from a Unix terminal. A character typed by its code on the
// numeric keypad with Alt held, and some pasted ones, come only with Alt's
// release: that release is the keystroke.
bool is_keystroke(const INPUT_RECORD& event) {
    if (event.EventType != KEY_EVENT) {
        return false;
    }
    const KEY_EVENT_RECORD& key_event = event.Event.KeyEvent;
    const WORD key = key_event.wVirtualKeyCode;
    if (!key_event.bKeyDown) {
        return key == VK_MENU && key_event.uChar.UnicodeChar != 0;
    }
    return key_event.uChar.UnicodeChar != 0 || key == VK_ESCAPE || has_extended_code(key);
}

bool any_keystroke(DWORD from, DWORD to) {
    for (DWORD i = from; i < to; ++i) {
        if (is_keystroke(events[i])) {
            return true;
        }
    }
    return false;
}

// Room for count events; false when the heap has none to give.
bool make_room(DWORD count) {
    if (count <= capacity) {
        return true;
    }
    const SIZE_T bytes = count * sizeof(INPUT_RECORD);
    void* const grown = events == nullptr ? HeapAlloc(GetProcessHeap(), 0, bytes)
                                          : HeapReAlloc(GetProcessHeap(), 0, events, bytes);
    if (grown == nullptr) {
        return false;
    }
    events = static_cast<INPUT_RECORD*>(grown);
    capacity = count;
    return true;
}

void open_console_keyboard() {
    opened = true;
    // A console with no window at all, as a process started with
    // CREATE_NO_WINDOW gets, is one nobody can type into. A pseudo console
    // (Windows Terminal, an SSH server) has a window handle all the same, as
    // has wine's console on a Unix terminal.
    if (GetConsoleWindow() == nullptr) {
        return;
    }
    console_input = CreateFileW(L"CONIN$",
                                GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr,
                                OPEN_EXISTING,
                                0,
                                nullptr);
    available = console_input != INVALID_HANDLE_VALUE;
}

// The queue's first events, as many as the buffer holds; false when the
// console is gone and no key can arrive.
bool peek(DWORD* seen) {
    if (!PeekConsoleInputW(console_input, events, capacity, seen)) {
        available = false;
        return false;
    }
    return true;
}

}  // namespace

int keystroke_pending() {
    if (!opened) {
        open_console_keyboard();
    }
    // A console on a terminal (wine's) turns typed keys into events only for a
    // program that reads or peeks, so every poll peeks; one that only counted
    // the queue first would never see a key there. A peek returns at once.
    if (!available || !make_room(first_capacity)) {
        return 0;
    }
    DWORD seen = 0;
    if (!peek(&seen)) {
        return 0;
    }
    if (any_keystroke(0, seen)) {
        return 1;
    }
    if (seen < capacity) {
        return 0;
    }
    // A full buffer: the queue may hold more behind it.
    DWORD count = 0;
    if (!GetNumberOfConsoleInputEvents(console_input, &count)) {
        available = false;
        return 0;
    }
    if (count <= seen || !make_room(count)) {
        return 0;  // nothing more, or no room for it on this poll
    }
    const DWORD looked_at = seen;
    return peek(&seen) && any_keystroke(looked_at, seen);
}

// Nothing is held at the console: the queue was only looked at.
void release_console_keyboard() {}

// Without a console CONIN$ cannot be opened: that is no console keyboard,
// not one the program failed to open.
bool console_keyboard_failed() {
    return false;
}

bool console_keyboard_available() {
    if (!opened) {
        open_console_keyboard();
    }
    return available;
}
