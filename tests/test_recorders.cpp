// QV_AudioRecorder2 and the older QV_AudioRecorder through the bundle: in the offline engine, the
// takes each publishes (bit for bit the input frames between its start and end), growth, the
// destinations, repeated equal takes, the older recorder's gate and streaming modes with and
// without growth; on a host whose editor runs late or never, that every take the GUI half
// receives is the one recorded, the newest reaching it once it runs, with a bounded number of
// takes waiting; and that the GUI halves take only well-formed 16-byte messages.
#include "HostFixture.h"
#include "Patch.h"
#include "halves_host.h"
#include "wav_fixtures.h"
#include "wav_module_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

using qvh::Side;

constexpr int kBlock = 64;

// The input signal: a distinct value per frame, so a take shows exactly which frames it holds.
float inputAt(int64_t frame)
{
    return static_cast<float>(frame % 1000003) * 1.0e-6f - 0.5f;
}
std::vector<float> inputFrames(int64_t from, int64_t to)
{
    std::vector<float> v;
    for (int64_t f = from; f < to; ++f)
        v.push_back(inputAt(f));
    return v;
}
std::vector<float> inputSignal(int64_t frames)
{
    return inputFrames(0, frames);
}

using Range = std::pair<int64_t, int64_t>; // [start, end) frames of the input

void expectTakes(const std::vector<qvh::Bytes>& got, const std::vector<Range>& want,
                 const std::string& where)
{
    ASSERT_EQ(got.size(), want.size()) << where;
    for (size_t k = 0; k < want.size(); ++k)
    {
        const std::vector<float> take = qvtest::floatsOf(got[k]);
        const std::vector<float> expected = inputFrames(want[k].first, want[k].second);
        ASSERT_EQ(take.size(), expected.size()) << where << ", take " << k;
        EXPECT_EQ(0, std::memcmp(take.data(), expected.data(), take.size() * sizeof(float)))
            << where << ", take " << k;
    }
}

std::vector<int32_t> intsOf(const std::vector<qvh::Bytes>& values)
{
    std::vector<int32_t> v;
    for (const auto& b : values)
        v.push_back(qvtest::valueOf<int32_t>(b));
    return v;
}

// One recorder with both halves, its input a signal of distinct frames, every output logged.
struct Rig
{
    std::unique_ptr<qvh::Engine> engine;
    int rec = -1;
    qvtest::PinLog take, frames, guiTake, guiFrames;

    Rig(const char* id, int takePin, int64_t signalFrames, bool logGuiTake = true)
        : engine(qvtest::makeEngine(qvtest::pack(), 48000.0, kBlock))
    {
        rec = engine->addInstance("rec", id, true, true);
        qvh::Signal s;
        s.kind = qvh::Signal::Samples;
        s.samples = inputSignal(signalFrames);
        engine->addSignal(dsp(0), s);
        take.attach(*engine, dsp(takePin));
        frames.attach(*engine, dsp(takePin + 1));
        if (logGuiTake)
            guiTake.attach(*engine, gui(0));
        guiFrames.attach(*engine, gui(1));
    }
    qvh::PinRef dsp(int pin) const { return engine->pin(rec, Side::Dsp, std::to_string(pin)); }
    qvh::PinRef gui(int pin) const { return engine->pin(rec, Side::Gui, std::to_string(pin)); }
    void run(int64_t count)
    {
        engine->start();
        engine->run(count);
        EXPECT_TRUE(engine->faults().empty()) << engine->faults().front();
    }
};

class Recorders : public qvtest::PackTest<>
{
};

// --- the current recorder ---

struct Take2Case
{
    const char* name;
    int32_t growthStep;
    int32_t destination;
    std::vector<std::pair<int64_t, bool>> record; // (frame, value) sets of pin 1
    std::vector<Range> takes;
    std::vector<int32_t> framesSent; // what pin 5 sends (only changes)
};
void PrintTo(const Take2Case& c, std::ostream* os)
{
    *os << c.name;
}

class Recorder2Takes : public Recorders, public ::testing::WithParamInterface<Take2Case>
{
};

TEST_P(Recorder2Takes, PublishExactlyTheFramesBetweenStartAndEnd)
{
    const Take2Case& c = GetParam();
    Rig r("QV_AudioRecorder2", 4, 400000);
    r.engine->setInitial(r.dsp(2), qvh::bytesOf(c.growthStep));
    r.engine->setInitial(r.dsp(3), qvh::bytesOf(c.destination));
    int64_t last = 0;
    for (const auto& [frame, on] : c.record)
    {
        r.engine->scheduleSet(r.dsp(1), frame, qvh::bytesOfBool(on));
        last = std::max(last, frame);
    }
    r.run(last + 4 * kBlock);

    const bool toDsp = c.destination == 0 || c.destination == 2;
    const bool toGui = c.destination == 1 || c.destination == 2;
    expectTakes(r.take.afterStart(), toDsp ? c.takes : std::vector<Range>{}, "DSP pin 4");
    EXPECT_EQ(intsOf(r.frames.afterStart()), toDsp ? c.framesSent : std::vector<int32_t>{});
    expectTakes(r.guiTake.afterStart(), toGui ? c.takes : std::vector<Range>{}, "GUI pin 0");
    EXPECT_EQ(intsOf(r.guiFrames.afterStart()), toGui ? c.framesSent : std::vector<int32_t>{});
    // Each take leaves at the frame at which it ended.
    for (size_t k = 0; toDsp && k < c.takes.size(); ++k)
        EXPECT_EQ(r.take.entries[k + 1].frame, c.takes[k].second) << "take " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Recorder2Takes,
    ::testing::Values(
        Take2Case{"OneThousandFramesFromFrame100OfABlock",
                  48000,
                  2,
                  {{164, true}, {1164, false}},
                  {{164, 1164}},
                  {1000}},
        Take2Case{"LongerThanThreeStepsKeepsEveryFrame",
                  1000,
                  0,
                  {{10, true}, {150010, false}},
                  {{10, 150010}},
                  {150000}},
        Take2Case{"AStepAboveTheMinimum",
                  100000,
                  0,
                  {{10, true}, {230010, false}},
                  {{10, 230010}},
                  {230000}},
        Take2Case{"DestinationDspOnly", 48000, 0, {{100, true}, {700, false}}, {{100, 700}}, {600}},
        Take2Case{"DestinationGuiOnly", 48000, 1, {{100, true}, {700, false}}, {{100, 700}}, {600}},
        Take2Case{"DestinationBoth", 48000, 2, {{100, true}, {700, false}}, {{100, 700}}, {600}},
        Take2Case{"DestinationNeither", 48000, 3, {{100, true}, {700, false}}, {}, {}},
        Take2Case{"EqualTakesSendTheirLengthOnce",
                  48000,
                  2,
                  {{100, true}, {600, false}, {1000, true}, {1500, false}},
                  {{100, 600}, {1000, 1500}},
                  {500}},
        Take2Case{"FalseWhileIdlePublishesNothing", 48000, 2, {{100, false}, {900, false}}, {}, {}},
        Take2Case{"TrueAgainRestartsTheTake",
                  48000,
                  2,
                  {{100, true}, {300, true}, {800, false}, {900, false}},
                  {{300, 800}},
                  {500}},
        Take2Case{"TakesInOneBlock",
                  48000,
                  2,
                  {{1, true}, {5, false}, {20, true}, {63, false}},
                  {{1, 5}, {20, 63}},
                  {4, 43}}),
    [](const ::testing::TestParamInfo<Take2Case>& i) { return std::string(i.param.name); });

// Destinations outside 0 .. 3 follow the same bits of destination + 1, taken without overflow:
// bit 0 the DSP pins, bit 1 the GUI half.
TEST_F(Recorders, DestinationsAtTheEndsOfTheIntegerRange)
{
    struct Case
    {
        int32_t destination;
        bool toDsp, toGui;
    };
    const Case cases[] = {
        {2147483647, false, false}, // + 1 is 2^31: neither bit
        {2147483646, true, true},   {-2147483647 - 1, true, false},
        {-1, false, false},         {-2, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.destination);
        Rig r("QV_AudioRecorder2", 4, 2000);
        r.engine->setInitial(r.dsp(3), qvh::bytesOf(c.destination));
        r.engine->scheduleSet(r.dsp(1), 100, qvh::bytesOfBool(true));
        r.engine->scheduleSet(r.dsp(1), 700, qvh::bytesOfBool(false));
        r.run(1000);
        expectTakes(r.take.afterStart(),
                    c.toDsp ? std::vector<Range>{{100, 700}} : std::vector<Range>{}, "DSP pin 4");
        expectTakes(r.guiTake.afterStart(),
                    c.toGui ? std::vector<Range>{{100, 700}} : std::vector<Range>{}, "GUI pin 0");
    }
}

// --- the older recorder ---

struct TakeOldCase
{
    const char* name;
    int32_t mode;
    bool grow;
    int32_t step;
    std::vector<Range> gates; // high stretches of the gate
    int64_t signalFrames;     // the input streams for this long, then settles
    int64_t runFrames;
    std::vector<Range> takes;
    std::vector<int32_t> framesSent;
};
void PrintTo(const TakeOldCase& c, std::ostream* os)
{
    *os << c.name;
}

class OldRecorderTakes : public Recorders, public ::testing::WithParamInterface<TakeOldCase>
{
};

TEST_P(OldRecorderTakes, PublishTheGatedOrStreamingFrames)
{
    const TakeOldCase& c = GetParam();
    Rig r("QV_AudioRecorder", 5, c.signalFrames);
    r.engine->setInitial(r.dsp(2), qvh::bytesOf(c.mode));
    r.engine->setInitial(r.dsp(3), qvh::bytesOfBool(c.grow));
    r.engine->setInitial(r.dsp(4), qvh::bytesOf(c.step));
    std::vector<float> gate(static_cast<size_t>(c.runFrames), 0.0f);
    for (const Range& g : c.gates)
        for (int64_t f = g.first; f < g.second; ++f)
            gate[static_cast<size_t>(f)] = 1.0f;
    qvh::Signal s;
    s.kind = qvh::Signal::Samples;
    s.samples = gate;
    r.engine->addSignal(r.dsp(1), s);
    r.run(c.runFrames);

    expectTakes(r.take.afterStart(), c.takes, "DSP pin 5");
    EXPECT_EQ(intsOf(r.frames.afterStart()), c.framesSent);
    expectTakes(r.guiTake.afterStart(), c.takes, "GUI pin 0");
    EXPECT_EQ(intsOf(r.guiFrames.afterStart()), c.framesSent);
    for (size_t k = 0; k < c.takes.size(); ++k)
        EXPECT_EQ(r.take.entries[k + 1].frame, c.takes[k].second) << "take " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OldRecorderTakes,
    ::testing::Values(TakeOldCase{"GateHighFor500Frames",
                                  0,
                                  true,
                                  0,
                                  {{1000, 1500}},
                                  400000,
                                  2000,
                                  {{1000, 1500}},
                                  {500}},
                      TakeOldCase{"GrowOffEndsAtTheStepUntilTheNextRisingEdge",
                                  0,
                                  false,
                                  5,
                                  {{100, 250100}},
                                  400000,
                                  260000,
                                  {{100, 100100}},
                                  {100000}},
                      TakeOldCase{"GrowOnKeepsTheWholeGate",
                                  0,
                                  true,
                                  5,
                                  {{100, 250100}},
                                  400000,
                                  260000,
                                  {{100, 250100}},
                                  {250000}},
                      TakeOldCase{"EqualGatesSendTheirLengthOnce",
                                  0,
                                  true,
                                  100000,
                                  {{100, 400}, {1000, 1300}},
                                  400000,
                                  2000,
                                  {{100, 400}, {1000, 1300}},
                                  {300}},
                      TakeOldCase{"StreamingGrowOffDropsOneFrameAtEachBoundary",
                                  1,
                                  false,
                                  100000,
                                  {},
                                  250000,
                                  250000 + 4 * kBlock,
                                  {{0, 100000}, {100001, 200001}, {200002, 250000}},
                                  {100000, 49998}},
                      TakeOldCase{"StreamingGrowOnIsOneTake",
                                  1,
                                  true,
                                  100000,
                                  {},
                                  250000,
                                  250000 + 4 * kBlock,
                                  {{0, 250000}},
                                  {250000}}),
    [](const ::testing::TestParamInfo<TakeOldCase>& i) { return std::string(i.param.name); });

#if QV_WAV_COUNTING_NEW
// A buffer that cannot grow ends the take with what it holds, published as usual; nothing throws
// into the host.
TEST_F(Recorders, ATakeWhoseBufferCannotGrowEndsWithTheFramesRecorded)
{
    // The take is not logged on the GUI side: the log's copy would not fit the budget either.
    Rig r("QV_AudioRecorder2", 4, 400000, false);
    r.engine->setInitial(r.dsp(2), qvh::bytesOf(int32_t(48000)));
    r.engine->setInitial(r.dsp(3), qvh::bytesOf(int32_t(1)));
    r.engine->scheduleSet(r.dsp(1), 100, qvh::bytesOfBool(true));
    r.engine->scheduleSet(r.dsp(1), 200000, qvh::bytesOfBool(false));
    r.engine->start();
    r.engine->run(48064); // the first step holds frames up to 48100, in the next block
    // Room for the host's work of one block and its copy of the take (192000 bytes), not for a
    // second step of 48000 frames (384000 bytes).
    wavfx::armAllocations(300000);
    r.engine->run(kBlock);
    wavfx::disarmAllocations();
    r.engine->run(200000);
    EXPECT_TRUE(r.engine->faults().empty()) << r.engine->faults().front();
    EXPECT_EQ(intsOf(r.guiFrames.afterStart()), std::vector<int32_t>{48000});
}
#endif

// Resident memory of this process, in bytes.
int64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<int64_t>(sysconf(_SC_PAGESIZE));
}

// A take costs the memory of the frames it holds, not of the buffer its growth step sized: a
// step of 100 million frames (400 MB) for a take of 1000 frames, held by both halves.
TEST_F(Recorders, ATakeCostsTheMemoryOfItsFramesNotOfItsStep)
{
    constexpr int32_t kStep = 100000000;
    for (const bool older : {false, true})
    {
        SCOPED_TRACE(older ? "QV_AudioRecorder" : "QV_AudioRecorder2");
        const int64_t before = residentBytes();
        Rig r(older ? "QV_AudioRecorder" : "QV_AudioRecorder2", older ? 5 : 4, 48000);
        if (older)
        {
            r.engine->setInitial(r.dsp(4), qvh::bytesOf(kStep));
            std::vector<float> gate(4096, 0.0f);
            std::fill(gate.begin() + 100, gate.begin() + 1100, 1.0f);
            qvh::Signal s;
            s.kind = qvh::Signal::Samples;
            s.samples = gate;
            r.engine->addSignal(r.dsp(1), s);
        }
        else
        {
            r.engine->setInitial(r.dsp(2), qvh::bytesOf(kStep));
            r.engine->setInitial(r.dsp(3), qvh::bytesOf(int32_t(2))); // both sides
            r.engine->scheduleSet(r.dsp(1), 100, qvh::bytesOfBool(true));
            r.engine->scheduleSet(r.dsp(1), 1100, qvh::bytesOfBool(false));
        }
        r.run(4096);
        EXPECT_EQ(intsOf(r.guiFrames.afterStart()), std::vector<int32_t>{1000});
        const int64_t grown = residentBytes() - before;
        EXPECT_LT(grown, 64 << 20) << "resident memory grew by " << grown << " bytes";
    }
}

// --- editors that run late or never ---

struct EditorCase
{
    const char* name;
    bool older;
    int editorEvery; // blocks between editor runs; 0: it never runs during the recording
};
void PrintTo(const EditorCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecorderEditors : public Recorders, public ::testing::WithParamInterface<EditorCase>
{
};

// A take every few blocks for a long run: every take the GUI half receives is the one recorded,
// never more than the bound wait at once, and the newest arrives once the editor runs.
TEST_P(RecorderEditors, EveryTakeTheEditorReceivesIsTheOneRecorded)
{
    const EditorCase& c = GetParam();
    qvtest::HalvesHost h(c.older ? L"QV_AudioRecorder" : L"QV_AudioRecorder2", {0, 1}, kBlock);
    ASSERT_TRUE(h.ok());
    const int takePin = c.older ? 5 : 4;
    if (c.older)
    {
        h.set(2, qvh::bytesOf(int32_t(0)));
        h.set(3, qvh::bytesOfBool(true));
        h.set(4, qvh::bytesOf(int32_t(0)));
    }
    else
    {
        h.set(2, qvh::bytesOf(int32_t(0)));
        h.set(3, qvh::bytesOf(int32_t(2)));
    }
    // A take of 20 to 169 frames every 5 blocks, from frame 10 of the first.
    constexpr int kCycle = 5 * kBlock;
    std::vector<std::vector<float>> recorded;
    int64_t frame = 0;
    size_t mostWaiting = 0;
    for (int b = 0; b < 2000; ++b)
    {
        const int64_t cycleStart = frame - frame % kCycle;
        const int length = 20 + static_cast<int>(frame / kCycle) % 150;
        const int64_t on = cycleStart + 10, off = on + length;
        for (int f = 0; f < kBlock; ++f)
        {
            h.audio(0)[static_cast<size_t>(f)] = inputAt(frame + f);
            h.audio(1)[static_cast<size_t>(f)] = frame + f >= on && frame + f < off ? 1.0f : 0.0f;
        }
        if (on >= frame && on < frame + kBlock)
        {
            recorded.push_back(inputFrames(on, off));
            if (!c.older)
                h.set(1, qvh::bytesOfBool(true), static_cast<int>(on - frame));
        }
        if (!c.older && off >= frame && off < frame + kBlock)
            h.set(1, qvh::bytesOfBool(false), static_cast<int>(off - frame));
        h.runBlock();
        frame += kBlock;
        mostWaiting = std::max(mostWaiting, h.toGui().size());
        if (c.editorEvery > 0 && b % c.editorEvery == 0)
            h.runEditor();
    }
    for (int k = 0; k < 4; ++k) // the editor comes back: what waits goes out
    {
        h.runEditor();
        h.runBlock();
    }
    h.runEditor();

    const auto& got = h.guiSent(0);
    ASSERT_FALSE(got.empty());
    size_t next = 0; // takes arrive in order, some skipped when the editor lags
    for (const qvh::Bytes& t : got)
    {
        const std::vector<float> take = qvtest::floatsOf(t);
        while (next < recorded.size() && recorded[next] != take)
            ++next;
        ASSERT_LT(next, recorded.size()) << "a take the GUI half received was never recorded";
        ++next;
    }
    EXPECT_EQ(qvtest::floatsOf(got.back()), recorded.back());
    EXPECT_LE(mostWaiting, 4u);
    // The DSP pins carry every take.
    EXPECT_EQ(h.dspSent(takePin).size(), recorded.size() + 1); // and the first, empty value
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderEditors,
    ::testing::Values(EditorCase{"EveryBlock", false, 1}, EditorCase{"Late", false, 37},
                      EditorCase{"Never", false, 0}, EditorCase{"OlderEveryBlock", true, 1},
                      EditorCase{"OlderLate", true, 37}, EditorCase{"OlderNever", true, 0}),
    [](const ::testing::TestParamInfo<EditorCase>& i) { return std::string(i.param.name); });

// The DSP half destroyed with takes on their way: the host drops its messages, and the GUI half
// reads nothing of it.
TEST_F(Recorders, ADestroyedDspHalfLeavesTheGuiHalfNothingToRead)
{
    qvtest::HalvesHost h(L"QV_AudioRecorder2", {0}, kBlock);
    ASSERT_TRUE(h.ok());
    h.set(3, qvh::bytesOf(int32_t(1)));
    for (int k = 0; k < 3; ++k)
    {
        h.set(1, qvh::bytesOfBool(true), 5);
        h.set(1, qvh::bytesOfBool(false), 50);
        h.runBlock();
    }
    EXPECT_EQ(h.toGui().size(), 3u);
    h.destroyDsp();
    h.runEditor();
    EXPECT_TRUE(h.guiSent(0).empty());
}

// --- what the GUI halves accept ---

struct MessageCase
{
    const char* name;
    int32_t size;
    int64_t count; // frames (current) or bytes (older)
    bool address;
    bool taken;
};

TEST_F(Recorders, GuiHalvesTakeOnlySixteenByteMessagesWithAnAddressForTheirFrames)
{
    const float frames[4] = {0.25f, -0.5f, 0.75f, 1.0f};
    const MessageCase cases[] = {
        {"four frames", 16, 4, true, true},
        {"empty", 16, 0, false, true},
        {"frames at no address", 16, 4, false, false},
        {"negative count", 16, -4, true, false},
        {"too long for a pin value", 16, int64_t{1} << 40, true, false},
        {"8 bytes", 8, 4, true, false},
        {"15 bytes", 15, 4, true, false},
        {"24 bytes", 24, 4, true, false},
        {"no bytes", 0, 0, false, false},
    };
    for (bool older : {false, true})
        for (const MessageCase& c : cases)
        {
            qvtest::HalvesHost h(older ? L"QV_AudioRecorder" : L"QV_AudioRecorder2");
            ASSERT_TRUE(h.ok());
            uint8_t m[24] = {};
            const int64_t count = older ? c.count * 4 : c.count;
            if (older)
                std::memcpy(m, &count, 8);
            else
            {
                const int32_t n = static_cast<int32_t>(
                    std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, count)));
                std::memcpy(m, &n, 4);
            }
            const float* at = c.address ? frames : nullptr;
            std::memcpy(m + 8, &at, 8);
            h.messageToGui(0, c.size > 0 ? m : nullptr, c.size);
            const std::string where = std::string(older ? "older: " : "current: ") + c.name;
            ASSERT_EQ(h.guiSent(0).size(), c.taken ? 1u : 0u) << where;
            if (!c.taken)
                continue;
            EXPECT_EQ(qvtest::floatsOf(h.guiSent(0)[0]),
                      std::vector<float>(frames, frames + c.count))
                << where;
            // The frame count changes from the GUI pin's 0 only for a take with frames.
            EXPECT_EQ(h.guiSent(1).size(), c.count > 0 ? 1u : 0u) << where;
        }
}

} // namespace

namespace
{

// The example patch: the take the editor saves is the oscillator's output from 0.2 s to 0.5 s,
// bit for bit.
TEST_F(Recorders, ExampleSavesTheTakeFromTheEditor)
{
    const auto& b = qvtest::pack();
    wavfx::TempDir dir;
    const qvh::Patch p =
        qvh::readPatchFile(std::string(QV_SOURCE_DIR) + "/examples/recorder-take-gui.json",
                           b.descriptions, dir.path("out"));
    qvh::Engine e(*b.bundle, b.descriptions, qvh::engineConfig(p, {}));
    qvh::loadPatch(p, e);
    const qvh::RunResult r = qvh::runPatch(p, e);
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    EXPECT_TRUE(e.faults().empty()) << e.faults().front();

    const wavmod::FileContent take = wavmod::readWav(dir.path("out/take.wav"));
    const wavmod::FileContent osc = wavmod::readWav(dir.path("out/recorder-osc.wav"));
    ASSERT_TRUE(take.ok && osc.ok);
    ASSERT_EQ(take.wav.frameCount, 14400);
    const float* from = osc.wav.channels[0].data() + 9600;
    EXPECT_EQ(std::vector<float>(take.wav.channels[0].begin(), take.wav.channels[0].end()),
              std::vector<float>(from, from + 14400));
}

} // namespace
