#pragma once

#include "frame_observer.h"
#include "serve_address.h"
#include "session_observer.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// How the server runs.
struct ServeSettings {
    ServeAddress address;
    // What every request but the page's must carry; empty: none (allowed on loopback only).
    std::string token;
    int max_clients = 32; // streams at once; one more gets 503
    // A client with more than this waiting for it is cut: it cannot keep up.
    std::size_t queue_limit_bytes = 1024 * 1024;
    std::string program = "heartmon"; // "heartmon 0.1.0", in the stream's hello
};

// The live screen and the session's timeline over HTTP and WebSocket (docs/stream.md): the page
// at /, the stream at /stream. It runs on a thread of its own; the monitor's thread only hands
// over what it observes (encoded once, under a lock held for a push), so a slow or stalled
// client never slows the monitor: each client has a bounded queue and is cut when it overflows.
// Read-only: what clients send is read and dropped.
class LiveServer final : public SessionObserver, public FrameObserver {
  public:
    // report: a line for standard error ("stream client 127.0.0.1:4321 cut: ..."); called on
    // the server's thread.
    LiveServer(ServeSettings settings, std::function<void(const std::string&)> report);
    // Stops the thread and closes every connection.
    ~LiveServer() override;
    LiveServer(const LiveServer&) = delete;
    LiveServer& operator=(const LiveServer&) = delete;

    // Listens and starts the thread; false with error ("cannot listen on ...: reason").
    bool start(std::string& error);
    // The port listened on (the one the system chose for port 0); 0 before start.
    int port() const;

    void samples_taken(int port, std::int64_t first_sample,
                       std::span<const std::uint8_t> bytes) override;
    void silence_filled(std::int64_t first_sample, std::int64_t count) override;
    void event_recorded(const SessionEvent& event) override;
    void frame_presented(const Framebuffer& framebuffer,
                         std::span<const PixelRect> changed) override;
    // The window's title and what is wrong with the port in use, as they change.
    void status_changed(const std::string& title, const std::string& problem);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
