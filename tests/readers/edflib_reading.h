#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An EDF+ file as EDFlib, the strictest of the common readers, reads it.
struct EdfFile {
    struct Annotation {
        std::int64_t onset_100ns = 0; // from the start of the file
        std::string text;
    };

    bool opened = false;
    int error = 0; // EDFlib's error code when it would not open the file
    int filetype = -1;
    std::int64_t records = 0;
    double record_duration_s = 0;
    int signals = 0; // not counting the annotation signal
    int start_year = 0, start_month = 0, start_day = 0;
    int start_hour = 0, start_minute = 0, start_second = 0;
    std::int64_t start_subsecond_100ns = 0;
    std::string patient_code, gender, patient_name, admin_code, technician, equipment;
    // The first signal.
    std::string label, physical_dimension, transducer, prefilter;
    double physical_min = 0, physical_max = 0;
    int digital_min = 0, digital_max = 0;
    int samples_per_record = 0;
    std::vector<int> samples; // digital values
    std::vector<Annotation> annotations;

    // The sample an annotation stands at, for a signal of this rate.
    static std::int64_t sample_of(const Annotation& a, int samples_per_s) {
        return (a.onset_100ns * samples_per_s + 5'000'000) / 10'000'000;
    }
};

// Opens the file with EDFlib, reading every annotation and all samples of the first signal.
EdfFile read_with_edflib(const std::string& path);

// EDFlib's text for one of its error codes.
std::string edflib_error_text(int error);
