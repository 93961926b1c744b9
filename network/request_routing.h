#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What heartmon answers to an HTTP request, decided from the request alone (docs/stream.md has
// the table). Read-only: GET and HEAD only, two paths.
//   /        the page (always: without the token it is the page that asks for it)
//   /stream  the stream, as a WebSocket; with the token when one is needed
struct RequestFacts {
    std::string_view method;        // "GET"
    std::string_view target;        // "/stream?token=...&frames=0"
    bool websocket_upgrade = false; // Connection: Upgrade with Upgrade: websocket
    std::string_view authorization; // the Authorization header, "Bearer TOKEN"
};

enum class Route { Page, Stream, Refused };

struct RouteDecision {
    Route route = Route::Refused;
    int status = 200;                                         // for Page and Refused
    std::vector<std::pair<std::string, std::string>> headers; // extra ones for a refusal
    bool frames = true; // Stream: whether the screen's frames are sent
};

// The longest request target heartmon reads; a longer one gets 414.
inline constexpr std::size_t longest_target = 2048;

// token: what a request must carry, in "?token=" or "Authorization: Bearer"; empty: nothing.
RouteDecision route_request(const RequestFacts& request, const std::string& token);

// The reason phrase of a status heartmon sends ("Not Found").
std::string_view status_reason(int status);

// A fresh access token: 128 random bits from the system, as 32 hexadecimal digits.
std::string make_access_token();
// Whether text may be an access token (from the settings file): 16 to 128 characters, letters,
// digits, '-', '.', '_' and '~' only, so that it goes into a URL as it is.
bool is_good_token(std::string_view text);
// Equal, in a time that does not depend on where they differ.
bool same_token(std::string_view given, std::string_view token);
