// What EDFlib reads in an EDF+ file, for scripts: whether it opens the file, its type, records
// and samples, then one line for each annotation. The first signal's digital values can go to a
// file, one byte each (heartmon's recordings hold 0 to 255).
//   edf_dump FILE [SAMPLES_FILE]
// Prints "opened FILETYPE RECORDS SAMPLES" and "annotation SAMPLE TEXT" lines (SAMPLE at the
// first signal's rate), or "not opened: REASON" with exit status 1. Status 2: bad command line
// or SAMPLES_FILE not written.

#include "readers/edflib_reading.h"

#include <cstdio>
#include <fstream>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: edf_dump FILE [SAMPLES_FILE]\n");
        return 2;
    }
    const EdfFile file = read_with_edflib(argv[1]);
    if (!file.opened) {
        std::printf("not opened: %s\n", edflib_error_text(file.error).c_str());
        return 1;
    }
    std::printf("opened %d %lld %zu\n", file.filetype, static_cast<long long>(file.records),
                file.samples.size());
    const int rate = file.record_duration_s > 0
                         ? static_cast<int>(file.samples_per_record / file.record_duration_s)
                         : file.samples_per_record;
    for (const EdfFile::Annotation& a : file.annotations) {
        std::printf("annotation %lld %s\n", static_cast<long long>(EdfFile::sample_of(a, rate)),
                    a.text.c_str());
    }
    if (argc == 3) {
        std::vector<char> bytes;
        bytes.reserve(file.samples.size());
        for (const int value : file.samples) {
            bytes.push_back(static_cast<char>(value));
        }
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "edf_dump: cannot write %s\n", argv[2]);
            return 2;
        }
    }
    return 0;
}
