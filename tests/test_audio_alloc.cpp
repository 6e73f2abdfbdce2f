// The audio path allocates nothing: the sample oscillator plays a crossfaded loop at a moving
// pitch for many blocks while the test binary's counting operator new (tests/wav_fixtures.cpp,
// shared by the whole binary and by the bundle loaded into it) watches.
//
// The engine is measured too, so that what the host does per block is told apart from the
// module: the same patch runs once with the oscillator disabled (enable 0) and once playing.
#include "HostFixture.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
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
#endif

struct Rig
{
    std::unique_ptr<qvh::Engine> engine;
    int osc = -1;
    qvh::PinRef out;
};

[[maybe_unused]] Rig loopingOscillator(int enable) // unused where counting is off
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

} // namespace
