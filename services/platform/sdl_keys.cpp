#include "sdl_keys.h"

namespace {

KeyText scan_code_key(int scan_code) {
    return KeyText{'\0', static_cast<char>(scan_code)};
}

// PC scan codes of the function keys: F1-F10 are 59-68; with Shift 84-93, Ctrl 94-103,
// Alt 104-113. F11 and F12 are the window's own keys.
int function_key_scan_code(int number, Uint16 mod) {
    const int index = number - 1;
    if ((mod & KMOD_ALT) != 0) {
        return 104 + index;
    }
    if ((mod & KMOD_CTRL) != 0) {
        return 94 + index;
    }
    if ((mod & KMOD_SHIFT) != 0) {
        return 84 + index;
    }
    return 59 + index;
}

// The navigation keys, on their own block or on the keypad with Num Lock off. Two tables as
// switches; longer than a function should be, but read whole, as a table is.
int navigation_scan_code(SDL_Keycode sym, Uint16 mod) {
    const bool keypad_navigates = (mod & KMOD_NUM) == 0;
    switch (sym) {
    case SDLK_UP:
        return 72;
    case SDLK_DOWN:
        return 80;
    case SDLK_LEFT:
        return 75;
    case SDLK_RIGHT:
        return 77;
    case SDLK_HOME:
        return 71;
    case SDLK_END:
        return 79;
    case SDLK_PAGEUP:
        return 73;
    case SDLK_PAGEDOWN:
        return 81;
    case SDLK_INSERT:
        return 82;
    case SDLK_DELETE:
        return 83;
    default:
        break;
    }
    if (!keypad_navigates) {
        return 0;
    }
    switch (sym) {
    case SDLK_KP_8:
        return 72;
    case SDLK_KP_2:
        return 80;
    case SDLK_KP_4:
        return 75;
    case SDLK_KP_6:
        return 77;
    case SDLK_KP_7:
        return 71;
    case SDLK_KP_1:
        return 79;
    case SDLK_KP_9:
        return 73;
    case SDLK_KP_3:
        return 81;
    case SDLK_KP_0:
        return 82;
    case SDLK_KP_PERIOD:
        return 83;
    default:
        return 0;
    }
}

} // namespace

WindowKey key_from_key_press(const SDL_KeyboardEvent& press) {
    const SDL_Keycode sym = press.keysym.sym;
    const Uint16 mod = press.keysym.mod;
    const bool alt = (mod & KMOD_ALT) != 0;
    const bool ctrl = (mod & KMOD_CTRL) != 0;
    const auto key = [](KeyText text) { return WindowKey{WindowKeyAction::Key, std::move(text)}; };

    if (sym == SDLK_F11 || ((sym == SDLK_RETURN || sym == SDLK_KP_ENTER) && alt)) {
        return press.repeat != 0 ? WindowKey{} : WindowKey{WindowKeyAction::ToggleFullscreen, {}};
    }
    // Held down, it would fill the folder.
    if (sym == SDLK_F12) {
        return press.repeat != 0 ? WindowKey{} : WindowKey{WindowKeyAction::Screenshot, {}};
    }
    switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return key(KeyText(1, '\r'));
    case SDLK_ESCAPE:
        return key(KeyText(1, '\x1b'));
    case SDLK_BACKSPACE:
        return key(KeyText(1, '\b'));
    case SDLK_TAB:
        return key((mod & KMOD_SHIFT) != 0 ? scan_code_key(15) : KeyText(1, '\t'));
    default:
        break;
    }
    if (sym >= SDLK_F1 && sym <= SDLK_F10) {
        return key(scan_code_key(function_key_scan_code(static_cast<int>(sym - SDLK_F1) + 1, mod)));
    }

    if (const int scan_code = navigation_scan_code(sym, mod); scan_code != 0) {
        return key(scan_code_key(scan_code));
    }
    // Ctrl with a letter (not Ctrl+Alt, which is AltGr on some systems and types a character).
    if (ctrl && !alt && sym >= SDLK_a && sym <= SDLK_z) {
        return key(KeyText(1, static_cast<char>(sym - SDLK_a + 1)));
    }
    return WindowKey{};
}

std::vector<KeyText> keys_from_text_input(std::string_view utf8) {
    std::vector<KeyText> keys;
    std::size_t at = 0;
    while (at < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        const int length = lead < 0x80    ? 1
                           : lead >= 0xF0 ? 4
                           : lead >= 0xE0 ? 3
                           : lead >= 0xC0 ? 2
                                          : 1;
        std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
        bool valid = lead < 0x80 || lead >= 0xC0;
        for (int i = 1; i < length; ++i) {
            const std::size_t next = at + static_cast<std::size_t>(i);
            if (next >= utf8.size() || (static_cast<unsigned char>(utf8[next]) & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            code = code << 6 | (static_cast<unsigned char>(utf8[next]) & 0x3Fu);
        }
        at += static_cast<std::size_t>(length);
        // Text input never carries control characters; keys with those come as key presses.
        if (valid && code >= 0x20 && code != 0x7F && code <= 0xFF &&
            !(code >= 0x80 && code < 0xA0)) {
            keys.emplace_back(1, static_cast<char>(code));
        }
    }
    return keys;
}
