#pragma once

#include <string_view>

// The report of a failure that ends the program, such as no window to be had. Writes to
// output_fd one character at a time: a line end, "Illegal function call", " in " and the
// operation's name, a line end; the platform's reason (when there is one) goes to error_fd as
// "heartmon: REASON", after the report, or before it when both go to the same terminal.
// Unless input_fd or output_fd is redirected (a pipe or a file), it then asks
// "Hit any key to return to system" and waits for one key without echo, or for a stop signal.
// Returns the exit status: 1.
int write_failure_report(std::string_view operation, std::string_view reason, int input_fd = 0,
                         int output_fd = 1, int error_fd = 2);
