/*
 * Copies what EDFlib reads from a file into a plain EdfFile, which needs no EDFlib handle
 * afterwards. A failed open ends the read at once with only the error code set, and
 * edflib_error_text turns that code into words. After a successful open, the header fields, the
 * first signal's samples and the annotations are copied in turn while the handle is open, and it
 * is closed last.
 */
#include "readers/edflib_reading.h"

#include <edflib.h>

#include <memory>

namespace {

// EDFlib keeps the blanks that fill a header field.
std::string trimmed(const char* text) {
    std::string s = text;
    // For a field of blanks only, or an empty one, the search gives npos, and npos + 1 wraps to 0,
    // so the whole string is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

} // namespace

EdfFile read_with_edflib(const std::string& path) {
    EdfFile file;
    // Large (room for EDFlib's most signals): not on the stack.
    auto header = std::make_unique<edf_hdr_struct>();
    if (edfopen_file_readonly(path.c_str(), header.get(), EDFLIB_READ_ALL_ANNOTATIONS) != 0) {
        // When the open fails, EDFlib leaves its error code in filetype; there is no handle to
        // close.
        file.error = header->filetype;
        return file;
    }
    const edf_hdr_struct& h = *header;
    file.opened = true;
    file.filetype = h.filetype;
    file.records = h.datarecords_in_file;
    // The cast keeps fractions of a second: 5,000,000 units of 100 ns give 0.5, where integer
    // division would give 0.
    file.record_duration_s = static_cast<double>(h.datarecord_duration) / EDFLIB_TIME_DIMENSION;
    file.signals = h.edfsignals;
    file.start_year = h.startdate_year;
    file.start_month = h.startdate_month;
    file.start_day = h.startdate_day;
    file.start_hour = h.starttime_hour;
    file.start_minute = h.starttime_minute;
    file.start_second = h.starttime_second;
    file.start_subsecond_100ns = h.starttime_subsecond;
    file.patient_code = trimmed(h.patientcode);
    file.gender = trimmed(h.gender);
    file.patient_name = trimmed(h.patient_name);
    file.admin_code = trimmed(h.admincode);
    file.technician = trimmed(h.technician);
    file.equipment = trimmed(h.equipment);
    // With annotations only, signalparam[0] describes no signal, so these fields keep their
    // defaults.
    if (h.edfsignals > 0) {
        const edf_param_struct& s = h.signalparam[0];
        file.label = trimmed(s.label);
        file.physical_dimension = trimmed(s.physdimension);
        file.transducer = trimmed(s.transducer);
        file.prefilter = trimmed(s.prefilter);
        file.physical_min = s.phys_min;
        file.physical_max = s.phys_max;
        file.digital_min = s.dig_min;
        file.digital_max = s.dig_max;
        file.samples_per_record = s.smp_in_datarecord;
        // EDFlib writes straight into this buffer, so it must have its full size before the read.
        file.samples.resize(static_cast<std::size_t>(s.smp_in_file));
        const int got = edfread_digital_samples(h.handle, 0, static_cast<int>(s.smp_in_file),
                                                file.samples.data());
        // Cut to the count really read; a failed read (negative) leaves no samples, though opened
        // stays true.
        file.samples.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    }
    for (long long i = 0; i < h.annotations_in_file; ++i) {
        edf_annotation_struct annotation{};
        // An annotation EDFlib cannot give is skipped, so the list may be shorter than the
        // header's count.
        if (edf_get_annotation(h.handle, static_cast<int>(i), &annotation) == 0) {
            file.annotations.push_back({annotation.onset, annotation.annotation});
        }
    }
    edfclose_file(h.handle);
    return file;
}

std::string edflib_error_text(int error) {
    switch (error) {
    case EDFLIB_MALLOC_ERROR:
        return "out of memory";
    case EDFLIB_NO_SUCH_FILE_OR_DIRECTORY:
        return "no such file";
    case EDFLIB_FILE_CONTAINS_FORMAT_ERRORS:
        return "format errors (or a size that does not match the header)";
    case EDFLIB_FILE_READ_ERROR:
        return "read error";
    case EDFLIB_FILETYPE_ERROR:
        return "not EDF";
    case EDFLIB_FILE_IS_DISCONTINUOUS:
        return "discontinuous";
    default:
        return "error " + std::to_string(error);
    }
}
