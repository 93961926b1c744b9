#pragma once

#include "keyboard_service.h"

// Upper-cases only "a" to "z"; every other byte stays as it is.
inline char upper_case(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// key_text upper-cased equals the one character `upper` (same length, same bytes).
inline bool key_is(const KeyText& key_text, char upper) {
    return key_text.size() == 1 && upper_case(key_text[0]) == upper;
}

// An extended key (NUL and the scan-code character) whose scan-code character upper-cased is
// `upper`.
inline bool extended_key_is(const KeyText& key_text, char upper) {
    return key_text.size() >= 2 && upper_case(key_text[1]) == upper;
}
