#include "request_routing.h"
#include "serve_address.h"
#include "stream_messages.h"

#include <gtest/gtest.h>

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
        std::string problem;
        const auto address = parse_serve_address(c.text, problem);
        ASSERT_EQ(address.has_value(), c.good) << c.text << ": " << problem;
        if (address) {
            EXPECT_EQ(address->host, c.host) << c.text;
            EXPECT_EQ(address->port, c.port) << c.text;
            EXPECT_EQ(address->loopback, c.loopback) << c.text;
        } else {
            EXPECT_FALSE(problem.empty()) << c.text;
        }
    }
}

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
        const RouteDecision decision =
            route_request({c.method, c.target, c.upgrade, c.authorization},
                          c.needs_token ? token : std::string());
        EXPECT_EQ(decision.route, c.route) << c.method << " " << c.target;
        if (c.route != Route::Stream) {
            EXPECT_EQ(decision.status, c.status) << c.method << " " << c.target;
        }
    }
    EXPECT_EQ(route_request({"GET", std::string(longest_target + 1, 'a'), false, ""}, "").status,
              414);
    EXPECT_FALSE(route_request({"GET", "/stream?frames=0", true, ""}, "").frames);
}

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

TEST(StreamMessages, FramesRoundTripAndBadOnesAreRefused) {
    Framebuffer framebuffer;
    framebuffer.fill_rect(10, 20, 30, 40, 12);
    FrameHeader header;
    header.frame = 7;
    header.next_sample = 1234;
    header.palette[12] = Rgb{1, 2, 3};
    const PixelRect rect{8, 14, 40, 28};
    const std::string message = frame_message(header, {&rect, 1}, framebuffer.row(0));
    ScreenPicture picture;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
    const auto got = apply_frame_message({bytes, message.size()}, picture);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->frame, 7u);
    EXPECT_EQ(got->next_sample, 1234);
    EXPECT_EQ(picture.rgb(10, 20), (Rgb{1, 2, 3}));
    EXPECT_EQ(picture.pixels[20 * 640 + 9], 0);
    ScreenPicture other;
    EXPECT_FALSE(apply_frame_message({bytes, message.size() - 1}, other));
    std::string outside = message;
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
    SessionEvent beat{960, "BEAT", "", {}};
    beat.figures.mean_rate_bpm = 72.5;
    EXPECT_EQ(event_message(3, beat),
              "{\"type\":\"event\",\"seq\":3,\"sample\":960,\"kind\":\"BEAT\",\"detail\":\"\","
              "\"interval_ms\":null,\"rate_bpm\":null,\"mean_rate_bpm\":72.500}");
}

} // namespace
