/*
 * Reads and writes annotations in the MIT format of WFDB: a stream of 16-bit words, low byte
 * first, in which times are steps from the annotation before. The parser and the encoder each
 * carry the time, channel and number from one annotation to the next, and these must follow the
 * same rules or a written stream reads back differently. Reading a file gathers its bytes and
 * hands them to the parser; writing a list runs one encoder over it and closes the stream.
 */
#include "mit_annotations.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <string_view>

namespace {

// A word has its code in the top 6 bits and a value of 0 to 1023 in the low 10. Codes 59 to 63
// below are no annotations of their own: SKIP moves the time, and the others add to the annotation
// before them.
constexpr int code_shift = 10;
constexpr int value_mask = 0x3ff;
constexpr int skip = 59;
constexpr int num = 60;
constexpr int sub = 61;
constexpr int chn = 62;
constexpr int aux = 63;
// The largest step an annotation word holds; a longer one goes in a SKIP before it.
constexpr std::int64_t longest_step = value_mask;

// WFDB's mnemonics for codes 0-41; "" where a code has none.
constexpr std::array<std::string_view, 42> mnemonics = {
    "",  "N", "L", "R", "a", "V", "F", "J", "A",  "S", "E", "j", "/", "Q",
    "~", "",  "|", "",  "s", "T", "*", "D", "\"", "=", "p", "B", "^", "t",
    "+", "u", "?", "!", "[", "]", "e", "n", "@",  "x", "f", "(", ")", "r"};

void put_word(std::vector<std::uint8_t>& out, int word) {
    out.push_back(static_cast<std::uint8_t>(word & 0xff));
    out.push_back(static_cast<std::uint8_t>((word >> 8) & 0xff));
}

} // namespace

// By the table above, the codes outside 1 to 13 are B, ?, e, n, f and r.
bool is_beat_code(int code) {
    return (code >= 1 && code <= 13) || code == 25 || code == 30 || code == 34 || code == 35 ||
           code == 38 || code == 41;
}

std::string code_mnemonic(int code) {
    // Checked before the cast, which would turn a negative code into a huge index.
    if (code < 0 || code >= static_cast<int>(mnemonics.size())) {
        return "";
    }
    return std::string(mnemonics[static_cast<std::size_t>(code)]);
}

bool parse_mit_annotations(std::span<const std::uint8_t> bytes,
                           std::vector<MitAnnotation>& annotations, std::string& error) {
    // Starts from an empty list. After a failure the list still holds the annotations read up to
    // that point.
    annotations.clear();
    std::size_t at = 0;
    const auto word_at = [&](std::size_t i) { return bytes[i] | bytes[i + 1] << 8; };
    std::int64_t time = 0;
    int channel = 0;
    int number = 0;
    while (at + 1 < bytes.size()) {
        const int word = word_at(at);
        at += 2;
        const int code = word >> code_shift;
        const int value = word & value_mask;
        // The end word: whatever follows it is not read.
        if (word == 0) {
            return true;
        }
        // The 32-bit step has its high half first, though each half is low byte first: 100000 is
        // stored as the words 1 and 34464. It is signed, so time can go back. No annotation is
        // added; the next one adds its own step to the moved time.
        if (code == skip) {
            if (at + 3 >= bytes.size()) {
                error = "the annotations end inside a SKIP";
                return false;
            }
            const auto high = static_cast<std::uint32_t>(word_at(at));
            const auto low = static_cast<std::uint32_t>(word_at(at + 2));
            time += static_cast<std::int32_t>(high << 16 | low);
            at += 4;
        } else if (code == num || code == sub || code == chn) {
            // Channel and number also hold for later annotations until changed, while a subtype
            // belongs to the last one only and starts again at 0.
            if (code == num) {
                number = value;
            } else if (code == chn) {
                channel = value;
            }
            if (!annotations.empty()) {
                MitAnnotation& last = annotations.back();
                (code == num ? last.number : code == chn ? last.channel : last.subtype) = value;
            }
        } else if (code == aux) {
            const std::size_t length = static_cast<std::size_t>(value & 0xff);
            if (at + length > bytes.size()) {
                error = "the annotations end inside an aux text";
                return false;
            }
            if (!annotations.empty()) {
                const auto* text = reinterpret_cast<const char*>(bytes.data() + at);
                // The text ends at its first zero byte, if it has one, or else at the stated
                // length.
                annotations.back().aux.assign(text, std::find(text, text + length, '\0'));
            }
            // Rounds up to an even count, since words start at even offsets: a text of 5 bytes
            // takes 6.
            at += (length + 1) & ~std::size_t{1};
        } else {
            time += value;
            // Tested here and not at a SKIP, so the time may pass below 0 between annotations.
            if (time < 0) {
                error = "an annotation before the start of the record";
                return false;
            }
            annotations.push_back({time, code, 0, channel, number, {}});
        }
    }
    // The data may end without an end word, but not with half a word.
    if (at < bytes.size()) {
        error = "the annotations end inside a word";
        return false;
    }
    return true;
}

bool read_mit_annotations(const std::string& path, std::vector<MitAnnotation>& annotations,
                          std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::uint8_t> bytes;
    char chunk[65536];
    // The last read usually falls short and fails, yet gcount still tells how many bytes it
    // brought; without that test the file's tail would be lost.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    }
    if (in.bad()) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!parse_mit_annotations(bytes, annotations, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

void MitAnnotationEncoder::append(const MitAnnotation& a, std::vector<std::uint8_t>& out) {
    // May be negative when annotations are out of order; a SKIP then carries it.
    std::int64_t step = a.sample - previous_sample;
    // Code 0 with a step of 0 would read as the end word: as WFDB does, a SKIP to the sample
    // before it, and a step of 1.
    const bool null_code = (a.code & 0x3f) == 0;
    // A step the word cannot hold goes in SKIPs of at most 2^31 - 1 each.
    while (step > longest_step || step < 0 || (null_code && step != 1)) {
        constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max();
        const std::int64_t part =
            std::clamp<std::int64_t>(null_code ? step - 1 : step, -most, most);
        const auto bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(part));
        put_word(out, skip << code_shift);
        put_word(out, static_cast<int>(bits >> 16));
        put_word(out, static_cast<int>(bits & 0xffff));
        step -= part;
    }
    put_word(out, (a.code & 0x3f) << code_shift | static_cast<int>(step));
    if (a.subtype != 0) {
        put_word(out, sub << code_shift | (a.subtype & value_mask));
    }
    // Written only on a change, because the parser carries the channel on, and the number
    // likewise.
    if (a.channel != channel) {
        channel = a.channel & value_mask;
        put_word(out, chn << code_shift | channel);
    }
    if (a.number != number) {
        number = a.number & value_mask;
        put_word(out, num << code_shift | number);
    }
    if (!a.aux.empty()) {
        // The parser takes the length from 8 bits, so a longer text is cut at 255 bytes. The
        // padding byte is not counted in the length.
        const std::size_t length = std::min<std::size_t>(a.aux.size(), 255);
        put_word(out, aux << code_shift | static_cast<int>(length));
        out.insert(out.end(), a.aux.begin(), a.aux.begin() + static_cast<std::ptrdiff_t>(length));
        if (length % 2 != 0) {
            out.push_back(0);
        }
    }
    previous_sample = a.sample;
}

// Writes the end word and resets the state, so that the next append starts a new stream.
void MitAnnotationEncoder::finish(std::vector<std::uint8_t>& out) {
    put_word(out, 0);
    *this = MitAnnotationEncoder{};
}

std::vector<std::uint8_t> mit_annotation_bytes(std::span<const MitAnnotation> annotations) {
    std::vector<std::uint8_t> out;
    MitAnnotationEncoder encoder;
    for (const MitAnnotation& a : annotations) {
        encoder.append(a, out);
    }
    encoder.finish(out);
    return out;
}
