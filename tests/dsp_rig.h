// One DSP module on the reference host, for the tests of the players, table oscillators,
// snatcher and block sampler: initial pin values, timed sets, per-frame input signals, recorded
// audio and logged pin values, at any host rate and block size.
#pragma once

#include "HostFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qvtest
{

// `got` from `offset` equals `want` bit for bit; the failure names the first frame that differs.
inline ::testing::AssertionResult sameBits(const std::vector<float>& got, size_t offset,
                                           const std::vector<float>& want)
{
    if (got.size() < offset + want.size())
        return ::testing::AssertionFailure()
               << "only " << got.size() << " frames, wanted " << offset + want.size();
    for (size_t k = 0; k < want.size(); ++k)
        if (floatBits(got[offset + k]) != floatBits(want[k]))
            return ::testing::AssertionFailure() << "frame " << offset + k << " is "
                                                 << got[offset + k] << ", expected " << want[k];
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult silentFrames(const std::vector<float>& got, size_t from,
                                               size_t to)
{
    for (size_t k = from; k < to && k < got.size(); ++k)
        if (floatBits(got[k]) != 0u)
            return ::testing::AssertionFailure() << "frame " << k << " is " << got[k];
    return ::testing::AssertionSuccess();
}

class DspRig
{
public:
    DspRig(const std::string& id, int block, double rate = 48000.0)
        : engine(makeEngine(pack(), rate, block))
    {
        instance = engine->addInstance("m", id, true, false);
    }

    qvh::PinRef pin(int index) const
    {
        return engine->pin(instance, qvh::Side::Dsp, std::to_string(index));
    }
    void init(int index, qvh::Bytes v) { engine->setInitial(pin(index), std::move(v)); }
    void set(int index, int64_t frame, qvh::Bytes v)
    {
        engine->scheduleSet(pin(index), frame, std::move(v));
    }
    void constant(int index, float value)
    {
        qvh::Signal s;
        s.kind = qvh::Signal::Constant;
        s.value = value;
        engine->addSignal(pin(index), s);
    }
    // One value per frame from frame 0, then 0.
    void samples(int index, std::vector<float> values)
    {
        qvh::Signal s;
        s.kind = qvh::Signal::Samples;
        s.samples = std::move(values);
        engine->addSignal(pin(index), s);
    }
    void record(int index) { engine->recordAudio(pin(index)); }
    PinLog& log(int index)
    {
        PinLog& l = logs[index];
        l.attach(*engine, pin(index));
        return l;
    }
    const std::vector<float>& run(int64_t frames, int audioOut)
    {
        engine->run(frames);
        return engine->recorded(pin(audioOut));
    }

    std::unique_ptr<qvh::Engine> engine;
    int instance = -1;
    std::map<int, PinLog> logs;
};

// The block sizes every module test runs at: one frame, an odd size, the usual, a long one.
inline const std::vector<int>& blockSizes()
{
    static const std::vector<int> sizes = {1, 7, 64, 4096};
    return sizes;
}

} // namespace qvtest
