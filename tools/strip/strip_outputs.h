#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The names heartmon-strip writes and how it knows which recording an existing one was made
// from: a PDF's document information (Title, Creator) and a PNG page's text chunks (Title,
// Software) hold the recording's file name and the program.

// The recording's name with ".pdf" added, in its folder: session.edf gives session.edf.pdf and
// session.u8 gives session.u8.pdf, so that two recordings never share a printout.
std::string default_output(const std::string& input);

// OUTPUT-1.png ... (OUTPUT without its extension), the numbers as wide as the largest, so that
// they sort.
std::string png_name(const std::string& output, int page, int pages);

// What a file says it was made from and by; empty fields where it says nothing.
struct FileOrigin {
    std::string title;   // the recording's file name
    std::string creator; // "heartmon-strip 0.1.0"
};

// A PDF's Title and Creator, read from the document information dictionary that its trailer
// names (as Cairo writes it: a classic trailer, the dictionary in plain text). None when the
// file cannot be read that way.
std::optional<FileOrigin> pdf_origin(const std::string& path);
// A PNG's "Title" and "Software" text (tEXt or uncompressed iTXt chunks before the image data).
std::optional<FileOrigin> png_origin(const std::string& path);

// The PNG with a text chunk "Title" (tEXt for an ASCII name, else iTXt in UTF-8) and a tEXt
// chunk "Software" after its header.
// Unchanged when it does not start with a PNG signature and header.
std::vector<std::uint8_t> with_png_origin(const std::vector<std::uint8_t>& png,
                                          const FileOrigin& origin);

// Whether heartmon-strip may replace the file at path, which exists, with a printout of the
// recording named input_name (its file name), without being asked: only when the file says
// heartmon-strip made it from a recording of that name. Empty when it may; else why not, as the
// end of a sentence that starts with the file's path ("made from other.edf").
std::string replace_refusal(const std::optional<FileOrigin>& origin, const std::string& input_name);
