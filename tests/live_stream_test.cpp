/*
 * Checks the pieces of a live stream server by calling them directly, with no socket opened: the
 * address it listens on, the routing of requests, access tokens, stream messages and WebSocket
 * framing. Most tests walk a table of cases and print the failing input with each mismatch. The
 * frame reader tests work as a chain: client_frame builds the bytes a browser would send, joined
 * strings frames together, and events_of feeds them to a ClientFrameReader in pieces and turns the
 * resulting events into one string to compare. No state is shared between tests, and each builds
 * its own objects.
 */
#include "request_routing.h"
#include "serve_address.h"
#include "stream_messages.h"
#include "websocket_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ServeAddress, TableOfAddresses) {
    struct Case {
        const char* text;
        bool good;
        const char* host;
        int port;
        bool loopback;
    };
    const Case cases[] = {
        {"8080",         true,  "127.0.0.1", 8080, true },
        {"0",            true,  "127.0.0.1", 0,    true },
        {"localhost:80", true,  "127.0.0.1", 80,   true },
        {"127.1.2.3:9",  true,  "127.1.2.3", 9,    true },
        {"0.0.0.0:8080", true,  "0.0.0.0",   8080, false},
        {"[::1]:8080",   true,  "::1",       8080, true },
        {"[::]:8080",    true,  "::",        8080, false},
        {"65536",        false, "",          0,    false},
        {"",             false, "",          0,    false},
        {"host:8080",    false, "",          0,    false},
        {"::1:8080",     false, "",          0,    false},
        {"[::1]8080",    false, "",          0,    false},
        {"1.2.3.4:",     false, "",          0,    false},
        {"1.2.3.4:-1",   false, "",          0,    false},
    };
    for (const Case& c : cases) {
        // Fresh for each row, so a reason found after a refusal cannot be left over from an
        // earlier row.
        std::string problem;
        const auto address = parse_serve_address(c.text, problem);
        // ASSERT ends the whole test at the first row with the wrong verdict, so later rows are
        // not tried. The EXPECT checks below let the table go on.
        ASSERT_EQ(address.has_value(), c.good) << c.text << ": " << problem;
        if (address) {
            EXPECT_EQ(address->host, c.host) << c.text;
            EXPECT_EQ(address->port, c.port) << c.text;
            EXPECT_EQ(address->loopback, c.loopback) << c.text;
        } else {
            // A refusal has to come with a reason, though its wording is left open.
            EXPECT_FALSE(problem.empty()) << c.text;
        }
    }
}

// The rows pin down which refusal wins. The page is served without a token even when one is
// required, and an unknown path gives 404 rather than 401. On /stream the token is judged before
// the upgrade: with neither the answer is 401, and with a right token but no upgrade it is 426.
// Paths must match exactly, so "/stream/" and "/../stream" are both 404, while a query after
// /index.html does no harm. The token may come in the query or in a Bearer header.
TEST(RequestRouting, TableOfRequests) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    struct Case {
        const char* method;
        const char* target;
        bool upgrade;
        const char* authorization;
        bool needs_token;
        Route route;
        int status;
    };
    const Case cases[] = {
        {"GET",    "/",                                              false, "",                                        true,  Route::Page,    200},
        {"HEAD",   "/index.html?x=1",                                false, "",                                        true,  Route::Page,    200},
        {"GET",    "/stream",                                        true,  "",                                        false, Route::Stream,  200},
        {"GET",    "/stream",                                        true,  "",                                        true,  Route::Refused, 401},
        {"GET",    "/stream?token=wrong",                            true,  "",                                        true,  Route::Refused, 401},
        {"GET",    "/stream?token=0123456789abcdef0123456789abcdef", true,  "",                                        true,  Route::Stream,
         200                                                                                                                                     },
        {"GET",    "/stream",                                        true,  "Bearer 0123456789abcdef0123456789abcdef", true,  Route::Stream,
         200                                                                                                                                     },
        {"GET",    "/stream?token=0123456789abcdef0123456789abcdef", false, "",                                        true,  Route::Refused,
         426                                                                                                                                     },
        {"GET",    "/stream",                                        false, "",                                        true,  Route::Refused, 401},
        {"GET",    "/stream?frames=2",                               true,  "",                                        false, Route::Refused, 400},
        {"GET",    "/stream?token=%zz",                              true,  "",                                        false, Route::Refused, 400},
        {"GET",    "/stream/",                                       true,  "",                                        false, Route::Refused, 404},
        {"GET",    "/etc/passwd",                                    false, "",                                        true,  Route::Refused, 404},
        {"GET",    "/../stream",                                     true,  "",                                        false, Route::Refused, 404},
        {"POST",   "/stream",                                        true,  "",                                        false, Route::Refused, 405},
        {"DELETE", "/",                                              false, "",                                        false, Route::Refused, 405},
    };
    for (const Case& c : cases) {
        // Rows with needs_token false pass an empty token, and their plain /stream request is
        // accepted with no credentials.
        const RouteDecision decision =
            route_request({c.method, c.target, c.upgrade, c.authorization},
                          c.needs_token ? token : std::string());
        EXPECT_EQ(decision.route, c.route) << c.method << " " << c.target;
        // The status of an accepted stream is not compared, so the 200 in those rows is only a
        // filler. A WebSocket handshake is answered with 101.
        if (c.route != Route::Stream) {
            EXPECT_EQ(decision.status, c.status) << c.method << " " << c.target;
        }
    }
    // This target is one character too long and also names no known path. Getting 414 instead of
    // 404 shows that the length is judged first.
    EXPECT_EQ(route_request({"GET", std::string(longest_target + 1, 'a'), false, ""}, "").status,
              414);
    // frames=0 is accepted and turns the frames off, whereas frames=2 in the table above is
    // refused with 400.
    EXPECT_FALSE(route_request({"GET", "/stream?frames=0", true, ""}, "").frames);
}

// Two calls must give different tokens, and a made token must pass the same check that refuses a
// short one or one with a space in it. The last line compares 31 characters with 32: a token's
// tail alone is no match.
TEST(AccessToken, MadeFreshAndChecked) {
    const std::string a = make_access_token();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_TRUE(is_good_token(a));
    EXPECT_NE(a, make_access_token());
    EXPECT_FALSE(is_good_token("short"));
    EXPECT_FALSE(is_good_token("0123456789abcdef 0123"));
    EXPECT_TRUE(same_token(a, a));
    EXPECT_FALSE(same_token(a.substr(1), a));
}

// Sends one rectangle of a framebuffer through frame_message and rebuilds it with
// apply_frame_message, then damages the bytes in two ways that must both be refused.
TEST(StreamMessages, FramesRoundTripAndBadOnesAreRefused) {
    Framebuffer framebuffer;
    framebuffer.fill_rect(10, 20, 30, 40, 12);
    FrameHeader header;
    header.frame = 7;
    header.next_sample = 1234;
    header.palette[12] = Rgb{1, 2, 3};
    // In whole-screen coordinates, which is why row(0) is handed over below and not the
    // rectangle's own first row. It starts above and to the left of the filled area, so the
    // message carries both filled and empty pixels.
    const PixelRect rect{8, 14, 40, 28};
    const std::string message = frame_message(header, {&rect, 1}, framebuffer.row(0));
    ScreenPicture picture;
    // Points into message, which must therefore stay unchanged until the last use. The damaged
    // version further down is made on a copy.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
    const auto got = apply_frame_message({bytes, message.size()}, picture);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->frame, 7u);
    EXPECT_EQ(got->next_sample, 1234);
    // The pixel holds palette index 12, and rgb() looks it up in the palette that came with the
    // header.
    EXPECT_EQ(picture.rgb(10, 20), (Rgb{1, 2, 3}));
    // Column 9 of row 20 is inside the sent rectangle but just left of the fill, so its index
    // stays 0. The picture is stored row by row, 640 pixels to a row.
    EXPECT_EQ(picture.pixels[20 * 640 + 9], 0);
    ScreenPicture other;
    // One byte short: a cut message must be refused as a whole.
    EXPECT_FALSE(apply_frame_message({bytes, message.size() - 1}, other));
    std::string outside = message;
    // With the low byte first, these two bytes make x = 0x02FF = 767, beyond the 640 columns.
    outside[72] = static_cast<char>(0xFF); // x = 0x..FF: past the right edge
    outside[73] = 0x02;
    EXPECT_FALSE(apply_frame_message(
        {reinterpret_cast<const std::uint8_t*>(outside.data()), outside.size()}, other));
}

TEST(StreamMessages, TextIsJsonAndUtf8) {
    EXPECT_EQ(json_string("a\"b\\c\n"), "\"a\\\"b\\\\c\\u000a\"");
    EXPECT_EQ(json_string("\xC3\xA9"), "\"\xC3\xA9\"");
    EXPECT_EQ(json_string("\xFF/dev/tty"), "\"\\ufffd/dev/tty\"");
    EXPECT_EQ(json_string("\xC0\xAF"), "\"\\ufffd\\ufffd\""); // overlong '/'
    // The figures left unset must come out as null, not as 0, and the one set below is printed
    // with three decimals. The sequence number is not part of the event but is given to
    // event_message.
    SessionEvent beat{960, "BEAT", "", {}};
    beat.figures.mean_rate_bpm = 72.5;
    EXPECT_EQ(event_message(3, beat),
              "{\"type\":\"event\",\"seq\":3,\"sample\":960,\"kind\":\"BEAT\",\"detail\":\"\","
              "\"interval_ms\":null,\"rate_bpm\":null,\"mean_rate_bpm\":72.500}");
}

// A client's frame: masked with a fixed key, as a browser sends it.
std::string client_frame(int first_byte, const std::string& payload, bool masked = true,
                         int length_code = -1) {
    // The first byte is written as given, so callers choose the final bit and the opcode: 0x81 is
    // a whole text, 0x01 the first piece of one, 0x80 its last piece, and 0xC1 sets a reserved
    // bit.
    std::string frame(1, static_cast<char>(first_byte));
    const std::size_t length = payload.size();
    // Without a length_code the shortest form is picked: 125 bytes fit in the code itself, 126
    // need the two-byte form and 65536 the eight-byte form. Passing 126 for "abc" forces a
    // two-byte length of 3, which a reader must refuse.
    const int code = length_code >= 0 ? length_code
                     : length < 126   ? static_cast<int>(length)
                     : length < 65536 ? 126
                                      : 127;
    frame += static_cast<char>((masked ? 0x80 : 0) | code);
    // Extended lengths go high byte first: 4096 is written as 10 00.
    if (code == 126) {
        frame += static_cast<char>(length >> 8);
        frame += static_cast<char>(length & 0xFF);
    } else if (code == 127) {
        for (int i = 7; i >= 0; --i) {
            frame += static_cast<char>((length >> (8 * i)) & 0xFF);
        }
    }
    // Built from a C string, so a zero byte in the key would cut it short and key[i % 4] would
    // then read past its end.
    const std::string key = "\x37\xfa\x21\x3d";
    if (masked) {
        frame += key;
    }
    // Masking XORs each payload byte with the key byte at its position modulo 4. For "hi" that is
    // 68 ^ 37 = 5f and 69 ^ fa = 93, in hex.
    for (std::size_t i = 0; i < length; ++i) {
        frame += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
    }
    return frame;
}

// Frames are put end to end with nothing between them, as they arrive on a connection, so a piece
// cut from the result may span two frames.
std::string joined(std::initializer_list<std::string> frames) {
    std::string bytes;
    for (const std::string& frame : frames) {
        bytes += frame;
    }
    return bytes;
}

// What the reader makes of bytes, one line per event: "ping hi", "close 03e8", "fault 1002".
std::string events_of(const std::string& bytes, std::size_t piece_bytes) {
    // One reader takes all the pieces, since it has to remember a half-read frame between calls.
    // 4096 is the message limit that the size cases are built around.
    ClientFrameReader reader(4096);
    std::vector<ClientFrameEvent> events;
    // piece_bytes must be above 0, or the loop would never advance. The last piece may be shorter,
    // because substr stops at the end of the string.
    for (std::size_t at = 0; at < bytes.size(); at += piece_bytes) {
        const std::string piece = bytes.substr(at, piece_bytes);
        reader.take({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()}, events);
    }
    std::string said;
    for (const ClientFrameEvent& event : events) {
        switch (event.kind) {
        case ClientFrameEvent::Kind::Ping:
            said += "ping " + event.payload + ";";
            break;
        case ClientFrameEvent::Kind::Close: {
            static const char* hex = "0123456789abcdef";
            said += "close ";
            // The payload of a close event is the two code bytes alone: a close sent with the
            // reason "bye" still reads "close 03e8", which is code 1000.
            for (const char c : event.payload) {
                said += hex[(static_cast<unsigned char>(c) >> 4) & 15];
                said += hex[static_cast<unsigned char>(c) & 15];
            }
            said += ";";
            break;
        }
        case ClientFrameEvent::Kind::Fault:
            said += "fault " + std::to_string(event.code) + ";";
            break;
        }
    }
    return said;
}

} // namespace

// Lengths sit on both sides of each change of form: 125 fits in the second byte, 126 and 65535 use
// 7e with two bytes, and 65536 uses 7f with eight. The second byte never has its high bit set,
// because a server does not mask its frames.
TEST(WebSocketFrames, ServerHeadersInTheShortestForm) {
    struct Case {
        FrameOpcode opcode;
        std::uint64_t length;
        const char* head; // in hex
    };
    const Case cases[] = {
        {FrameOpcode::Text,   0,        "8100"                },
        {FrameOpcode::Binary, 125,      "827d"                },
        {FrameOpcode::Text,   126,      "817e007e"            },
        {FrameOpcode::Binary, 65535,    "827effff"            },
        {FrameOpcode::Binary, 65536,    "827f0000000000010000"},
        {FrameOpcode::Close,  2,        "8802"                },
        {FrameOpcode::Binary, 16777216, "827f0000000001000000"},
    };
    for (const Case& c : cases) {
        // Ten bytes hold the longest unmasked header: two plus an eight-byte length. The returned
        // count tells how many are in use, and only those are turned into hex.
        std::array<std::uint8_t, 10> head{};
        const std::size_t n = server_frame_header(c.opcode, c.length, head);
        std::string hex;
        for (std::size_t i = 0; i < n; ++i) {
            static const char* digits = "0123456789abcdef";
            hex += digits[head[i] >> 4];
            hex += digits[head[i] & 15];
        }
        EXPECT_EQ(hex, c.head) << "length " << c.length;
    }
}

TEST(WebSocketFrames, ClientFramesTableInPiecesOfAnySize) {
    const std::string big(5000, 'x');
    // Two of these make 6000 bytes. Each piece is under the limit, so the fault shows that the
    // limit covers the whole message and not one frame.
    const std::string half(3000, 'x');
    struct Case {
        const char* what;
        std::string bytes;
        const char* events;
    };
    // Dropped messages are still checked: they leave no event when good but a fault when bad. Code
    // 1002 is a protocol error, 1007 is text that is not UTF-8 and 1009 is a message too big. The
    // close code 03ed is 1005, which must not appear in a frame. The literal before "bye" is split
    // because \xe8 would otherwise take the b and e as further hex digits, and the binary payload
    // is given its length because it starts with a zero byte.
    const Case cases[] = {
        {"text and binary are dropped",
         joined({client_frame(0x81, "{\"a\":1}"), client_frame(0x82, std::string("\x00\x01", 2))}),
         ""                                                                                                           },
        {"a ping, answered",               joined({client_frame(0x89, "hi")}),                           "ping hi;"   },
        {"an empty ping",                  joined({client_frame(0x89, "")}),                             "ping ;"     },
        {"a pong is dropped",              joined({client_frame(0x8A, "x"), client_frame(0x89, "y")}),
         "ping y;"                                                                                                    },
        {"a ping between pieces",
         joined({client_frame(0x01, "ab"), client_frame(0x89, "p"), client_frame(0x80, "c")}),
         "ping p;"                                                                                                    },
        {"a close with its code",
         joined({client_frame(0x88, "\x03\xe8"
                                    "bye")}),
         "close 03e8;"                                                                                                },
        {"a close without a code",         joined({client_frame(0x88, "")}),                             "close ;"    },
        {"nothing after a close",          joined({client_frame(0x88, ""), client_frame(0x89, "x")}),
         "close ;"                                                                                                    },
        {"an unmasked frame",              joined({client_frame(0x81, "hello", false)}),                 "fault 1002;"},
        {"a reserved bit",                 joined({client_frame(0xC1, "hello")}),                        "fault 1002;"},
        {"an unknown opcode",              joined({client_frame(0x83, "hello")}),                        "fault 1002;"},
        {"a control opcode unknown",       joined({client_frame(0x8B, "")}),                             "fault 1002;"},
        {"a control frame in pieces",      joined({client_frame(0x09, "ping")}),                         "fault 1002;"},
        {"a control frame over 125",       joined({client_frame(0x89, std::string(126, 'p'))}),
         "fault 1002;"                                                                                                },
        {"a piece of no message",          joined({client_frame(0x80, "x")}),                            "fault 1002;"},
        {"a message inside a message",     joined({client_frame(0x01, "x"), client_frame(0x81, "y")}),
         "fault 1002;"                                                                                                },
        {"a length not in its short form", joined({client_frame(0x82, "abc", true, 126)}),
         "fault 1002;"                                                                                                },
        {"a close of one byte",            joined({client_frame(0x88, "\x03")}),                         "fault 1002;"},
        {"a close code never sent",        joined({client_frame(0x88, "\x03\xed")}),                     "fault 1002;"},
        {"a close reason not UTF-8",       joined({client_frame(0x88, "\x03\xe8\xff")}),                 "fault 1007;"},
        {"a text not UTF-8",               joined({client_frame(0x81, "\xc0\xaf")}),                     "fault 1007;"},
        {"UTF-8 split across pieces",
         joined({client_frame(0x01, "\xc3"), client_frame(0x80, "\xa9")}),                               ""           },
        {"a message over 4 KiB",           joined({client_frame(0x81, big)}),                            "fault 1009;"},
        {"over 4 KiB in pieces",           joined({client_frame(0x02, half), client_frame(0x80, half)}),
         "fault 1009;"                                                                                                },
        {"4 KiB exactly",
         joined({client_frame(0x82, std::string(4096, 'x')), client_frame(0x89, "ok")}),
         "ping ok;"                                                                                                   },
        {"nothing after a fault",          joined({client_frame(0x83, ""), client_frame(0x89, "x")}),
         "fault 1002;"                                                                                                },
    };
    for (const Case& c : cases) {
        // The events must not depend on how the bytes arrive. Pieces of 1 cut every header and
        // character apart, pieces of 3 cut at uneven places, and 4096 hands the short cases over
        // whole.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
            EXPECT_EQ(events_of(c.bytes, piece), c.events) << c.what << ", pieces of " << piece;
        }
    }
}

TEST(WebSocketFrames, Utf8Table) {
    struct Case {
        const char* bytes;
        bool good;
    };
    // The good rows take one to four bytes per character. Of the bad ones, f4 90 80 80 would be
    // U+110000, ed a0 80 would be U+D800, and e0 80 af is a slash spread over three bytes. The
    // last row is a continuation byte with no lead byte before it.
    const Case cases[] = {
        {"plain",            true },
        {"\xc3\xa9",         true },
        {"\xe2\x82\xac",     true },
        {"\xf0\x9f\x92\x93", true },
        {"\xf4\x90\x80\x80", false}, // past U+10FFFF
        {"\xed\xa0\x80",     false}, // a surrogate
        {"\xe0\x80\xaf",     false}, // overlong
        {"\xc3",             false}, // cut short
        {"\x80",             false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_utf8(c.bytes), c.good) << c.bytes;
    }
}
