/*
 * Turns one fuzz input into a request, a server token and an address, and aborts when heartmon's
 * answer to them breaks a rule. The input is split into five strings; the routing decision, the
 * address parser and the token comparison are then each held against rules stated here. Where it
 * can, a check works out the answer by other means, such as a plain search of the query or
 * inet_pton for loopback. The checks share no state and return nothing: a pass is silent, a
 * failure prints the rule with the offending text and aborts.
 */
#include "fuzz_inputs.h"
#include "request_routing.h"
#include "serve_address.h"

#include <arpa/inet.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// The input: one byte of flags (bit 0: the request asks for a WebSocket upgrade; bit 1: the
// server has a token), then NUL-separated fields: the method, the target, the Authorization
// header, the --serve address, the server's token (made good when bit 1 is set and it is not).
// What Beast has parsed off the socket, heartmon reads here: the route, the query, the token,
// and the address it listens on.

namespace {

// A string_view need not end in a NUL, so its length goes along as the precision of %.*s, which
// must be an int.
[[noreturn]] void broken(const char* what, std::string_view detail) {
    std::fprintf(stderr, "serve request invariant broken: %s (%.*s)\n", what,
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// A header with an empty value counts as missing. Names are compared with their case, so a
// decision must spell them as the checks do.
bool has_header(const RouteDecision& decision, std::string_view name) {
    for (const auto& [field, value] : decision.headers) {
        if (field == name && !value.empty()) {
            return true;
        }
    }
    return false;
}

// Whether the target's query carries exactly token (as the page sends it, unescaped).
bool query_has(std::string_view target, std::string_view name, std::string_view value) {
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos) {
        return false;
    }
    const std::string wanted = std::string(name) + "=" + std::string(value);
    std::string_view query = target.substr(mark + 1);
    while (true) {
        const std::size_t amp = query.find('&');
        // A whole field must match. On the last one amp is npos and substr(0, npos) is all that is
        // left, so it is compared before the loop gives up: "/stream?a=1&token=x" tries "a=1",
        // then "token=x".
        if (query.substr(0, amp) == wanted) {
            return true;
        }
        if (amp == std::string_view::npos) {
            return false;
        }
        query = query.substr(amp + 1);
    }
}

void check_route(const RequestFacts& request, const std::string& token) {
    const RouteDecision decision = route_request(request, token);
    const std::string_view target = request.target;
    const std::string_view path = target.substr(0, target.find('?'));
    if (status_reason(decision.status) == "Error") {
        broken("a status without its reason", target);
    }
    switch (decision.route) {
    case Route::Page:
        if (decision.status != 200 || (path != "/" && path != "/index.html")) {
            broken("the page at another path", target);
        }
        if (request.method != "GET" && request.method != "HEAD") {
            broken("the page to another method", request.method);
        }
        break;
    case Route::Stream:
        if (path != "/stream" || !request.websocket_upgrade || request.method != "GET") {
            broken("a stream where none is asked for", target);
        }
        // With "token=" anywhere in the target, its value is not compared here. What is caught is
        // a stream opened with neither that nor exactly "Bearer " and the token.
        if (!token.empty() && target.find("token=") == std::string_view::npos &&
            request.authorization != "Bearer " + token) {
            broken("a stream without the token", target);
        }
        break;
    case Route::Refused:
        if (decision.status < 400 || decision.status > 599) {
            broken("a refusal that is not an error", target);
        }
        if (decision.status == 405 && !has_header(decision, "Allow")) {
            broken("405 without Allow", target);
        }
        if (decision.status == 401 && !has_header(decision, "WWW-Authenticate")) {
            broken("401 without WWW-Authenticate", target);
        }
        if (decision.status == 401 && token.empty()) {
            broken("401 where no token is needed", target);
        }
        break;
    }
    // Holds for whichever route was chosen, and counts the query too: a target of longest_target
    // characters may be read, one more must give 414.
    if (target.size() > longest_target && decision.status != 414) {
        broken("a long target read", target);
    }
    // The right token, as the page sends it, always opens the stream's door.
    const bool one_token = target.find("token=") == target.rfind("token=");
    // find and rfind differ once "token=" occurs twice, and such targets are left out. Only 401
    // counts as a fault: the right token on a POST, or without an upgrade, may still be refused
    // with another status.
    if (!token.empty() && target.size() <= longest_target && path == "/stream" && one_token &&
        query_has(target, "token", token) && decision.status == 401) {
        broken("the right token refused", target);
    }
}

void check_address(std::string_view text) {
    std::string problem;
    const auto address = parse_serve_address(text, problem);
    if (!address) {
        // A refusal must leave its reason in problem, which starts empty.
        if (problem.empty()) {
            broken("an address refused without a word", text);
        }
        return;
    }
    if (address->port < 0 || address->port > 65535 || address->host.empty()) {
        broken("an address out of range", text);
    }
    // What heartmon prints it listens on reads back as the same address.
    const std::string shown = serve_address_text(*address);
    const auto again = parse_serve_address(shown, problem);
    if (!again || !(*again == *address)) {
        broken("an address that does not read back", shown);
    }
    // Taken for loopback (no token needed) only where only this machine reaches it.
    std::array<std::uint8_t, 16> bytes{};
    // IPv4 is tried only when IPv6 fails, so the two are never both true, and v4 == v6 below means
    // the host is no numeric address at all.
    const bool v6 = inet_pton(AF_INET6, address->host.c_str(), bytes.data()) == 1;
    const bool v4 = !v6 && inet_pton(AF_INET, address->host.c_str(), bytes.data()) == 1;
    constexpr std::array<std::uint8_t, 16> loopback6{0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 1};
    if (v4 == v6 || (address->loopback && !(v4 ? bytes[0] == 127 : bytes == loopback6))) {
        broken("loopback beyond 127.0.0.0/8 and ::1", text);
    }
}

void check_token(std::string_view text) {
    if (!is_good_token(text)) {
        return;
    }
    const std::string token(text);
    if (!same_token(token, token)) {
        broken("a token unlike itself", text);
    }
    std::string other = token;
    // back() needs at least one character, so this relies on is_good_token refusing an empty text.
    // The last character becomes 'a', or 'b' if it was 'a', so other always differs from token.
    other.back() = other.back() == 'a' ? 'b' : 'a';
    if (same_token(other, token) || same_token(token + "a", token) ||
        same_token(token.substr(0, token.size() - 1), token)) {
        broken("another token taken for it", text);
    }
}

} // namespace

void run_serve_request_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    const std::uint8_t flags = data[0];
    std::vector<std::string> fields(5);
    std::size_t field = 0;
    // Fields the input does not reach stay empty, and bytes after the fifth NUL are ignored. No
    // field can hold a NUL itself.
    for (std::size_t i = 1; i < size && field < fields.size(); ++i) {
        if (data[i] == 0) {
            ++field;
        } else {
            fields[field].push_back(static_cast<char>(data[i]));
        }
    }
    std::string token = fields[4];
    if ((flags & 2) == 0) {
        token.clear();
    } else if (!is_good_token(token)) {
        token = "0123456789abcdef0123456789abcdef";
    }
    const RequestFacts request{fields[0], fields[1], (flags & 1) != 0, fields[2]};
    check_route(request, token);
    check_address(fields[3]);
    check_token(fields[4]);
    check_token(fields[2]);
    // These two are raw input, not only good tokens, so the comparison must also agree with == on
    // empty strings and on different lengths.
    if (same_token(fields[2], fields[4]) != (fields[2] == fields[4])) {
        broken("same_token is not equality", fields[2]);
    }
}
