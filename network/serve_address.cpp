/*
 * Turns "[ADDRESS:]PORT" into a checked listening address, and an address back into text. Parsing
 * splits host from port at the brackets or the last colon, checks the port, then lets inet_pton
 * judge the host, so no name but localhost is accepted and nothing is looked up. The bytes
 * inet_pton yields also decide whether the address is loopback.
 */
#include "serve_address.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>

namespace {

bool take_port(std::string_view text, int& port) {
    // Five digits at most keep value at 99999 or less, so it cannot overflow an int before the
    // range check. port is set even when that check fails; the caller then drops the address.
    if (text.empty() || text.size() > 5) {
        return false;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    port = value;
    return value <= 65535;
}

} // namespace

std::optional<ServeAddress> parse_serve_address(std::string_view text, std::string& problem) {
    const std::string shown(text);
    ServeAddress address;
    std::string_view port_text = text;
    std::string host;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            problem = "invalid address '" + shown + "': give [IPV6]:PORT, such as [::1]:8080";
            return std::nullopt;
        }
        host = std::string(text.substr(1, close - 1));
        port_text = text.substr(close + 2);
        address.ipv6 = true;
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        host = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
        // The split was at the last colon, so a bare "::1" leaves ":" as host; a colon still in it
        // means an IPv6 address without brackets.
        if (host.find(':') != std::string::npos) {
            problem =
                "invalid address '" + shown + "': put an IPv6 address in brackets, [::1]:8080";
            return std::nullopt;
        }
    }
    if (!take_port(port_text, address.port)) {
        problem = "invalid port in '" + shown + "': give [ADDRESS:]PORT with PORT from 0 to 65535";
        return std::nullopt;
    }
    if (host == "localhost") {
        host = "127.0.0.1";
    }
    // Equal sizes mean that no separator was found: "8080" keeps the default host, while ":8080"
    // has a shorter port_text and is refused below for its empty host.
    if (host.empty() && !address.ipv6 && port_text.size() == text.size()) {
        return address; // the port alone: loopback
    }
    if (address.ipv6) {
        std::array<std::uint8_t, 16> bytes{};
        if (host.empty() || inet_pton(AF_INET6, host.c_str(), bytes.data()) != 1) {
            problem = "invalid IPv6 address '" + host + "' in '" + shown + "'";
            return std::nullopt;
        }
        constexpr std::array<std::uint8_t, 16> loopback6{0, 0, 0, 0, 0, 0, 0, 0,
                                                         0, 0, 0, 0, 0, 0, 0, 1};
        // Bytes are compared, not text, so "0:0:0:0:0:0:0:1" counts as loopback just as "::1"
        // does.
        address.loopback = bytes == loopback6;
    } else {
        std::array<std::uint8_t, 4> bytes{};
        if (host.empty() || inet_pton(AF_INET, host.c_str(), bytes.data()) != 1) {
            problem = "invalid address '" + host + "' in '" + shown +
                      "': give an IPv4 address such as 0.0.0.0, [IPV6] or localhost";
            return std::nullopt;
        }
        address.loopback = bytes[0] == 127;
    }
    address.host = host;
    return address;
}

std::string serve_address_text(const ServeAddress& address) {
    const std::string host = address.ipv6 ? "[" + address.host + "]" : address.host;
    return host + ":" + std::to_string(address.port);
}
