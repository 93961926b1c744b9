#pragma once

#include <cstddef>
#include <cstdint>

// One fuzz input each, shared by the libFuzzer programs and the regression tests that replay
// the corpus. Each returns normally when every invariant held and aborts (with a message on
// standard error) when one broke, so libFuzzer keeps the input.

// The command line: the input is split at NUL bytes into the words after the program name.
void run_command_line_input(const std::uint8_t* data, std::size_t size);

// The whole monitor on scripted services; the input's format is described where it is read.
// The screen keeps only the text cursor and the last point (CheckingScreen).
void run_monitor_input(const std::uint8_t* data, std::size_t size);
// The same with FramebufferScreen drawing beside it: the two must agree after every call.
void run_monitor_input_beside_framebuffer(const std::uint8_t* data, std::size_t size);

// heartmon-sim's readers of recorded ECGs (WFDB, EDF, EDF+); the format of the input is
// described where it is read.
void run_ecg_record_input(const std::uint8_t* data, std::size_t size);

// A session's EDF+ recording and log, written by the real recorder on a scripted clock and read
// back with EDFlib; the format of the input is described where it is read.
void run_edf_recording_input(const std::uint8_t* data, std::size_t size);

// What the live server reads from a request once Beast has parsed it (the route, the query, the
// token) and the --serve address; the format of the input is described where it is read.
void run_serve_request_input(const std::uint8_t* data, std::size_t size);
// What a stream client sends after the handshake, as the live server's frame reader reads it;
// the format of the input is described where it is read.
void run_client_frames_input(const std::uint8_t* data, std::size_t size);
// An Arduino sketch's text lines as the text input reads them; the format of the input is
// described where it is read.
void run_text_lines_input(const std::uint8_t* data, std::size_t size);
