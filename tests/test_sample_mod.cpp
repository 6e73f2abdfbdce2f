// QV_SampleMod on the reference host, through the bundle's factory: each edit over the clamped
// range (a table of cases, compared bit for bit), what crop and trim do to the selection and the
// position, the single-value read and write, blobs the working view refuses, and an edit without
// memory for its new blob.
#include "bare_gui.h"
#include "wav_module_fixture.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{

using qvtest::floatBits;
using qvtest::kNaN;

using qvh::Side;
using namespace wavmod::values;

enum Pin
{
    kSample = 0,
    kStart,
    kEnd,
    kPosition,
    kLevel,
    kFadeCurve,
    kResetSelection,
    kValue,
    kCrop,
    kTrim,
    kZero,
    kInvert,
    kFlip,
    kNorm,
    kFadeIn,
    kFadeOut,
};

constexpr int64_t kBlock = 64;

std::vector<float> iota(int n, float first = 1.0f)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = first + static_cast<float>(i);
    return v;
}

// One modifier whose pins start as given; `edit` sets pins one block after start, in order, and
// returns what pin 0 sent in reply (the host's start-up set and the sample's own delivery are
// left out).
struct ModRig
{
    wavmod::Rig rig{"QV_SampleMod", Side::Gui, -1};
    qvtest::PinLog& sample;
    qvtest::PinLog& start;
    qvtest::PinLog& end;
    qvtest::PinLog& position;
    qvtest::PinLog& value;
    size_t seen = 0;

    explicit ModRig(const qvh::Bytes& blob, int32_t selStart = -1, int32_t selEnd = -1)
        : sample(rig.log(kSample)), start(rig.log(kStart)), end(rig.log(kEnd)),
          position(rig.log(kPosition)), value(rig.log(kValue))
    {
        rig.initial(kSample, blob);
        rig.initial(kStart, i32(selStart));
        rig.initial(kEnd, i32(selEnd));
        rig.run(kBlock);
        seen = sample.size();
    }
    explicit ModRig(const std::vector<float>& values, int32_t selStart = -1, int32_t selEnd = -1)
        : ModRig(wavmod::bits(values), selStart, selEnd)
    {
    }

    void set(int pin, qvh::Bytes v) { rig.set(rig.engine->now(), pin, std::move(v)); }
    // Runs what was set; returns the samples pin 0 sent since the last call.
    std::vector<qvh::Bytes> sent()
    {
        rig.run(kBlock);
        std::vector<qvh::Bytes> out;
        for (; seen < sample.size(); ++seen)
            out.push_back(sample.entries[seen].data);
        return out;
    }
    std::vector<qvh::Bytes> trigger(int pin)
    {
        set(pin, flag(true));
        return sent();
    }
};

int32_t lastInt(const qvtest::PinLog& log)
{
    return qvtest::valueOf<int32_t>(log.last());
}

class SampleMod : public qvtest::PackTest<>
{
};

// --- one edit on a range ---

struct EditCase
{
    const char* name;
    std::vector<float> in;
    int32_t start, end;
    int trigger;
    std::optional<std::vector<float>> out; // none: nothing is sent
    float level = 10.0f;
    bool curve = false;
};

void PrintTo(const EditCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<float> kTen = iota(10);

const EditCase kEdits[] = {
    // The clamped range, shown by zeroing it.
    {"NegativeStartFromFirst", kTen, -1, 3, kZero, {{0, 0, 0, 0, 5, 6, 7, 8, 9, 10}}},
    {"NegativeEndToLast", kTen, 5, -1, kZero, {{1, 2, 3, 4, 5, 0, 0, 0, 0, 0}}},
    {"EitherOrder", kTen, 7, 2, kZero, {{1, 2, 0, 0, 0, 0, 0, 0, 9, 10}}},
    {"StartBeyondIsLast", kTen, 100, -1, kZero, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}}},
    {"EndBeyondIsLast", kTen, 8, 100, kZero, {{1, 2, 3, 4, 5, 6, 7, 8, 0, 0}}},
    {"BothNegativeNoRange", kTen, -1, -1, kZero, std::nullopt},
    {"BothNegativeNoFade", kTen, -5, -1, kFadeIn, std::nullopt},
    // Each in-place edit.
    {"ZeroClearsAllBits", {-1, -2, 3}, 0, 1, kZero, {{0, 0, 3}}},
    {"InvertFlipsSigns", {1, -2, 0, -0.0f, 5}, 0, 3, kInvert, {{-1, 2, -0.0f, 0, 5}}},
    {"FlipReverses", kTen, 2, 5, kFlip, {{1, 2, 6, 5, 4, 3, 7, 8, 9, 10}}},
    {"FlipOddLength", {1, 2, 3, 4, 5}, 0, 4, kFlip, {{5, 4, 3, 2, 1}}},
    {"FlipOneValueStillSends", kTen, 4, 4, kFlip, kTen},
    {"NormaliseToOne", {0.25f, -0.5f, 0.125f, 2}, 0, 2, kNorm, {{0.5f, -1, 0.25f, 2}}},
    {"NormaliseLevel5", {0.25f, -0.5f, 0.125f}, 0, 2, kNorm, {{0.25f, -0.5f, 0.125f}}, 5.0f},
    {"NormaliseLevel5Up", {0.1f, -0.2f}, -1, 1, kNorm, {{0.25f, -0.5f}}, 5.0f},
    {"NormaliseSilentSendsNothing", {0, -0.0f, 0, 1}, 0, 2, kNorm, std::nullopt},
    {"NormaliseIgnoresNaNForPeak", {kNaN, 0.5f}, 0, 1, kNorm, {{kNaN, 1}}},
    {"FadeInLine", {1, 1, 1, 1}, 0, 3, kFadeIn, {{0, 0.25f, 0.5f, 0.75f}}},
    {"FadeOutLine", {1, 1, 1, 1}, 0, 3, kFadeOut, {{0.75f, 0.5f, 0.25f, 0}}},
    {"FadeInWithinRange", {2, 2, 2, 2, 2, 2}, 1, 4, kFadeIn, {{2, 0, 0.5f, 1, 1.5f, 2}}},
    {"FadeOutWithinRange", {2, 2, 2, 2, 2, 2}, 4, 1, kFadeOut, {{2, 1.5f, 1, 0.5f, 0, 2}}},
    // A one-value blob is a sample here (4 bytes).
    {"OneValueInverts", {0.5f}, 0, 0, kInvert, {{-0.5f}}},
    {"OneValueFadesToZero", {0.5f}, -1, 0, kFadeIn, {{0}}},
};

class SampleModEdit : public SampleMod, public ::testing::WithParamInterface<EditCase>
{
};

TEST_P(SampleModEdit, EditsTheRangeInPlaceAndSendsIt)
{
    const EditCase& c = GetParam();
    ModRig m(c.in, c.start, c.end);
    m.set(kLevel, f32(c.level));
    m.set(kFadeCurve, flag(c.curve));
    const auto sent = m.trigger(c.trigger);
    if (!c.out)
    {
        EXPECT_TRUE(sent.empty());
        return;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(floatBits(qvtest::floatsOf(sent[0])), floatBits(*c.out));
    // The next edit works on the edited sample: a flip is undone by a second one.
    if (c.trigger == kFlip)
    {
        const auto again = m.trigger(kFlip);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(floatBits(qvtest::floatsOf(again[0])), floatBits(c.in));
    }
    EXPECT_TRUE(m.rig.faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Edits, SampleModEdit, ::testing::ValuesIn(kEdits),
                         [](const auto& i) { return std::string(i.param.name); });

// The curve: 2^(4.3 (u - 1)) rescaled so that it runs from 0 to 1.
TEST_F(SampleMod, CurvedFadesFollowTheCurve)
{
    const float expected[] = {0.0f, 0.0591883f, 0.1838817f, 0.446576f};
    for (int trigger : {kFadeIn, kFadeOut})
    {
        ModRig m(std::vector<float>{1, 1, 1, 1}, 0, 3);
        m.set(kFadeCurve, flag(true));
        const auto sent = m.trigger(trigger);
        ASSERT_EQ(sent.size(), 1u);
        const std::vector<float> v = qvtest::floatsOf(sent[0]);
        ASSERT_EQ(v.size(), 4u);
        for (size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(v[trigger == kFadeIn ? k : 3 - k], expected[k], 1e-6) << k;
    }
}

TEST_F(SampleMod, TriggerFalseDoesNothing)
{
    ModRig m(kTen, 0, 9);
    for (int trigger = kCrop; trigger <= kFadeOut; ++trigger)
    {
        m.set(trigger, flag(false));
        EXPECT_TRUE(m.sent().empty()) << trigger;
    }
}

// --- crop and trim: the new sample, the selection, the position ---

struct CutCase
{
    const char* name;
    int trigger;
    int32_t start, end, position;
    bool reset;
    std::vector<float> out;
    int32_t startAfter, endAfter, positionAfter; // what the pins hold afterwards
    std::optional<float> value;                  // what pin 7 was refreshed to, if anything
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

const CutCase kCuts[] = {
    {"CropKeepsRange", kCrop, 2, 5, -1, false, {3, 4, 5, 6}, 2, 5, -1, std::nullopt},
    {"CropResetsSelection", kCrop, 2, 5, -1, true, {3, 4, 5, 6}, 0, 3, -1, std::nullopt},
    {"CropPositionBeyondBecomesLast", kCrop, 2, 5, 7, true, {3, 4, 5, 6}, 0, 3, 3, std::nullopt},
    {"CropPositionInsideRefreshes", kCrop, 5, 2, 1, false, {3, 4, 5, 6}, 5, 2, 1, 4.0f},
    {"TrimMiddle", kTrim, 3, 5, -1, false, {1, 2, 3, 7, 8, 9, 10}, 3, 5, -1, std::nullopt},
    {"TrimResetsSelection", kTrim, 5, 3, 4, true, {1, 2, 3, 7, 8, 9, 10}, -1, -1, 4, 8.0f},
    {"TrimHead", kTrim, -1, 6, 0, false, {8, 9, 10}, -1, 6, 0, 8.0f},
    {"TrimTail", kTrim, 1, -1, 4, false, {1}, 1, -1, 0, std::nullopt},
    {"TrimAllSendsEmpty", kTrim, 0, 9, 0, false, {}, 0, 9, -1, std::nullopt},
    {"TrimAllNegativePositionStays", kTrim, 0, 9, -1, true, {}, -1, -1, -1, std::nullopt},
};

class SampleModCut : public SampleMod, public ::testing::WithParamInterface<CutCase>
{
};

TEST_P(SampleModCut, SendsTheNewSampleAndMendsThePins)
{
    const CutCase& c = GetParam();
    ModRig m(kTen, c.start, c.end);
    m.set(kResetSelection, flag(c.reset));
    m.set(kPosition, i32(c.position));
    m.sent();
    const size_t values = m.value.size();
    const auto sent = m.trigger(c.trigger);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(floatBits(qvtest::floatsOf(sent[0])), floatBits(c.out));
    EXPECT_EQ(sent[0].size(), c.out.size() * 4);
    EXPECT_EQ(lastInt(m.start), c.startAfter);
    EXPECT_EQ(lastInt(m.end), c.endAfter);
    EXPECT_EQ(lastInt(m.position), c.positionAfter);
    if (c.value)
    {
        ASSERT_EQ(m.value.size(), values + 1);
        EXPECT_EQ(qvtest::valueOf<float>(m.value.last()), *c.value);
    }
    else
        EXPECT_EQ(m.value.size(), values);
}

INSTANTIATE_TEST_SUITE_P(Cuts, SampleModCut, ::testing::ValuesIn(kCuts),
                         [](const auto& i) { return std::string(i.param.name); });

// After a crop the edits work on the new sample, and after a trim to nothing they do nothing.
TEST_F(SampleMod, LaterEditsSeeTheCutSample)
{
    ModRig m(kTen, 6, 7);
    ASSERT_EQ(m.trigger(kCrop).size(), 1u);
    m.set(kStart, i32(1));
    m.set(kEnd, i32(-1));
    const auto inverted = m.trigger(kInvert);
    ASSERT_EQ(inverted.size(), 1u);
    EXPECT_EQ(qvtest::floatsOf(inverted[0]), (std::vector<float>{7, -8}));

    m.set(kStart, i32(0));
    ASSERT_EQ(m.trigger(kTrim).size(), 1u);
    for (int trigger = kCrop; trigger <= kFadeOut; ++trigger)
        EXPECT_TRUE(m.trigger(trigger).empty()) << trigger;
}

// Cropping to the whole sample makes no new value: the pin's assignment sends only a change.
TEST_F(SampleMod, CropOfEverythingSendsNothing)
{
    ModRig m(kTen, 0, 9);
    EXPECT_TRUE(m.trigger(kCrop).empty());
}

// --- the single value ---

TEST_F(SampleMod, PositionReadsAndValueWritesOneSample)
{
    ModRig m(kTen);
    m.set(kPosition, i32(3));
    m.sent();
    EXPECT_EQ(qvtest::valueOf<float>(m.value.last()), 4.0f);

    m.set(kValue, f32(-0.5f));
    const auto sent = m.sent();
    ASSERT_EQ(sent.size(), 1u);
    std::vector<float> expected = kTen;
    expected[3] = -0.5f;
    EXPECT_EQ(qvtest::floatsOf(sent[0]), expected);

    // Outside the sample both handlers do nothing.
    for (int32_t pos : {-1, 10, 1000})
    {
        const size_t values = m.value.size();
        m.set(kPosition, i32(pos));
        m.set(kValue, f32(9.0f));
        EXPECT_TRUE(m.sent().empty()) << pos;
        EXPECT_EQ(m.value.size(), values + 1) << "only the value set itself shows";
    }
}

// --- what the working view refuses ---

TEST_F(SampleMod, BlobsWithoutWholeFloatsMakeEveryHandlerIdle)
{
    const qvh::Bytes refused[] = {{}, {1, 2, 3}, {1, 2, 3, 4, 5, 6}, qvh::Bytes(10, 0x3f)};
    for (const qvh::Bytes& blob : refused)
    {
        ModRig m(blob, 0, 100);
        m.set(kPosition, i32(0));
        m.set(kValue, f32(1.0f));
        for (int trigger = kCrop; trigger <= kFadeOut; ++trigger)
            m.set(trigger, flag(true));
        EXPECT_TRUE(m.sent().empty()) << blob.size();
        EXPECT_TRUE(m.rig.faults().empty());
    }
}

// A new sample replaces the view; an invalid one after a valid one empties it.
TEST_F(SampleMod, ANewSampleReplacesTheView)
{
    ModRig m(kTen, 0, 1);
    m.set(kSample, wavmod::bits({5, 6, 7}));
    m.sent();
    const auto inverted = m.trigger(kInvert);
    ASSERT_EQ(inverted.size(), 1u);
    EXPECT_EQ(qvtest::floatsOf(inverted[0]), (std::vector<float>{-5, -6, 7}));
    m.set(kSample, qvh::Bytes{1, 2});
    m.sent();
    EXPECT_TRUE(m.trigger(kInvert).empty());
}

// A host that sets pin 0 and has not notified it yet: the view is still the old one, and no edit
// may reach past the shorter value the pin now holds.
TEST_F(SampleMod, ViewNeverReachesPastANewerShorterValue)
{
    qvtest::BareGui m(qvtest::pack(), L"QV_SampleMod");
    m.set(kSample, wavmod::bits(kTen));
    m.set(kStart, i32(0));
    m.set(kEnd, i32(9));
    const qvh::Bytes shorter = wavmod::bits({1, 2});
    ASSERT_EQ(m.gui->setPin(kSample, 0, static_cast<int32_t>(shorter.size()), shorter.data()),
              gmpi::MP_OK);
    for (int trigger = kCrop; trigger <= kFadeOut; ++trigger)
        m.set(trigger, flag(true));
    m.set(kPosition, i32(5));
    m.set(kValue, f32(3.0f));
    EXPECT_TRUE(m.sentOn(kSample).empty());
    // Its notification makes the new value the view.
    EXPECT_EQ(m.gui->notifyPin(kSample, 0), gmpi::MP_OK);
    m.set(kInvert, flag(true));
    ASSERT_EQ(m.sentOn(kSample).size(), 1u);
    EXPECT_EQ(qvtest::floatsOf(m.sentOn(kSample)[0]), (std::vector<float>{-1, -2}));
}

#if QV_WAV_COUNTING_NEW
// Without memory for the new blob, crop and trim change nothing, send nothing and throw nothing
// into the host; the sample stays as it was for the next edit.
TEST_F(SampleMod, CutWithoutMemoryChangesNothing)
{
    const std::vector<float> big = iota(1 << 18);
    // Both keep most of the sample: a new blob far above the budget.
    for (auto [trigger, end] : {std::pair{kCrop, (1 << 18) - 3}, std::pair{kTrim, 2}})
    {
        ModRig m(big, 1, end);
        m.set(trigger, flag(true));
        wavfx::armAllocations(size_t{1} << 16);
        const auto sent = m.sent();
        wavfx::disarmAllocations();
        EXPECT_TRUE(sent.empty()) << trigger;
        EXPECT_TRUE(m.rig.faults().empty());
        m.set(kStart, i32(0));
        m.set(kEnd, i32(0));
        const auto inverted = m.trigger(kInvert);
        ASSERT_EQ(inverted.size(), 1u);
        std::vector<float> expected = big;
        expected[0] = -expected[0];
        EXPECT_EQ(qvtest::floatsOf(inverted[0]), expected);
    }
}
#endif

} // namespace
