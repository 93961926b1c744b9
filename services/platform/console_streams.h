#pragma once

#include <string_view>

// Standard input or output is redirected when it is a pipe or a regular file. A terminal,
// /dev/null or a socket (what a desktop launcher gives) is not.
bool is_redirected(int fd);
inline bool input_is_redirected() {
    return is_redirected(0);
}
inline bool output_is_redirected() {
    return is_redirected(1);
}
// Said once on standard error (after "heartmon: ") when standard output is redirected: the
// window then shows no text, which looks like a fault unless it is said.
inline constexpr std::string_view redirected_output_notice =
    "standard output is not a terminal: the screen's text goes there; run with stdout on a "
    "terminal or /dev/null to see it in the window";

// Writes all of text to fd unbuffered, retrying after interruptions. False on an error.
bool write_through(int fd, std::string_view text);
// Writes text one character at a time, each with its own write.
bool write_each_character(int fd, std::string_view text);

// Whether both descriptors are the same terminal (as stdout and stderr are in a shell): what
// one writes then shows among what the other writes.
bool same_terminal(int fd, int other_fd);

// Waits for one key on the terminal fd without echoing it (raw mode, put back afterwards).
// Returns at once when fd is not a terminal or at end of input, and within a tenth of a second
// of a stop signal (stop_signalled() in event_pump.h).
void wait_for_key_without_echo(int fd);
