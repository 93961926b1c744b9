#pragma once

#include "port_status.h"

#include <functional>
#include <optional>
#include <string>

// What is wrong with a port, in words a user can act on: "no such device; trying again every
// second", "permission denied: join the dialout group (sudo usermod ...)" (the advice of
// access_advice.h), "in use by cat (PID 1234)", "is not a serial device or FIFO", "receiving",
// "silent: nothing received for 2 s", with "; also open in cat (PID 1234), which may be taking
// the bytes" when other programs have it open. Empty for Unknown.
std::string port_condition_text(const PortStatus& status);
// The line standard error gets: "COM2 /dev/ttyUSB9: no such device; trying again every second".
std::string port_status_line(const PortStatus& status);

// The session's state as the user sees it outside the screen: a line on standard error for each
// change of the port's condition (not while all is well: "receiving" only after a problem), and
// the window's title, which always says the program, the port in use and its path, its condition
// ("receiving", "silent for 3 s" with the other programs that have it open, or what is wrong)
// "REC" while a recording runs, and what the bedside shows (the beat tone, the alarms):
//   heartmon 0.1.0 - COM2 /dev/ttyUSB0: receiving - REC - BEEP - ALARM RATE HIGH 131
class SessionStatus final : public PortStatusListener {
  public:
    using TextSink = std::function<void(const std::string& text)>;

    SessionStatus(std::string program, TextSink print_line);

    // Where the title goes from now on (empty: nowhere); it is shown at once.
    void show_title_with(TextSink set_title);
    void set_recording(bool recording);
    // "BEEP - ALARM RATE HIGH 131"; empty: nothing.
    void set_bedside_text(std::string text);
    void port_status_changed(const PortStatus& status) override;

    // What the port's lines say beyond its condition ("text lines of numbers, an Arduino
    // sketch? Start with --input text"): printed once on standard error, and in the title
    // instead of "receiving" while the port is in use.
    void set_port_note(int port, const std::string& note);

    std::string title() const;
    // What is wrong with the port in use, as its line on standard error says it (a silence
    // counting up): "COM2 /dev/ttyUSB9: no such device; trying again every second". Empty while
    // it receives, and before anything is known of it.
    std::string port_problem() const;

  private:
    void print_if_news(const PortStatus& status);
    void show_title() const;

    std::string program;
    TextSink print_line;
    TextSink set_title;
    bool recording = false;
    std::string bedside;
    std::optional<PortStatus> port; // its path points into port_path
    std::string port_path;
    // What was last printed about the port in use; none since it was chosen.
    std::optional<PortStatus> printed;
    std::string notes[2];
};
