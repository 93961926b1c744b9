#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// WFDB annotation files in MIT format (annot(5)), as PhysioNet's databases hold their reference
// beats and as WFDB's tools and BioSig read them. The file is a string of 16-bit little-endian
// words:
//   bits 15-10  the code (1-49 an annotation, 59-63 a pseudo-annotation, 0 with 0 the end)
//   bits 9-0    for an annotation, the samples since the one before; for a pseudo-annotation
//               its value
// Pseudo-annotations: 59 SKIP (a signed 32-bit step follows, its high word first), 60 NUM,
// 61 SUB, 62 CHN (the field for this and, for NUM and CHN, later annotations), 63 AUX (that many
// bytes of text follow, padded to an even count). A SKIP counts toward the next annotation; the
// others belong to the annotation before them.

// Annotation codes of WFDB's ecgcodes.h that this program names.
namespace mit_code {
inline constexpr int normal = 1;          // N
inline constexpr int unclassifiable = 13; // Q: a beat of unknown kind
inline constexpr int noise = 14;          // ~: signal quality (its subtype says which signals)
inline constexpr int note = 22;           // ": a comment in the aux text
inline constexpr int rhythm = 28;         // +: a rhythm change
inline constexpr int flutter_on = 32;     // [: start of ventricular flutter or fibrillation
inline constexpr int flutter_off = 33;    // ]: its end
} // namespace mit_code

struct MitAnnotation {
    std::int64_t sample = 0;
    int code = mit_code::normal; // 1-49
    // The three small fields, 0-1023 as stored (WFDB keeps them in a byte each).
    int subtype = 0;
    int channel = 0;
    int number = 0;
    std::string aux; // up to 255 bytes
};

// The QRS codes (WFDB's isqrs): N L R B A a J S V r F e j n E / f Q, and ? (a beat of a
// detector's learning period). These are the beats that scoring counts.
bool is_beat_code(int code);

// The one-character mnemonic WFDB prints for a code ("N", "V", "/"), "?" for LEARN; "" for a
// code without one.
std::string code_mnemonic(int code);

// Every annotation of an MIT-format file's bytes, in file order. False with error set (one line)
// when the bytes end inside a word, a SKIP or an aux text, or when an annotation's time goes
// below 0. A file that stops without its end word is taken as it is, as WFDB's own reader does.
bool parse_mit_annotations(std::span<const std::uint8_t> bytes,
                           std::vector<MitAnnotation>& annotations, std::string& error);

// Reads path: false with error set ("cannot read PATH: ...", or the parse error after the path).
bool read_mit_annotations(const std::string& path, std::vector<MitAnnotation>& annotations,
                          std::string& error);

// Writes annotations one at a time, as they come: each must not be before the one before it.
// The encoder keeps what later words are relative to; nothing else, so it never allocates but to
// grow the caller's buffer.
class MitAnnotationEncoder final {
  public:
    // Appends the words of one annotation.
    void append(const MitAnnotation& annotation, std::vector<std::uint8_t>& out);
    // Appends the end word; the encoder then starts afresh.
    void finish(std::vector<std::uint8_t>& out);

  private:
    std::int64_t previous_sample = 0;
    int channel = 0;
    int number = 0;
};

// A whole file's bytes, end word included.
std::vector<std::uint8_t> mit_annotation_bytes(std::span<const MitAnnotation> annotations);
