/*
 * Turns a text of timed steps into a checked list, then plays the synthetic ECG sample by sample
 * and applies each step when its time comes. The parser refuses times that go back, and the player
 * relies on that: it keeps one index into the list and looks only at the next step. Times are
 * compared in samples, so the rhythm does not depend on how many bytes a caller asks for at once.
 */
#include "rhythm_script.h"

#include <cmath>
#include <sstream>

namespace {

std::string trimmed(const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// "" when the step is good, else what is wrong with it.
std::string take_step(const std::string& line, double previous_s, RhythmStep& step) {
    std::istringstream words(line);
    std::string what;
    if (!(words >> step.at_s) || !std::isfinite(step.at_s) || step.at_s < 0) {
        return "a step starts with its time in seconds from the start";
    }
    if (step.at_s < previous_s) {
        return "the steps' times must not go back";
    }
    if (!(words >> what)) {
        return "give rate BPM, pause SECONDS or leads-off SECONDS after the time";
    }
    std::string rest;
    const bool has_value = static_cast<bool>(words >> step.value);
    // A further word after the number is an error, so "rate 80 # faster" is refused: a comment
    // needs a line of its own.
    if (!has_value || (words >> rest)) {
        return "'" + what + "' needs one number after it";
    }
    if (what == "rate") {
        step.kind = RhythmStep::Kind::Rate;
        return step.value >= 30 && step.value <= 240 ? "" : "a rate is 30 to 240 beats a minute";
    }
    if (what == "pause" || what == "leads-off") {
        step.kind = what == "pause" ? RhythmStep::Kind::Pause : RhythmStep::Kind::LeadsOff;
        return step.value > 0 ? "" : "'" + what + "' needs seconds above 0";
    }
    return "unknown step '" + what + "': rate, pause or leads-off";
}

} // namespace

bool parse_rhythm_script(const std::string& text, const std::string& path,
                         std::vector<RhythmStep>& steps, std::string& error) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    steps.clear();
    while (std::getline(lines, line)) {
        // Blank and comment lines count too, so that the number in a message matches the file.
        ++number;
        const std::string content = trimmed(line);
        if (content.empty() || content.front() == '#') {
            continue;
        }
        RhythmStep step;
        const std::string problem = take_step(content, steps.empty() ? 0 : steps.back().at_s, step);
        if (!problem.empty()) {
            error = path + ":" + std::to_string(number) + ": " + problem;
            steps.clear();
            return false;
        }
        steps.push_back(step);
    }
    return true;
}

ScriptedStream::ScriptedStream(const EcgShape& shape, std::vector<RhythmStep> steps_)
    : signal(shape), rate_per_s(shape.sample_rate_per_s), steps(std::move(steps_)) {}

std::uint8_t ScriptedStream::next_byte() {
    // A loop because steps may share a time: all that are due take effect, in script order, before
    // this sample is made.
    while (next_step < steps.size() &&
           static_cast<double>(sample) >= steps[next_step].at_s * rate_per_s) {
        const RhythmStep& step = steps[next_step++];
        // Rounded up, so that any length above 0 lasts at least one sample and pause_end lies
        // ahead, where the equality test below meets it. At 960 samples a second, 6 s from sample
        // 115200 ends at 120960.
        const auto end = sample + static_cast<std::int64_t>(std::ceil(step.value * rate_per_s));
        switch (step.kind) {
        case RhythmStep::Kind::Rate:
            signal.set_bpm(step.value);
            break;
        case RhythmStep::Kind::Pause:
            signal.pause_beats();
            pause_end = end;
            break;
        case RhythmStep::Kind::LeadsOff:
            leads_off_end = end;
            break;
        }
    }
    if (sample == pause_end) {
        signal.resume_beats();
        pause_end = -1;
    }
    // Drawn even while a lead is off, so that the ECG runs on underneath and comes back in step.
    const std::uint8_t byte = signal.next_byte();
    const bool leads_off = sample < leads_off_end;
    ++sample;
    // The sensor unit sends its no-signal level while a lead is off (docs/sensor-unit.md).
    return leads_off ? 127 : byte;
}

std::size_t ScriptedStream::fill(std::span<std::uint8_t> bytes) {
    for (std::uint8_t& byte : bytes) {
        byte = next_byte();
    }
    return bytes.size();
}
