// heartmon-strip: a recording printed as chart-recorder strips on ECG paper, to a PDF (and PNG
// pages). Every file appears whole or not at all: each is written under a temporary name in
// its folder and renamed when complete. A file made from another recording is replaced only
// when asked.

#include "beats.h"
#include "option_parser.h"
#include "recording.h"
#include "strip_options.h"
#include "strip_outputs.h"
#include "strip_pages.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporary file being written, removed if a signal ends the program (a fixed buffer: the
// handler may only make async-signal-safe calls).
char pending_temporary[PATH_MAX] = "";

void remove_pending_and_stop(int signal_number) {
    if (pending_temporary[0] != '\0') {
        ::unlink(pending_temporary);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_signal_handlers() {
    for (const int stop_signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(stop_signal, remove_pending_and_stop);
    }
}

int fail(const std::string& text, int status) {
    std::fprintf(stderr, "heartmon-strip: %s\n", text.c_str());
    return status;
}

// Writes path through write(fd, error) under a temporary name beside it, renamed when done.
bool write_whole(const std::string& path, const std::function<bool(int, std::string&)>& write,
                 std::string& error) {
    const std::filesystem::path target(path);
    // Appended, not "." + std::string: GCC 12 takes that for overlapping copies (-Wrestrict)
    // in optimised builds.
    std::string temporary_name = ".";
    temporary_name += target.filename().string();
    temporary_name += ".XXXXXX";
    std::string temporary = (target.parent_path() / temporary_name).string();
    if (temporary.size() >= sizeof pending_temporary) {
        error = "cannot write " + path + ": the name is too long";
        return false;
    }
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    std::strcpy(pending_temporary, temporary.c_str());
    // mkstemp makes the file private; the finished file gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    bool ok = write(fd, error);
    if (::close(fd) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        error = "cannot write " + path + ": " + error;
    }
    pending_temporary[0] = '\0';
    return ok;
}

// Seconds from the recording's start; a clock time earlier than the start is on the next day.
bool resolve(const TimePoint& point, const Recording& recording, const char* option,
             double& seconds, std::string& error) {
    if (!point.clock) {
        seconds = point.seconds;
        return true;
    }
    if (!recording.start) {
        error = std::string("the recording has no start time: give ") + option +
                " in seconds from its start";
        return false;
    }
    seconds = point.seconds - recording.start->seconds_of_day();
    seconds += seconds < 0 ? 86400 : 0;
    return true;
}

bool plan_range(const StripOptions& options, const Recording& recording, StripPlan& plan,
                std::string& error) {
    const double end_s = recording.duration_s();
    plan.from_s = 0;
    plan.to_s = end_s;
    if ((options.from && !resolve(*options.from, recording, "--from", plan.from_s, error)) ||
        (options.to && !resolve(*options.to, recording, "--to", plan.to_s, error))) {
        return false;
    }
    plan.to_s = std::min(plan.to_s, end_s);
    if (plan.from_s >= end_s) {
        error = "nothing to print: --from is at or after the end of the recording (" +
                duration_text(end_s) + " long)";
        return false;
    }
    if (plan.from_s >= plan.to_s) {
        error = "nothing to print: --to is not after --from";
        return false;
    }
    return true;
}

// 10 mm a millivolt, the convention of ECG paper, for a signal in volts; otherwise the
// signal's whole range in 25.5 mm of the 30 mm strip (10 counts/mm for the sensor's bytes).
double default_scale_per_mm(const Recording& recording) {
    if (recording.unit == "mV") {
        return 0.1;
    }
    if (recording.unit == "uV" || recording.unit == "\u00b5V") {
        return 100;
    }
    if (recording.unit == "V") {
        return 0.0001;
    }
    return recording.physical_range > 0 ? recording.physical_range / 25.5 : 10;
}

bool same_file(const std::string& a, const std::string& b) {
    std::error_code ignored;
    return std::filesystem::equivalent(a, b, ignored);
}

// Why an existing file that this run would write must stay, one line; empty when every one may
// be replaced: a printout of the same recording, or any file when asked (--overwrite, or -o
// naming the PDF, whose pages go with it).
std::string kept_file(const StripOptions& options, const std::vector<std::string>& outputs) {
    if (options.overwrite || !options.output.empty()) {
        return "";
    }
    const std::string input_name = std::filesystem::path(options.input).filename().string();
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        std::error_code ignored;
        if (!std::filesystem::exists(outputs[i], ignored)) {
            continue;
        }
        const std::string refusal =
            replace_refusal(i == 0 ? pdf_origin(outputs[i]) : png_origin(outputs[i]), input_name);
        if (!refusal.empty()) {
            return outputs[i] + ": exists, " + refusal +
                   " (--overwrite replaces it, -o FILE writes another)";
        }
    }
    return "";
}

} // namespace

int main(int argc, char** argv) {
    const StripCommandLine command_line =
        parse_strip_command_line(std::vector<std::string>(argv, argv + argc));
    if (print_command_line_answer(command_line.exit_status, command_line.message)) {
        return command_line.exit_status;
    }
    const StripOptions& options = command_line.options;
    Recording recording;
    std::string error;
    if (!read_recording(options.input, recording, error)) {
        return fail(options.input + ": " + error, 2);
    }
    StripDocument document;
    document.recording = &recording;
    document.title = std::filesystem::path(options.input).filename().string();
    document.page = page_geometry(options.paper);
    document.plan.speed_mm_per_s = options.speed_mm_per_s;
    document.plan.scale_per_mm = options.scale_per_mm.value_or(default_scale_per_mm(recording));
    if (!plan_range(options, recording, document.plan, error)) {
        return fail(options.input + ": " + error, 2);
    }
    document.beats = beat_rates(recording);
    document.summary = summarise(document.beats, document.plan.from_s, document.plan.to_s);
    document.hrv = printed_hrv(recording, document.plan.from_s, document.plan.to_s);

    const std::string output =
        options.output.empty() ? default_output(options.input) : options.output;
    if (same_file(output, options.input)) {
        return fail(output + ": is the recording itself; name another output", 2);
    }
    const int pages = document.page_count();
    std::vector<std::string> outputs{output};
    for (int page = 0; options.png && page < pages; ++page) {
        outputs.push_back(png_name(output, page, pages));
    }
    if (const std::string kept = kept_file(options, outputs); !kept.empty()) {
        return fail(kept, 2);
    }
    install_signal_handlers();
    if (!write_whole(
            output,
            [&document](int fd, std::string& why) { return write_strip_pdf(document, fd, why); },
            error)) {
        return fail(error, 1);
    }
    std::printf("%s\n", output.c_str());
    for (int page = 0; options.png && page < pages; ++page) {
        const std::string& name = outputs[static_cast<std::size_t>(page) + 1];
        if (!write_whole(
                name,
                [&document, page, &options](int fd, std::string& why) {
                    return write_strip_png(document, page, options.dpi, fd, why);
                },
                error)) {
            return fail(error, 1);
        }
        std::printf("%s\n", name.c_str());
    }
    return 0;
}
