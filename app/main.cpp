#include "command_line.h"
#include "console_keyboard.h"
#include "console_streams.h"
#include "demo_sensors.h"
#include "failure_report.h"
#include "framebuffer_screen.h"
#include "monitor.h"
#include "posix_serial_port.h"
#include "program_stop.h"
#include "recording_serial_port.h"
#include "sdl_window.h"
#include "system_clock.h"

#include <csignal>
#include <cstdio>
#include <functional>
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

// Opens the services in order, runs the monitor, closes them in reverse. With a recording open,
// the port and the clock go through it: every byte received is recorded, and the recording is
// flushed whenever the monitor reads the clock at the start and end of a line or sweep.
void run(const Options& options, SessionRecording& recording) {
    WindowSettings window_settings;
    if (options.window_width_px && options.window_height_px) {
        window_settings.size = WindowSize{*options.window_width_px, *options.window_height_px};
    }
    window_settings.fullscreen = options.fullscreen;
    SdlWindow window("heartmon " HEARTMON_VERSION, window_settings);
    std::function<void(std::string_view)> redirected_text;
    if (output_is_redirected()) {
        // Written through at once, so that a reader sees each status line as it is printed.
        // The window then shows no text at all, which looks like a fault unless it is said: said
        // with the first text, once the window is open.
        redirected_text = [said = false](std::string_view text) mutable {
            if (!said) {
                report("standard output is not a terminal: the screen's text goes there; run "
                       "with stdout on a terminal or /dev/null to see it in the window");
                said = true;
            }
            write_through(1, text);
        };
    }
    FramebufferScreen screen(window, std::move(redirected_text));
    ScreenCloser closer{screen};
    SystemClock clock;
    PosixSerialPort serial(options.com1_device, options.com2_device, options.receive_timeout_ms,
                           window);
    ConsoleKeyboard keyboard(window);
    if (recording.is_open()) {
        RecordingSerialPort recorded_serial(serial, recording);
        RecordingFlushClock flushing_clock(clock, recording);
        run_monitor(screen, keyboard, flushing_clock, recorded_serial);
    } else {
        run_monitor(screen, keyboard, clock, serial);
    }
}

} // namespace

int main(int argc, char** argv) {
    const CommandLine command_line =
        parse_command_line(std::vector<std::string>(argv, argv + argc));
    if (command_line.exit_status >= 0) {
        std::fputs(command_line.message.c_str(), command_line.exit_status == 0 ? stdout : stderr);
        return command_line.exit_status;
    }
    install_signal_handlers();
    Options options = command_line.options;
    // Opened before anything is drawn or started; closed (and flushed) on every way out.
    std::string error;
    SessionRecording recording(report);
    if (!options.record_path.empty() && !recording.open(options.record_path, error)) {
        report(error);
        return 2;
    }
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
    try {
        run(options, recording);
    } catch (const ProgramStop& stop) {
        // The services are closed by now, the display given back.
        if (stop.exit_status != 0) {
            return write_failure_report(stop.failed_operation, stop.reason);
        }
        return stop.exit_status;
    }
    return 0;
}
