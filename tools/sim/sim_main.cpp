// heartmon-sim: the sensor unit, simulated. Streams a synthetic ECG or a recording, one byte per
// sample, on a new pseudo-terminal or an existing serial device, at an exact long-run pace.

#include "ecg_conditioning.h"
#include "ecg_record.h"
#include "option_parser.h"
#include "pacing.h"
#include "rhythm_script.h"
#include "sensor_stream.h"
#include "sim_options.h"
#include "sim_output.h"
#include "sketch_text.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void note_stop(int) {
    stop_requested = 1;
}

constexpr std::int64_t ns_per_s = 1'000'000'000;
// Bursts every 10 ms: about 10 bytes at a time at 960 bytes a second.
constexpr std::int64_t tick_ns = 10'000'000;
// At the end, unread bytes are given this long to be taken before the line closes (closing a
// pseudo-terminal discards them).
constexpr std::int64_t drain_patience_ns = 1 * ns_per_s;

std::int64_t monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * ns_per_s + now.tv_nsec;
}

void sleep_until_ns(std::int64_t deadline_ns) {
    const timespec deadline{static_cast<std::time_t>(deadline_ns / ns_per_s),
                            static_cast<long>(deadline_ns % ns_per_s)};
    // A signal ends the sleep early (EINTR); the caller then looks at stop_requested.
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
}

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the sleep must end at once
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(s, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
}

int fail(const std::string& text, int status) {
    std::fprintf(stderr, "heartmon-sim: %s\n", text.c_str());
    return status;
}

struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

std::optional<std::vector<std::uint8_t>> read_recording(const std::string& path,
                                                        std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    const FileCloser closer{fd};
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            bytes.insert(bytes.end(), chunk, chunk + n);
        } else if (n == 0) {
            return bytes;
        } else if (errno != EINTR) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            return std::nullopt;
        }
    }
}

// Streams until the end of the stream, the end of the duration or a stop signal. Returns false
// (with error set) when the line failed.
bool stream(SensorStream& source, SensorLine& line, TeeFile& tee, const SimOptions& options,
            std::string& error) {
    const std::uint32_t rate = options.rate_bytes_per_s;
    const std::uint64_t total =
        options.duration_s > 0
            ? bytes_due(static_cast<std::int64_t>(options.duration_s * ns_per_s), rate)
            : UINT64_MAX;
    // More than a second behind (the process was stopped or starved): skip, do not rush.
    const std::uint64_t max_late_bytes = rate;
    std::vector<std::uint8_t> buffer;
    std::uint64_t produced = 0;
    const std::int64_t start_ns = monotonic_ns();
    while (stop_requested == 0 && produced < total) {
        const std::int64_t elapsed_ns = monotonic_ns() - start_ns;
        const Burst burst =
            plan_burst(std::min(bytes_due(elapsed_ns, rate), total), produced, max_late_bytes);
        for (std::uint64_t left = burst.skip; left > 0;) {
            buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, 4096)));
            const std::size_t n = source.fill(buffer);
            produced += n;
            left = n < buffer.size() ? 0 : left - n;
        }
        buffer.resize(static_cast<std::size_t>(burst.send));
        const std::size_t n = source.fill(buffer);
        produced += n;
        std::size_t sent = 0;
        if (!line.send(std::span(buffer.data(), n), sent, error)) {
            return false;
        }
        if (tee.is_open() && !tee.write(std::span(buffer.data(), sent), monotonic_ns(), error)) {
            return false;
        }
        if (n < buffer.size()) {
            break; // the recording ended
        }
        sleep_until_ns(start_ns + next_tick_ns(monotonic_ns() - start_ns, tick_ns));
    }
    return true;
}

// The sketch's lines as they leave its UART, sent every tick, until the duration or a stop
// signal. Returns false (with error set) when the line failed.
bool stream_text(const std::function<double(double)>& signal_mv, SensorLine& line, TeeFile& tee,
                 const SimOptions& options, std::string& error) {
    SketchText sketch({options.text_baud, options.text_delay_ms, options.text_bits}, signal_mv);
    std::vector<std::uint8_t> buffer;
    const std::int64_t start_ns = monotonic_ns();
    while (stop_requested == 0) {
        const std::int64_t elapsed_ns = monotonic_ns() - start_ns;
        const double elapsed_s = static_cast<double>(elapsed_ns) / ns_per_s;
        if (options.duration_s > 0 && elapsed_s >= options.duration_s) {
            break;
        }
        buffer.clear();
        sketch.sent_by(elapsed_s, buffer);
        sketch.reading_times_s().clear();
        std::size_t sent = 0;
        if (!line.send(buffer, sent, error)) {
            return false;
        }
        if (tee.is_open() && !tee.write(std::span(buffer.data(), sent), monotonic_ns(), error)) {
            return false;
        }
        sleep_until_ns(start_ns + next_tick_ns(monotonic_ns() - start_ns, tick_ns));
    }
    return true;
}

// The ECG in mV the sketch reads: the record's, linearly between its samples (looped with
// --loop, else flat after its end), or the synthetic one.
std::function<double(double)> text_signal(const SimOptions& options, std::string& error) {
    if (options.ecg_path.empty()) {
        const double bpm = options.shape.bpm;
        return [bpm](double t) { return synthetic_ecg_mv(t, bpm); };
    }
    EcgRecord record;
    if (!read_ecg_record(options.ecg_path, options.signal_name, record, error)) {
        return {};
    }
    if (record.sensor_bytes || record.samples_mv.size() < 2) {
        error = options.ecg_path + " holds no ECG in mV for --text";
        return {};
    }
    return [samples = std::move(record.samples_mv), rate = record.rate_hz,
            loop = options.loop](double t) {
        double at = t * rate;
        const auto size = static_cast<double>(samples.size());
        if (loop) {
            at = std::fmod(at, size - 1);
        }
        const auto i = static_cast<std::size_t>(std::clamp(at, 0.0, size - 2));
        const double share = std::clamp(at - static_cast<double>(i), 0.0, 1.0);
        return samples[i] + share * (samples[i + 1] - samples[i]);
    };
}

// Gives the reader time to take what is still queued, while it keeps taking. The kernel moves
// written bytes to the reader's queue a little later, so the queue must stay empty over two
// looks a tick apart before the line may close.
void drain(const SensorLine& line) {
    std::size_t pending = line.pending_bytes();
    std::int64_t last_progress_ns = monotonic_ns();
    int empty_looks = 0;
    while (stop_requested == 0 && empty_looks < 2) {
        if (monotonic_ns() - last_progress_ns > drain_patience_ns) {
            return;
        }
        sleep_until_ns(monotonic_ns() + tick_ns);
        const std::size_t now_pending = line.pending_bytes();
        if (now_pending < pending) {
            last_progress_ns = monotonic_ns();
        }
        empty_looks = now_pending == 0 ? empty_looks + 1 : 0;
        pending = now_pending;
    }
}

// The tee's last bytes written out: status 0, or 1 when that failed.
int finish(TeeFile& tee) {
    std::string error;
    if (tee.is_open() && !tee.flush(error)) {
        return fail(error, 1);
    }
    return 0;
}

// A recorded ECG as the sensor unit would send it: heartmon's own EDF+ recordings as recorded,
// any other through the conditioning. Null (with error set) when it cannot be read.
std::unique_ptr<SensorStream> record_stream(const std::string& path, const SimOptions& options,
                                            std::string& error) {
    EcgRecord record;
    if (!read_ecg_record(path, options.signal_name, record, error)) {
        return nullptr;
    }
    std::vector<std::uint8_t> bytes = std::move(record.bytes);
    if (!record.sensor_bytes) {
        if (!options.replay_path.empty()) {
            std::fprintf(stderr,
                         "heartmon-sim: %s is a recorded ECG, not the sensor's bytes: playing it "
                         "through the sensor unit's conditioning, as --ecg-file does\n",
                         options.replay_path.c_str());
        }
        const SensorBytes conditioned =
            sensor_bytes_of(record.samples_mv, record.rate_hz, options.gain_counts_per_mv_per_s);
        if (options.gain_counts_per_mv_per_s <= 0 && !conditioned.calibrated) {
            std::fprintf(stderr,
                         "heartmon-sim: no beats found in the first 10 s of %s: gain %g "
                         "counts per mV/s\n",
                         path.c_str(), conditioned.gain_counts_per_mv_per_s);
        }
        bytes = conditioned.bytes;
    }
    if (bytes.empty()) {
        error = path + " holds no samples";
        return nullptr;
    }
    return std::make_unique<ReplayStream>(std::move(bytes), options.loop);
}

// The source the options ask for, or null (with error set) when its file cannot be read.
// --replay sends a file's bytes as they are, but a recorded ECG (an EDF file, a WFDB record
// other than a raw recording) plays as --ecg-file plays it: its header is no signal.
std::unique_ptr<SensorStream> open_source(const SimOptions& options, std::string& error) {
    if (!options.replay_path.empty()) {
        const ReplaySource replay = replay_source(options.replay_path);
        if (!replay.record_path.empty()) {
            return record_stream(replay.record_path, options, error);
        }
        auto recording = read_recording(replay.bytes_path, error);
        if (!recording) {
            return nullptr;
        }
        if (recording->empty() && options.loop) {
            error = replay.bytes_path + " is empty: nothing to loop";
            return nullptr;
        }
        return std::make_unique<ReplayStream>(std::move(*recording), options.loop);
    }
    if (!options.ecg_path.empty()) {
        return record_stream(options.ecg_path, options, error);
    }
    if (!options.script_path.empty()) {
        const auto text = read_recording(options.script_path, error);
        if (!text) {
            return nullptr;
        }
        std::vector<RhythmStep> steps;
        if (!parse_rhythm_script(std::string(text->begin(), text->end()), options.script_path,
                                 steps, error)) {
            return nullptr;
        }
        return std::make_unique<ScriptedStream>(options.shape, std::move(steps));
    }
    return std::make_unique<SyntheticStream>(options.shape);
}

} // namespace

int main(int argc, char** argv) {
    const SimCommandLine command_line =
        parse_sim_command_line(std::vector<std::string>(argv, argv + argc));
    if (print_command_line_answer(command_line.exit_status, command_line.message)) {
        return command_line.exit_status;
    }
    const SimOptions& options = command_line.options;
    install_stop_handlers();

    std::string error;
    std::unique_ptr<SensorStream> source;
    std::function<double(double)> signal_mv;
    if (options.text) {
        signal_mv = text_signal(options, error);
        if (!signal_mv) {
            return fail(error, 2);
        }
    } else if (source = open_source(options, error); !source) {
        return fail(error, 2);
    }
    TeeFile tee;
    if (!options.tee_path.empty() && !tee.open(options.tee_path, error)) {
        return fail(error, 2);
    }
    const auto send = [&](SensorLine& line) {
        return options.text ? stream_text(signal_mv, line, tee, options, error)
                            : stream(*source, line, tee, options, error);
    };

    if (!options.device_path.empty()) {
        const std::unique_ptr<SensorLine> device = open_device_line(options.device_path, error);
        if (!device) {
            return fail(error, 2);
        }
        if (!send(*device)) {
            if (tee.failed()) {
                return fail(error, 1);
            }
            return fail("writing to " + options.device_path + " failed: " + error, 1);
        }
        drain(*device);
        return finish(tee);
    }

    SimulatorPty terminal;
    if (!terminal.open(error)) {
        return fail(error, 1);
    }
    SymbolicLink link;
    if (!options.link_path.empty() &&
        !link.create(terminal.slave_path(), options.link_path, error)) {
        return fail(error, 2);
    }
    // The first line of standard output is the slave's path, flushed at once: whoever started
    // the simulator waits for it.
    std::printf("%s\n", terminal.slave_path().c_str());
    std::fflush(stdout);
    if (!send(terminal)) {
        if (tee.failed()) {
            return fail(error, 1);
        }
        return fail("writing to the pseudo-terminal failed: " + error, 1);
    }
    drain(terminal);
    return finish(tee);
}
