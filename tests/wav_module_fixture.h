// Shared by the WAV loader and saver module tests: files written with the pack's own writer (and
// by hand where the writer cannot make them), files read back, and engines on the pack's bundle.
#pragma once

#include "HostFixture.h"
#include "WavFile32.h"
#include "mp_sdk_string.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace wavmod
{

using Channels = std::vector<std::vector<float>>;

// Distinct values per channel (scale tells channels apart), with both signs, a negative zero
// and, for frames > 4, values beyond full scale; a 32-bit float file keeps them bit for bit.
inline std::vector<float> ramp(int frames, float scale)
{
    std::vector<float> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        v[static_cast<size_t>(i)] = scale * (static_cast<float>(i) - 1.5f) / 3.0f;
    if (frames > 1)
        v[1] = -0.0f;
    return v;
}

// Writes `channels` with qv::WavFile32 (32-bit float unless `bits` says otherwise).
inline void writeWav(const std::string& path, const Channels& channels, int rate = 44100,
                     int loopStart = -1, int loopEnd = -1, int bits = 32)
{
    qv::WavFile32 w;
    for (size_t i = 0; i < channels.size(); ++i)
        w.setChannel(static_cast<int>(i), static_cast<int>(channels[i].size()), channels[i].data());
    w.sampleRate = rate;
    w.loopStart = loopStart;
    w.loopEnd = loopEnd;
    ASSERT_TRUE(w._saveWav(gmpi::Utf8ToWstring(path), bits)) << path;
}

// A 32-bit float file with the given raw "smpl" loop and "data" bytes, built by hand: for what
// the writer never produces (a loop with one end -1, a file of 0 frames).
inline void writeRawFloatWav(const std::string& path, int channelCount, int rate, int frames,
                             const std::vector<std::pair<uint32_t, uint32_t>>& loops)
{
    std::vector<wavfx::Chunk> chunks;
    chunks.push_back({"fmt ", wavfx::fmtBody(3, static_cast<uint16_t>(channelCount),
                                             static_cast<uint32_t>(rate), 32)});
    if (!loops.empty())
        chunks.push_back({"smpl", wavfx::smplBody(static_cast<uint32_t>(loops.size()), loops)});
    wavfx::Bytes data(static_cast<size_t>(frames) * static_cast<size_t>(channelCount) * 4);
    for (size_t i = 0; i < data.size() / 4; ++i)
    {
        const float v = static_cast<float>(i) * 0.125f;
        std::memcpy(&data[i * 4], &v, 4);
    }
    chunks.push_back({"data", data});
    wavfx::writeFile(path, wavfx::riff(chunks));
}

inline qvh::Bytes bits(const std::vector<float>& v)
{
    return qvh::bytesOfFloats(v);
}

// One engine with one instance of `id` on one side of the pack's bundle.
struct Rig
{
    std::unique_ptr<qvh::Engine> engine;
    int instance = -1;
    qvh::Side side = qvh::Side::Dsp;
    std::map<int, qvtest::PinLog> logs; // nodes stay put: the observers point into them

    Rig(const std::string& id, qvh::Side s, int channels, qvh::EngineConfig config = {}) : side(s)
    {
        const auto& b = qvtest::pack();
        if (!b.bundle)
            throw std::runtime_error(b.error);
        engine = std::make_unique<qvh::Engine>(*b.bundle, b.descriptions, config);
        instance = engine->addInstance("m", id, s == qvh::Side::Dsp, s == qvh::Side::Gui, channels);
    }
    qvh::PinRef pin(int index) const { return engine->pin(instance, side, std::to_string(index)); }
    void initial(int index, qvh::Bytes v) { engine->setInitial(pin(index), std::move(v)); }
    void set(int64_t frame, int index, qvh::Bytes v)
    {
        engine->scheduleSet(pin(index), frame, std::move(v));
    }
    qvtest::PinLog& log(int index)
    {
        auto [it, added] = logs.try_emplace(index);
        if (added)
            it->second.attach(*engine, pin(index));
        return it->second;
    }
    void run(int64_t frames) { engine->run(frames); }
    std::vector<std::string> faults() const { return engine->faults(); }
};

// What a file holds, read with the pack's reader; `ok` false when it cannot be read.
struct FileContent
{
    bool ok = false;
    qv::WavFile32 wav;
};
inline FileContent readWav(const std::string& path)
{
    FileContent c;
    c.ok = c.wav._loadWav(gmpi::Utf8ToWstring(path));
    return c;
}

// Pin values in the host's wire format, short enough for tables.
namespace values
{
inline qvh::Bytes text(const std::string& s)
{
    return qvh::bytesOfText(s);
}
inline qvh::Bytes i32(int32_t v)
{
    return qvh::bytesOf(v);
}
inline qvh::Bytes f32(float v)
{
    return qvh::bytesOf(v);
}
inline qvh::Bytes flag(bool v)
{
    return qvh::bytesOfBool(v);
}
} // namespace values

} // namespace wavmod
