#include "live_server.h"

#include "page.h"
#include "request_routing.h"
#include "stream_messages.h"
#include "websocket_frames.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// A request's head must arrive within this; then it is closed (slow or idle connections).
constexpr std::chrono::seconds request_time{10};
constexpr std::uint32_t longest_header_bytes = 8 * 1024;
// What a client may send in one message: it is dropped anyway.
constexpr std::size_t longest_client_message = 4 * 1024;
// The kernel's share of a client's backlog: small, so that a stalled client shows in its queue
// soon rather than hiding in socket buffers.
constexpr int socket_send_buffer_bytes = 64 * 1024;
// Connections still sending their request, beside the streams.
constexpr int spare_connections = 16;
// The most messages in one gathered write: with a header each and a control frame in front,
// 63 pieces, within the 64 Asio hands to one sendmsg.
constexpr std::size_t messages_per_write = 31;
// After heartmon's close frame, how long the client has to close its side before the
// connection is dropped.
constexpr std::chrono::seconds closing_time{5};
// How long a message other than a frame waits for the frame of its tick, so that both go out
// in one write to each client. The frame follows the tick's samples by some 50 µs; a tick
// without a frame (nothing changed on the screen) sends its messages after this.
constexpr std::chrono::microseconds frame_wait{1000};
// Messages handed over while no stream is open, before the server's thread takes them anyway.
constexpr std::size_t unwatched_batch = 32;

std::int64_t unix_us_now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One message for every client, encoded once; with what the server keeps of it for latecomers.
struct Outgoing {
    enum class Kind { Samples, Silence, Event, Status, Frame };
    Kind kind = Kind::Event;
    std::string bytes;
    std::uint64_t seq = 0; // text messages
    std::int64_t next_sample = 0;
    int port = -1;
    std::string title; // Status
    std::string problem;
};
using Message = std::shared_ptr<const Outgoing>;

class Hub;

std::string endpoint_text(const tcp::endpoint& endpoint) {
    const net::ip::address address = endpoint.address();
    const std::string host =
        address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

class StreamClient final : public std::enable_shared_from_this<StreamClient> {
  public:
    StreamClient(beast::tcp_stream stream, Hub& hub_, std::string name_, bool frames_)
        : ws(std::in_place, std::move(stream)), socket(ws->get_executor()),
          linger(socket.get_executor()), hub(hub_), name(std::move(name_)), frames(frames_),
          reader(longest_client_message) {}
    ~StreamClient();

    // Answers the upgrade; early: what the client sent after its request, read with the request.
    void start(http::request<http::empty_body> request, std::string early);
    // Queues the message, or cuts the client when its queue would pass the limit.
    void send(const Message& message);
    // Starts writing what is queued, unless a write is in progress (its end writes the rest).
    void flush();
    // Cuts the connection at once, without a close frame.
    void close();
    const std::string& client_name() const { return name; }
    bool wants_frames() const { return frames; }

  private:
    void read_next();
    void take_read(std::span<const std::uint8_t> bytes);
    void write_next();
    // Sends a close frame with payload after what is being written, and nothing after it.
    void begin_closing(std::string payload);
    void gone();

    // Beast's only for the handshake; then the socket is heartmon's, both ways.
    std::optional<websocket::stream<beast::tcp_stream>> ws;
    tcp::socket socket;
    net::steady_timer linger;
    Hub& hub;
    std::string name;
    bool frames;
    bool open = false;
    bool writing = false;
    bool closed = false;
    // A close frame is queued or sent: no data after it, and the client's bytes are read only
    // to see its end.
    bool closing = false;
    std::deque<Message> queue;
    std::size_t queued_bytes = 0;
    // Pongs, and the close frame last, ready-made: they go before the queue's next messages.
    std::string control;
    // What the write in progress holds: its control frames, headers and how many messages.
    std::string control_in_flight;
    std::vector<std::array<std::uint8_t, 10>> heads;
    std::vector<net::const_buffer> pieces;
    std::size_t messages_in_flight = 0;
    bool close_in_flight = false;
    ClientFrameReader reader;
    std::array<std::uint8_t, 4096> read_buffer{};
    std::vector<ClientFrameEvent> events;
};

// Everything on the server's thread: the clients, and what a client that joins gets first.
class Hub {
  public:
    Hub(const ServeSettings& settings_, std::function<void(const std::string&)> report_)
        : settings(settings_), report(std::move(report_)) {}

    const ServeSettings& settings;
    std::function<void(const std::string&)> report;
    std::set<std::shared_ptr<StreamClient>> clients;
    // The clients a message goes to, copied from clients (kept: no allocation a message).
    std::vector<std::shared_ptr<StreamClient>> everyone;
    int connections = 0; // every open connection, streams included
    int joining = 0;     // streams accepted but not yet joined
    // Whether any stream is open, for the monitor's thread: with none, nothing waits for a
    // frame (see LiveServer::Impl::hand_over).
    std::atomic<bool> watched{false};

    // The latest of everything, for a client that joins.
    HelloFacts state;
    ScreenPicture picture;
    std::optional<FrameHeader> last_frame;

    void take(const Message& message) {
        switch (message->kind) {
        case Outgoing::Kind::Frame: {
            const auto* data = reinterpret_cast<const std::uint8_t*>(message->bytes.data());
            last_frame = apply_frame_message({data, message->bytes.size()}, picture);
            break;
        }
        case Outgoing::Kind::Status:
            state.title = message->title;
            state.problem = message->problem;
            state.next_seq = message->seq + 1;
            break;
        case Outgoing::Kind::Samples:
            state.port = message->port;
            [[fallthrough]];
        case Outgoing::Kind::Silence:
        case Outgoing::Kind::Event:
            state.next_sample = std::max(state.next_sample, message->next_sample);
            state.next_seq = message->seq + 1;
            break;
        }
        // A copy: a client cut while sending leaves the set.
        everyone.assign(clients.begin(), clients.end());
        for (const std::shared_ptr<StreamClient>& client : everyone) {
            if (message->kind != Outgoing::Kind::Frame || client->wants_frames()) {
                client->send(message);
            }
        }
        everyone.clear();
    }

    void join(const std::shared_ptr<StreamClient>& client) {
        --joining;
        clients.insert(client);
        watched = true;
        HelloFacts hello = state;
        hello.frames = client->wants_frames();
        auto greeting = std::make_shared<Outgoing>();
        greeting->bytes = hello_message(hello);
        client->send(greeting);
        if (client->wants_frames() && last_frame) {
            FrameHeader key = *last_frame;
            key.key_frame = true;
            key.oldest_byte_us = 0;
            const PixelRect whole{0, 0, screen_width_px, screen_height_px};
            auto frame = std::make_shared<Outgoing>();
            frame->kind = Outgoing::Kind::Frame;
            frame->bytes = frame_message(key, {&whole, 1}, picture.pixels.data());
            client->send(frame);
        }
        client->flush();
    }

    // After a batch is taken: each client's share goes out in one write. Starting a write
    // never removes a client (a failure comes in the write's handler), so no copy here.
    void flush() {
        for (const std::shared_ptr<StreamClient>& client : clients) {
            client->flush();
        }
    }

    void leave(const std::shared_ptr<StreamClient>& client) {
        clients.erase(client);
        watched = !clients.empty();
    }

    ~Hub() {
        everyone.clear();
        clients.clear();
    }
};

StreamClient::~StreamClient() {
    --hub.connections;
}

void StreamClient::start(http::request<http::empty_body> request, std::string early) {
    ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws->set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "heartmon"); }));
    beast::error_code ignored;
    beast::get_lowest_layer(*ws).socket().set_option(
        net::socket_base::send_buffer_size(socket_send_buffer_bytes), ignored);
    beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true), ignored);
    beast::get_lowest_layer(*ws).expires_never();
    ws->async_accept(
        request, [self = shared_from_this(), early = std::move(early)](beast::error_code error) {
            if (error || self->closed) {
                self->gone();
                return;
            }
            // From here on heartmon frames the stream itself: Beast writes one message per call,
            // and a tick's messages go out in one write (see write_next).
            self->socket = beast::get_lowest_layer(*self->ws).release_socket();
            self->ws.reset();
            self->open = true;
            self->hub.join(self);
            self->take_read({reinterpret_cast<const std::uint8_t*>(early.data()), early.size()});
            self->read_next();
        });
}

void StreamClient::read_next() {
    if (closed) {
        return;
    }
    socket.async_read_some(net::buffer(read_buffer),
                           [self = shared_from_this()](beast::error_code error, std::size_t n) {
                               if (error) {
                                   // The client went, or closed its side after the close frames:
                                   // the end either way.
                                   self->close();
                                   return;
                               }
                               self->take_read({self->read_buffer.data(), n});
                               self->read_next();
                           });
}

void StreamClient::take_read(std::span<const std::uint8_t> bytes) {
    if (reader.done()) {
        return; // closing: what comes is dropped until the client's end
    }
    events.clear();
    reader.take(bytes, events);
    for (const ClientFrameEvent& event : events) {
        switch (event.kind) {
        case ClientFrameEvent::Kind::Ping:
            if (!closing) {
                control += server_frame(
                    FrameOpcode::Pong, {reinterpret_cast<const std::uint8_t*>(event.payload.data()),
                                        event.payload.size()});
            }
            break;
        case ClientFrameEvent::Kind::Close:
            begin_closing(event.payload);
            break;
        case ClientFrameEvent::Kind::Fault: {
            const std::string code{static_cast<char>(event.code >> 8),
                                   static_cast<char>(event.code & 0xFF)};
            begin_closing(code);
            break;
        }
        }
    }
    if (!events.empty() && !writing) {
        write_next();
    }
}

void StreamClient::begin_closing(std::string payload) {
    if (closing || closed) {
        return;
    }
    closing = true;
    hub.leave(shared_from_this()); // no more messages for it
    control +=
        server_frame(FrameOpcode::Close,
                     {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
    linger.expires_after(closing_time);
    linger.async_wait([self = shared_from_this()](beast::error_code error) {
        if (!error) {
            self->close();
        }
    });
}

void StreamClient::send(const Message& message) {
    if (closed || closing) {
        return;
    }
    if (queued_bytes + message->bytes.size() > hub.settings.queue_limit_bytes) {
        hub.report("stream client " + name + " cut: more than " +
                   std::to_string(hub.settings.queue_limit_bytes / 1024) +
                   " KiB waiting for it, it does not keep up");
        close();
        return;
    }
    queue.push_back(message);
    queued_bytes += message->bytes.size();
}

void StreamClient::flush() {
    if (open && !writing) {
        write_next();
    }
}

// Everything waiting goes out in one gathered write of whole frames: the control frames first,
// then up to messages_per_write messages, each with its header. Nothing else writes to the
// socket, so no frame is ever split by another.
void StreamClient::write_next() {
    if (closed || (queue.empty() && control.empty())) {
        writing = false;
        return;
    }
    writing = true;
    control_in_flight.swap(control);
    control.clear();
    pieces.clear();
    heads.clear();
    if (!control_in_flight.empty()) {
        pieces.push_back(net::buffer(control_in_flight));
    }
    // Once closing, no pong is added: the control frames of this write end with the close.
    close_in_flight = closing && !control_in_flight.empty();
    // After a close frame, no data: the queue is dropped.
    messages_in_flight = closing ? 0 : std::min(queue.size(), messages_per_write);
    heads.resize(messages_in_flight);
    for (std::size_t i = 0; i < messages_in_flight; ++i) {
        const Message& message = queue[i];
        const FrameOpcode opcode =
            message->kind == Outgoing::Kind::Frame ? FrameOpcode::Binary : FrameOpcode::Text;
        const std::size_t head_bytes = server_frame_header(opcode, message->bytes.size(), heads[i]);
        pieces.push_back(net::buffer(heads[i].data(), head_bytes));
        pieces.push_back(net::buffer(message->bytes));
    }
    net::async_write(socket, pieces,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                         if (error) {
                             self->close();
                             return;
                         }
                         for (std::size_t i = 0; i < self->messages_in_flight; ++i) {
                             self->queued_bytes -= self->queue.front()->bytes.size();
                             self->queue.pop_front();
                         }
                         self->messages_in_flight = 0;
                         self->control_in_flight.clear();
                         if (self->close_in_flight) {
                             // The close frame is out: heartmon's side ends, and the client's
                             // end (read_next sees it) or the linger timer closes the socket.
                             beast::error_code ignored;
                             self->socket.shutdown(tcp::socket::shutdown_send, ignored);
                             self->writing = false;
                             return;
                         }
                         self->write_next();
                     });
}

void StreamClient::close() {
    if (closed) {
        return;
    }
    closed = true;
    // The queue stays until the client is gone: a write in progress still reads its message.
    beast::error_code ignored;
    linger.cancel();
    if (ws) {
        beast::get_lowest_layer(*ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(*ws).socket().close(ignored);
    }
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    gone();
}

void StreamClient::gone() {
    closed = true;
    if (!open) {
        open = true; // counted once
        --hub.joining;
    }
    hub.leave(shared_from_this());
}

// One connection until it asks for the stream: requests answered one after another.
class HttpSession final : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(tcp::socket socket, Hub& hub_) : stream(std::move(socket)), hub(hub_) {
        ++hub.connections;
        beast::error_code error;
        const tcp::endpoint peer = stream.socket().remote_endpoint(error);
        name = error ? "?" : endpoint_text(peer);
    }
    ~HttpSession() {
        if (!upgraded) {
            --hub.connections;
        }
    }
    void start() { read_next(); }

  private:
    void read_next() {
        parser.emplace();
        parser->header_limit(longest_header_bytes);
        parser->body_limit(0);
        stream.expires_after(request_time);
        http::async_read(stream, buffer, *parser,
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             self->on_read(error);
                         });
    }

    void on_read(beast::error_code error) {
        if (error == http::error::end_of_stream || error == beast::error::timeout ||
            error == net::error::operation_aborted || error == net::error::connection_reset ||
            error == net::error::eof) {
            shut();
            return;
        }
        if (error) {
            int status = 400;
            if (error == http::error::header_limit) {
                status = 431;
            } else if (error == http::error::body_limit || error == http::error::unexpected_body) {
                status = 413;
            }
            answer(status, false, {}, "", false);
            return;
        }
        http::request<http::empty_body> request = parser->release();
        const auto upgrade = websocket::is_upgrade(request);
        const std::string authorization(request[http::field::authorization]);
        const std::string method(request.method_string());
        const std::string target(request.target());
        const RouteDecision decision =
            route_request(RequestFacts{method, target, upgrade, authorization}, hub.settings.token);
        const bool head = request.method() == http::verb::head;
        switch (decision.route) {
        case Route::Page:
            answer(200, request.keep_alive(), {}, head ? "" : std::string(page_html()), true,
                   head ? page_html().size() : 0);
            return;
        case Route::Refused:
            answer(decision.status, request.keep_alive() && decision.status < 500, decision.headers,
                   "", false);
            return;
        case Route::Stream:
            break;
        }
        if (static_cast<int>(hub.clients.size()) + hub.joining >= hub.settings.max_clients) {
            answer(503, false,
                   {
                       {"Retry-After", "5"}
            },
                   "", false);
            return;
        }
        upgraded = true;
        ++hub.joining;
        stream.expires_never();
        auto client = std::make_shared<StreamClient>(std::move(stream), hub, name, decision.frames);
        // The connection is the client's now; it counts until the client is gone.
        std::string early(static_cast<const char*>(buffer.data().data()), buffer.size());
        client->start(std::move(request), std::move(early));
    }

    // body: the page's HTML, or empty for an error (whose body is its status line).
    void answer(int status, bool keep_alive,
                const std::vector<std::pair<std::string, std::string>>& headers, std::string body,
                bool is_page, std::size_t head_length = 0) {
        auto response = std::make_shared<http::response<http::string_body>>();
        response->version(11);
        response->result(static_cast<unsigned>(status));
        response->set(http::field::server, "heartmon");
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        for (const auto& [field, value] : headers) {
            response->set(field, value);
        }
        if (is_page) {
            response->set(http::field::content_type, "text/html; charset=utf-8");
            response->set("Content-Security-Policy",
                          "default-src 'none'; script-src 'unsafe-inline'; style-src "
                          "'unsafe-inline'; connect-src 'self'; base-uri 'none'; form-action "
                          "'none'; frame-ancestors 'none'");
            response->set("Referrer-Policy", "no-referrer");
            response->body() = std::move(body);
        } else {
            response->set(http::field::content_type, "text/plain; charset=utf-8");
            response->body() =
                std::to_string(status) + " " + std::string(status_reason(status)) + "\n";
        }
        response->keep_alive(keep_alive);
        response->prepare_payload();
        if (head_length > 0) {
            response->body().clear();
            response->content_length(head_length);
        }
        http::async_write(stream, *response,
                          [self = shared_from_this(), response, keep_alive](beast::error_code error,
                                                                            std::size_t) {
                              if (error || !keep_alive) {
                                  self->shut();
                                  return;
                              }
                              self->read_next();
                          });
    }

    void shut() {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream.close();
    }

    beast::tcp_stream stream;
    Hub& hub;
    std::string name;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::empty_body>> parser;
    bool upgraded = false;
};

} // namespace

struct LiveServer::Impl {
    ServeSettings settings;
    // Before the io_context: handlers it still holds at the end point into the hub.
    Hub hub;
    net::io_context io{1};
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::atomic<int> bound_port{0};

    // The monitor's thread's own: what it has handed over so far.
    std::uint64_t next_seq = 1;
    std::uint32_t frames = 0;
    std::int64_t next_sample = 0;
    std::int64_t oldest_unshown_us = 0;

    // The handoff: pushed under the lock by the monitor's thread, taken whole by the server's.
    // A frame wakes the server's thread at once; anything else waits for the frame of its tick,
    // at most frame_wait (the server's thread sets frame_timer when told).
    std::mutex handoff_mutex;
    std::vector<Message> handoff;
    bool drain_posted = false;
    bool wait_posted = false;
    net::steady_timer frame_timer{io};

    Impl(ServeSettings settings_, std::function<void(const std::string&)> report)
        : settings(std::move(settings_)), hub(settings, std::move(report)) {}

    // With no stream open nothing is in a hurry: the messages go with the next frame, or in
    // batches of unwatched_batch while nothing on the screen changes. That keeps the server's
    // thread to one wake-up a tick, as it is for the frame alone; a client that joins gets the
    // state as of the last batch, then the rest in order.
    void hand_over(std::shared_ptr<Outgoing> message) {
        const bool now = message->kind == Outgoing::Kind::Frame;
        const bool watched = hub.watched;
        bool post_drain = false;
        bool post_wait = false;
        {
            const std::lock_guard lock(handoff_mutex);
            handoff.push_back(std::move(message));
            if ((now || (!watched && handoff.size() >= unwatched_batch)) && !drain_posted) {
                post_drain = drain_posted = true;
            } else if (!now && watched && !drain_posted && !wait_posted) {
                post_wait = wait_posted = true;
            }
        }
        if (post_drain) {
            net::post(io, [this] { drain(); });
        }
        if (post_wait) {
            net::post(io, [this] {
                frame_timer.expires_after(frame_wait);
                frame_timer.async_wait([this](beast::error_code error) {
                    if (!error) {
                        drain();
                    }
                });
            });
        }
    }

    // Shares out everything handed over, in order. A late timer finds nothing: harmless.
    void drain() {
        std::vector<Message> taken;
        {
            const std::lock_guard lock(handoff_mutex);
            taken.swap(handoff);
            drain_posted = false;
            wait_posted = false;
        }
        frame_timer.cancel();
        for (const Message& message : taken) {
            hub.take(message);
        }
        hub.flush();
    }

    void accept_next() {
        acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
            if (error == net::error::operation_aborted) {
                return;
            }
            if (!error) {
                if (hub.connections >= settings.max_clients + spare_connections) {
                    beast::error_code ignored;
                    socket.close(ignored); // too many at once: not even read
                } else {
                    std::make_shared<HttpSession>(std::move(socket), hub)->start();
                }
            }
            accept_next();
        });
    }
};

LiveServer::LiveServer(ServeSettings settings, std::function<void(const std::string&)> report)
    : impl(std::make_unique<Impl>(std::move(settings), std::move(report))) {}

LiveServer::~LiveServer() {
    if (impl->thread.joinable()) {
        net::post(impl->io, [this] {
            beast::error_code ignored;
            impl->acceptor.close(ignored);
            const auto everyone = impl->hub.clients;
            for (const auto& client : everyone) {
                client->close();
            }
            impl->io.stop();
        });
        impl->thread.join();
    }
}

bool LiveServer::start(std::string& error) {
    const std::string where = serve_address_text(impl->settings.address);
    beast::error_code failure;
    const net::ip::address address = net::ip::make_address(impl->settings.address.host, failure);
    if (!failure) {
        const tcp::endpoint endpoint(address,
                                     static_cast<unsigned short>(impl->settings.address.port));
        impl->acceptor.open(endpoint.protocol(), failure);
        if (!failure) {
            impl->acceptor.set_option(net::socket_base::reuse_address(true), failure);
        }
        if (!failure && address.is_v6()) {
            impl->acceptor.set_option(net::ip::v6_only(true), failure);
        }
        if (!failure) {
            impl->acceptor.bind(endpoint, failure);
        }
        if (!failure) {
            impl->acceptor.listen(net::socket_base::max_listen_connections, failure);
        }
    }
    if (failure) {
        error = "cannot listen on " + where + ": " + failure.message();
        return false;
    }
    impl->bound_port = impl->acceptor.local_endpoint().port();
    impl->hub.state.program = impl->settings.program;
    impl->accept_next();
    impl->thread = std::thread([this] {
        const auto work = net::make_work_guard(impl->io);
        impl->io.run();
    });
    return true;
}

int LiveServer::port() const {
    return impl->bound_port;
}

void LiveServer::samples_taken(int port_in_use, std::int64_t first_sample,
                               std::span<const std::uint8_t> bytes) {
    const std::int64_t now_us = unix_us_now();
    if (impl->oldest_unshown_us == 0) {
        impl->oldest_unshown_us = now_us;
    }
    impl->next_sample = first_sample + static_cast<std::int64_t>(bytes.size());
    auto message = std::make_shared<Outgoing>();
    message->kind = Outgoing::Kind::Samples;
    message->seq = impl->next_seq++;
    message->bytes = samples_message(message->seq, port_in_use, first_sample, bytes, now_us);
    message->next_sample = impl->next_sample;
    message->port = port_in_use;
    impl->hand_over(std::move(message));
}

void LiveServer::silence_filled(std::int64_t first_sample, std::int64_t count) {
    impl->next_sample = first_sample + count;
    auto message = std::make_shared<Outgoing>();
    message->kind = Outgoing::Kind::Silence;
    message->seq = impl->next_seq++;
    message->bytes = silence_message(message->seq, first_sample, count);
    message->next_sample = impl->next_sample;
    impl->hand_over(std::move(message));
}

void LiveServer::event_recorded(const SessionEvent& event) {
    auto message = std::make_shared<Outgoing>();
    message->kind = Outgoing::Kind::Event;
    message->seq = impl->next_seq++;
    message->bytes = event_message(message->seq, event);
    message->next_sample = impl->next_sample;
    impl->hand_over(std::move(message));
}

void LiveServer::status_changed(const std::string& title, const std::string& problem) {
    auto message = std::make_shared<Outgoing>();
    message->kind = Outgoing::Kind::Status;
    message->seq = impl->next_seq++;
    message->bytes = status_message(message->seq, title, problem);
    message->title = title;
    message->problem = problem;
    impl->hand_over(std::move(message));
}

void LiveServer::frame_presented(const Framebuffer& framebuffer,
                                 std::span<const PixelRect> changed) {
    FrameHeader header;
    header.frame = ++impl->frames;
    header.next_sample = impl->next_sample;
    header.oldest_byte_us = impl->oldest_unshown_us;
    impl->oldest_unshown_us = 0;
    header.key_frame = changed.size() == 1 &&
                       changed.front() == PixelRect{0, 0, screen_width_px, screen_height_px};
    for (int colour = 0; colour < 16; ++colour) {
        header.palette[static_cast<std::size_t>(colour)] = framebuffer.rgb(colour);
    }
    auto message = std::make_shared<Outgoing>();
    message->kind = Outgoing::Kind::Frame;
    message->bytes = frame_message(header, changed, framebuffer.row(0));
    impl->hand_over(std::move(message));
}
