#include "failure_report.h"

#include "console_streams.h"

#include <string>

int write_failure_report(std::string_view operation, std::string_view reason, int input_fd,
                         int output_fd, int error_fd) {
    std::string report = "\r\nIllegal function call in ";
    report += operation;
    report += "\r\n";
    const std::string reason_line = reason.empty() ? "" : "heartmon: " + std::string(reason) + "\n";
    // Where both show on one terminal, the reason comes first, so that the user reads why before
    // the report and its question; apart, the report's stream is unchanged either way.
    const bool reason_first = same_terminal(output_fd, error_fd);
    if (reason_first) {
        write_through(error_fd, reason_line);
    }
    write_each_character(output_fd, report);
    if (!reason_first) {
        write_through(error_fd, reason_line);
    }
    if (!is_redirected(input_fd) && !is_redirected(output_fd)) {
        write_each_character(output_fd, "\r\nHit any key to return to system");
        wait_for_key_without_echo(input_fd);
        write_each_character(output_fd, "\r\n");
    }
    // A failure is not reported as success.
    return 1;
}
