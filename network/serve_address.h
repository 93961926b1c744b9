#pragma once

#include <optional>
#include <string>
#include <string_view>

// Where --serve listens: "[ADDRESS:]PORT". ADDRESS is an IPv4 address (127.0.0.1, 0.0.0.0), an
// IPv6 address in brackets ([::1], [::]) or "localhost"; without it, 127.0.0.1. PORT is 0-65535,
// 0 for any free port (the one taken is printed).
struct ServeAddress {
    std::string host = "127.0.0.1"; // numeric, without brackets
    int port = 0;
    bool ipv6 = false;
    // On the loopback range (127.0.0.0/8, ::1): only this machine can connect, no token needed.
    bool loopback = true;
    friend bool operator==(const ServeAddress&, const ServeAddress&) = default;
};

// The address, or nothing with problem set to what is wrong ("invalid port '99999': ...").
std::optional<ServeAddress> parse_serve_address(std::string_view text, std::string& problem);

// "127.0.0.1:8080", "[::1]:8080".
std::string serve_address_text(const ServeAddress& address);
