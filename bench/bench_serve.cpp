// qvhost serve as a page meets it: the real qvhost binary serves a patch, and a client here talks
// to it exactly as the page does (the token, the cookie, a WebSocket with the page's Origin).
//
// - BM_Serve_PointerToPicture: a drag over a display of a 10-million-frame sample; each
//   iteration is one pointer move sent until the display's new picture is received (manual time:
//   from the send to the last byte of the PNG). Median and 99th percentile in the counters.
//   Its peer, BM_Serve_RenderOffline, is the same move delivered by the offline engine in this
//   process and the picture written by the same PNG writer: the work without the live path.
// - BM_Serve_Stream: 60 s of 48 kHz stereo received as a page hears it; counts gaps in the frame
//   sequence and the blocks the host's audio thread finished late (its "late" count).
// - BM_Serve_Idle: a page that does nothing for 5 s: pictures and bytes received besides meters.
//
// Run on 2 cores as the goals say: taskset -c 0,1 build-bench/bin/qv_bench --benchmark_filter=Serve
#include "Bundle.h"
#include "Descriptions.h"
#include "Engine.h"
#include "Patch.h"

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

const char* kDisplayPatch = R"({
  "sample_rate": 48000, "block_size": 64, "duration": 1,
  "instances": [
    {"name": "formula", "id": "QV_Formula2SplGUI",
     "gui": {"Formula": "sin(x*pi2*1000)*a", "A": 0.8, "Length": 10000000}},
    {"name": "display", "id": "QV_SampleDisplayEdit", "rect": [0, 0, 800, 200],
     "gui": {"Y Range": 10}}
  ],
  "connections": [{"from": "formula.gui.Sample", "to": "display.gui.Sample"}]
})";

const char* kStereoPatch = R"({
  "sample_rate": 48000, "block_size": 64, "duration": 1,
  "instances": [
    {"name": "wave", "id": "QV_Formula2SplDSP", "dsp": {"Formula": "2*x - 1", "Length": 256}},
    {"name": "left", "id": "QV_LUTOsc", "dsp": {"On": true}},
    {"name": "right", "id": "QV_LUTOsc", "dsp": {"On": true}}
  ],
  "connections": [{"from": "wave.dsp.Sample", "to": "left.dsp.Sample"},
                  {"from": "wave.dsp.Sample", "to": "right.dsp.Sample"}],
  "outputs": [{"kind": "audio", "pins": ["left.dsp.Output", "right.dsp.Output"], "file": "x.wav"}]
})";

std::string writePatch(const char* text, const char* name)
{
    const fs::path dir = fs::temp_directory_path() / ("qv-bench-serve-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path p = dir / name;
    std::ofstream(p) << text;
    return p.string();
}

// qvhost serve on a port the system chooses, and a page's connection to it.
class Served
{
public:
    explicit Served(const std::string& patch)
    {
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0)
        {
            dup2(out[1], 1);
            close(out[0]);
            execl(QVHOST_PATH, QVHOST_PATH, "serve", patch.c_str(), "--port", "0", "--scale", "1",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        const auto colon = line.rfind(':'), slash = line.find('/', colon);
        const auto token = line.find("token=");
        if (colon == std::string::npos || slash == std::string::npos || token == std::string::npos)
            throw std::runtime_error("qvhost serve printed no address: " + line);
        port_ = line.substr(colon + 1, slash - colon - 1);
        const std::string host = "127.0.0.1:" + port_;
        // The first request brings the token and takes the cookie.
        tcp::resolver resolver(ioc_);
        const auto where = resolver.resolve("127.0.0.1", port_);
        {
            beast::tcp_stream s(ioc_);
            s.connect(where);
            http::request<http::empty_body> req(http::verb::get, "/?" + line.substr(token), 11);
            req.set(http::field::host, host);
            http::write(s, req);
            beast::flat_buffer b;
            http::response<http::string_body> res;
            http::read(s, b, res);
            const std::string set(res[http::field::set_cookie]);
            cookie_ = set.substr(0, set.find(';'));
        }
        auto& sock = beast::get_lowest_layer(ws_);
        net::connect(sock, where);
        sock.set_option(tcp::no_delay(true)); // as browsers do
        ws_.set_option(websocket::stream_base::decorator(
            [this, host](websocket::request_type& r)
            {
                r.set(http::field::origin, "http://" + host);
                r.set(http::field::cookie, cookie_);
            }));
        ws_.handshake(host, "/ws");
    }
    ~Served()
    {
        beast::error_code ec;
        ws_.next_layer().close(ec);
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    // The next message: true for binary; its bytes in `data`.
    bool next(std::string& data)
    {
        buffer_.clear();
        ws_.read(buffer_);
        data = beast::buffers_to_string(buffer_.data());
        return ws_.got_binary();
    }
    void send(const std::string& text)
    {
        ws_.text(true);
        ws_.write(net::buffer(text));
    }
    // Reads until a picture of `instance` has come.
    void awaitPicture(int instance)
    {
        std::string m;
        for (;;)
            if (next(m) && m.size() > 8 && m[0] == 2)
            {
                uint32_t i;
                std::memcpy(&i, &m[4], 4);
                if (static_cast<int>(i) == instance)
                    return;
            }
    }

private:
    net::io_context ioc_; // before the stream made on it

public:
    websocket::stream<tcp::socket> ws_{ioc_};

private:
    beast::flat_buffer buffer_;
    pid_t pid_ = -1;
    std::string port_, cookie_;
};

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

void BM_Serve_PointerToPicture(benchmark::State& state)
{
    Served s(writePatch(kDisplayPatch, "display.json"));
    s.awaitPicture(1); // the sample is shown
    // The press itself draws nothing new; the first move of the drag does.
    s.send(R"({"t":"down","i":1,"x":100,"y":100,"f":16})");
    s.send(R"({"t":"move","i":1,"x":101,"y":100,"f":16})");
    s.awaitPicture(1);
    std::vector<double> ms;
    int x = 100;
    for (auto _ : state)
    {
        x = x >= 700 ? 102 : x + 3;
        const auto t0 = Clock::now();
        s.send(R"({"t":"move","i":1,"x":)" + std::to_string(x) + R"(,"y":100,"f":16})");
        s.awaitPicture(1);
        const double d = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(d);
        ms.push_back(d * 1e3);
    }
    s.send(R"({"t":"up","i":1,"x":700,"y":100,"f":0})");
    state.counters["median_ms"] = percentile(ms, 0.5);
    state.counters["p99_ms"] = percentile(ms, 0.99);
}
BENCHMARK(BM_Serve_PointerToPicture)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);

void BM_Serve_RenderOffline(benchmark::State& state)
{
    std::string error;
    auto bundle = qvh::Bundle::load(QV_BUNDLE_PATH, error);
    qvh::Descriptions d;
    if (!bundle || !d.loadDirectory(QV_DESCRIPTIONS_DIR, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string file = writePatch(kDisplayPatch, "display.json");
    const qvh::Patch patch = qvh::readPatchFile(file, d, fs::path(file).parent_path().string());
    qvh::Engine engine(*bundle, d, qvh::engineConfig(patch, {}));
    qvh::loadPatch(patch, engine);
    engine.scheduleInput(0, qvh::EditorInput{qvh::EditorInput::Down, 1, 100, 100, 16, {}, -1});
    engine.run(64);
    std::string png;
    int x = 100;
    for (auto _ : state)
    {
        x = x >= 700 ? 101 : x + 3;
        engine.scheduleInput(
            engine.now(),
            qvh::EditorInput{qvh::EditorInput::Move, 1, static_cast<float>(x), 100, 16, {}, -1});
        engine.run(64);
        if (!engine.encodePng(1, 1.0, png, error))
            state.SkipWithError(error.c_str());
    }
}
BENCHMARK(BM_Serve_RenderOffline)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_Serve_Stream(benchmark::State& state)
{
    Served s(writePatch(kStereoPatch, "stereo.json"));
    s.send(R"({"t":"sound","on":true})");
    const int64_t want = 48000 * 60;
    int64_t frames = 0, next = -1, gaps = 0, late = 0, channels = 0;
    for (auto _ : state)
    {
        std::string m;
        while (frames < want)
        {
            if (!s.next(m))
            {
                const auto at = m.find("\"late\":");
                if (at != std::string::npos)
                    late = std::atoll(m.c_str() + at + 7);
                continue;
            }
            if (m.size() < 16 || m[0] != 1)
                continue;
            uint32_t ch;
            double first;
            std::memcpy(&ch, &m[4], 4);
            std::memcpy(&first, &m[8], 8);
            channels = ch;
            const int64_t n = static_cast<int64_t>((m.size() - 16) / 4 / ch);
            if (next >= 0 && static_cast<int64_t>(first) != next)
                ++gaps;
            next = static_cast<int64_t>(first) + n;
            frames += n;
        }
    }
    state.counters["channels"] = static_cast<double>(channels);
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["gaps"] = static_cast<double>(gaps);
    state.counters["late_blocks"] = static_cast<double>(late);
}
BENCHMARK(BM_Serve_Stream)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Serve_Idle(benchmark::State& state)
{
    Served s(writePatch(kDisplayPatch, "display.json"));
    s.awaitPicture(1);
    int64_t pictures = 0, other = 0, meters = 0;
    for (auto _ : state)
    {
        const auto end = Clock::now() + std::chrono::seconds(5);
        beast::get_lowest_layer(s.ws_).non_blocking(false);
        std::string m;
        while (Clock::now() < end)
        {
            // The display patch streams no audio, so meters do not come either: a read would wait
            // for ever. Poll the socket instead.
            beast::error_code ec;
            const size_t avail = beast::get_lowest_layer(s.ws_).available(ec);
            if (ec)
                break;
            if (avail == 0)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            const bool binary = s.next(m);
            if (binary && m[0] == 2)
                ++pictures;
            else if (m.find("\"meter\"") != std::string::npos)
                ++meters;
            else
                other += static_cast<int64_t>(m.size());
        }
    }
    state.counters["pictures"] = static_cast<double>(pictures);
    state.counters["other_bytes"] = static_cast<double>(other);
    state.counters["meters"] = static_cast<double>(meters);
}
BENCHMARK(BM_Serve_Idle)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
