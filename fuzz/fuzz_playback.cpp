// libFuzzer target for the playback and capture modules (QV_LUTOsc, QV_WTOsc, QV_AudioPlayer2,
// QV_AudioPlayer, QV_BlockSampler, QV_SimpleSnatcher): any bytes become a run of one module,
// created through the bundle's factory as a host does, with pin values of any length and content
// (sample blobs of odd sizes, huge or negative positions and lengths), audio inputs filled with
// any float bit patterns (NaN, infinities, denormals), and blocks of any size from 0 to 512
// frames. A run must neither crash, read or write out of bounds, nor hang, and every value the
// module sends must be one the host can copy.
//
// The bundle is the one built beside this program (qv_sample_modules.so in the same folder).
//
// Input layout: byte 0 chooses the module, then records:
//   0, pin, length (2 bytes), bytes   a pin-set event for the next block
//   1, pin, length (2 bytes), bytes   fills that pin's audio buffer from the bytes, as floats
//   2, frames (2 bytes)               runs one block (frames mod 513) with the events so far
//   3, pin, on                        a streaming start (on odd) or stop event for the next block
#include "../bench/BenchHost.h"
#include "Bundle.h"
#include "mp_api.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

struct Module
{
    const wchar_t* id;
    int pins;
    int audioOut; // index of the audio output, -1 for none
};
const Module kModules[] = {
    {L"QV_LUTOsc", 9, 8},      {L"QV_WTOsc", 9, 8},         {L"QV_AudioPlayer2", 11, 9},
    {L"QV_AudioPlayer", 9, 7}, {L"QV_BlockSampler", 5, -1}, {L"QV_SimpleSnatcher", 4, 3},
};

constexpr int kMaxFrames = 512;

// The benchmarks' minimal host, checking what the module sends.
class Host final : public qvbench::MiniHost
{
public:
    Host() : MiniHost(64, 48000.0f) {}
    gmpi::ReturnCode setPin(int32_t pos, int32_t, int32_t size, const void* data) override
    {
        // The host copies every value during the call: touch every byte.
        const auto* p = static_cast<const volatile uint8_t*>(data);
        for (int32_t k = 0; k < size; ++k)
            (void)p[k];
        if (size < 0 || (size > 0 && !data) || pos < 0 || pos > kMaxFrames)
            std::abort();
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode setPinStreaming(int32_t pos, int32_t, int32_t) override
    {
        if (pos < 0 || pos > kMaxFrames)
            std::abort();
        return gmpi::MP_OK;
    }
};

const qvh::Bundle& bundle()
{
    static std::unique_ptr<qvh::Bundle> b = []
    {
        char self[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(".");
        dir = dir.substr(0, dir.find_last_of('/') + 1);
        std::string error;
        auto p = qvh::Bundle::load(dir + "qv_sample_modules.so", error);
        if (!p)
            std::abort();
        return p;
    }();
    return *b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const Module& m = kModules[data[0] % (sizeof kModules / sizeof kModules[0])];
    Host host;
    gmpi::IMpUnknown* obj = nullptr;
    if (bundle().create(m.id, gmpi::MP_SUB_TYPE_AUDIO, &host, &obj) != gmpi::MP_OK || !obj)
        std::abort();
    void* p = nullptr;
    obj->queryInterface(gmpi::MP_IID_AUDIO_PLUGIN, &p);
    obj->release();
    auto* plugin = static_cast<gmpi::IMpAudioPlugin*>(p);
    if (!plugin || plugin->open() != gmpi::MP_OK)
        std::abort();

    std::vector<std::vector<float>> buffers(static_cast<size_t>(m.pins),
                                            std::vector<float>(kMaxFrames, 0.0f));
    for (int k = 0; k < m.pins; ++k)
        plugin->setBuffer(k, buffers[static_cast<size_t>(k)].data());

    std::vector<gmpi::MpEvent> events;
    std::vector<std::vector<uint8_t>> payloads; // kept until the block that carries them ran
    size_t at = 1;
    int blocks = 0;
    while (at < size && blocks < 64)
    {
        const uint8_t kind = data[at++] % 4;
        if (kind == 2)
        {
            if (at + 2 > size)
                break;
            const int frames = (data[at] | (data[at + 1] << 8)) % (kMaxFrames + 1);
            at += 2;
            if (plugin->process(frames, static_cast<int32_t>(events.size()), events.data()) !=
                gmpi::MP_OK)
                std::abort();
            events.clear();
            payloads.clear();
            ++blocks;
            continue;
        }
        if (at + 1 > size)
            break;
        const int pin = data[at++] % m.pins;
        if (kind == 3)
        {
            if (at + 1 > size)
                break;
            gmpi::MpEvent e{};
            e.eventType =
                data[at++] % 2 ? gmpi::EVENT_PIN_STREAMING_START : gmpi::EVENT_PIN_STREAMING_STOP;
            e.parm1 = pin;
            events.push_back(e);
            continue;
        }
        if (at + 2 > size)
            break;
        size_t length = static_cast<size_t>(data[at] | (data[at + 1] << 8));
        at += 2;
        length = length < size - at ? length : size - at;
        const uint8_t* bytes = data + at;
        at += length;
        if (kind == 1)
        {
            std::vector<float>& b = buffers[static_cast<size_t>(pin)];
            const size_t n = length / 4 < b.size() ? length / 4 : b.size();
            std::memcpy(b.data(), bytes, n * 4);
            continue;
        }
        payloads.emplace_back(bytes, bytes + length);
        events.push_back(
            qvbench::valueEvent(pin, payloads.back().data(), static_cast<int32_t>(length)));
    }
    plugin->release();
    return 0;
}
