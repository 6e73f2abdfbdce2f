// QV_Formula2SplDSP and QV_Formula2SplGUI through the bundle and the offline host: the sample each
// sends for a formula, a, b and a length (bit for bit, with the length limits of each side), how
// later changes recompute with the variables kept, the GUI's gate and 100 ms timer, the DSP's
// 100 ms frame counter with sleep and wake-up, the DSP's multibyte conversion of the text, and
// memory: a DSP recalculation allocates nothing, a GUI buffer that cannot be had gives the empty
// sample.
#include "HostFixture.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace
{

using qvtest::floatBits;

using qvh::Side;

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr int64_t kTimerFrames = 4800; // 100 ms at 48 kHz: the GUI timer and the DSP interval

// Expected value for x, a, b before clamping; null stands for the empty sample.
using ValueFn = float (*)(float x, float a, float b);

float clamp(float v)
{
    return v != v ? 0.0f : v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
}

// x for each index: a step of 1/N accumulated in double, each value rounded to float.
std::vector<float> xGrid(int n)
{
    std::vector<float> xs(static_cast<size_t>(n));
    const double step = 1.0 / n;
    double x = step;
    for (int i = 1; i < n; ++i)
    {
        xs[static_cast<size_t>(i)] = static_cast<float>(x);
        x = x + step;
    }
    return xs;
}

std::vector<float> expected(ValueFn f, int n, float a, float b)
{
    std::vector<float> out;
    if (!f)
        return out;
    for (float x : xGrid(n))
        out.push_back(clamp(f(x, a, b)));
    return out;
}

const char* moduleId(Side s)
{
    return s == Side::Dsp ? "QV_Formula2SplDSP" : "QV_Formula2SplGUI";
}

struct Inputs
{
    std::wstring formula;
    float a = 1.0f;
    float b = 0.0f;
    int32_t length = 16;
};

// One formula module of either side, alone, its sample output logged. The log opens with an empty
// blob at frame 0 on both sides: on the DSP side the output's first value at graph start, on the
// GUI side the host's start-up value of the pin (the host sets every GUI pin, outputs included,
// and its observers see that set). The module's own first sample follows.
struct Rig
{
    Side side;
    std::unique_ptr<qvh::Engine> engine;
    int inst = -1;
    qvtest::PinLog log;

    Rig(Side s, const Inputs& in, double rate = kRate, int block = kBlock, bool logged = true)
        : side(s), engine(qvtest::makeEngine(qvtest::pack(), rate, block))
    {
        inst = engine->addInstance("formula", moduleId(s), s == Side::Dsp, s == Side::Gui);
        engine->setInitial(pin(0), qvh::bytesOfText(in.formula));
        engine->setInitial(pin(1), qvh::bytesOf(in.a));
        engine->setInitial(pin(2), qvh::bytesOf(in.b));
        engine->setInitial(pin(3), qvh::bytesOf(in.length));
        if (logged)
            log.attach(*engine, pin(4));
    }
    qvh::PinRef pin(int index) const { return engine->pin(inst, side, std::to_string(index)); }
    std::vector<float> last() const { return qvtest::floatsOf(log.last()); }
};

class FormulaModules : public qvtest::PackTest<>
{
};

std::string sideSuffix(Side s)
{
    return s == Side::Dsp ? "Dsp" : "Gui";
}

// --- what one computation sends ---

struct FillCase
{
    const char* name;
    const wchar_t* formula;
    float a, b;
    int32_t length;
    ValueFn dsp; // null: the empty sample
    ValueFn gui;
};

float fX(float x, float, float)
{
    return x;
}
float fOne(float, float, float)
{
    return 1.0f;
}
float fSqrt(float x, float, float)
{
    return std::sqrt(x - 0.5f);
}
float fSteep(float x, float, float)
{
    return x * 4.0f - 2.0f;
}
// (x - 0.5) / 0: an infinity of the sign of x - 0.5, NaN at x = 0.5.
float fSign(float x, float, float)
{
    const float d = x - 0.5f;
    return d < 0.0f ? -INFINITY : d > 0.0f ? INFINITY : NAN;
}
float fSine(float x, float a, float b)
{
    return std::sin(x * 6.28318548f) * a + b;
}
float fLinear(float x, float a, float b)
{
    return a * x + b;
}

void PrintTo(const FillCase& c, std::ostream* os)
{
    *os << c.name;
}

const FillCase kFillCases[] = {
    {"XAtLength10", L"x", 1, 0, 10, fX, fX},
    {"Length9IsEmpty", L"x", 1, 0, 9, nullptr, nullptr},
    {"Length4IsEmpty", L"2 * x - 1", 1, 0, 4, nullptr, nullptr},
    {"Length4WithAIsEmpty", L"a * x", 0.5f, 0, 4, nullptr, nullptr},
    {"Length0IsEmpty", L"x", 1, 0, 0, nullptr, nullptr},
    {"NegativeLengthIsEmpty", L"x", 1, 0, -20, nullptr, nullptr},
    {"Length4096", L"x", 1, 0, 4096, fX, fX},
    {"Length4097OnlyOnGui", L"x", 1, 0, 4097, nullptr, fX},
    // Beyond what a 32-bit byte count can carry.
    {"Length2Pow29IsEmpty", L"x", 1, 0, 536870912, nullptr, nullptr},
    {"LengthInt32MaxIsEmpty", L"x", 1, 0, std::numeric_limits<int32_t>::max(), nullptr, nullptr},
    {"ReciprocalClampsToOne", L"1/x", 1, 0, 16, fOne, fOne},
    {"NaNBecomesZero", L"sqrt(x-0.5)", 1, 0, 64, fSqrt, fSqrt},
    {"BeyondRangeClamps", L"x*4-2", 1, 0, 16, fSteep, fSteep},
    {"InfinitiesClampNaNIsZero", L"(x-0.5)/0", 1, 0, 10, fSign, fSign},
    {"UsesAAndB", L"SIN(x*pi2)*a+b", 0.5f, 0.25f, 256, fSine, fSine},
    {"UnsetNameIsEmpty", L"q*x", 1, 0, 16, nullptr, nullptr},
    {"SyntaxErrorIsEmpty", L"x+", 1, 0, 16, nullptr, nullptr},
    {"MissingParenthesisIsEmpty", L"(x", 1, 0, 16, nullptr, nullptr},
    {"EmptyFormulaIsEmpty", L"", 1, 0, 16, nullptr, nullptr},
};

class FormulaSample : public FormulaModules,
                      public ::testing::WithParamInterface<std::tuple<FillCase, Side>>
{
};

// DSP: the sample in the first block. GUI: the sample as soon as all four inputs have arrived, and
// nothing more when its timer fires.
TEST_P(FormulaSample, SendsTheSampleOnce)
{
    const auto& [c, side] = GetParam();
    Rig rig(side, Inputs{c.formula, c.a, c.b, c.length});
    rig.engine->run(2 * kTimerFrames);
    EXPECT_TRUE(rig.engine->faults().empty());

    ASSERT_EQ(rig.log.size(), 2u);
    EXPECT_TRUE(rig.log.entries[0].data.empty());
    EXPECT_EQ(rig.log.entries[1].frame, 0);
    EXPECT_EQ(rig.log.entries[1].data.size() % 4, 0u);
    const ValueFn f = side == Side::Dsp ? c.dsp : c.gui;
    EXPECT_EQ(floatBits(rig.last()), floatBits(expected(f, c.length, c.a, c.b)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormulaSample,
    ::testing::Combine(::testing::ValuesIn(kFillCases), ::testing::Values(Side::Dsp, Side::Gui)),
    [](const auto& tpi)
    { return std::string(std::get<0>(tpi.param).name) + sideSuffix(std::get<1>(tpi.param)); });

// --- later changes ---

struct Step
{
    int pin;
    qvh::Bytes value;
    int length;          // of the sample expected after the step
    float (*f)(float x); // null: the empty sample
};

struct Script
{
    const char* name;
    Inputs initial;
    int initialLength;
    float (*initialF)(float x);
    std::vector<Step> steps;
};

const std::vector<Script>& scripts()
{
    using qvh::bytesOf;
    using qvh::bytesOfText;
    static const std::vector<Script> s = {
        {"ErrorReplacesThePreviousSample",
         {L"x", 1, 0, 16},
         16,
         [](float x) { return x; },
         {{0, bytesOfText(std::string("q*x")), 0, nullptr},
          {0, bytesOfText(std::string("x*0.5")), 16, [](float x) { return x * 0.5f; }},
          {0, bytesOfText(std::string("x+*")), 0, nullptr},
          {0, bytesOfText(std::string("")), 0, nullptr}}},
        {"ChangingAOrBRecomputesKeepingTheOther",
         {L"a*x+b", 0.5f, 0, 16},
         16,
         [](float x) { return 0.5f * x + 0.0f; },
         {{1, bytesOf(0.25f), 16, [](float x) { return 0.25f * x + 0.0f; }},
          {2, bytesOf(0.5f), 16, [](float x) { return 0.25f * x + 0.5f; }},
          {1, bytesOf(-1.0f), 16, [](float x) { return -1.0f * x + 0.5f; }}}},
        {"LengthChanges",
         {L"x", 1, 0, 16},
         16,
         [](float x) { return x; },
         {{3, bytesOf(int32_t{9}), 0, nullptr},
          {3, bytesOf(int32_t{32}), 32, [](float x) { return x; }},
          {3, bytesOf(int32_t{10}), 10, [](float x) { return x; }}}},
        // c is assigned by one formula and read by the next; then each value adds to it, within
        // one computation and across computations (x = i/16 exactly, so c = 0.25 + (i+1)/16).
        {"AssignedVariablesCarryOver",
         {L"c = 0.25", 1, 0, 16},
         16,
         [](float) { return 0.25f; },
         {{0, bytesOfText(std::string("c*x")), 16, [](float x) { return 0.25f * x; }},
          {0, bytesOfText(std::string("c = c + 0.0625")), 16, [](float x) { return 0.3125f + x; }},
          // The last computation left c at 0.25 + 16/16.
          {0, bytesOfText(std::string("c - 1")), 16, [](float) { return 1.25f - 1.0f; }}}},
    };
    return s;
}

class FormulaChanges : public FormulaModules,
                       public ::testing::WithParamInterface<std::tuple<size_t, Side>>
{
};

// Each change, made after a quiet spell, gives exactly one new sample within 100 ms.
TEST_P(FormulaChanges, RecomputeOncePerChange)
{
    const auto& [index, side] = GetParam();
    const Script& s = scripts()[index];
    Rig rig(side, s.initial);
    constexpr int64_t kSpell = 3 * kTimerFrames;
    rig.engine->run(kSpell);
    auto want = [](int n, float (*f)(float))
    {
        std::vector<float> out;
        if (f)
            for (float x : xGrid(n))
                out.push_back(clamp(f(x)));
        return out;
    };
    ASSERT_FALSE(rig.log.entries.empty());
    EXPECT_EQ(floatBits(rig.last()), floatBits(want(s.initialLength, s.initialF)));
    for (size_t k = 0; k < s.steps.size(); ++k)
    {
        SCOPED_TRACE("step " + std::to_string(k));
        const Step& st = s.steps[k];
        const size_t before = rig.log.size();
        const int64_t at = rig.engine->now();
        rig.engine->scheduleSet(rig.pin(st.pin), at, st.value);
        rig.engine->run(kSpell);
        ASSERT_EQ(rig.log.size(), before + 1);
        EXPECT_GE(rig.log.entries.back().frame, at);
        EXPECT_LE(rig.log.entries.back().frame, at + kTimerFrames);
        EXPECT_EQ(floatBits(rig.last()), floatBits(want(st.length, st.f)));
    }
    EXPECT_TRUE(rig.engine->faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Scripts, FormulaChanges,
                         ::testing::Combine(::testing::Range<size_t>(0, scripts().size()),
                                            ::testing::Values(Side::Dsp, Side::Gui)),
                         [](const auto& tpi)
                         {
                             return std::string(scripts()[std::get<0>(tpi.param)].name) +
                                    sideSuffix(std::get<1>(tpi.param));
                         });

// --- the GUI gate and timer ---

// The host delivers all four inputs at start and notifies them in pin order: the one sample is
// sent after the length, the last of the four, arrived, and the timer then finds nothing to do.
TEST_F(FormulaModules, GuiSendsOnlyAfterAllFourInputsArrived)
{
    Rig rig(Side::Gui, Inputs{L"a*x+b", 0.5f, 0.25f, 12});
    rig.engine->start();
    ASSERT_EQ(rig.log.size(), 2u);
    EXPECT_EQ(floatBits(rig.last()), floatBits(expected(fLinear, 12, 0.5f, 0.25f)));
    rig.engine->run(3 * kTimerFrames);
    EXPECT_EQ(rig.log.size(), 2u);
}

// Five changes within 50 ms: one computation at the first, one when the 100 ms timer fires, which
// reflects the last; the timer does not repeat; the next change after it computes at once.
TEST_F(FormulaModules, GuiGathersChangesWithin100Milliseconds)
{
    Rig rig(Side::Gui, Inputs{L"a", 0.0f, 0.0f, 10});
    rig.engine->run(2 * kTimerFrames); // past the timer the start-up computation began
    ASSERT_EQ(rig.log.size(), 2u);

    const int64_t base = rig.engine->now();
    const float values[5] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    for (int k = 0; k < 5; ++k)
        rig.engine->scheduleSet(rig.pin(1), base + 600 * k, qvh::bytesOf(values[k]));
    rig.engine->run(kTimerFrames + 2400);

    ASSERT_EQ(rig.log.size(), 4u);
    EXPECT_EQ(rig.log.entries[2].frame, base);
    EXPECT_EQ(qvtest::floatsOf(rig.log.entries[2].data), std::vector<float>(10, 0.1f));
    EXPECT_EQ(rig.log.entries[3].frame, base + kTimerFrames);
    EXPECT_EQ(qvtest::floatsOf(rig.log.entries[3].data), std::vector<float>(10, 0.5f));

    rig.engine->run(4 * kTimerFrames);
    EXPECT_EQ(rig.log.size(), 4u);

    const int64_t later = rig.engine->now() + 100;
    rig.engine->scheduleSet(rig.pin(2), later, qvh::bytesOf(0.75f));
    rig.engine->scheduleSet(rig.pin(1), later, qvh::bytesOf(0.625f));
    rig.engine->run(2 * kTimerFrames);
    ASSERT_EQ(rig.log.size(), 6u);
    EXPECT_EQ(rig.log.entries[4].frame, later);
    EXPECT_EQ(qvtest::floatsOf(rig.log.entries[4].data), std::vector<float>(10, 0.5f));
    EXPECT_EQ(rig.log.entries[5].frame, later + kTimerFrames);
    EXPECT_EQ(qvtest::floatsOf(rig.log.entries[5].data), std::vector<float>(10, 0.625f));
    EXPECT_TRUE(rig.engine->faults().empty());
}

// --- the DSP frame counter and sleep ---

struct IntervalCase
{
    double rate;
    int block;
    int64_t spacing; // frames between computations under constant change
};

void PrintTo(const IntervalCase& c, std::ostream* os)
{
    *os << c.rate << " Hz, blocks of " << c.block << ", every " << c.spacing << " frames";
}

class DspInterval : public FormulaModules, public ::testing::WithParamInterface<IntervalCase>
{
};

// With a change at the start of every block, the module computes at frame 0 and then whenever
// its counter wraps: 100 ms of audio in float (rate / 1000 * 100, truncated), rounded up to whole
// blocks. 4200 Hz gives 419 frames, not 420: 4.2f / 1000 * 100 falls just short of 420.
// Each computation sees the change made at its own frame.
TEST_P(DspInterval, AtMostOneComputationPerInterval)
{
    const IntervalCase& c = GetParam();
    Rig rig(Side::Dsp, Inputs{L"a", 0.0f, 0.0f, 10}, c.rate, c.block);
    const int64_t total = 5 * c.spacing + c.block;
    for (int64_t f = c.block; f < total; f += c.block)
        rig.engine->scheduleSet(rig.pin(1), f,
                                qvh::bytesOf(static_cast<float>(f / c.block) / 65536.0f));
    rig.engine->run(total);

    ASSERT_EQ(rig.log.size(), 7u); // the empty first value, then computations at 0, S, ..., 5S
    for (size_t k = 1; k < rig.log.size(); ++k)
    {
        SCOPED_TRACE("computation " + std::to_string(k));
        const int64_t frame = c.spacing * static_cast<int64_t>(k - 1);
        EXPECT_EQ(rig.log.entries[k].frame, frame);
        const float a = static_cast<float>(frame / c.block) / 65536.0f;
        EXPECT_EQ(qvtest::floatsOf(rig.log.entries[k].data), std::vector<float>(10, a));
    }
    EXPECT_TRUE(rig.engine->faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Rates, DspInterval,
                         ::testing::Values(IntervalCase{48000.0, 64, 4800},
                                           IntervalCase{44100.0, 64, 4416},
                                           IntervalCase{44100.0, 10, 4410},
                                           IntervalCase{96000.0, 128, 9600},
                                           IntervalCase{4200.0, 1, 419}));

// Idle after its computation, the module sleeps; a change wakes it, and the computation waits
// for the counter, which kept its count through the sleep, to wrap (within 100 ms, not at once).
TEST_F(FormulaModules, DspSleepsWhenIdleAndWakesOnAChange)
{
    Rig rig(Side::Dsp, Inputs{L"a", 0.25f, 0.0f, 10});
    rig.engine->run(3 * kTimerFrames);
    ASSERT_EQ(rig.log.size(), 2u);
    EXPECT_TRUE(rig.engine->isSleeping(rig.inst));
    const int64_t calls = rig.engine->processCalls(rig.inst);
    rig.engine->run(kTimerFrames);
    EXPECT_EQ(rig.engine->processCalls(rig.inst), calls);

    const int64_t at = rig.engine->now() + 10;
    rig.engine->scheduleSet(rig.pin(1), at, qvh::bytesOf(0.5f));
    rig.engine->run(kBlock);
    EXPECT_FALSE(rig.engine->isSleeping(rig.inst));
    rig.engine->run(3 * kTimerFrames);
    ASSERT_EQ(rig.log.size(), 3u);
    EXPECT_GT(rig.log.entries[2].frame, at);
    EXPECT_LE(rig.log.entries[2].frame, at + kTimerFrames);
    EXPECT_EQ(qvtest::floatsOf(rig.log.entries[2].data), std::vector<float>(10, 0.5f));
    EXPECT_TRUE(rig.engine->isSleeping(rig.inst));
    EXPECT_TRUE(rig.engine->faults().empty());
}

// The DSP side takes its text through the C library's multibyte conversion, the GUI side as
// UTF-8. In the "C" locale a character beyond ASCII cannot be converted, so the DSP formula
// becomes empty even where the character sits in text the evaluator would never read; the GUI
// evaluates the same text.
TEST_F(FormulaModules, DspTextThatCannotBeConvertedIsEmpty)
{
    const char* locale = std::setlocale(LC_CTYPE, nullptr);
    if (!locale || std::string(locale) != "C")
        GTEST_SKIP() << "needs the C locale, the process has " << (locale ? locale : "none");
    const Inputs in{L"x 2 \u03c0", 1, 0, 10};
    Rig dsp(Side::Dsp, in);
    Rig gui(Side::Gui, in);
    dsp.engine->run(kBlock);
    gui.engine->run(kBlock);
    ASSERT_EQ(dsp.log.size(), 2u);
    EXPECT_TRUE(dsp.log.last().empty());
    ASSERT_EQ(gui.log.size(), 2u);
    EXPECT_EQ(floatBits(gui.last()), floatBits(expected(fX, 10, 1, 0)));
}

// --- memory ---

#if QV_WAV_COUNTING_NEW
// The allocation watch of the test binary counts what the bundle allocates too. Two runs take the
// same length change (10 to 4096, on the sleeping module); one window ends before the counter
// wraps, the other takes the recalculation of 4096 values as well. The engine's own allocations
// (the queued event) are the same in both, so equal peaks mean the recalculation allocated nothing.
TEST_F(FormulaModules, DspRecalculationAllocatesNothing)
{
    size_t peak[2] = {};
    size_t sent[2] = {};
    for (int computes : {0, 1})
    {
        Rig rig(Side::Dsp, Inputs{L"sin(x*pi2)*a+b", 1, 0, 10}, kRate, kBlock, false);
        std::vector<int32_t> sizes;
        sizes.reserve(16);
        rig.engine->observe(rig.pin(4),
                            [&](int64_t, const qvh::PinRef&, const uint8_t*, int32_t n)
                            {
                                if (sizes.size() < sizes.capacity())
                                    sizes.push_back(n);
                            });
        rig.engine->run(3 * kTimerFrames);
        ASSERT_TRUE(rig.engine->isSleeping(rig.inst));
        const size_t before = sizes.size();
        rig.engine->scheduleSet(rig.pin(3), rig.engine->now(), qvh::bytesOf(int32_t{4096}));
        wavfx::armAllocations(std::numeric_limits<size_t>::max() / 2);
        rig.engine->run(computes ? 2 * kTimerFrames : 10 * kBlock);
        peak[computes] = wavfx::peakAllocatedBytes();
        wavfx::disarmAllocations();
        sent[computes] = sizes.size() - before;
        if (computes)
        {
            ASSERT_EQ(sent[1], 1u);
            EXPECT_EQ(sizes.back(), 4096 * 4);
        }
    }
    EXPECT_EQ(sent[0], 0u);
    EXPECT_EQ(peak[1], peak[0]);
}

// With no memory for the buffer the GUI sends the empty sample, throws nothing into the host, and
// works again once memory is there.
TEST_F(FormulaModules, GuiWithoutMemoryForTheBufferSendsTheEmptySample)
{
    Rig rig(Side::Gui, Inputs{L"x", 1, 0, 16});
    rig.engine->run(2 * kTimerFrames);
    ASSERT_EQ(rig.last().size(), 16u);
    rig.engine->scheduleSet(rig.pin(3), rig.engine->now(), qvh::bytesOf(int32_t{1000000}));
    wavfx::armAllocations(size_t{1} << 20);
    rig.engine->run(kBlock);
    wavfx::disarmAllocations();
    EXPECT_TRUE(rig.log.last().empty());
    EXPECT_TRUE(rig.engine->faults().empty());

    rig.engine->run(2 * kTimerFrames);
    rig.engine->scheduleSet(rig.pin(3), rig.engine->now(), qvh::bytesOf(int32_t{20}));
    rig.engine->run(kBlock);
    EXPECT_EQ(floatBits(rig.last()), floatBits(expected(fX, 20, 1, 0)));
}
#endif

} // namespace
