/*
 * Names the output files and reads from an existing PDF or PNG which recording and program it says
 * it came from, so that a run can tell its own earlier printout from another file. pdf_origin
 * follows the trailer to the information dictionary and reads its values with pdf_value;
 * png_origin walks the text chunks, the place where with_png_origin puts the same two facts.
 * Either result goes to replace_refusal, which gives a reason to keep the file, or an empty text
 * when it may be replaced.
 */
#include "strip_outputs.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace {

// Compared as a prefix, so a creator with more after the name, such as a version, still matches.
constexpr std::string_view creator_prefix = "heartmon-strip";
// A printout of a recording of days runs to some hundred megabytes; anything larger is not one.
constexpr std::uintmax_t largest_pdf_bytes = 1ULL << 30;

// The size is checked before anything is read, so a huge file is never taken into memory. The text
// is cut to what the read delivered, in case that is less than the size asked for.
std::optional<std::string> file_text(const std::string& path, std::uintmax_t largest) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > largest) {
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

// UTF-16BE (the PDF text string's form for what is not plain ASCII) as UTF-8.
std::string utf8_of_utf16be(std::string_view bytes) {
    std::string text;
    // Each half goes through unsigned char, because a plain char may be signed and a byte from
    // 0x80 up would then spread its sign over the other half.
    const auto unit = [&bytes](std::size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[i]) << 8 |
                                     static_cast<unsigned char>(bytes[i + 1]));
    };
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        unsigned code = unit(i);
        // A surrogate pair makes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. The extra step of 2 passes its second unit.
        if (code >= 0xD800 && code < 0xDC00 && i + 3 < bytes.size()) {
            code = 0x10000 + ((code - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        }
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else if (code < 0x800) {
            // For example 0xE9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
            text += static_cast<char>(0xC0 | code >> 6);
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            text += static_cast<char>(0xE0 | code >> 12);
            text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | code >> 18);
            text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

bool pdf_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// Reads one value of a dictionary from text[at] on: a literal string "(...)", a hex string
// "<...>" or any other token. Strings come back as their text (UTF-8), other tokens as they
// are. at ends after the value; false at a value this does not read (a nested dictionary).
bool pdf_value(std::string_view text, std::size_t& at, std::string& value) {
    value.clear();
    if (at >= text.size()) {
        return false;
    }
    std::string bytes;
    if (text[at] == '(') {
        // Unescaped parentheses may stand inside a literal string as long as they balance, so only
        // the one that brings depth back to 0 ends it.
        int depth = 1;
        for (++at; at < text.size(); ++at) {
            char c = text[at];
            if (c == '\\' && at + 1 < text.size()) {
                c = text[++at];
                if (c >= '0' && c <= '7') {
                    // One to three octal digits give a byte: \351 is 3 * 64 + 5 * 8 + 1 = 233.
                    int code = 0;
                    for (int digits = 0;
                         digits < 3 && at < text.size() && text[at] >= '0' && text[at] <= '7';
                         ++digits, ++at) {
                        code = code * 8 + (text[at] - '0');
                    }
                    // The digit loop has stopped on the character after the escape; stepping back
                    // lets the outer loop's ++at land on it.
                    --at;
                    bytes += static_cast<char>(code & 0xFF);
                    continue;
                }
                // The two strings run in parallel: the letter at one index stands for the control
                // character at the same index.
                static constexpr std::string_view escaped = "nrtbf";
                static constexpr std::string_view meant = "\n\r\t\b\f";
                const std::size_t which = escaped.find(c);
                if (which != std::string_view::npos) {
                    bytes += meant[which];
                } else if (c != '\n' && c != '\r') {
                    // An escaped parenthesis or backslash stands for itself, while a backslash at
                    // the end of a line adds nothing.
                    bytes += c;
                }
                continue;
            }
            depth += c == '(' ? 1 : c == ')' ? -1 : 0;
            if (depth == 0) {
                ++at;
                break;
            }
            bytes += c;
        }
    } else if (text[at] == '<' && at + 1 < text.size() && text[at + 1] != '<') {
        std::string digits;
        for (++at; at < text.size() && text[at] != '>'; ++at) {
            if (!pdf_space(text[at])) {
                digits += text[at];
            }
        }
        ++at;
        // A last digit without a partner counts as if a 0 followed: <414> is the bytes 41 40.
        digits += digits.size() % 2 == 1 ? "0" : "";
        static constexpr std::string_view hex = "0123456789abcdef";
        for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
            // Setting bit 0x20 turns A-F into a-f and leaves 0-9 as they are, so one lower-case
            // table serves both.
            const std::size_t high = hex.find(static_cast<char>(digits[i] | 0x20));
            const std::size_t low = hex.find(static_cast<char>(digits[i + 1] | 0x20));
            if (high == std::string_view::npos || low == std::string_view::npos) {
                return false;
            }
            bytes += static_cast<char>(high << 4 | low);
        }
    } else if (text[at] == '<' || text[at] == '[') {
        // Nested dictionaries and arrays are refused, and pdf_origin then gives up on the whole
        // file.
        return false;
    } else {
        const std::size_t start = at;
        while (at < text.size() && !pdf_space(text[at]) && text[at] != '/' && text[at] != '>' &&
               text[at] != '(' && text[at] != '<') {
            ++at;
        }
        value = text.substr(start, at - start);
        return true;
    }
    // The bytes FE FF at the front mark UTF-16BE and are dropped before converting. Anything else
    // is passed on byte for byte, which for plain ASCII is already UTF-8.
    value = bytes.rfind("\xFE\xFF", 0) == 0 ? utf8_of_utf16be(std::string_view(bytes).substr(2))
                                            : bytes;
    return true;
}

void skip_space(std::string_view text, std::size_t& at) {
    while (at < text.size() && pdf_space(text[at])) {
        ++at;
    }
}

// The CRC that PNG chunks use, worked out a bit at a time from the low end. 0 - (crc & 1) is all
// ones when the low bit is set and 0 otherwise, so the polynomial is applied just when a 1 is
// shifted out. The bytes "IEND" give 0xAE426082.
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
        }
    }
    return ~crc;
}

// Highest byte first, as PNG wants it: 13 becomes 00 00 00 0D.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// A PNG chunk: length, type, data, CRC of type and data.
void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::string_view data) {
    // The length counts the data alone, without the type or the CRC.
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type) + std::string(data);
    out.insert(out.end(), typed.begin(), typed.end());
    put_u32(out, crc32(typed));
}

// The literal has no zero byte, so the view made from it covers the whole 8-byte signature.
constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";
// 33 bytes: the signature, then IHDR's length, type, 13 bytes of data and CRC. with_png_origin
// inserts its chunks at this point.
constexpr std::size_t png_header_end = 8 + 4 + 4 + 13 + 4; // the signature and IHDR

} // namespace

// Adding to the whole name keeps session.edf and session.bdf in one folder from sharing a PDF.
std::string default_output(const std::string& input) {
    return input + ".pdf";
}

// page counts from 0 and must be below pages, or the padding length could wrap. Numbers are padded
// to the width of the last one so that the names sort in page order: page 0 of 12 for out.pdf is
// out-01.png.
std::string png_name(const std::string& output, int page, int pages) {
    const std::string stem = std::filesystem::path(output).replace_extension("").string();
    std::string number = std::to_string(page + 1);
    number.insert(0, std::to_string(pages).size() - number.size(), '0');
    return stem + "-" + number + ".png";
}

std::optional<FileOrigin> pdf_origin(const std::string& path) {
    const std::optional<std::string> file = file_text(path, largest_pdf_bytes);
    if (!file || file->rfind("%PDF-", 0) != 0) {
        return std::nullopt;
    }
    const std::string_view text = *file;
    // Searched from the end, as is the object below, because an updated PDF has its newer trailer
    // and objects appended. Without a trailer npos is carried into info, so one test covers both.
    const std::size_t trailer = text.rfind("trailer");
    const std::size_t info =
        trailer == std::string_view::npos ? trailer : text.find("/Info", trailer);
    if (info == std::string_view::npos) {
        return std::nullopt;
    }
    long object = -1;
    long generation = -1;
    // 5 is the length of "/Info". The piece is copied to a string because sscanf needs a
    // terminator, which a view does not have.
    if (std::sscanf(std::string(text.substr(info + 5, 40)).c_str(), " %ld %ld R", &object,
                    &generation) != 2) {
        return std::nullopt;
    }
    const std::string start = std::to_string(object) + " " + std::to_string(generation) + " obj";
    // The newline in front keeps object 5 from matching inside "15 0 obj"; it is the 1 added to at
    // further down.
    std::size_t at = text.rfind("\n" + start);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    at += 1 + start.size();
    skip_space(text, at);
    if (text.substr(at, 2) != "<<") {
        return std::nullopt;
    }
    at += 2;
    FileOrigin origin;
    // Each turn reads one key and its value up to the closing ">>". Values of other keys are read
    // too, since that is how at gets past them.
    for (;;) {
        skip_space(text, at);
        if (text.substr(at, 2) == ">>") {
            return origin;
        }
        if (at >= text.size() || text[at] != '/') {
            return std::nullopt;
        }
        const std::size_t name_start = ++at;
        while (at < text.size() && !pdf_space(text[at]) && text[at] != '(' && text[at] != '<' &&
               text[at] != '/') {
            ++at;
        }
        const std::string_view name = text.substr(name_start, at - name_start);
        skip_space(text, at);
        std::string value;
        if (!pdf_value(text, at, value)) {
            return std::nullopt;
        }
        if (name == "Title") {
            origin.title = value;
        } else if (name == "Creator") {
            origin.creator = value;
        }
    }
}

std::optional<FileOrigin> png_origin(const std::string& path) {
    // The text chunks come before the image data: the start of the file is enough.
    std::ifstream file(path, std::ios::binary);
    // Only the first 64 KiB are read; a chunk that runs beyond them ends the walk, and what was
    // found before it is still returned.
    std::string start(65536, '\0');
    file.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(file.gcount()));
    if (start.rfind(png_signature, 0) != 0) {
        return std::nullopt;
    }
    FileOrigin origin;
    for (std::size_t at = png_signature.size(); at + 8 <= start.size();) {
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i) {
            length =
                length << 8 | static_cast<unsigned char>(start[at + static_cast<std::size_t>(i)]);
        }
        const std::string type = start.substr(at + 4, 4);
        // 12 is what a chunk has besides its data: length, type and CRC, 4 bytes each.
        if (type == "IDAT" || type == "IEND" || at + 12 + length > start.size()) {
            break;
        }
        const std::string data = start.substr(at + 8, length);
        const std::size_t keyword_end = data.find('\0');
        const std::string keyword = data.substr(0, keyword_end);
        std::optional<std::string> text;
        if (type == "tEXt" && keyword_end != std::string::npos) {
            text = data.substr(keyword_end + 1);
        } else if (type == "iTXt" && keyword_end != std::string::npos &&
                   keyword_end + 2 < data.size() && data[keyword_end + 1] == '\0') {
            // Uncompressed: the flag, the method, a language tag and a translated keyword,
            // each of the last two ended by a zero, then the text.
            const std::size_t language_end = data.find('\0', keyword_end + 3);
            // npos has to be passed on by hand: npos + 1 wraps to 0, and the search would start
            // again at the keyword.
            const std::size_t translated_end = language_end == std::string::npos
                                                   ? language_end
                                                   : data.find('\0', language_end + 1);
            if (translated_end != std::string::npos) {
                text = data.substr(translated_end + 1);
            }
        }
        if (text && keyword == "Title") {
            origin.title = *text;
        } else if (text && keyword == "Software") {
            origin.creator = *text;
        }
        at += 12 + length;
    }
    // A PNG without these texts gives an empty origin, not none; replace_refusal treats both as
    // another program's file.
    return origin;
}

std::vector<std::uint8_t> with_png_origin(const std::vector<std::uint8_t>& png,
                                          const FileOrigin& origin) {
    const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
    // Data that does not start with the signature and IHDR comes back unchanged. The size is
    // tested first because the copy and the insertion below count on png_header_end bytes.
    if (bytes.size() < png_header_end || bytes.substr(0, 8) != png_signature ||
        bytes.substr(12, 4) != "IHDR") {
        return png;
    }
    // IHDR has to stay the first chunk, and png_origin stops at the image data, so the texts go
    // between the two.
    std::vector<std::uint8_t> out(png.begin(), png.begin() + png_header_end);
    using namespace std::string_literals;
    // tEXt holds Latin-1, iTXt UTF-8: a plain ASCII name goes in the chunk every reader knows.
    const bool ascii = std::all_of(origin.title.begin(), origin.title.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        // The s suffix keeps the zero after the keyword, where a conversion from a plain literal
        // would stop.
        put_chunk(out, "tEXt", "Title\0"s + origin.title);
    } else {
        // The five zeros are the keyword's end, the compression flag, the method, and the ends of
        // an empty language tag and an empty translated keyword. png_origin finds them at 5 to 9
        // and takes the text from 10.
        put_chunk(out, "iTXt", "Title\0\0\0\0\0"s + origin.title);
    }
    put_chunk(out, "tEXt", "Software\0"s + origin.creator);
    out.insert(out.end(), png.begin() + png_header_end, png.end());
    return out;
}

std::string replace_refusal(const std::optional<FileOrigin>& origin,
                            const std::string& input_name) {
    if (origin && origin->creator.rfind(creator_prefix, 0) == 0) {
        // The title is compared with the recording's name as main passes it, without its folder.
        if (origin->title == input_name) {
            return "";
        }
        return "made from " +
               (origin->title.empty() ? std::string("another recording") : origin->title);
    }
    return "not made by heartmon-strip from " + input_name;
}
