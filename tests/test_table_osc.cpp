// QV_LUTOsc and QV_WTOsc through the bundle and the reference host, at several block sizes:
// the cubic read and the mean over the stretch travelled against a model of the oscillator
// written from its rules (whole-turn loops and a step-by-step integral, nothing shared with
// the module), sync, phase modulation, the table stretch, inputs that are not numbers, frames
// that span many whole turns, and the older module's differences.
//
// Cubic frames and mean frames of the plain forward case are compared bit for bit; the other
// mean frames (wrapping spans, backward spans) against the model's double-precision integral.
#include "DspKernels.h"
#include "dsp_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

using qvtest::DspRig;

constexpr double kRate = 48000.0;
using qvtest::kInf;
using qvtest::kNaN;

// LUTOsc pins.
enum
{
    kOn = 0,
    kSample = 1,
    kSync = 2,
    kPitch = 3,
    kMode = 4,
    kPhaseMod = 5,
    kFirst = 6,
    kLast = 7,
    kOut = 8
};

std::vector<float> waveform(int n)
{
    std::vector<float> w(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        w[static_cast<size_t>(k)] = std::sin(6.2831853f * k / n) * 0.8f + 0.1f * ((k * 37) % 11);
    return w;
}

// The oscillator by its rules. value(): the expected output and whether it is fixed bit for bit.
class Model
{
public:
    Model(std::vector<float> table, double rate) : v_(std::move(table)), rate_(float(rate))
    {
        float s = 0.0f;
        for (float x : v_)
            sums_.push_back(s += x);
    }
    void setIncrementFromVolts(float volts, bool linear, float linearTop)
    {
        const float r = rate_;
        const double n = static_cast<double>(v_.size());
        if (linear)
        {
            float f = volts < 0 ? 0 : volts;
            f = f > linearTop ? linearTop : f;
            inc_ = static_cast<double>(f * (1.0f / r)) * n;
        }
        else
        {
            const float q = volts < 0 ? -5.0f : volts > 10 ? 5.0f : volts - 5.0f;
            inc_ = static_cast<double>(qv::fastExp2(q) * (1.0f / r)) * 440.0 * n;
        }
    }
    struct Out
    {
        float value;
        bool exact;
        double mean; // the double-precision mean where not exact
    };
    Out frame(float sync, float pm)
    {
        const int n = static_cast<int>(v_.size());
        const double N = n;
        const double used = prevSync_ <= 0.0f && sync > 0.0f ? 0.0 : phase_;
        prevSync_ = sync;
        double m = pm;
        m = m < -1 ? -1 : m > 1 ? 1 : m;
        const double w = m * N + used;
        double D = w - wc_, g = prevRead_;
        if (g < 0)
        {
            g += N;
            D += N;
        }
        else if (g >= N)
        {
            g -= N;
            D -= N;
        }
        const float d = static_cast<float>(std::fabs(D - g));
        Out o{0, true, 0};
        if (d <= 1.0f)
        {
            double p = D;
            while (p < 0)
                p += N;
            while (p >= N)
                p -= N;
            const int i = static_cast<int>(p);
            const float x = static_cast<float>(p - i);
            o.value = qv::catmullRom(at(i - 1), at(i), at(i + 1), at(i + 2), x);
        }
        else
        {
            // Step by step: forward, the step on [k, k + 1) is entry k + 1; backward, entry k.
            const bool forward = std::floor(D) >= std::floor(g);
            const double lo = forward ? g : D, hi = forward ? D : g;
            double integral = 0;
            for (double k = std::floor(lo); k < hi; k += 1)
            {
                const double a = std::max(lo, k), b = std::min(hi, k + 1);
                integral += (b - a) * at(static_cast<long>(k) + (forward ? 1 : 0));
            }
            o.mean = integral / (hi - lo);
            o.value = static_cast<float>(o.mean);
            o.exact = false;
            const int i = static_cast<int>(g), e = static_cast<int>(std::floor(D));
            if (forward && i + 1 < n - 1 && e < n)
            {
                // The plain forward case, in its own order of operations.
                const float G = static_cast<float>(g - i), F = static_cast<float>(D - e);
                const float sum =
                    (1 - G) * at(i + 1) + sums_[size_t(e)] - sums_[size_t(i + 1)] + F * at(e + 1);
                o.value = sum / d;
                o.exact = true;
            }
        }
        phase_ = used + inc_;
        wc_ = 0;
        while (phase_ >= N)
        {
            phase_ -= N;
            wc_ -= N;
        }
        prevRead_ = w;
        o.value *= 0.5f;
        o.mean *= 0.5;
        return o;
    }

private:
    float at(long k) const
    {
        const long n = static_cast<long>(v_.size());
        return v_[static_cast<size_t>(((k % n) + n) % n)];
    }
    std::vector<float> v_, sums_;
    float rate_;
    double inc_ = 0, phase_ = 0, prevRead_ = 0, wc_ = 0;
    float prevSync_ = 0;
};

std::vector<float> first(const std::vector<float>& v, size_t n)
{
    return std::vector<float>(v.begin(), v.begin() + static_cast<long>(std::min(n, v.size())));
}

struct Inputs
{
    std::vector<float> pitch, sync, pm; // one value per frame
};

// Frames of `got` against the model driven by the same inputs.
void expectModel(const std::vector<float>& got, const std::vector<float>& table, const Inputs& in,
                 bool linear, float linearTop, const std::string& what)
{
    Model model(table, kRate);
    float cached = 0;
    bool first = true;
    int exactFrames = 0, meanFrames = 0;
    for (size_t k = 0; k < in.pitch.size(); ++k)
    {
        const float volts = in.pitch[k] * 10.0f;
        if (first || (volts != cached && volts == volts))
        {
            if (volts == volts)
                cached = volts;
            model.setIncrementFromVolts(cached, linear, linearTop);
            first = false;
        }
        const Model::Out o = model.frame(in.sync.empty() ? 0 : in.sync[k],
                                         in.pm.empty() ? 0 : (in.pm[k] == in.pm[k] ? in.pm[k] : 0));
        ASSERT_LT(k, got.size());
        if (o.exact)
        {
            ++exactFrames;
            ASSERT_EQ(qvtest::floatBits(o.value), qvtest::floatBits(got[k]))
                << what << ": frame " << k << " is " << got[k] << ", expected " << o.value;
        }
        else
        {
            ++meanFrames;
            ASSERT_NEAR(o.mean, got[k], 2e-5 * (1 + std::fabs(o.mean))) << what << ": frame " << k;
        }
    }
    EXPECT_GT(exactFrames, 0) << what;
    (void)meanFrames;
}

struct OscCase
{
    const char* name;
    int entries;
    bool linear;
    Inputs inputs;
};

std::vector<float> constant(float v, int n)
{
    return std::vector<float>(static_cast<size_t>(n), v);
}
std::vector<float> ramp(float from, float to, int n)
{
    std::vector<float> r(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        r[static_cast<size_t>(k)] = from + (to - from) * k / (n - 1);
    return r;
}
std::vector<float> pulses(int period, int n)
{
    std::vector<float> s(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        s[static_cast<size_t>(k)] = (k % period) < period / 2 ? 1.0f : -1.0f;
    return s;
}
std::vector<float> sine(float amplitude, float cyclesPerFrame, int n)
{
    std::vector<float> s(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        s[static_cast<size_t>(k)] = amplitude * std::sin(6.2831853f * cyclesPerFrame * k);
    return s;
}

constexpr int kFrames = 3000;

const OscCase kCases[] = {
    // 5 V: 440 Hz, under one entry per frame on 64 entries: the cubic read throughout.
    {"Cubic5V", 64, false, {constant(0.5f, kFrames), {}, {}}},
    // 10 V: 14080 Hz, almost 19 entries per frame: the mean throughout.
    {"Mean10V", 64, false, {constant(1.0f, kFrames), {}, {}}},
    // A sweep from 3 V to 10 V on 256 entries crosses from the cubic read into the mean.
    {"SweepAcrossTheSwitch", 256, false, {ramp(0.3f, 1.0f, kFrames), {}, {}}},
    // Linear: input 1.0 is 10 Hz; 1000 (10 kV) is held at a quarter of the rate.
    {"Linear10Hz", 2048, true, {constant(1.0f, kFrames), {}, {}}},
    {"LinearHeldAtAQuarterOfTheRate", 64, true, {constant(1000.0f, kFrames), {}, {}}},
    // Sync every 150 frames; at the rise the phase of that very frame is 0.
    {"Sync", 512, false, {constant(0.55f, kFrames), pulses(150, kFrames), {}}},
    {"SyncAtHighPitch", 128, false, {constant(0.95f, kFrames), pulses(97, kFrames), {}}},
    // Phase modulation, moving slowly (cubic) and fast enough to span entries (mean, both ways).
    {"PhaseModSlow", 256, false, {constant(0.4f, kFrames), {}, sine(0.5f, 0.001f, kFrames)}},
    {"PhaseModFast", 64, false, {constant(0.45f, kFrames), {}, sine(1.0f, 0.02f, kFrames)}},
    // A constant phase modulation: the read position lies partly beyond the table's end (or
    // before its start), so the previous read position is brought back by a whole turn.
    {"PhaseModConstantUp", 256, false, {constant(0.45f, kFrames), {}, constant(0.3f, kFrames)}},
    {"PhaseModConstantDown", 256, false, {constant(0.4f, kFrames), {}, constant(-0.6f, kFrames)}},
    {"PhaseModBeyondOneIsLimited",
     64,
     false,
     {constant(0.5f, kFrames), {}, sine(3.0f, 0.01f, kFrames)}},
};

void PrintTo(const OscCase& c, std::ostream* os)
{
    *os << c.name;
}

class TableOscFrames : public qvtest::PackTest<::testing::TestWithParam<std::tuple<OscCase, int>>>
{
};

TEST_P(TableOscFrames, FollowTheModel)
{
    const auto& [c, block] = GetParam();
    const std::vector<float> table = waveform(c.entries);
    DspRig rig("QV_LUTOsc", block);
    rig.init(kOn, qvh::bytesOfBool(true));
    rig.init(kSample, qvh::bytesOfFloats(table));
    rig.init(kMode, qvh::bytesOf(int32_t(c.linear ? 0 : 1)));
    rig.init(kFirst, qvh::bytesOf(int32_t(0)));
    rig.init(kLast, qvh::bytesOf(int32_t(-1)));
    rig.samples(kPitch, c.inputs.pitch);
    if (!c.inputs.sync.empty())
        rig.samples(kSync, c.inputs.sync);
    if (!c.inputs.pm.empty())
        rig.samples(kPhaseMod, c.inputs.pm);
    rig.record(kOut);
    const std::vector<float>& got = rig.run(kFrames, kOut);
    expectModel(got, table, c.inputs, c.linear, float(kRate) / 4.0f, c.name);
    EXPECT_TRUE(rig.engine->faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, TableOscFrames,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::ValuesIn(qvtest::blockSizes())),
                         [](const auto& i)
                         {
                             return std::string(std::get<0>(i.param).name) + "_block" +
                                    std::to_string(std::get<1>(i.param));
                         });

// A LUTOsc on a sample, on and running, its output recorded.
struct Osc
{
    DspRig rig;
    Osc(const std::vector<float>& sample, float pitch, int first = 0, int last = -1,
        const char* id = "QV_LUTOsc", double rate = kRate, int block = 64)
        : Osc(sample, std::vector<float>{pitch}, first, last, id, rate, block)
    {
    }
    // A pitch of one value is constant; more are one per frame.
    Osc(const std::vector<float>& sample, const std::vector<float>& pitch, int first = 0,
        int last = -1, const char* id = "QV_LUTOsc", double rate = kRate, int block = 64)
        : rig(id, block, rate)
    {
        const bool old = std::string(id) == "QV_WTOsc";
        // The older module's pins: sample 0, sync 1, pitch 2, mode 3, phase 4, first 5, last 6,
        // on 7, output 8.
        rig.init(old ? 7 : kOn, old ? qvh::bytesOf(int32_t(1)) : qvh::bytesOfBool(true));
        rig.init(old ? 0 : kSample, qvh::bytesOfFloats(sample));
        rig.init(old ? 5 : kFirst, qvh::bytesOf(int32_t(first)));
        rig.init(old ? 6 : kLast, qvh::bytesOf(int32_t(last)));
        if (pitch.size() == 1)
            rig.constant(old ? 2 : kPitch, pitch[0]);
        else
            rig.samples(old ? 2 : kPitch, pitch);
        rig.record(kOut);
    }
    const std::vector<float>& run(int64_t frames) { return rig.run(frames, kOut); }
};

class TableOsc : public qvtest::PackTest<>
{
};

TEST_F(TableOsc, AllOnesGiveHalfInBothBranches)
{
    const std::vector<float> ones(64, 1.0f);
    for (float pitch : {0.5f, 1.0f}) // cubic, mean
    {
        Osc o(ones, pitch);
        const std::vector<float>& got = o.run(2000);
        for (size_t k = 0; k < got.size(); ++k)
            ASSERT_NEAR(0.5f, got[k], 1e-6f) << "pitch " << pitch << ", frame " << k;
    }
}

// Which stretch of a 100-frame sample becomes the table: the output is that of a sample holding
// only the stretch (or silence).
TEST_F(TableOsc, TableStretch)
{
    const std::vector<float> sample = waveform(100);
    struct Case
    {
        int first, last;
        int from, count; // the stretch expected; count 0: silence
    };
    const Case cases[] = {
        {10, 14, 10, 5}, {10, 13, 0, 0}, {0, -1, 0, 100}, {5, 100, 5, 95},
        {-5, 20, 0, 21}, {50, 20, 0, 0}, {97, -1, 0, 0},  {95, 1000, 95, 5},
    };
    for (const Case& c : cases)
    {
        Osc o(sample, 0.3f, c.first, c.last);
        const std::vector<float> got = o.run(500);
        if (c.count == 0)
        {
            EXPECT_TRUE(qvtest::silentFrames(got, 0, got.size())) << c.first << ".." << c.last;
            continue;
        }
        Osc alone(std::vector<float>(sample.begin() + c.from, sample.begin() + c.from + c.count),
                  0.3f);
        EXPECT_TRUE(qvtest::sameBits(got, 0, alone.run(500))) << c.first << ".." << c.last;
    }
}

TEST_F(TableOsc, ANewTableRestartsAtPhaseZero)
{
    const std::vector<float> sample = waveform(200);
    Osc o(sample, 0.62f);
    o.rig.set(kSample, 1000, qvh::bytesOfFloats(sample));
    const std::vector<float> got = o.run(2000);
    EXPECT_TRUE(qvtest::sameBits(got, 1000, std::vector<float>(got.begin(), got.begin() + 1000)));
}

TEST_F(TableOsc, PhaseModulationOfOneReadsTheSameAsNone)
{
    const std::vector<float> table = waveform(128);
    for (float pitch : {0.45f, 0.9f})
    {
        Osc plain(table, pitch), shifted(table, pitch);
        shifted.rig.constant(kPhaseMod, 1.0f);
        const std::vector<float> a = plain.run(1500), b = shifted.run(1500);
        // From the second frame: the first one jumps a whole table length from the read
        // position before it, 0, and so is the mean over one turn.
        for (size_t k = 1; k < a.size(); ++k)
            ASSERT_NEAR(a[k], b[k], 1e-5f) << "pitch " << pitch << ", frame " << k;
    }
}

TEST_F(TableOsc, SwitchingOffSilencesAndSettles)
{
    Osc o(waveform(64), 0.5f);
    qvtest::PinLog& streaming = o.rig.log(kOut);
    o.rig.set(kOn, 500, qvh::bytesOfBool(false));
    const std::vector<float> got = o.run(1000);
    EXPECT_NE(0.0f, got[499]);
    EXPECT_TRUE(qvtest::silentFrames(got, 500, 1000));
    ASSERT_FALSE(streaming.entries.empty());
    EXPECT_EQ(500, streaming.entries.back().frame);
    EXPECT_EQ(0, streaming.last().at(0));
}

// Inputs that are not numbers, and frames that span millions of whole turns: every output is a
// number, a NaN pitch keeps the increment in force, a NaN phase modulation counts as 0.
TEST_F(TableOsc, NonNumbersAndHugeSpans)
{
    const std::vector<float> table = waveform(2048);
    // NaN pitch after 500 frames: the same output as the pitch held.
    {
        std::vector<float> pitch = constant(0.5f, 1500);
        for (size_t k = 500; k < pitch.size(); k += 2)
            pitch[k] = kNaN;
        Osc held(table, 0.5f), nan(table, pitch);
        EXPECT_TRUE(qvtest::sameBits(nan.run(1500), 0, first(held.run(1500), 1500)));
    }
    // NaN phase modulation is none; infinite phase modulation is one table length.
    {
        Osc plain(table, 0.7f), nan(table, 0.7f), inf(table, 0.7f), one(table, 0.7f);
        nan.rig.constant(kPhaseMod, kNaN);
        inf.rig.constant(kPhaseMod, -kInf);
        one.rig.constant(kPhaseMod, -1.0f);
        EXPECT_TRUE(qvtest::sameBits(nan.run(1000), 0, plain.run(1000)));
        EXPECT_TRUE(qvtest::sameBits(inf.run(1000), 0, one.run(1000)));
    }
    // A host rate of 1 Hz: 10 V is 14080 Hz, 14080 turns per frame. Each frame is the mean over
    // whole turns and a little: the table's mean, times 0.5. (The read head's own tests go to
    // millions of turns.)
    {
        double mean = 0;
        for (float v : table)
            mean += v;
        mean /= table.size();
        Osc o(table, 1.0f, 0, -1, "QV_LUTOsc", 1.0, 64);
        const std::vector<float>& got = o.run(5000);
        for (size_t k = 1; k < got.size(); ++k)
            ASSERT_NEAR(0.5 * mean, got[k], 1e-3) << k;
    }
    // Pitch and phase modulation at infinity and NaN, moving: finite, bounded output.
    {
        std::vector<float> wild;
        for (int k = 0; k < 4000; ++k)
            wild.push_back(k % 5 == 0   ? kNaN
                           : k % 5 == 1 ? kInf
                           : k % 5 == 2 ? -kInf
                           : k % 5 == 3 ? 1e30f
                                        : -1e-30f);
        Osc o(table, wild);
        o.rig.samples(kPhaseMod, wild);
        o.rig.samples(kSync, wild);
        const std::vector<float>& got = o.run(4000);
        float peak = 0;
        for (float v : table)
            peak = std::max(peak, std::fabs(v));
        for (size_t k = 0; k < got.size(); ++k)
            ASSERT_TRUE(std::fabs(got[k]) <= peak) << k << ": " << got[k];
    }
}

// The older module: the same reads; on by an enum; the linear limit at half the rate.
TEST_F(TableOsc, OlderModuleDifferences)
{
    const std::vector<float> table = waveform(256);
    for (float pitch : {0.45f, 0.8f})
    {
        Osc current(table, pitch), old(table, pitch, 0, -1, "QV_WTOsc");
        EXPECT_TRUE(qvtest::sameBits(old.run(2000), 0, current.run(2000))) << pitch;
    }
    // Linear mode at 100 kHz asked: held at 24 kHz, against 12 kHz in the current module.
    {
        Osc old(table, 10000.0f, 0, -1, "QV_WTOsc");
        old.rig.init(3, qvh::bytesOf(int32_t(0)));
        const std::vector<float> got = old.run(2000);
        Inputs in{constant(10000.0f, 2000), {}, {}};
        expectModel(got, table, in, true, float(kRate) / 2.0f, "old linear");
    }
    // Off: zeros, output settled.
    {
        Osc old(table, 0.5f, 0, -1, "QV_WTOsc");
        old.rig.init(7, qvh::bytesOf(int32_t(0)));
        const std::vector<float> got = old.run(500);
        EXPECT_TRUE(qvtest::silentFrames(got, 0, got.size()));
    }
    // Exponential mode limits the volts to [0, 10]: 20 V plays as 10 V, -3 V as 0 V.
    for (auto [asked, heard] : {std::pair{2.0f, 1.0f}, std::pair{-0.3f, 0.0f}})
    {
        Osc a(table, asked, 0, -1, "QV_WTOsc"), b(table, heard, 0, -1, "QV_WTOsc");
        EXPECT_TRUE(qvtest::sameBits(a.run(1000), 0, b.run(1000))) << asked;
    }
}

} // namespace
