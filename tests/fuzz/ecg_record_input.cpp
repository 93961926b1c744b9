#include "ecg_conditioning.h"
#include "ecg_record.h"
#include "fuzz_inputs.h"
#include "memory_folder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

// The input is a recording as heartmon-sim --ecg-file reads it. Its first byte says which kind:
//   even   the rest is an EDF or EDF+ file
//   odd    the rest is a WFDB record: its header text, a NUL, then the bytes of the signal file
//          "rec.dat" (a header naming another file finds none; one naming a path with a slash
//          is skipped, so that no input reads outside the fuzzer's folder)
// The files are written to a folder of their own and read with read_ecg_record. When that
// succeeds the record must hold what it says (a sensor recording its bytes, else samples at a
// rate above 0) and its first 128 samples go through the sensor unit's conditioning as
// heartmon-sim streams them (gain calibrated), when that makes at most a second of bytes:
// enough to reach every branch, little enough that the readers get most of the time. When it
// fails it must say why.

namespace {

[[noreturn]] void broken(const char* what, const std::string& detail) {
    std::fprintf(stderr, "ECG record invariant broken: %s (%s)\n", what, detail.c_str());
    std::abort();
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void check_record(const EcgRecord& record, const std::string& error) {
    if (!error.empty()) {
        broken("an error text on success", error);
    }
    if (record.sensor_bytes) {
        if (!record.samples_mv.empty()) {
            broken("a sensor recording with samples in mV", record.signal_name);
        }
        return;
    }
    if (!record.bytes.empty()) {
        broken("an ECG with sensor bytes", record.signal_name);
    }
    if (record.samples_mv.empty()) {
        return; // heartmon-sim says the record holds no samples
    }
    if (!(record.rate_hz > 0) || !std::isfinite(record.rate_hz)) {
        broken("samples at a rate that is not above 0", std::to_string(record.rate_hz));
    }
    const std::size_t taken = std::min<std::size_t>(record.samples_mv.size(), 128);
    if (static_cast<double>(taken) / record.rate_hz > 1) {
        return;
    }
    const std::span<const double> first(record.samples_mv.data(), taken);
    const SensorBytes out = sensor_bytes_of(first, record.rate_hz, 0);
    const double expected = static_cast<double>(taken) * sensor_rate_hz / record.rate_hz;
    if (static_cast<double>(out.bytes.size()) > expected + 2) {
        broken("more bytes than the record lasts", std::to_string(out.bytes.size()));
    }
}

} // namespace

void run_ecg_record_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || fuzz_folder().path().empty()) {
        return;
    }
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string dir = fuzz_folder().path().string() + "/";
    std::string path;
    if (data[0] % 2 == 0) {
        path = dir + "rec.edf";
        write_file(path, rest);
    } else {
        const std::size_t nul = rest.find('\0');
        const std::string_view header = rest.substr(0, nul);
        if (header.find('/') != std::string_view::npos) {
            return;
        }
        path = dir + "rec.hea";
        write_file(path, header);
        write_file(dir + "rec.dat", nul == std::string_view::npos ? "" : rest.substr(nul + 1));
    }
    EcgRecord record;
    std::string error;
    if (read_ecg_record(path, "", record, error)) {
        check_record(record, error);
    } else if (error.empty()) {
        broken("a failure without a reason", path);
    }
}
