/*
 * Decides the answer to an HTTP request from its facts and the expected token alone, keeping no
 * state between calls. Control passes through a chain of checks that return at once, so the first
 * one to fail fixes the status, and only a request that gets through becomes the page or the
 * stream. The query is percent-decoded on the way. The same code makes new tokens, checks the form
 * of given ones and compares two without stopping at the first difference.
 */
#include "request_routing.h"

#include <random>

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A query's value with %XX and '+' decoded; false when an escape is broken.
bool decoded(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // In "%4" i + 2 is 2 and so is the size, so the escape is refused before text[i + 2]
            // is read past the end.
            if (i + 2 >= text.size()) {
                return false;
            }
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) {
                return false;
            }
            // "%2F" gives 2 * 16 + 15 = 47, a slash. The result is not decoded again, so "%252F"
            // ends as "%2F".
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return true;
}

RouteDecision refused(int status) {
    RouteDecision decision;
    decision.status = status;
    return decision;
}

} // namespace

// The order is length, method, path, query, token, upgrade, so a request wrong in several ways
// gets the earliest status: an unknown path gives 404 even with a broken query, and a stream
// request without its token gives 401 before 426.
RouteDecision route_request(const RequestFacts& request, const std::string& token) {
    if (request.target.size() > longest_target) {
        return refused(414);
    }
    if (request.method != "GET" && request.method != "HEAD") {
        RouteDecision decision = refused(405);
        decision.headers.emplace_back("Allow", "GET, HEAD");
        return decision;
    }
    std::string_view path = request.target;
    std::string_view query;
    if (const std::size_t mark = path.find('?'); mark != std::string_view::npos) {
        query = path.substr(mark + 1);
        path = path.substr(0, mark);
    }
    const bool page = path == "/" || path == "/index.html";
    if (!page && path != "/stream") {
        return refused(404);
    }
    std::string given_token;
    bool has_token = false;
    bool frames = true;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        // Without '&' amp is npos, so substr takes the rest and the next line empties query, which
        // ends the loop. A name without '=' gets an empty value: "frames" alone gives 400, "token"
        // alone counts as an empty token given.
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const std::size_t equals = pair.find('=');
        const std::string_view name = pair.substr(0, equals);
        const std::string_view raw =
            equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
        std::string value;
        if (!decoded(raw, value)) {
            return refused(400);
        }
        // A repeated name overrides the earlier one: "frames=1&frames=0" ends with frames false.
        if (name == "token") {
            given_token = value;
            has_token = true;
        } else if (name == "frames") {
            if (value != "0" && value != "1") {
                return refused(400);
            }
            frames = value == "1";
        }
        // Other names are the page's own or a later version's: ignored.
    }
    if (page) {
        RouteDecision decision;
        decision.route = Route::Page;
        return decision;
    }
    constexpr std::string_view bearer = "Bearer ";
    // The header counts only when the query has no token, so a wrong token in the query is refused
    // even beside a right header.
    if (!has_token && request.authorization.starts_with(bearer)) {
        given_token = std::string(request.authorization.substr(bearer.size()));
        has_token = true;
    }
    if (!token.empty() && (!has_token || !same_token(given_token, token))) {
        RouteDecision decision = refused(401);
        decision.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"heartmon\"");
        return decision;
    }
    if (!request.websocket_upgrade) {
        RouteDecision decision = refused(426);
        decision.headers.emplace_back("Upgrade", "websocket");
        decision.headers.emplace_back("Connection", "Upgrade");
        return decision;
    }
    // HEAD passed the first method check because the page allows it; the stream needs GET, so
    // Allow names GET alone here.
    if (request.method != "GET") {
        RouteDecision decision = refused(405);
        decision.headers.emplace_back("Allow", "GET");
        return decision;
    }
    RouteDecision decision;
    decision.route = Route::Stream;
    decision.frames = frames;
    return decision;
}

std::string_view status_reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 426:
        return "Upgrade Required";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

std::string make_access_token() {
    static constexpr char hex[] = "0123456789abcdef";
    std::random_device random; // getrandom(2) on Linux
    std::string token;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t bits = random();
        // Takes the 32 bits from the top, four at a time: 0x1234abcd adds "1234abcd". Four rounds
        // give 32 digits, a length is_good_token accepts.
        for (int shift = 28; shift >= 0; shift -= 4) {
            token += hex[(bits >> shift) & 15];
        }
    }
    return token;
}

bool is_good_token(std::string_view text) {
    if (text.size() < 16 || text.size() > 128) {
        return false;
    }
    for (const char c : text) {
        const bool good = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (!good) {
            return false;
        }
    }
    return true;
}

// Differences are gathered with OR, so a bit once set stays set and the result is known only after
// the loop. A length mismatch sets bit 0 at the start, and a shorter given is padded with zeros,
// so the number of rounds depends on token alone.
bool same_token(std::string_view given, std::string_view token) {
    unsigned difference = given.size() == token.size() ? 0u : 1u;
    for (std::size_t i = 0; i < token.size(); ++i) {
        const char g = i < given.size() ? given[i] : '\0';
        difference |= static_cast<unsigned>(static_cast<unsigned char>(g) ^
                                            static_cast<unsigned char>(token[i]));
    }
    return difference == 0;
}
