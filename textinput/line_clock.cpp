#include "line_clock.h"

#include <algorithm>
#include <cmath>

namespace {

// How slowly the lines' times are pulled towards the fit: the fit follows the arrivals' jitter
// a little; the lines must not.
constexpr double pull_time_constant_s = 2;
// The other way of pacing is taken when its residual is clearly smaller.
constexpr double switch_ratio = 0.8;

struct Line {
    double slope = 0;
    double offset = 0;
    double residual = 0; // sum of squares
    bool valid = false;
};

// time = offset + slope x, by least squares over the arrivals.
template <typename Arrivals, typename X> Line fit_line(const Arrivals& arrivals, X x_of) {
    double mean_x = 0, mean_t = 0;
    for (const auto& a : arrivals) {
        mean_x += x_of(a);
        mean_t += a.time_s;
    }
    const auto n = static_cast<double>(arrivals.size());
    mean_x /= n;
    mean_t /= n;
    double sxx = 0, sxt = 0;
    for (const auto& a : arrivals) {
        sxx += (x_of(a) - mean_x) * (x_of(a) - mean_x);
        sxt += (x_of(a) - mean_x) * (a.time_s - mean_t);
    }
    Line line;
    if (sxx <= 0 || sxt <= 0) {
        return line;
    }
    line.slope = sxt / sxx;
    line.offset = mean_t - line.slope * mean_x;
    for (const auto& a : arrivals) {
        const double r = a.time_s - (line.offset + line.slope * x_of(a));
        line.residual += r * r;
    }
    line.valid = true;
    return line;
}

// time = offset + a readings + b others, by least squares; with no other lines in the span to
// tell them apart, one rate for all lines.
Line fit_lines(const std::deque<LineClock::Arrival>& arrivals, double& per_other) {
    double mr = 0, mo = 0, mt = 0;
    for (const auto& a : arrivals) {
        mr += a.readings;
        mo += a.others;
        mt += a.time_s;
    }
    const auto n = static_cast<double>(arrivals.size());
    mr /= n;
    mo /= n;
    mt /= n;
    double srr = 0, soo = 0, sro = 0, srt = 0, sot = 0;
    for (const auto& a : arrivals) {
        const double r = a.readings - mr, o = a.others - mo, t = a.time_s - mt;
        srr += r * r;
        soo += o * o;
        sro += r * o;
        srt += r * t;
        sot += o * t;
    }
    Line line;
    const double det = srr * soo - sro * sro;
    if (soo > 0 && srr > 0 && det > 1e-6 * srr * soo) {
        line.slope = (soo * srt - sro * sot) / det;
        per_other = (srr * sot - sro * srt) / det;
    } else {
        // All lines alike: the fit over their total.
        const Line all = fit_line(arrivals, [](const auto& a) { return a.readings + a.others; });
        if (!all.valid) {
            return line;
        }
        line.slope = per_other = all.slope;
    }
    if (line.slope <= 0) {
        return line;
    }
    per_other = std::clamp(per_other, 0.0, line.slope * 4);
    line.offset = mt - line.slope * mr - per_other * mo;
    for (const auto& a : arrivals) {
        const double r = a.time_s - (line.offset + line.slope * a.readings + per_other * a.others);
        line.residual += r * r;
    }
    line.valid = true;
    return line;
}

} // namespace

void LineClock::arrived(std::uint64_t readings, std::uint64_t others, std::uint64_t end_byte,
                        double arrival_s) {
    after_gap = !arrivals.empty() && arrival_s - arrivals.back().time_s > gap_s;
    if (after_gap) {
        // Fitted afresh: the lines wait for it, and then follow on from the last one before.
        arrivals.clear();
        fitted = false;
        shift_known = false;
    }
    arrivals.push_back({static_cast<double>(readings), static_cast<double>(others),
                        static_cast<double>(end_byte), arrival_s});
    while (arrivals.size() > 2 && arrival_s - arrivals.front().time_s > fit_span_s) {
        arrivals.pop_front();
    }
    fit();
}

void LineClock::fit() {
    if (arrivals.size() < 3 || arrivals.back().time_s - arrivals.front().time_s < first_fit_s) {
        return;
    }
    double per_other = 0;
    const Line lines = fit_lines(arrivals, per_other);
    const Line bytes = fit_line(arrivals, [](const Arrival& a) { return a.bytes; });
    if (!lines.valid || !bytes.valid) {
        return;
    }
    s_per_reading = lines.slope;
    s_per_other = per_other;
    line_offset_s = lines.offset;
    s_per_byte = bytes.slope;
    byte_offset_s = bytes.offset;
    const auto lines_of = [](const Arrival& a) { return a.readings + a.others; };
    bytes_per_line = (arrivals.back().bytes - arrivals.front().bytes) /
                     std::max(1.0, lines_of(arrivals.back()) - lines_of(arrivals.front()));
    if (!fitted) {
        by_bytes = bytes.residual <= lines.residual;
    } else if (by_bytes ? lines.residual < switch_ratio * bytes.residual
                        : bytes.residual < switch_ratio * lines.residual) {
        by_bytes = !by_bytes;
        // The lines go on from where they are, at the other way's rate: no jump.
        shift_known = false;
    }
    fitted = true;
}

double LineClock::place(std::uint64_t start_byte, bool reading) {
    ++(reading ? readings_placed : others_placed);
    const double target = by_bytes ? byte_offset_s + s_per_byte * static_cast<double>(start_byte)
                                   : line_offset_s +
                                         s_per_reading * static_cast<double>(readings_placed) +
                                         s_per_other * static_cast<double>(others_placed);
    double time_s = target;
    if (placed_any) {
        // However the fit came out, a line follows the last within a gap: a sketch that went
        // quiet longer has started again.
        const double step_s =
            std::clamp(by_bytes ? s_per_byte * static_cast<double>(start_byte - last_byte)
                                : (reading ? s_per_reading : s_per_other),
                       0.0, gap_s);
        const double guess = last_time_s + step_s;
        if (!shift_known) {
            // The first line after a gap follows the last one before it: the gap is left out.
            shift_s = target - guess;
            shift_known = true;
        }
        const double pull = 1 - std::exp(-step_s / pull_time_constant_s);
        time_s = guess + pull * (target - shift_s - guess);
        time_s = std::clamp(time_s, last_time_s + 1e-6, last_time_s + gap_s);
    } else {
        shift_s = 0;
        shift_known = true;
    }
    placed_any = true;
    last_byte = start_byte;
    last_time_s = time_s;
    return time_s;
}

double LineClock::lines_per_s() const {
    if (!fitted) {
        return 0;
    }
    const double s = by_bytes ? s_per_byte * bytes_per_line : s_per_reading;
    return s > 0 ? 1 / s : 0;
}

void LineClock::restart() {
    *this = LineClock{};
}
