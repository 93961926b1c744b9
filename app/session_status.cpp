#include "session_status.h"

#include "access_advice.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {

std::string port_name(const PortStatus& status) {
    return "COM" + std::to_string(status.port + 1) + " " + std::string(status.path);
}

// The same problem, as far as a user could tell from its line.
bool same_problem(const PortStatus& a, const PortStatus& b) {
    return a.port == b.port && a.condition == b.condition && a.holders == b.holders &&
           a.error_number == b.error_number && a.group == b.group &&
           a.group_may_read == b.group_may_read;
}

// "cat (PID 1234)", "another program (PID 1234)" when its name cannot be read.
std::string holder_text(const DeviceHolder& holder) {
    return (holder.name.empty() ? "another program" : holder.name) + " (PID " +
           std::to_string(holder.pid) + ")";
}

// "cat (PID 1234)", "cat (PID 1234) and minicom (PID 99)", "a (PID 1), b (PID 2) and c (PID 3)".
std::string holders_text(const std::vector<DeviceHolder>& holders) {
    std::string text;
    for (std::size_t i = 0; i < holders.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == holders.size() ? " and " : ", ") + holder_text(holders[i]);
    }
    return text;
}

// "; also open in cat (PID 1234)", or nothing when no other program has the port open.
std::string other_readers_text(const PortStatus& status) {
    return status.holders.empty() ? "" : "; also open in " + holders_text(status.holders);
}

} // namespace

std::string port_condition_text(const PortStatus& status) {
    switch (status.condition) {
    case PortCondition::Unknown:
        return "";
    case PortCondition::Receiving:
        return "receiving";
    case PortCondition::Silent:
        return "silent: nothing received for " + std::to_string(status.silent_s) + " s" +
               other_readers_text(status) +
               (status.holders.empty() ? "" : ", which may be taking the bytes");
    case PortCondition::NoSuchDevice:
        return "no such device; trying again every second";
    case PortCondition::PermissionDenied:
        return "permission denied: " + access_advice(status.group, status.group_may_read);
    case PortCondition::InUse:
        return "in use by " +
               (status.holders.empty() ? "another program" : holders_text(status.holders));
    case PortCondition::NotAPort:
        return "is not a serial device or FIFO";
    case PortCondition::OpenFailed:
        return std::string("cannot open: ") + std::strerror(status.error_number) +
               "; trying again every second";
    }
    return "";
}

std::string port_status_line(const PortStatus& status) {
    return port_name(status) + ": " + port_condition_text(status);
}

SessionStatus::SessionStatus(std::string program_, TextSink print_line_)
    : program(std::move(program_)), print_line(std::move(print_line_)) {}

void SessionStatus::show_title_with(TextSink set_title_) {
    set_title = std::move(set_title_);
    show_title();
}

void SessionStatus::set_recording(bool recording_) {
    if (recording != recording_) {
        recording = recording_;
        show_title();
    }
}

void SessionStatus::set_bedside_text(std::string text) {
    if (bedside != text) {
        bedside = std::move(text);
        show_title();
    }
}

void SessionStatus::port_status_changed(const PortStatus& status) {
    port_path = status.path;
    port = status;
    port->path = port_path;
    print_if_news(*port);
    show_title();
}

void SessionStatus::set_port_note(int port_index, const std::string& note) {
    if (port_index < 0 || port_index > 1 || notes[port_index] == note) {
        return;
    }
    notes[port_index] = note;
    if (print_line && !note.empty()) {
        const bool in_use = port && port->port == port_index;
        std::string line = "COM" + std::to_string(port_index + 1);
        if (in_use) {
            line += ' ';
            line += port->path;
        }
        line += ": ";
        line += note;
        print_line(line);
    }
    show_title();
}

void SessionStatus::print_if_news(const PortStatus& status) {
    if (printed && printed->port != status.port) {
        printed.reset(); // another port chosen: its story starts afresh
    }
    switch (status.condition) {
    case PortCondition::Unknown:
        return;
    case PortCondition::Receiving:
        // News only after a problem; a port that works from the start says nothing.
        if (!printed || printed->condition == PortCondition::Receiving) {
            return;
        }
        break;
    default:
        // Silent counts up every second: said once, when it starts.
        if (printed && same_problem(*printed, status)) {
            return;
        }
        break;
    }
    printed = status;
    printed->path = {};
    if (print_line) {
        print_line(port_status_line(status));
    }
}

// The separators are plain ASCII: SDL sets an X11 title through the locale, and under the C
// locale (as a desktop may start the program) anything else arrives garbled or not at all.
std::string SessionStatus::title() const {
    std::string text = program;
    if (port) {
        text += " - " + port_name(*port);
        const std::string& note = notes[port->port == 0 ? 0 : 1];
        if (port->condition == PortCondition::Receiving && !note.empty()) {
            text += ": " + note;
        } else if (port->condition == PortCondition::Silent) {
            text +=
                ": silent for " + std::to_string(port->silent_s) + " s" + other_readers_text(*port);
        } else if (port->condition != PortCondition::Unknown) {
            text += ": " + port_condition_text(*port);
        }
    }
    if (port) {
        text += rate_bpm ? " - " + std::to_string(*rate_bpm) + " bpm" : " - no valid rate";
    }
    if (recording) {
        text += " - REC";
    }
    if (!bedside.empty()) {
        text += " - " + bedside;
    }
    return text;
}

std::string SessionStatus::port_problem() const {
    if (!port || port->condition == PortCondition::Unknown ||
        port->condition == PortCondition::Receiving) {
        return "";
    }
    return port_status_line(*port);
}

void SessionStatus::set_rate(std::optional<double> mean_rate_bpm) {
    std::optional<long> shown;
    if (mean_rate_bpm) {
        shown = static_cast<long>(std::nearbyint(*mean_rate_bpm));
    }
    if (shown != rate_bpm) {
        rate_bpm = shown;
        show_title();
    }
}

void SessionStatus::show_title() const {
    if (set_title) {
        set_title(title());
    }
}
