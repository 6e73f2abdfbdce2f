// The animation-position to sample-position mappers (both versions, both halves) and the marker
// reset on the reference host, through the bundle's factory. The editor halves of both mapper
// versions share one table of set sequences; the audio halves and the marker reset have their
// own. Non-numbers and lengths near the 32-bit limits are among the cases: none may convert a
// NaN or an out-of-range float to an integer (the sanitizer build checks that).
//
// At start the host sets every GUI pin and then notifies each in index order, so every handler
// runs once before the first timed set; the tables start from states where that changes nothing.
#include "wav_module_fixture.h"

#include <array>
#include <initializer_list>
#include <utility>

namespace
{

using qvh::Bytes;
using qvh::Side;
using wavmod::Rig;
using namespace wavmod::values;

using qvtest::floatBits;
using qvtest::kInf;
using qvtest::kNaN;

struct Set
{
    int pin;
    Bytes value;
};

// Sets one per block from frame 64 on, then runs one block more.
void runSets(Rig& rig, const std::vector<Set>& sets)
{
    int64_t frame = 64;
    for (const Set& s : sets)
    {
        rig.set(frame, s.pin, s.value);
        frame += 64;
    }
    rig.run(frame + 64);
}

// ---- mapper, editor halves ----

// Pins 0 length, 1 position, 2 animation position, 3 sample position. Each case starts from
// length L with every position 0 (the version 2 module's length input holds L too).
struct MapCase
{
    const char* name;
    int32_t length;
    std::vector<Set> sets;
    int32_t wantLength, wantPosition;
    float wantAnim;
    int32_t wantSamplePos;
};

const MapCase kMapCases[] = {
    {"HalfAnimationPosition", 101, {{2, f32(0.5f)}}, 101, 50, 0.5f, 50},
    {"SamplePositionGivesAnimationPosition", 101, {{3, i32(25)}}, 101, 25, 0.25f, 25},
    {"AnimationPositionAboveOneIsOne", 101, {{2, f32(1.7f)}}, 101, 100, 1.7f, 100},
    {"SamplePositionPastTheEnd", 101, {{3, i32(150)}}, 101, 100, 1.0f, 150},
    {"NegativeSamplePosition", 101, {{3, i32(50)}, {3, i32(-5)}}, 101, 0, 0.0f, -5},
    {"ShorterLengthPullsThePositionBack", 200, {{1, i32(120)}, {0, i32(50)}}, 50, 49, 1.0f, 49},
    {"LongerLengthRescales", 101, {{1, i32(50)}, {0, i32(201)}}, 201, 50, 0.25f, 50},
    {"PositionHasNoUpperLimit", 101, {{1, i32(300)}}, 101, 300, 3.0f, 300},
    {"NegativePositionIsZero", 101, {{1, i32(40)}, {1, i32(-7)}}, 101, -7, 0.0f, 0},
    {"LengthOneAnimationPosition", 1, {{2, f32(0.7f)}}, 1, 0, 0.7f, 0},
    {"LengthOnePosition", 1, {{1, i32(3)}}, 1, 3, 0.0f, 3},
    {"LengthOneSamplePosition", 1, {{3, i32(5)}}, 1, 0, 0.0f, 5},
    {"LengthZeroChangesNothing", 101, {{2, f32(0.5f)}, {0, i32(0)}}, 0, 50, 0.5f, 50},
    {"LengthZeroPosition", 0, {{1, i32(7)}}, 0, 7, 0.0f, 7},
    {"LengthZeroSamplePosition", 0, {{3, i32(5)}}, 0, -1, 0.0f, 5},
    // A position of -1 ("none", left by length 0) or below counts as 0 for the animation
    // position a later length gives, which stays within 0 .. 1; the position itself stays.
    {"LengthAfterLengthZero", 0, {{3, i32(5)}, {0, i32(101)}}, 101, -1, 0.0f, 5},
    {"LengthAfterANegativePosition", 101, {{1, i32(-5)}, {0, i32(201)}}, 201, -5, 0.0f, 0},
    {"NaNAnimationPositionIsZero", 101, {{2, f32(0.5f)}, {2, f32(kNaN)}}, 101, 0, kNaN, 0},
    {"InfiniteAnimationPosition", 101, {{2, f32(kInf)}}, 101, 100, kInf, 100},
    {"NegativeInfiniteAnimationPosition", 101, {{2, f32(0.5f)}, {2, f32(-kInf)}}, 101, 0, -kInf, 0},
    // float(L - 1) rounds up past L - 1: the position stays on the last frame.
    {"LengthAboveTwoToThe24", 16777220, {{2, f32(1.0f)}}, 16777220, 16777219, 1.0f, 16777219},
    {"HighestLength", INT32_MAX, {{2, f32(1.0f)}}, INT32_MAX, INT32_MAX - 1, 1.0f, INT32_MAX - 1},
    {"LowestLength", INT32_MIN, {{2, f32(1.0f)}}, INT32_MIN, INT32_MIN, 1.0f, INT32_MIN},
    {"LowestLengthSamplePosition", INT32_MIN, {{3, i32(5)}}, INT32_MIN, INT32_MIN, 0.0f, 5},
};

class MapperGui
    : public qvtest::PackTest<::testing::TestWithParam<std::tuple<const char*, MapCase>>>
{
};

TEST_P(MapperGui, KeepsTheThreeViewsInStep)
{
    const auto& [id, c] = GetParam();
    Rig rig(id, Side::Gui, 0);
    rig.initial(0, i32(c.length));
    if (std::string(id) == "QV_AnimPos2SplPos2")
        rig.initial(4, i32(c.length));
    std::vector<qvtest::PinLog*> logs;
    for (int p = 0; p < 4; ++p)
        logs.push_back(&rig.log(p));
    runSets(rig, c.sets);
    EXPECT_TRUE(rig.faults().empty());
    EXPECT_EQ(qvtest::valueOf<int32_t>(logs[0]->last()), c.wantLength);
    EXPECT_EQ(qvtest::valueOf<int32_t>(logs[1]->last()), c.wantPosition);
    EXPECT_EQ(floatBits(qvtest::valueOf<float>(logs[2]->last())), floatBits(c.wantAnim))
        << qvtest::valueOf<float>(logs[2]->last());
    EXPECT_EQ(qvtest::valueOf<int32_t>(logs[3]->last()), c.wantSamplePos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MapperGui,
    ::testing::Combine(::testing::Values("QV_AnimPos2SplPos2", "QV_AnimPos2SplPos1"),
                       ::testing::ValuesIn(kMapCases)),
    [](const ::testing::TestParamInfo<MapperGui::ParamType>& i)
    { return std::string(std::get<0>(i.param) + 3) + "_" + std::get<1>(i.param).name; });

// Version 2's length input goes to the length parameter and no further: the host delivers the
// parameter back to pin 0 (not this offline host, which has no parameters).
TEST(MapperGui2, LengthInputSetsTheLengthParameterOnly)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    Rig rig("QV_AnimPos2SplPos2", Side::Gui, 0);
    rig.initial(0, i32(101));
    rig.initial(4, i32(101));
    auto& length = rig.log(0);
    auto& position = rig.log(1);
    runSets(rig, {{2, f32(0.5f)}, {4, i32(77)}});
    EXPECT_EQ(qvtest::valueOf<int32_t>(length.last()), 77);
    EXPECT_EQ(qvtest::valueOf<int32_t>(position.last()), 50);
}

// The order in which a module's output pins send: (pin, value) pairs after start.
struct SendOrder
{
    std::vector<std::pair<int, int32_t>> sends;
    bool started = false;
    void attach(Rig& rig, std::initializer_list<int> pins)
    {
        for (int pin : pins)
            rig.engine->observe(
                rig.pin(pin),
                [this, pin](int64_t frame, const qvh::PinRef&, const uint8_t* d, int32_t n)
                {
                    int32_t v = 0;
                    std::memcpy(&v, d, n >= 4 ? 4 : 0);
                    if (frame > 0)
                        sends.emplace_back(pin, v);
                });
    }
};

// Assignments go out in the documented order: the sample position before the position, and
// both before the animation position (whose float bits are compared as an integer here).
TEST(MapperGui2, AssignsInOrder)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    Rig rig("QV_AnimPos2SplPos2", Side::Gui, 0);
    rig.initial(0, i32(200));
    rig.initial(4, i32(200));
    SendOrder order;
    order.attach(rig, {1, 2, 3});
    runSets(rig, {{1, i32(120)}, {0, i32(50)}, {2, f32(0.5f)}});
    const auto bits = [](float f) { return static_cast<int32_t>(floatBits(f)); };
    const std::vector<std::pair<int, int32_t>> want = {
        {1, 120},
        {3, 120},
        {2, bits(120.0f / 199.0f)}, // the position's set, then its handler
        {3, 49},
        {1, 49},
        {2, bits(1.0f)}, // the new length
        {2, bits(0.5f)},
        {3, 24},
        {1, 24}}; // the animation position's set, then its handler
    EXPECT_EQ(order.sends, want);
}

// ---- mapper, audio halves ----

// Sends after the SDK's first value (0) at graph start.
std::vector<int32_t> sends(const qvtest::PinLog& log)
{
    std::vector<int32_t> out;
    for (size_t i = 1; i < log.size(); ++i)
        out.push_back(qvtest::valueOf<int32_t>(log.entries[i].data));
    return out;
}

TEST(MapperDsp, Version2PassesThePositionNeverNegative)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    Rig rig("QV_AnimPos2SplPos2", Side::Dsp, 0);
    rig.initial(0, i32(5));
    auto& out = rig.log(1);
    runSets(rig, {{0, i32(-3)}, {0, i32(-3)}, {0, i32(INT32_MIN)}, {0, i32(7)}});
    EXPECT_EQ(sends(out), (std::vector<int32_t>{5, 0, 7}));
}

TEST(MapperDsp, Version1PassesEachPositionWhenItArrives)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    Rig rig("QV_AnimPos2SplPos1", Side::Dsp, 0);
    rig.initial(1, i32(4));  // to pin 3
    rig.initial(2, i32(-2)); // to pin 0
    auto& out0 = rig.log(0);
    auto& out3 = rig.log(3);
    runSets(rig, {{1, i32(-4)}, {2, i32(9)}, {1, i32(6)}});
    EXPECT_EQ(sends(out0), (std::vector<int32_t>{9}));
    EXPECT_EQ(sends(out3), (std::vector<int32_t>{4, 0, 6}));
}

// ---- marker reset ----

// Pins 0 first, 1 last, 2 and 3 at the percentages (4 and 5), 6 trigger, 7 auto reset, 8 and 9
// the sizes. Each case starts with percentages 25 and 75 and no size.
struct ResetCase
{
    const char* name;
    bool autoReset;
    std::vector<Set> sets;
    std::array<int32_t, 4> want; // pins 0..3 at the end
    std::array<size_t, 4> sends; // values each of pins 0..3 sent
};

const ResetCase kResetCases[] = {
    {"TriggerResetsFromTheSize",
     false,
     {{8, i32(1001)}, {6, flag(true)}},
     {0, 1000, 250, 750},
     {0, 1, 1, 1}},
    {"PercentagesAreLimited",
     false,
     {{8, i32(1001)}, {4, f32(150.0f)}, {5, f32(-10.0f)}, {6, flag(true)}},
     {0, 1000, 1000, 0},
     {0, 1, 1, 0}},
    {"NonNumberPercentages",
     false,
     {{8, i32(1001)}, {4, f32(kNaN)}, {5, f32(kInf)}, {6, flag(true)}},
     {0, 1000, 0, 1000},
     {0, 1, 0, 1}},
    {"NoAutoResetWaitsForTheTrigger",
     false,
     {{8, i32(1001)}, {9, i32(11)}},
     {0, 0, 0, 0},
     {0, 0, 0, 0}},
    {"AutoResetOnEverySize", true, {{8, i32(1001)}, {9, i32(11)}}, {0, 10, 2, 7}, {0, 2, 2, 2}},
    // Press and release: both edges reset, the second sends nothing; a new percentage then
    // moves only its marker.
    {"BothTriggerEdgesReset",
     false,
     {{8, i32(1001)}, {6, flag(true)}, {6, flag(false)}, {4, f32(50.0f)}, {6, flag(true)}},
     {0, 1000, 500, 750},
     {0, 1, 2, 1}},
    {"NoSizeNoReset", false, {{6, flag(true)}}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"NegativeSizeNoReset", true, {{8, i32(-5)}, {6, flag(true)}}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"LastSizeCounts",
     false,
     {{8, i32(1001)}, {9, i32(11)}, {6, flag(true)}, {8, i32(101)}, {6, flag(false)}},
     {0, 100, 25, 75},
     {0, 2, 2, 2}},
    {"SizeOneIsAllFirstFrame", true, {{8, i32(1)}}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"HighestSize",
     false,
     {{9, i32(INT32_MAX)}, {5, f32(100.0f)}, {6, flag(true)}},
     {0, INT32_MAX - 1, 536870912, INT32_MAX - 1},
     {0, 1, 1, 1}},
};

class ResetMarkers : public qvtest::PackTest<::testing::TestWithParam<ResetCase>>
{
};

TEST_P(ResetMarkers, SetsTheFourMarkers)
{
    const ResetCase& c = GetParam();
    Rig rig("QV_ResetMarkers", Side::Gui, 0);
    rig.initial(4, f32(25.0f));
    rig.initial(5, f32(75.0f));
    rig.initial(7, flag(c.autoReset));
    std::vector<qvtest::PinLog*> logs;
    for (int p = 0; p < 4; ++p)
        logs.push_back(&rig.log(p));
    runSets(rig, c.sets);
    EXPECT_TRUE(rig.faults().empty());
    for (int p = 0; p < 4; ++p)
    {
        EXPECT_EQ(qvtest::valueOf<int32_t>(logs[static_cast<size_t>(p)]->last()), c.want[p])
            << "pin " << p;
        EXPECT_EQ(logs[static_cast<size_t>(p)]->size() - 1, c.sends[p]) << "pin " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ResetMarkers, ::testing::ValuesIn(kResetCases),
                         [](const ::testing::TestParamInfo<ResetCase>& i)
                         { return std::string(i.param.name); });

// A reset assigns the first marker, the first percentage's, the last, the second percentage's.
TEST(ResetMarkersOrder, AssignsInOrder)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    Rig rig("QV_ResetMarkers", Side::Gui, 0);
    for (int p = 0; p < 4; ++p)
        rig.initial(p, i32(5)); // outputs away from their reset values, so that each sends
    SendOrder order;
    order.attach(rig, {0, 1, 2, 3});
    runSets(rig, {{8, i32(1001)}, {6, flag(true)}});
    const std::vector<std::pair<int, int32_t>> want = {{0, 0}, {2, 250}, {1, 1000}, {3, 750}};
    EXPECT_EQ(order.sends, want);
}

} // namespace
