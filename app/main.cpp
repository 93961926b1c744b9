#include "bedside.h"
#include "bedside_feed.h"
#include "bedside_sound.h"
#include "command_line.h"
#include "console_keyboard.h"
#include "console_streams.h"
#include "dated_file_name.h"
#include "demo_sensors.h"
#include "failure_report.h"
#include "folders.h"
#include "framebuffer_screen.h"
#include "latency_probe.h"
#include "live_server.h"
#include "monitor.h"
#include "port_listing.h"
#include "posix_serial_port.h"
#include "program_stop.h"
#include "request_routing.h"
#include "screenshot.h"
#include "sdl_window.h"
#include "session_keeping.h"
#include "session_recorder.h"
#include "session_status.h"
#include "settings_file.h"
#include "system_clock.h"
#include "system_session_clock.h"
#include "text_input.h"
#include "text_watch.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

void on_stop_signal(int signal_number) {
    note_stop_signal(signal_number);
}

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the wait in progress returns and ends the program.
    action.sa_flags = 0;
    for (const int stop_signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(stop_signal, &action, nullptr);
    }
    // A reader of standard output that went away must not kill the monitor; the write fails
    // instead and the screen carries on.
    std::signal(SIGPIPE, SIG_IGN);
}

// Gives the display back however run ends, once the services below it are still there.
struct ScreenCloser {
    ScreenService& screen;
    ~ScreenCloser() { screen.close_graphics_screen(); }
};

void report(const std::string& message) {
    std::fprintf(stderr, "heartmon: %s\n", message.c_str());
}

// No device is opened: only what the system says of each. When the listing says to put a line
// into the default settings file, the file's folder is made (private, as the XDG rules have
// it), so that the line can be written there at once on an account that has none yet; it
// touches no device, and a folder that cannot be made is said but spoils no listing.
int list_ports(const Options& options) {
    std::vector<std::string> named;
    if (options.com1_named) {
        named.push_back(options.com1_device);
    }
    if (options.com2_named) {
        named.push_back(options.com2_device);
    }
    const std::vector<ListedPort> ports = ports_to_list(named);
    std::string error;
    if (options.config_path.empty() && likeliest_port(ports) != nullptr &&
        !make_folders(default_settings_folder(), FolderAccess::Private, error)) {
        report("cannot create the settings folder " + default_settings_folder() + ": " + error);
    }
    std::fputs(port_listing_text(ports, settings_path_in_use(options)).c_str(), stdout);
    return 0;
}

// How long the window's title tells what F12 did, which marker M set, what B and S did.
constexpr std::chrono::seconds screenshot_title_time{4};
constexpr std::chrono::seconds marker_title_time{3};
constexpr std::chrono::seconds bedside_title_time{3};

// The figures bench/whole_process.sh reads, when HEARTMON_LATENCY_LOG names a file: measured
// while the program runs, written when it ends, however it ends.
class LatencyLog final {
  public:
    LatencyLog() {
        const char* path = std::getenv("HEARTMON_LATENCY_LOG");
        if (path != nullptr && *path != '\0') {
            log_path = path;
            probe = std::make_unique<LatencyProbe>();
        }
    }
    LatencyLog(const LatencyLog&) = delete;
    LatencyLog& operator=(const LatencyLog&) = delete;
    ~LatencyLog() {
        if (probe != nullptr) {
            write_latency_log(*probe, log_path);
        }
    }
    // nullptr when no log was asked for.
    LatencyObserver* observer() const { return probe.get(); }

  private:
    std::string log_path;
    std::unique_ptr<LatencyProbe> probe;
};

// Every title the window is given, when HEARTMON_TITLE_LOG names a file: a line each,
// "<steady-clock microseconds> <title>", written through at once so that a test reads it while
// the program runs. Titles are set from the port's thread as well as the window's.
class TitleLog final {
  public:
    TitleLog() {
        const char* path = std::getenv("HEARTMON_TITLE_LOG");
        if (path != nullptr && *path != '\0') {
            file = std::fopen(path, "we"); // not inherited by the demo's sensors
        }
    }
    TitleLog(const TitleLog&) = delete;
    TitleLog& operator=(const TitleLog&) = delete;
    ~TitleLog() {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
    void add(const std::string& title) const {
        if (file == nullptr) {
            return;
        }
        const auto now_us = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        const std::lock_guard lock(mutex);
        std::fprintf(file, "%lld %s\n", static_cast<long long>(now_us.count()), title.c_str());
        std::fflush(file);
    }

  private:
    std::FILE* file = nullptr;
    mutable std::mutex mutex;
};

WindowSettings window_settings(const Options& options) {
    WindowSettings settings;
    if (options.window_width_px && options.window_height_px) {
        settings.size = WindowSize{*options.window_width_px, *options.window_height_px};
    }
    settings.fullscreen = options.fullscreen;
    return settings;
}

// Shows the session's status in the window's title while both are there, and what is wrong
// with the port also in the window where it has no title bar.
// The live server, when there is one, hears the same.
struct TitleShown {
    SessionStatus& status;
    TitleShown(SessionStatus& status_, SdlWindow& window, LiveServer* server, const TitleLog& log)
        : status(status_) {
        status.show_title_with([&window, server, &log, this](const std::string& title) {
            log.add(title);
            window.set_title(title);
            window.set_status_text(status.port_problem());
            if (server != nullptr) {
                server->status_changed(title, status.port_problem());
            }
        });
    }
    TitleShown(const TitleShown&) = delete;
    TitleShown& operator=(const TitleShown&) = delete;
    ~TitleShown() { status.show_title_with({}); }
};

BedsideSettings bedside_settings(const Options& options) {
    return {
        options.beep, options.beep_volume, {options.alarm_high_bpm, options.alarm_low_bpm}
    };
}

// Read as the sensor unit's bytes, a port that plainly carries a sketch's text lines is said
// to, once; what is read stays as it is. Every byte goes on to the session.
class TextLineSpotter final : public ReceiveObserver {
  public:
    TextLineSpotter(ReceiveObserver& session_, SessionStatus& status_)
        : session(session_), status(status_) {}
    void port_selected(int port) override {
        watch.restart();
        session.port_selected(port);
    }
    void bytes_received(int port, std::span<const std::uint8_t> bytes) override {
        const double now_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        if (watch.take(bytes, now_s)) {
            status.set_port_note(port, "text lines of numbers, an Arduino sketch? Start with "
                                       "--input text");
        }
        session.bytes_received(port, bytes);
    }
    void receive_timed_out(int port) override { session.receive_timed_out(port); }

  private:
    ReceiveObserver& session;
    SessionStatus& status;
    TextLineWatch watch;
};

// With --input text, each port's sketch lines made into the sensor unit's bytes; what is wrong
// with them is said on standard error and in the title.
struct TextInputs {
    std::array<std::unique_ptr<TextInput>, 2> ports;

    TextInputs(const Options& options, SessionStatus& status) {
        if (!options.text_input) {
            return;
        }
        for (int port = 0; port < 2; ++port) {
            ports[static_cast<std::size_t>(port)] = std::make_unique<TextInput>(
                options.baud,
                [&status, port](const std::string& words) { status.set_port_note(port, words); });
        }
    }
    PortInput port_input(const Options& options) const {
        PortInput input;
        if (options.text_input) {
            input.baud = options.baud;
            input.decoders = {ports[0].get(), ports[1].get()};
        }
        return input;
    }
    // The port that read the most lines, "": none did.
    std::string description() const {
        const TextInput* most = nullptr;
        for (const auto& port : ports) {
            if (port != nullptr && port->lines() > 0 &&
                (most == nullptr || port->lines() > most->lines())) {
                most = port.get();
            }
        }
        return most != nullptr ? most->description() : "";
    }
};

// The session and the bedside, fed by the port: the bedside from the session's beats.
struct SessionParts {
    SessionRecorder& session;
    SessionStatus& status;
    Bedside& bedside;
    BedsideFeed& feed;
    const TextInputs& text_inputs;
    const TitleLog& title_log;
};

// B turns the beat tone on and off, S silences the alarm sounds; the title says so.
void bedside_key(const KeyText& key, const SessionParts& parts, SdlWindow& window) {
    if (key == "B" || key == "b") {
        const bool on = parts.bedside.toggle_beep(parts.session.sample_count());
        window.show_title_message(on ? "BEEP ON" : "BEEP OFF", bedside_title_time);
    } else if (key == "S" || key == "s") {
        parts.bedside.silence(parts.session.sample_count());
        window.show_title_message("ALARM SOUNDS SILENCED FOR 2 MIN", bedside_title_time);
    }
}

// Opens the services in order, runs the monitor, closes them in reverse. The session sees every
// byte the port reads from the port in use (also during holds and key waits), which port is in
// use, the keys and what the screen shows.
void run(const Options& options, const SessionParts& parts, LatencyObserver* latency,
         LiveServer* server) {
    SessionRecorder& session = parts.session;
    SessionStatus& status = parts.status;
    SdlWindow window(status.title(), window_settings(options), latency);
    window.set_frame_observer(server);
    const TitleShown title_shown(status, window, server, parts.title_log);
    std::function<void(std::string_view)> redirected_text;
    if (output_is_redirected()) {
        // Written through at once, so that a reader sees each status line as it is printed.
        // The window then shows no text at all, which looks like a fault unless it is said: said
        // with the first text, once the window is open.
        redirected_text = [said = false](std::string_view text) mutable {
            if (!said) {
                report(std::string(redirected_output_notice));
                said = true;
            }
            write_through(1, text);
        };
    }
    FramebufferScreen screen(window, std::move(redirected_text));
    ScreenCloser closer{screen};
    // Gone before the window closes: a picture still being written is finished first.
    ScreenshotKey screenshots(
        screen.framebuffer(), screenshot_folder(options.screenshot_dir),
        [&window](const std::string& text) {
            window.show_title_message(text, screenshot_title_time);
        },
        [&session](const std::string& name) { session.add_event("SCREENSHOT", name); });
    window.set_screenshot_handler([&screenshots] { screenshots.take(); });
    SystemClock clock;
    TextLineSpotter spotter(parts.feed, status);
    ReceiveObserver* receive =
        options.text_input ? static_cast<ReceiveObserver*>(&parts.feed) : &spotter;
    const PortObservers observers{receive, latency, &status};
    PosixSerialPort serial(options.com1_device, options.com2_device, options.receive_timeout_ms,
                           window, observers, parts.text_inputs.port_input(options));
    ConsoleKeyboard keyboard(window);
    SessionScreen session_screen(screen, session);
    SessionKeyboard session_keyboard(
        keyboard, session,
        [&window](const std::string& text) { window.show_title_message(text, marker_title_time); },
        [&parts, &window](const KeyText& key) { bedside_key(key, parts, window); });
    run_monitor(session_screen, session_keyboard, clock, serial);
}

// Runs the monitor until the program stops; the exit status.
int run_until_stopped(const Options& options, const SessionParts& parts, LatencyObserver* latency,
                      LiveServer* server) {
    try {
        run(options, parts, latency, server);
    } catch (const ProgramStop& stop) {
        // The services are closed by now, the display given back.
        if (stop.exit_status != 0) {
            return write_failure_report(stop.failed_operation, stop.reason);
        }
        return stop.exit_status;
    }
    return 0;
}

// The live server that --serve asks for, listening, and its address said on standard error;
// nullptr with error set when it cannot listen, or when none was asked for (error empty).
std::unique_ptr<LiveServer> start_server(const Options& options, std::string& error) {
    if (options.serve.empty()) {
        return nullptr;
    }
    ServeSettings settings;
    settings.address = *parse_serve_address(options.serve, error); // checked with the options
    settings.token = options.serve_token;
    // Beyond this machine, only with the token.
    if (settings.token.empty() && !settings.address.loopback) {
        settings.token = make_access_token();
    }
    settings.max_clients = options.serve_clients;
    settings.queue_limit_bytes = static_cast<std::size_t>(options.serve_queue_kib) * 1024;
    settings.program = "heartmon " HEARTMON_VERSION;
    const std::string token = settings.token;
    auto server = std::make_unique<LiveServer>(settings, report);
    if (!server->start(error)) {
        return nullptr;
    }
    ServeAddress shown = settings.address;
    shown.port = server->port();
    const std::string url = "http://" + serve_address_text(shown) + "/";
    if (token.empty()) {
        report("serving the live screen on " + url + " and the stream on " + url + "stream");
    } else {
        report("serving the live screen on " + url + " and the stream on " + url +
               "stream; access token " + token + " (open " + url + "#token=" + token + ")");
    }
    return server;
}

} // namespace

// Owns everything the session opens, in the order it is opened, so that the order (and the
// reverse order of closing) reads top to bottom in one place: longer than most functions here.
int main(int argc, char** argv) {
    const CommandLine command_line = load_options(std::vector<std::string>(argv, argv + argc));
    if (command_line.exit_status >= 0) {
        std::fputs(command_line.message.c_str(), command_line.exit_status == 0 ? stdout : stderr);
        return command_line.exit_status;
    }
    if (command_line.options.list_ports) {
        return list_ports(command_line.options);
    }
    install_signal_handlers();
    Options options = command_line.options;
    // A dated name is never written over: the file there is another session's.
    const bool dated = options.record_path.empty() && !options.record_dir.empty();
    if (dated) {
        // The recordings' folder is heartmon's own: made when missing, private (a heart signal
        // is a person's).
        std::string why;
        if (!make_folders(options.record_dir, FolderAccess::Private, why)) {
            report("cannot create the record folder " + options.record_dir + ": " + why);
            return 2;
        }
        options.record_path = options.record_dir + "/" + dated_file_name(read_local_time(), ".edf");
    }
    // Opened before anything is drawn or started; closed (and finished) on every way out.
    std::string error;
    SessionStatus status("heartmon " HEARTMON_VERSION, report);
    SystemSessionClock session_clock;
    // A recording that stops takes "REC" out of the title; a log that stops leaves it.
    SessionRecorder session(session_clock, "heartmon " HEARTMON_VERSION,
                            [&status, &session](const std::string& message) {
                                report(message);
                                status.set_recording(session.is_recording());
                            });
    const SessionFiles files{options.record_path, is_edf_name(options.record_path),
                             options.log_path, options.overwrite && !dated, options.overwrite};
    if (!session.open(files, error)) {
        report(error);
        return 2;
    }
    if (!session.renaming().empty()) {
        report(session.renaming());
    }
    status.set_recording(session.is_recording());
    // Told on the port's thread, as the port's own news is.
    session.set_rate_listener([&status](std::optional<double> rate) { status.set_rate(rate); });
    const LatencyLog latency_log;
    const TitleLog title_log;
    // Started before the window, while this process is still a single thread.
    DemoSensors demo;
    if (options.demo) {
        if (!demo.start(simulator_beside_program(), error)) {
            report("cannot start the demo: " + error);
            return 1;
        }
        options.com1_device = demo.com1_path();
        options.com2_device = demo.com2_path();
    }
    // The tone and the alarms: events into the session, a line each on standard error, their
    // text in the title, their sounds from the first one wanted.
    BedsideSound sound(report);
    Bedside bedside(bedside_settings(options), &sound.mixer(),
                    {[&session](const std::string& kind, const std::string& detail) {
                         session.add_event(kind, detail);
                     },
                     report, [&status, &bedside] { status.set_bedside_text(bedside.title_text()); },
                     [&sound] { sound.wanted(); }});
    status.set_bedside_text(bedside.title_text());
    BedsideFeed feed(session, bedside, session_clock);
    const TextInputs text_inputs(options, status);
    // After the demo's sensors are started: a thread of its own.
    const std::unique_ptr<LiveServer> server = start_server(options, error);
    if (server == nullptr && !error.empty()) {
        report(error);
        return 1;
    }
    session.set_observer(server.get());
    // Gone before the server is, on every way out.
    const std::unique_ptr<SessionRecorder, void (*)(SessionRecorder*)> server_heard(
        &session, [](SessionRecorder* heard) { heard->set_observer(nullptr); });
    const int exit_status =
        run_until_stopped(options, {session, status, bedside, feed, text_inputs, title_log},
                          latency_log.observer(), server.get());
    if (exit_status != 0) {
        return exit_status;
    }
    if (const std::string source = text_inputs.description(); !source.empty()) {
        session.describe_source(source);
        report(source);
    }
    // Also without a recording or a log: the last figures of a session stay readable.
    for (const std::string& line : session.finish()) {
        report(line);
    }
    return 0;
}
