// qvhost serve: a patch played in real time and edited live from a local web page
// (docs/serve.md).
//
// One thread runs the network (Boost.Asio's io_context, every session object below lives on it);
// the patch runs on the engine's audio and editor threads (qvh::LiveSession). The server is a
// local editor, not a public one:
// - it listens on 127.0.0.1 and ::1 unless --bind names an address;
// - a random token (16 bytes from the kernel's random source) is printed in the page's address;
//   the first request brings it in the query and gets it back as an HttpOnly, SameSite=Strict
//   cookie named for the port; every other request and every WebSocket needs the cookie;
// - the Host header must name this server by an address or as localhost (no DNS rebinding), and
//   an Origin header, when there is one, must be this server's own; a WebSocket needs one;
// - requests are bounded (8 KiB of header, no body), messages from a page too (size, and a rate
//   of 400 a second with a burst of 800); a message that is not one of the forms closes its own
//   connection with the reason and changes nothing;
// - files are served from an index of web/ made at start: a name outside it does not exist.

#include "cli.h"

#include "LiveMessage.h"
#include "LiveSession.h"

#include <nlohmann/json.hpp>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qvcli
{

namespace
{

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// HttpSession sets this as the parser's header limit and gives its buffer 1024 bytes more, so a
// header that is too long meets the parser's limit before the buffer is full.
constexpr size_t kHeaderLimit = 8192;
constexpr size_t kMaxConnections = 64;
// Counted per client. Stereo float audio at 48 kHz is 384000 bytes a second, so the 16 MiB hold
// about 43 seconds of it before send() starts to drop audio or, for a message that may not be
// dropped, closes the connection.
constexpr size_t kSendBacklog = size_t(16) << 20; // bytes waiting for a slow page
constexpr double kMessagesPerSecond = 400.0, kMessageBurst = 800.0;
constexpr auto kPumpPeriod = std::chrono::milliseconds(10);
// With a pump period of 10 ms this gives a meter message about every 100 ms.
constexpr int kMeterEvery = 10; // pumps

// Binary messages to the page: a kind byte, then for audio the channel count (u32 at 4), the
// first frame (f64 at 8) and the interleaved float samples from 16; for a picture the instance
// (u32 at 4) and the PNG from 8.
constexpr uint8_t kAudio = 1, kPicture = 2;

struct ServeOptions
{
    HostOptions host;
    std::string patch;
    int port = 8765;
    std::string bind;
    std::string web;
    std::vector<std::string> searchPaths;
    double scale = 2.0;
};

// The token is 16 random bytes written as 32 lowercase hex digits, which need no escaping in an
// address or a cookie.
std::string randomToken()
{
    unsigned char b[16];
    // getrandom may return fewer bytes than asked for, so the loop goes on from where the last
    // call ended. A failed call ends the start: a token with unfilled bytes must not be used.
    size_t got = 0;
    while (got < sizeof b)
    {
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n <= 0)
            throw Stop{kFailed, "cannot read the kernel's random source for the token"};
        got += static_cast<size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string t;
    for (unsigned char c : b)
    {
        // High half first: the byte 0xa7 becomes "a7".
        t += hex[c >> 4];
        t += hex[c & 15];
    }
    return t;
}

// Compares without an early exit, so the time taken tells nothing of the token.
bool sameToken(const std::string& a, const std::string& b)
{
    // The loop below indexes b by a's length, so unequal lengths must leave here. The length
    // itself is no secret, since it is always 32.
    if (a.size() != b.size())
        return false;
    // Each unequal pair sets bits in d that later pairs cannot clear: 'a' against 'c' gives 0x61 ^
    // 0x63 = 2. So d is 0 at the end only when all bytes agree.
    unsigned char d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

// The extension is compared as written, so ".HTML" falls to the last line. A new kind of script or
// style file needs its own case here: reply() sends nosniff, and browsers then refuse to run such
// a file as application/octet-stream.
const char* contentType(const std::string& name)
{
    const std::string ext = fs::path(name).extension().string();
    if (ext == ".html")
        return "text/html; charset=utf-8";
    if (ext == ".js" || ext == ".mjs")
        return "text/javascript; charset=utf-8";
    if (ext == ".css")
        return "text/css; charset=utf-8";
    if (ext == ".png")
        return "image/png";
    if (ext == ".svg")
        return "image/svg+xml";
    return "application/octet-stream";
}

class Server;

// One page's WebSocket. run() makes the handshake and joins the server, then read() and onRead()
// take turns, while send() fills a queue that write() empties one message at a time. The pending
// handlers each hold a shared_ptr to the object, and the server's client map holds another from
// join() to leave().
class Client : public std::enable_shared_from_this<Client>
{
public:
    Client(Server& server, tcp::socket&& socket, int id);
    void run(http::request<http::string_body> request);
    void send(std::shared_ptr<const std::string> data, bool binary, bool droppable);
    void close(websocket::close_code code, const std::string& reason);
    int id() const { return id_; }
    bool hears() const { return sound_; }

private:
    void read();
    void onRead(beast::error_code ec, size_t);
    void write();
    void shut();
    bool withinRate();

    // A plain reference, so the server must outlive its clients' handlers.
    Server& server_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    // The bytes are shared, not copied: one audio block or meter goes to all pages from the same
    // string.
    struct Out
    {
        std::shared_ptr<const std::string> data;
        bool binary;
    };
    std::vector<Out> queue_;
    // Bytes accepted by send() and not yet written, the message in flight included; write() takes
    // them off when its write completes.
    size_t queued_ = 0;
    // open_ holds from the finished handshake until the client leaves the server. closing_ is set
    // once by close() and not taken back. writing_ means that an async_write is in flight, and a
    // second one must not start beside it.
    bool writing_ = false, closing_ = false, open_ = false;
    websocket::close_reason reason_;
    int id_;
    // A page gets audio only after it has asked for it with a Sound command; pictures, messages
    // and meters do not depend on this.
    bool sound_ = false;
    double tokens_ = kMessageBurst;
    std::chrono::steady_clock::time_point refilled_ = std::chrono::steady_clock::now();
};

// One HTTP connection, from its first request until it closes or becomes a WebSocket. Nothing but
// the pending handler owns it, so it is freed when a handler returns without starting another read
// or write.
class HttpSession : public std::enable_shared_from_this<HttpSession>
{
public:
    HttpSession(Server& server, tcp::socket&& socket) : server_(server), stream_(std::move(socket))
    {
    }
    // Apart from the constructor because read() calls shared_from_this(), which works only once a
    // shared_ptr owns the object.
    void run() { read(); }

private:
    void read();
    void onRead(beast::error_code ec, size_t);
    void reply(http::status status, const std::string& body, const char* type,
               const std::vector<std::pair<std::string, std::string>>& extra = {});

    Server& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_{kHeaderLimit + 1024};
    // Optional so that read() can build a new one per request: a Beast parser reads a single
    // message.
    std::optional<http::request_parser<http::string_body>> parser_;
    http::request<http::string_body> request_;
};

class Server
{
public:
    Server(const ServeOptions& o, qvh::LiveSession& session)
        : session_(session), pump_(ioc_), signals_(ioc_, SIGINT, SIGTERM), token_(randomToken())
    {
        // The order matters. The web files are loaded first, so a missing index.html stops the
        // start before a port is open, and the cookie's name needs port_, which listen() sets.
        loadWeb(o.web);
        listen(o);
        // Browsers keep cookies per host and not per port, so two servers on one machine would
        // overwrite each other's cookie if the name lacked the port.
        cookie_ = "qv_token_" + std::to_string(port_);
        // The callback may come from another thread, so it touches just the atomic flag and
        // net::post, which may be called from any thread; the sending itself is left to flush().
        session.onChange = [this]
        {
            // Many changes, one flush: the flag is cleared by the flush on the network thread.
            if (!flushPosted_.exchange(true))
                net::post(ioc_, [this] { flush(); });
        };
    }

    int port() const { return port_; }
    const std::string& token() const { return token_; }
    std::string address() const { return "http://" + shownHost_ + "/?token=" + token_; }

    void run()
    {
        // SIGINT or SIGTERM arrives as an ordinary handler on the network thread, so stop() can
        // use the server's state without a lock.
        signals_.async_wait([this](beast::error_code, int) { stop(); });
        pump();
        // Blocks until the timer in stop() ends the loop.
        ioc_.run();
    }

    // --- what the sessions ask of the server ---
    bool allowedHost(const std::string& host) const
    {
        if (hosts_.count(host))
            return true;
        if (!anyAddress_)
            return false;
        // Bound to every address: any address of this machine, written as an address.
        const auto colon = host.rfind(':');
        // The last colon is the one before the port, also in "[::1]:8765", where the address has
        // colons of its own.
        if (colon == std::string::npos || host.substr(colon + 1) != std::to_string(port_))
            return false;
        std::string a = host.substr(0, colon);
        // make_address wants a bare address: "[::1]" becomes "::1".
        if (a.size() > 2 && a.front() == '[' && a.back() == ']')
            a = a.substr(1, a.size() - 2);
        beast::error_code ec;
        // Used as a test and not for its value: a DNS name does not parse as an address, so a
        // foreign name pointed at this machine is refused.
        net::ip::make_address(a, ec);
        return !ec;
    }
    bool allowedOrigin(const std::string& origin) const
    {
        return origin.rfind("http://", 0) == 0 && allowedHost(origin.substr(7));
    }
    bool cookieValid(beast::string_view header) const
    {
        // Cookie: a=b; qv_token_8765=...; c=d
        const std::string h(header);
        size_t at = 0;
        while (at < h.size())
        {
            size_t end = h.find(';', at);
            if (end == std::string::npos)
                end = h.size();
            std::string part = h.substr(at, end - at);
            // Takes off the blank after the semicolon. For a part with nothing but blanks the
            // search gives npos, and the erase then empties the part.
            part.erase(0, part.find_first_not_of(' '));
            // A wrong value does not end the search, so an old cookie of the same name listed
            // first does not hide the right one.
            if (part.rfind(cookie_ + "=", 0) == 0 &&
                sameToken(part.substr(cookie_.size() + 1), token_))
                return true;
            at = end + 1;
        }
        return false;
    }
    const std::string& cookieName() const { return cookie_; }
    // The pointer stays valid as long as the server, because web_ is filled in the constructor and
    // not changed later. A name that is not in the map gives null.
    const std::string* webFile(const std::string& name) const
    {
        auto it = web_.find(name);
        return it == web_.end() ? nullptr : &it->second;
    }
    qvh::LiveSession& session() { return session_; }
    bool admit() { return connections_ < kMaxConnections; }
    // The count covers WebSocket clients from the start of their handshake. Each opened() must be
    // matched by exactly one closed(): after a failed handshake, after a read error, or in
    // Client::close().
    void opened() { ++connections_; }
    void closed() { --connections_; }
    int nextId() { return nextId_++; }
    // Called when the handshake is done. The client must already be marked open, because send()
    // drops what is meant for a client that is not, and the page would miss the opening state from
    // hello().
    void join(const std::shared_ptr<Client>& c)
    {
        clients_[c->id()] = c;
        for (const auto& ch : session_.hello())
            deliver(ch, c.get());
    }
    void leave(int id) { clients_.erase(id); }

private:
    void loadWeb(const std::string& dir)
    {
        // A folder that cannot be read ends the loop without an exception; the missing index.html
        // then reports it below.
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        {
            const std::string name = it->path().filename().string();
            // Letters, digits, dot, dash and underscore, with no dot in front: such names need no
            // decoding when they come back as a request's path, and hidden files stay out.
            const bool plain = std::all_of(name.begin(), name.end(),
                                           [](char c) {
                                               return std::isalnum(static_cast<unsigned char>(c)) ||
                                                      c == '.' || c == '-' || c == '_';
                                           }) &&
                               name.front() != '.';
            std::error_code e2;
            // Subfolders are not entered, and files above 4 MiB are left out. When file_size fails
            // it returns the largest value, so that file is skipped too.
            if (!plain || !it->is_regular_file(e2) || it->file_size(e2) > (size_t(4) << 20))
                continue;
            std::ifstream in(it->path(), std::ios::binary);
            // The content is kept in memory, so a file changed on disk is served anew only after a
            // restart.
            web_[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        if (!web_.count("index.html"))
            throw Stop{kUsage, dir + ": no index.html: the page's files are not there (--web)"};
    }

    void listen(const ServeOptions& o)
    {
        std::vector<std::string> addresses = o.bind.empty()
                                                 ? std::vector<std::string>{"127.0.0.1", "::1"}
                                                 : std::vector<std::string>{o.bind};
        // With --port 0 the system picks a port for the first address, and the next address then
        // asks for that same port.
        int port = o.port;
        for (const std::string& a : addresses)
        {
            beast::error_code ec;
            const auto address = net::ip::make_address(a, ec);
            if (ec)
                throw Stop{kUsage, "--bind " + a + ": not an IP address"};
            // Held by pointer because accept() keeps a reference to the acceptor, which must not
            // move when the vector grows.
            auto acc = std::make_unique<tcp::acceptor>(ioc_);
            const tcp::endpoint ep(address, static_cast<unsigned short>(port));
            acc->open(ep.protocol(), ec);
            // Keeps an IPv6 socket to IPv6: bound to "::" it would otherwise take the IPv4 port as
            // well on systems where that is the default.
            if (!ec && address.is_v6())
                acc->set_option(net::ip::v6_only(true), ec);
            // Set before bind, where it takes effect; it lets a restart take the port while old
            // connections still linger in TIME_WAIT.
            if (!ec)
                acc->set_option(net::socket_base::reuse_address(true), ec);
            if (!ec)
                acc->bind(ep, ec);
            if (!ec)
                acc->listen(net::socket_base::max_listen_connections, ec);
            if (ec)
            {
                // Without IPv6 on the machine, IPv4 alone will do; nothing else may fail.
                if (o.bind.empty() && a == "::1" && !acceptors_.empty())
                    continue;
                throw Stop{kFailed, "cannot listen on " + a + " port " + std::to_string(port) +
                                        ": " + ec.message()};
            }
            // Reads back the real port: asked for 0, the system may give 40123, and from here on
            // 40123 is used for the next address, the Host check, the cookie and the printed
            // address.
            port = acc->local_endpoint().port();
            if (address.is_unspecified())
                anyAddress_ = true;
            acceptors_.push_back(std::move(acc));
            const std::string shown = address.is_v6() ? "[" + a + "]" : a;
            hosts_.insert(shown + ":" + std::to_string(port));
            // The first address that worked is the one printed, by default 127.0.0.1.
            if (shownHost_.empty())
                shownHost_ = shown + ":" + std::to_string(port);
        }
        port_ = port;
        hosts_.insert("localhost:" + std::to_string(port));
        // Accepting starts after all addresses are open. The handlers run only once run() drives
        // the io_context, by which time the constructor has finished.
        for (auto& a : acceptors_)
            accept(*a);
    }

    void accept(tcp::acceptor& acc)
    {
        acc.async_accept(net::make_strand(ioc_),
                         [this, &acc](beast::error_code ec, tcp::socket socket)
                         {
                             // Closing the acceptor in stop() completes the pending accept with
                             // operation_aborted; stopping_ catches a connection that was accepted
                             // just before.
                             if (ec == net::error::operation_aborted || stopping_)
                                 return;
                             // When the limit is reached the socket is simply destroyed, which
                             // closes the connection with no answer. Accepting goes on in either
                             // case, also after an error.
                             if (!ec && admit())
                             {
                                 // Small messages (a pointer's answer) go at once, not when the
                                 // last one's acknowledgement comes back.
                                 beast::error_code e2;
                                 socket.set_option(tcp::no_delay(true), e2);
                                 std::make_shared<HttpSession>(*this, std::move(socket))->run();
                             }
                             accept(acc);
                         });
    }

    // [network] Pictures, values and outcomes, to the pages they are for.
    void flush()
    {
        // Cleared before take(), not after: a change that comes in between then posts another
        // flush, at worst an empty one. Cleared afterwards, that change could wait unsent until
        // the next one.
        flushPosted_.store(false);
        // A negative client number means all pages. A change for a page that has left in the
        // meantime finds no entry and is dropped.
        for (const auto& ch : session_.take())
            if (ch.client < 0)
                for (auto& [id, c] : clients_)
                    deliver(ch, c.get());
            else if (auto it = clients_.find(ch.client); it != clients_.end())
                deliver(ch, it->second.get());
    }

    void deliver(const qvh::LiveSession::Change& ch, Client* c)
    {
        if (ch.kind == qvh::LiveSession::Change::Message)
        {
            c->send(std::make_shared<std::string>(ch.text), false, false);
            return;
        }
        // The 8-byte prefix starts as zeros, so bytes 1 to 3 stay 0; the instance is copied in
        // this machine's byte order. Like the text messages, a picture is not droppable: a page
        // that is too slow for it is disconnected.
        auto m = std::make_shared<std::string>(8, '\0');
        (*m)[0] = static_cast<char>(kPicture);
        const uint32_t i = static_cast<uint32_t>(ch.instance);
        std::memcpy(&(*m)[4], &i, 4);
        *m += *ch.bytes;
        c->send(m, true, false);
    }

    // [network] Every pump period: the audio since the last, to the pages that listen; the
    // meters now and then.
    void pump()
    {
        pump_.expires_after(kPumpPeriod);
        pump_.async_wait(
            [this](beast::error_code ec)
            {
                if (ec || stopping_)
                    return;
                const uint32_t channels = static_cast<uint32_t>(session_.channels());
                std::string audio;
                int64_t frame = 0;
                std::vector<float> block;
                // Takes all blocks that are waiting, so a late pump catches up in one message. Its
                // header carries the frame number of the first block, and the later ones are
                // appended to it.
                while (session_.takeAudio(frame, block))
                {
                    if (audio.empty())
                    {
                        audio.assign(16, '\0');
                        audio[0] = static_cast<char>(kAudio);
                        std::memcpy(&audio[4], &channels, 4);
                        const double f = static_cast<double>(frame);
                        std::memcpy(&audio[8], &f, 8);
                    }
                    audio.append(reinterpret_cast<const char*>(block.data()),
                                 block.size() * sizeof(float));
                    for (size_t k = 0; k < block.size(); ++k)
                    {
                        // The samples are interleaved, so with 2 channels sample 5 belongs to
                        // channel 1.
                        float& p = peaks_[k % channels];
                        p = std::max(p, std::fabs(block[k]));
                    }
                    // The frame after the last one taken: a block of 512 values in 2 channels that
                    // starts at frame 1024 gives 1280. The meter message reports this number.
                    frame_ = frame + static_cast<int64_t>(block.size() / channels);
                }
                // Built once and shared by all listeners. It is droppable, so a page that falls
                // behind loses sound and keeps its connection.
                if (!audio.empty())
                {
                    auto m = std::make_shared<const std::string>(std::move(audio));
                    for (auto& [id, c] : clients_)
                        if (c->hears())
                            c->send(m, true, true);
                }
                // The peaks are collected whether or not a page listens, so the meters work with
                // the sound off.
                if (++pumps_ % kMeterEvery == 0 && channels > 0)
                {
                    std::string t =
                        R"({"t":"meter","frame":)" + std::to_string(frame_) + R"(,"late":)" +
                        std::to_string(session_.link().lateBlocks.load()) + R"(,"peak":[)";
                    for (uint32_t k = 0; k < channels; ++k)
                    {
                        char b[32];
                        std::snprintf(b, sizeof b, "%s%.4g", k ? "," : "", peaks_[k]);
                        t += b;
                        // Back to zero, so that each meter message shows the peak since the one
                        // before it.
                        peaks_[k] = 0;
                    }
                    auto m = std::make_shared<const std::string>(t + "]}");
                    for (auto& [id, c] : clients_)
                        c->send(m, false, true);
                }
                // Armed again after the work is done, so the real period is 10 ms plus the time
                // the pump took.
                pump();
            });
    }

    void stop()
    {
        // Set first: the accept and pump handlers that still run look at it and do not start
        // themselves again.
        stopping_ = true;
        for (auto& a : acceptors_)
        {
            beast::error_code ec;
            a->close(ec);
        }
        pump_.cancel();
        // A copy, because close() calls leave(), which erases the client from clients_ during the
        // loop.
        auto clients = clients_;
        for (auto& [id, c] : clients)
            c->close(websocket::close_code::going_away, "qvhost is stopping");
        // What is left to write gets a moment; then the loop ends.
        auto t = std::make_shared<net::steady_timer>(ioc_, std::chrono::milliseconds(200));
        // The handler holds the shared_ptr to its own timer; without that the timer would be
        // destroyed at the end of stop(), which cancels the wait and ends the loop at once.
        t->async_wait([this, t](beast::error_code) { ioc_.stop(); });
    }

    net::io_context ioc_{1};
    qvh::LiveSession& session_;
    net::steady_timer pump_;
    net::signal_set signals_;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;
    std::string token_, cookie_, shownHost_;
    std::set<std::string> hosts_;
    bool anyAddress_ = false;
    int port_ = 0;
    std::map<std::string, std::string> web_;
    std::map<int, std::shared_ptr<Client>> clients_;
    size_t connections_ = 0;
    int nextId_ = 1;
    std::atomic<bool> flushPosted_{false};
    bool stopping_ = false;
    float peaks_[64] = {};
    int64_t frame_ = 0;
    int64_t pumps_ = 0;
};

// --- HTTP ---

void HttpSession::read()
{
    // A new parser for the next request, while buffer_ is kept: it may already hold the beginning
    // of that request.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // A request that announces a body fails with a parser error and is answered with 400 in
    // onRead().
    parser_->body_limit(0);
    // Counts anew for each request, so it also bounds how long an idle kept-alive connection stays
    // open.
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t n)
                     { self->onRead(ec, n); });
}

void HttpSession::reply(http::status status, const std::string& body, const char* type,
                        const std::vector<std::pair<std::string, std::string>>& extra)
{
    // The response must live until the asynchronous write ends, so the completion handler shares
    // it.
    auto res = std::make_shared<http::response<http::string_body>>(status, request_.version());
    res->set(http::field::server, "qvhost");
    res->set(http::field::content_type, type);
    res->set(http::field::cache_control, "no-store");
    res->set("X-Content-Type-Options", "nosniff");
    res->set("Referrer-Policy", "no-referrer");
    res->set("X-Frame-Options", "DENY");
    res->set("Content-Security-Policy",
             "default-src 'self'; img-src 'self' blob: data:; connect-src 'self'; "
             "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    for (const auto& [k, v] : extra)
        res->set(k, v);
    // A HEAD answer has no body but must state the length that GET would have. prepare_payload()
    // sets 0 for the empty string, so the true length is put in after it.
    res->body() = request_.method() == http::verb::head ? std::string() : body;
    res->prepare_payload();
    if (request_.method() == http::verb::head)
        res->content_length(body.size());
    // Any answer other than 200 ends the connection. After the redirect that sets the cookie, too,
    // the browser connects again.
    res->keep_alive(request_.keep_alive() && status == http::status::ok);
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res](beast::error_code ec, size_t)
                      {
                          if (!ec && res->keep_alive())
                              return self->read();
                          beast::error_code e2;
                          self->stream_.socket().shutdown(tcp::socket::shutdown_send, e2);
                      });
}

void HttpSession::onRead(beast::error_code ec, size_t)
{
    // The page has gone, or was silent for 30 seconds: there is nobody to answer, and returning
    // frees the session.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == net::error::operation_aborted)
        return;
    if (ec)
    {
        // reply() takes the version, the method and keep-alive from request_. Without the reset it
        // would use those of the connection's previous request, and after a HEAD would leave out
        // the error text.
        request_ = {};
        return reply(http::status::bad_request, "bad request: " + ec.message() + "\n",
                     "text/plain; charset=utf-8");
    }
    request_ = parser_->release();
    const std::string host(request_[http::field::host]);
    const auto origin = request_.find(http::field::origin);
    if (!server_.allowedHost(host))
        return reply(http::status::forbidden,
                     "this server answers to its own address only (Host: " + host + ")\n",
                     "text/plain; charset=utf-8");
    // A missing Origin is accepted for plain requests, since browsers leave it out of ordinary
    // page loads; the WebSocket branch below insists on one.
    if (origin != request_.end() && !server_.allowedOrigin(std::string(origin->value())))
        return reply(http::status::forbidden, "requests from other sites are refused\n",
                     "text/plain; charset=utf-8");
    const std::string target(request_.target());
    const auto q = target.find('?');
    const std::string path = target.substr(0, q);
    const std::string query = q == std::string::npos ? std::string() : target.substr(q + 1);
    const bool cookie = server_.cookieValid(request_[http::field::cookie]);

    if (websocket::is_upgrade(request_))
    {
        if (path != "/ws" || origin == request_.end() || !cookie)
            return reply(http::status::forbidden,
                         "a WebSocket needs the page's cookie and its Origin\n",
                         "text/plain; charset=utf-8");
        // The WebSocket stream has timeouts of its own, and Beast wants the one of the tcp_stream
        // turned off before the socket is handed over.
        stream_.expires_never();
        // The socket moves to the Client, and this HttpSession ends with the return.
        auto c = std::make_shared<Client>(server_, stream_.release_socket(), server_.nextId());
        c->run(std::move(request_));
        return;
    }
    if (request_.method() != http::verb::get && request_.method() != http::verb::head)
        return reply(http::status::method_not_allowed, "only GET\n", "text/plain; charset=utf-8",
                     {{"Allow", "GET, HEAD"}});
    // The token must come first and alone in the query: "token=T&x=1" compares "T&x=1" with the
    // token and fails by its length.
    if (query.rfind("token=", 0) == 0)
    {
        if (!sameToken(query.substr(6), server_.token()))
            return reply(http::status::forbidden, "wrong token\n", "text/plain; charset=utf-8");
        // The token leaves the address bar and lives on as a cookie only this page can use.
        return reply(http::status::see_other, "", "text/plain; charset=utf-8",
                     {{"Location", path},
                      {"Set-Cookie", server_.cookieName() + "=" + server_.token() +
                                         "; Path=/; HttpOnly; SameSite=Strict"}});
    }
    if (!cookie)
        return reply(http::status::forbidden,
                     "a token is needed: open the address qvhost serve printed\n",
                     "text/plain; charset=utf-8");
    // "/app.js" becomes "app.js", a key looked up in memory. A path such as "/../x" is only a name
    // that the index does not have; the disk is not touched.
    const std::string name = path == "/" ? "index.html" : path.substr(1);
    const std::string* body = server_.webFile(name);
    if (!body)
        return reply(http::status::not_found, "no such page\n", "text/plain; charset=utf-8");
    reply(http::status::ok, *body, contentType(name));
}

// --- WebSocket ---

Client::Client(Server& server, tcp::socket&& socket, int id)
    : server_(server), ws_(std::move(socket)), id_(id)
{
}

void Client::run(http::request<http::string_body> request)
{
    // Beast's suggested server values limit the handshake and idle time, so a page that vanished
    // without a word ends in a read error, which removes the client.
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // Longer ones are read (up to a bound) so that the page learns why it is closed.
    ws_.read_message_max(qvh::kLiveMessageMax * 8);
    ws_.auto_fragment(false);
    // Counted before the handshake, so connections still in it take up places under the limit too.
    server_.opened();
    ws_.async_accept(request,
                     [self = shared_from_this()](beast::error_code ec)
                     {
                         if (ec)
                         {
                             self->server_.closed();
                             return;
                         }
                         // Must come before join(), whose messages go through send().
                         self->open_ = true;
                         self->server_.join(self);
                         self->read();
                     });
}

void Client::read()
{
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t n)
                   { self->onRead(ec, n); });
}

// A token bucket: each message costs 1, and 400 a second flow back up to the cap of 800. A page
// that has used up its burst has 4 messages again after 10 ms and the full 800 after 2 seconds.
bool Client::withinRate()
{
    const auto now = std::chrono::steady_clock::now();
    tokens_ = std::min(kMessageBurst,
                       tokens_ + kMessagesPerSecond *
                                     std::chrono::duration<double>(now - refilled_).count());
    refilled_ = now;
    if (tokens_ < 1.0)
        return false;
    tokens_ -= 1.0;
    return true;
}

void Client::onRead(beast::error_code ec, size_t)
{
    // A failed read is how a lost or closed page is noticed. When close() has already run, open_
    // is false and the client is not taken off the server's count a second time.
    if (ec)
    {
        if (ec == websocket::error::message_too_big)
            return close(websocket::close_code::too_big,
                         "message longer than " + std::to_string(qvh::kLiveMessageMax) + " bytes");
        if (open_)
        {
            open_ = false;
            server_.leave(id_);
            server_.closed();
        }
        return;
    }
    if (!ws_.got_text())
        return close(websocket::close_code::policy_error, "binary messages are not read");
    // Checked before the text is copied and parsed, so malformed and oversized messages count as
    // well.
    if (!withinRate())
        return close(websocket::close_code::policy_error, "too many messages");
    const std::string text = beast::buffers_to_string(buffer_.data());
    // The text has been copied out, so the buffer can be emptied; otherwise the next message would
    // be appended to this one.
    buffer_.consume(buffer_.size());
    if (text.size() > qvh::kLiveMessageMax)
        return close(websocket::close_code::too_big,
                     "message longer than " + std::to_string(qvh::kLiveMessageMax) + " bytes");
    qvh::LiveCommand command;
    std::string error;
    if (!qvh::parseLiveCommand(text, command, error))
        return close(websocket::close_code::policy_error, error);
    // The file list and the sound switch concern this page alone and are dealt with here. Other
    // commands go to the session with the client's number; a refusal there is reported as an error
    // message and the connection stays open.
    if (command.kind == qvh::LiveCommand::Files)
        send(std::make_shared<std::string>(server_.session().files()), false, false);
    else if (command.kind == qvh::LiveCommand::Sound)
        sound_ = command.on;
    else if (!server_.session().accept(command, id_, error))
    {
        nlohmann::json m = {{"t", "error"}, {"text", error}};
        // The error text may repeat bytes that are not valid UTF-8. By default dump() throws on
        // them; the replace handler writes a substitute character instead.
        send(std::make_shared<std::string>(
                 m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
             false, false);
    }
    // The next read starts after this message is dealt with, so commands of one page keep their
    // order and two reads do not overlap. The returns above that close the connection skip it.
    read();
}

void Client::send(std::shared_ptr<const std::string> data, bool binary, bool droppable)
{
    if (!open_ || closing_)
        return;
    // A message that may not be dropped carries state the page would otherwise lack, so the
    // connection is closed rather than left with a gap.
    if (queued_ + data->size() > kSendBacklog)
    {
        if (droppable)
            return; // audio and meters a page cannot take in time are not kept for it
        return close(websocket::close_code::policy_error, "the page does not keep up");
    }
    queued_ += data->size();
    queue_.push_back(Out{std::move(data), binary});
    // With a write in flight the completion handler takes up the queue; only an idle connection
    // has to be started here.
    if (!writing_)
        write();
}

void Client::write()
{
    // close() does not shut while a write is in flight, so the close frame is sent from here,
    // after that write has completed.
    if (closing_)
    {
        writing_ = false;
        return shut();
    }
    if (queue_.empty())
    {
        writing_ = false;
        return;
    }
    writing_ = true;
    // The handler captures this copy, whose shared_ptr keeps the bytes alive until the write ends;
    // the queue entry itself is gone by then.
    Out o = queue_.front();
    queue_.erase(queue_.begin());
    ws_.binary(o.binary);
    ws_.async_write(net::buffer(*o.data),
                    [self = shared_from_this(), o](beast::error_code ec, size_t)
                    {
                        self->queued_ -= o.data->size();
                        if (ec)
                        {
                            self->writing_ = false;
                            return;
                        }
                        self->write();
                    });
}

// Takes the client off the server at once and leaves the closing handshake to shut(). Repeated
// calls do nothing, so the leave and the count happen once. Queued messages are discarded, and the
// page gets the reason instead.
void Client::close(websocket::close_code code, const std::string& reason)
{
    if (closing_ || !open_)
        return;
    closing_ = true;
    open_ = false;
    server_.leave(id_);
    server_.closed();
    queue_.clear();
    // A close reason is at most 123 bytes.
    reason_ = websocket::close_reason(code, reason.substr(0, 120));
    // One write at a time: a write in flight ends first, and its completion closes.
    if (!writing_)
        shut();
}

void Client::shut()
{
    // The empty handler has one task: its shared_ptr keeps the client alive until the closing
    // handshake is over.
    ws_.async_close(reason_, [self = shared_from_this()](beast::error_code) {});
}

int servePatch(const ServeOptions& o)
{
    const qvh::Descriptions d = loadDescriptions(o.host);
    try
    {
        // A live run has no end: its wav signals hold their whole files.
        const qvh::Patch patch =
            qvh::readPatchFile(o.patch, d, ".", std::numeric_limits<int64_t>::max());
        qvh::EngineConfig config = qvh::engineConfig(patch, o.searchPaths);
        config.threaded = true;
        config.editorPeriodMs = 5.0;
        const auto bundle = loadBundle(o.host);
        qvh::Engine engine(*bundle, d, config);
        qvh::loadPatch(patch, engine);
        engine.setDrawingScale(o.scale);

        qvh::LiveSession::Options so;
        so.scale = o.scale;
        so.searchPaths = o.searchPaths;
        qvh::LiveSession session(patch, engine, so);
        // A copy, because the options are const here and the web folder may have to be filled in.
        ServeOptions oo = o;
        if (oo.web.empty())
            oo.web = (fs::path(qvh::Bundle::defaultPath()).parent_path() / "web").string();
        // The server is built, with its files loaded and its ports open, before the session
        // starts, so a bad --web or a port in use is reported before anything plays.
        Server server(oo, session);
        session.start();
        std::printf("%s\n", server.address().c_str());
        // A stdout that goes to a pipe is buffered in full, and run() blocks until the end:
        // without the flush a program that starts qvhost would not see the address.
        std::fflush(stdout);
        server.run();
        // Called while the server still exists, since the session's onChange holds a pointer to
        // it.
        session.stop();
        bool clean = true;
        // Faults of the run do not stop the server; they are listed after the end and turn the
        // exit code into kFailed.
        for (const std::string& f : session.faults())
        {
            std::fprintf(stderr, "qvhost: fault: %s\n", f.c_str());
            clean = false;
        }
        return clean ? 0 : kFailed;
    }
    catch (const qvh::PatchError& e)
    {
        return fail(kUsage, e.what());
    }
    catch (const qvh::EngineError& e)
    {
        return fail(kUsage, o.patch + ": " + e.what());
    }
}

} // namespace

void addServe(CLI::App& app, Action& action)
{
    auto* cmd = app.add_subcommand(
        "serve",
        "Play a patch in real time and edit it live from a local web page (docs/serve.md)");
    // Shared, because CLI11 writes into these fields at parse time and the action reads them
    // later, both after this function has returned.
    auto o = std::make_shared<ServeOptions>();
    cmd->add_option("PATCH", o->patch, "Patch file (JSON, see docs/patch-format.md)")->required();
    // The range keeps the cast to unsigned short in listen() from cutting the number.
    cmd->add_option("--port", o->port, "TCP port (default 8765; 0 lets the system choose)")
        ->check(CLI::Range(0, 65535));
    cmd->add_option("--bind", o->bind,
                    "The one address to listen on (default: 127.0.0.1 and ::1 only)");
    // One folder per --search-path, which may be repeated. A vector option would otherwise go on
    // taking the arguments after it, the patch file among them.
    cmd->add_option("--search-path", o->searchPaths,
                    "Folder where modules' file names are looked for, after the patch's folder; "
                    "the page's file chooser offers these folders too")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cmd->add_option("--scale", o->scale, "Pixels per point of the panel's pictures (default 2)")
        ->check(CLI::Range(0.25, 8.0));
    cmd->add_option("--web", o->web, "Folder of the page's files (default: web/ beside qvhost)");
    addHostOptions(cmd, o->host, true);
    // Parsing only stores the action. The patch is opened when the action runs, after the whole
    // command line has been checked.
    cmd->callback([&action, o] { action = plain([o] { return servePatch(*o); }); });
}

} // namespace qvcli
