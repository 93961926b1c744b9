#include "fuzz_inputs.h"
#include "websocket_frames.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

// The input: one byte that sets the size of the pieces the rest arrives in (1 to 64 bytes, as
// reads from a socket cut it), then the bytes a client sends after the handshake. The reader
// must make the same of them in pieces as whole, end with at most one Close or Fault, and ask
// only for what heartmon can send: a pong of a control frame's payload, a close code it may.

namespace {

constexpr std::size_t longest_message = 4096;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "client frames invariant broken: %s\n", what);
    std::abort();
}

std::vector<ClientFrameEvent> read_in_pieces(std::span<const std::uint8_t> bytes,
                                             std::size_t piece_bytes) {
    ClientFrameReader reader(longest_message);
    std::vector<ClientFrameEvent> events;
    for (std::size_t at = 0; at < bytes.size(); at += piece_bytes) {
        const std::size_t before = events.size();
        const bool was_done = reader.done();
        reader.take(bytes.subspan(at, std::min(piece_bytes, bytes.size() - at)), events);
        if (was_done && events.size() != before) {
            broken("an event after a close or a fault");
        }
    }
    return events;
}

bool same(const std::vector<ClientFrameEvent>& a, const std::vector<ClientFrameEvent>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].code != b[i].code || a[i].payload != b[i].payload) {
            return false;
        }
    }
    return true;
}

} // namespace

void run_client_frames_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    const std::size_t piece_bytes = 1 + data[0] % 64u;
    const std::span<const std::uint8_t> bytes{data + 1, size - 1};
    const std::vector<ClientFrameEvent> whole = read_in_pieces(bytes, bytes.size() + 1);
    if (!same(whole, read_in_pieces(bytes, piece_bytes))) {
        broken("in pieces not the same as whole");
    }
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const ClientFrameEvent& event = whole[i];
        const bool last = i + 1 == whole.size();
        switch (event.kind) {
        case ClientFrameEvent::Kind::Ping:
            if (event.payload.size() > 125) {
                broken("a pong over 125 bytes");
            }
            break;
        case ClientFrameEvent::Kind::Close: {
            if (!last) {
                broken("events after a close");
            }
            if (event.payload.empty()) {
                break;
            }
            const unsigned code =
                static_cast<unsigned>(static_cast<std::uint8_t>(event.payload[0])) << 8 |
                static_cast<std::uint8_t>(event.payload.size() > 1 ? event.payload[1] : 0);
            if (event.payload.size() != 2 || code < 1000 || code == 1005 || code == 1006 ||
                code > 4999) {
                broken("a close echoed with a code that may not be sent");
            }
            break;
        }
        case ClientFrameEvent::Kind::Fault:
            if (!last) {
                broken("events after a fault");
            }
            if (event.code != 1002 && event.code != 1007 && event.code != 1009) {
                broken("a fault with another code");
            }
            break;
        }
    }
}
