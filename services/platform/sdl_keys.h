#pragma once

// Private to the SDL window and its tests: how window key events become keys.

#include "keyboard_service.h"

#include <SDL.h>

#include <string_view>
#include <vector>

enum class WindowKeyAction { None, Key, ToggleFullscreen, Screenshot };

struct WindowKey {
    WindowKeyAction action = WindowKeyAction::None;
    KeyText key;
};

// A key press. Keys with a character come as text input instead (so "+" is "+" however it is
// typed), except control keys (Enter 13, Esc 27, Backspace 8, Tab 9, Ctrl+letter 1-26). Keys
// without a character code give NUL + their PC scan code. Alt+Enter and F11 toggle fullscreen,
// F12 takes a screenshot. Pause/Break gives nothing.
WindowKey key_from_key_press(const SDL_KeyboardEvent& press);

// Text input (UTF-8): one key per character of the Latin-1 range, its byte the code point;
// other characters are dropped.
std::vector<KeyText> keys_from_text_input(std::string_view utf8);
