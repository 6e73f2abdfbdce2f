// The audio path allocates nothing: the sample oscillator plays a crossfaded loop at a moving
// pitch for many blocks while the test binary's counting operator new (tests/wav_fixtures.cpp,
// shared by the whole binary and by the bundle loaded into it) watches. So do the table
// oscillators, the players, the snatcher and the block sampler in their steady states, and a
// table oscillator given a new sample no longer than its table.
//
// The engine is measured too, so that what the host does per block is told apart from the
// module: the same patch runs once with the oscillator disabled (enable 0) and once playing.
#include "../bench/BenchHost.h"
#include "HostFixture.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{

#if QV_WAV_COUNTING_NEW
// Counts what operator new hands out on any thread while alive: the peak of live bytes since
// arming, so any allocation of one byte or more shows. One guard at a time.
class AllocationWatch
{
public:
    AllocationWatch() { wavfx::armAllocations(std::numeric_limits<size_t>::max() / 2); }
    ~AllocationWatch() { wavfx::disarmAllocations(); }
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;
    size_t peakBytes() const { return wavfx::peakAllocatedBytes(); }
};

struct Rig
{
    std::unique_ptr<qvh::Engine> engine;
    int osc = -1;
    qvh::PinRef out;
};

[[maybe_unused]] Rig loopingOscillator(int enable)
{
    Rig r;
    r.engine = qvtest::makeEngine(qvtest::pack(), 48000.0, 64);
    qvh::Engine& e = *r.engine;
    r.osc = e.addInstance("osc", "QV_SampleOsc2", true, false);
    auto pin = [&](const char* p) { return e.pin(r.osc, qvh::Side::Dsp, p); };
    std::vector<float> sample(48000);
    for (size_t k = 0; k < sample.size(); ++k)
        sample[k] = std::sin(0.01f * static_cast<float>(k));
    e.setInitial(pin("0"), qvh::bytesOfFloats(sample));
    e.setInitial(pin("6"), qvh::bytesOf(int32_t(1000)));
    e.setInitial(pin("7"), qvh::bytesOf(int32_t(40000)));
    e.setInitial(pin("8"), qvh::bytesOf(0.5f));
    e.setInitial(pin("9"), qvh::bytesOf(int32_t(1)));
    e.setInitial(pin("11"), qvh::bytesOf(int32_t(enable)));
    // A gate held from frame 0 and a sine pitch leave no event queued for later blocks: a host
    // event waiting in the queue costs the engine an allocation per block.
    qvh::Signal gate;
    gate.kind = qvh::Signal::Constant;
    gate.value = 1.0f;
    e.addSignal(pin("1"), gate);
    qvh::Signal pitch;
    pitch.kind = qvh::Signal::Sine;
    pitch.frequency = 0.5;
    pitch.amplitude = 0.1f; // +-1 V
    e.addSignal(pin("2"), pitch);
    r.out = pin("12");
    return r;
}

#endif

TEST(AudioPathAllocation, SampleOscillatorPlaysWithoutAllocating)
{
#if !QV_WAV_COUNTING_NEW
    GTEST_SKIP() << "AddressSanitizer brings its own allocator; allocation counting is off";
#else
    QV_REQUIRE_BUNDLE(qvtest::pack());
    {
        // The watch sees allocations made inside the bundle: nothing but the factory runs here.
        AllocationWatch watch;
        void* made = nullptr;
        ASSERT_EQ(gmpi::MP_OK,
                  qvtest::pack().bundle->factory()->createInstance2(L"QV_SampleOsc2", 0, &made));
        EXPECT_GT(watch.peakBytes(), 0u);
        static_cast<gmpi::IMpUnknown*>(made)->release();
    }

    size_t peak[2] = {};
    for (int enable : {0, 1})
    {
        Rig r = loopingOscillator(enable);
        // Start and the first blocks deliver the initial values (the blob is copied into its
        // pin once); the measured blocks carry no events.
        r.engine->run(64 * 16);
        {
            AllocationWatch watch;
            r.engine->run(64 * 2000);
            peak[enable] = watch.peakBytes();
        }
        // It was playing all along (recording starts only now: it allocates).
        r.engine->recordAudio(r.out);
        r.engine->run(64);
        const std::vector<float>& tail = r.engine->recorded(r.out);
        const bool sounding =
            std::any_of(tail.begin(), tail.end(), [](float v) { return v != 0.0f; });
        EXPECT_EQ(enable == 1, sounding) << "enable " << enable;
        EXPECT_TRUE(r.engine->faults().empty());
    }
    EXPECT_EQ(0u, peak[0]) << "the engine itself allocated while the oscillator was off";
    EXPECT_EQ(0u, peak[1]) << "allocated while the oscillator played";
#endif
}

// A module in its steady state: the patch is built, started and run for a while, then watched.
#if QV_WAV_COUNTING_NEW
struct SteadyCase
{
    const char* id;
    std::function<void(qvh::Engine&, int)> setUp;
    int audioOut; // -1: no audio output (then nothing is checked to sound)
};

qvh::Signal sineSignal(double frequency, float amplitude, float offset = 0.0f)
{
    qvh::Signal s;
    s.kind = qvh::Signal::Sine;
    s.frequency = frequency;
    s.amplitude = amplitude;
    s.offset = offset;
    return s;
}

std::vector<float> waveSample(size_t n)
{
    std::vector<float> v(n);
    for (size_t k = 0; k < n; ++k)
        v[k] = std::sin(0.013f * static_cast<float>(k));
    return v;
}

#endif

TEST(AudioPathAllocation, PlayersOscillatorsAndCapturesRunWithoutAllocating)
{
#if !QV_WAV_COUNTING_NEW
    GTEST_SKIP() << "AddressSanitizer brings its own allocator; allocation counting is off";
#else
    QV_REQUIRE_BUNDLE(qvtest::pack());
    auto pin = [](qvh::Engine& e, int m, int p)
    { return e.pin(m, qvh::Side::Dsp, std::to_string(p)); };
    const SteadyCase cases[] = {
        {"QV_LUTOsc",
         [&](qvh::Engine& e, int m)
         {
             e.setInitial(pin(e, m, 1), qvh::bytesOfFloats(waveSample(2048)));
             e.addSignal(pin(e, m, 3), sineSignal(0.7, 0.4f, 0.6f)); // 2 V .. 10 V: both reads
             e.addSignal(pin(e, m, 5), sineSignal(3.0, 0.5f));
             e.addSignal(pin(e, m, 2), sineSignal(50.0, 1.0f));
         },
         8},
        {"QV_WTOsc",
         [&](qvh::Engine& e, int m)
         {
             e.setInitial(pin(e, m, 0), qvh::bytesOfFloats(waveSample(2048)));
             e.addSignal(pin(e, m, 2), sineSignal(0.7, 0.4f, 0.6f));
             e.addSignal(pin(e, m, 4), sineSignal(3.0, 0.5f));
         },
         8},
        {"QV_AudioPlayer2",
         [&](qvh::Engine& e, int m)
         {
             e.setInitial(pin(e, m, 0), qvh::bytesOfFloats(waveSample(48000)));
             e.setInitial(pin(e, m, 1), qvh::bytesOfBool(true));
             e.setInitial(pin(e, m, 3), qvh::bytesOfBool(true));
             e.addSignal(pin(e, m, 8), sineSignal(0.5, 0.15f)); // forward and backward
         },
         9},
        {"QV_AudioPlayer",
         [&](qvh::Engine& e, int m)
         {
             e.setInitial(pin(e, m, 0), qvh::bytesOfFloats(waveSample(48000 * 40)));
             qvh::Signal gate;
             gate.kind = qvh::Signal::Constant;
             gate.value = 1.0f;
             e.addSignal(pin(e, m, 1), gate);
             e.addSignal(pin(e, m, 2), sineSignal(0.5, 0.05f));
         },
         7},
        {"QV_SimpleSnatcher",
         [&](qvh::Engine& e, int m)
         {
             e.setInitial(pin(e, m, 0), qvh::bytesOfFloats(waveSample(48000)));
             e.addSignal(pin(e, m, 1), sineSignal(2.0, 0.6f, 0.5f));
         },
         3},
        // Continuous 64-frame blocks, one sent per host block.
        {"QV_BlockSampler",
         [&](qvh::Engine& e, int m)
         {
             e.setInitial(pin(e, m, 0), qvh::bytesOfBool(true));
             e.setInitial(pin(e, m, 1), qvh::bytesOf(int32_t(64)));
             e.setInitial(pin(e, m, 3), qvh::bytesOf(int32_t(1)));
             e.addSignal(pin(e, m, 2), sineSignal(440.0, 0.5f));
         },
         -1},
    };
    for (const SteadyCase& c : cases)
    {
        auto engine = qvtest::makeEngine(qvtest::pack(), 48000.0, 64);
        const int m = engine->addInstance("m", c.id, true, false);
        c.setUp(*engine, m);
        int64_t sent = 0;
        if (c.audioOut < 0)
            engine->observe(pin(*engine, m, 4), [&](int64_t, const qvh::PinRef&, const uint8_t*,
                                                    int32_t n) { sent += n > 0 ? 1 : 0; });
        engine->run(64 * 16);
        const int64_t sentBefore = sent;
        size_t peak = 0;
        {
            AllocationWatch watch;
            engine->run(64 * 2000);
            peak = watch.peakBytes();
        }
        EXPECT_EQ(0u, peak) << c.id << " allocated on the audio path";
        if (c.audioOut >= 0)
        {
            engine->recordAudio(pin(*engine, m, c.audioOut));
            engine->run(64);
            const std::vector<float>& tail = engine->recorded(pin(*engine, m, c.audioOut));
            EXPECT_TRUE(std::any_of(tail.begin(), tail.end(), [](float v) { return v != 0.0f; }))
                << c.id << " went quiet";
        }
        else
            EXPECT_EQ(2000, sent - sentBefore) << c.id << " did not send a block per host block";
        EXPECT_TRUE(engine->faults().empty()) << c.id;
    }
#endif
}

// A table oscillator driven straight through its plug-in interface (no host: the module is
// alone with its buffers): a new sample no longer than the table it has allocates nothing, a
// longer one does.
TEST(AudioPathAllocation, ATableKeepsItsCapacity)
{
#if !QV_WAV_COUNTING_NEW
    GTEST_SKIP() << "AddressSanitizer brings its own allocator; allocation counting is off";
#else
    QV_REQUIRE_BUNDLE(qvtest::pack());
    void* made = nullptr;
    ASSERT_EQ(gmpi::MP_OK,
              qvtest::pack().bundle->factory()->createInstance2(L"QV_LUTOsc", 0, &made));
    auto* unknown = static_cast<gmpi::IMpUnknown*>(made);
    void* p = nullptr;
    ASSERT_EQ(gmpi::MP_OK, unknown->queryInterface(gmpi::MP_IID_AUDIO_PLUGIN, &p));
    unknown->release();
    auto* osc = static_cast<gmpi::IMpAudioPlugin*>(p);
    ASSERT_EQ(gmpi::MP_OK, osc->open());
    std::vector<float> sync(64), pitch(64, 0.5f), pm(64), out(64);
    osc->setBuffer(2, sync.data());
    osc->setBuffer(3, pitch.data());
    osc->setBuffer(5, pm.data());
    osc->setBuffer(8, out.data());
    const bool on = true;
    const int32_t first = 0, last = -1, mode = 1;
    const std::vector<float> big = waveSample(2048), same = waveSample(2048),
                             small = waveSample(700), bigger = waveSample(4096);
    auto sendSample = [&](const std::vector<float>& s)
    {
        const gmpi::MpEvent e =
            qvbench::valueEvent(1, s.data(), static_cast<int32_t>(s.size() * 4));
        return osc->process(64, 1, &e);
    };
    const gmpi::MpEvent start[] = {
        qvbench::valueEvent(0, &on, 1), qvbench::valueEvent(1, big.data(), 2048 * 4),
        qvbench::valueEvent(4, &mode, 4), qvbench::valueEvent(6, &first, 4),
        qvbench::valueEvent(7, &last, 4)};
    ASSERT_EQ(gmpi::MP_OK, osc->process(64, 5, start));
    for (const std::vector<float>* s : {&same, &small, &big})
    {
        AllocationWatch watch;
        ASSERT_EQ(gmpi::MP_OK, sendSample(*s));
        for (int k = 0; k < 10; ++k)
            osc->process(64, 0, nullptr);
        EXPECT_EQ(0u, watch.peakBytes()) << s->size() << " frames after 2048";
    }
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](float v) { return v != 0.0f; }));
    {
        AllocationWatch watch;
        ASSERT_EQ(gmpi::MP_OK, sendSample(bigger));
        EXPECT_GT(watch.peakBytes(), 4096u * 8) << "the pin's copy and the table grow";
    }
    osc->release();
#endif
}

} // namespace
