// The threaded engine: its message queue on its own (records of every size, wrap-around, full and
// empty, two threads at once), and the recorders and blob bridges through the bundle with the DSP
// side on an audio thread and the editor on its own thread, running every period, late, or not at
// all: every take and value the editor receives is one the audio side published, in order, the
// newest last once the editor runs; memory stays bounded while the editor is away; a patch with no
// editor side renders bit for bit as offline; qvhost run --threaded.
#include "BlobHandoff.h"
#include "HostFixture.h"
#include "Patch.h"
#include "SpscQueue.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using qvh::Bytes;
using qvh::Side;
using qvh::SpscByteRing;

// A record of `size` bytes that tells which one of a run it is.
Bytes recordOf(uint32_t n, size_t size)
{
    Bytes b(size);
    for (size_t k = 0; k < size; ++k)
        b[k] = static_cast<uint8_t>(n * 7 + k * 13 + 1);
    return b;
}

Bytes popped(SpscByteRing& q)
{
    size_t size = 0;
    const uint8_t* p = q.front(size);
    if (!p)
        return {};
    Bytes b(p, p + size);
    q.pop();
    return b;
}

// --- the queue ---

TEST(SpscByteRing, EveryRecordSizeUpToTheCapacityComesBackExactly)
{
    SpscByteRing q(256);
    ASSERT_EQ(q.capacity(), 256u);
    for (size_t size : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(7), size_t(8),
                        size_t(24), size_t(100), size_t(247), size_t(248)})
    {
        // Start a few bytes in, so that the larger records wrap around the end.
        ASSERT_TRUE(q.push("abcdefghijklmnop", 13));
        EXPECT_EQ(popped(q).size(), 13u);
        const Bytes r = recordOf(static_cast<uint32_t>(size), size);
        ASSERT_TRUE(q.push(r.data(), r.size())) << size;
        size_t got = 99;
        ASSERT_NE(q.front(got), nullptr) << size;
        EXPECT_EQ(got, size);
        EXPECT_EQ(popped(q), r) << size;
        EXPECT_EQ(q.front(got), nullptr);
    }
    const Bytes tooLarge(249);
    EXPECT_FALSE(q.push(tooLarge.data(), tooLarge.size()));
    EXPECT_EQ(popped(q), Bytes()); // nothing was queued
}

TEST(SpscByteRing, TwoPartsMakeOneRecord)
{
    SpscByteRing q(64);
    const Bytes a = recordOf(1, 5), b = recordOf(2, 11);
    ASSERT_TRUE(q.push(a.data(), a.size(), b.data(), b.size()));
    Bytes want = a;
    want.insert(want.end(), b.begin(), b.end());
    EXPECT_EQ(popped(q), want);
}

TEST(SpscByteRing, AFullQueueRefusesUntilARecordLeaves)
{
    SpscByteRing q(128);
    const Bytes r = recordOf(3, 20); // 24 bytes in the ring with its length, 5 fit in 128
    int pushed = 0;
    while (q.push(r.data(), r.size()))
        ++pushed;
    EXPECT_EQ(pushed, 5);
    const Bytes small = recordOf(4, 4); // 8 bytes: exactly what is left
    EXPECT_TRUE(q.push(small.data(), small.size()));
    EXPECT_FALSE(q.push(small.data(), small.size()));
    EXPECT_EQ(popped(q), r);
    EXPECT_TRUE(q.push(r.data(), r.size()));
    EXPECT_FALSE(q.push(small.data(), small.size()));
    q.clear();
    size_t size = 0;
    EXPECT_EQ(q.front(size), nullptr);
    EXPECT_TRUE(q.push(r.data(), r.size()));
}

TEST(SpscByteRing, RecordsOfMixedSizesWrapAroundManyTimesInOrder)
{
    SpscByteRing q(64);
    uint32_t in = 0, out = 0;
    for (int round = 0; round < 5000; ++round)
    {
        while (q.push(recordOf(in, in % 41).data(), in % 41))
            ++in;
        const int take = 1 + round % 3;
        for (int k = 0; k < take; ++k)
        {
            const Bytes got = popped(q);
            if (out == in)
                break;
            ASSERT_EQ(got, recordOf(out, out % 41)) << out;
            ++out;
        }
    }
    EXPECT_GT(in, 5000u); // some thousand times round the ring
}

// One thread pushes while the other pops, each retrying when the queue is full or empty: every
// record arrives once, intact and in order.
TEST(SpscByteRing, TwoThreadsHammeringItLoseNothing)
{
    constexpr uint32_t kRecords = 200000;
    SpscByteRing q(1024);
    std::thread producer(
        [&q]
        {
            for (uint32_t n = 0; n < kRecords; ++n)
            {
                const Bytes r = recordOf(n, 4 + n % 61);
                while (!q.push(&n, 4, r.data(), r.size()))
                    std::this_thread::yield();
            }
        });
    uint32_t next = 0, bad = 0;
    while (next < kRecords)
    {
        size_t size = 0;
        const uint8_t* p = q.front(size);
        if (!p)
        {
            std::this_thread::yield();
            continue;
        }
        uint32_t n = 0;
        std::memcpy(&n, p, 4);
        const Bytes want = recordOf(next, 4 + next % 61);
        if (n != next || size != 4 + want.size() || std::memcmp(p + 4, want.data(), want.size()))
            ++bad;
        q.pop();
        ++next;
    }
    producer.join();
    EXPECT_EQ(bad, 0u);
}

// --- the modules on the threaded engine ---

constexpr int kBlock = 64;
constexpr double kClosed = std::numeric_limits<double>::infinity();

float inputAt(int64_t frame)
{
    return static_cast<float>(frame % 1000003) * 1.0e-6f - 0.5f;
}

struct EditorCase
{
    const char* name;
    double periodMs;
    double lagMs;        // kClosed: nothing reaches the editor until it opens after the run
    size_t queueBytes;   // each direction
    bool opensAfterward; // with kClosed: the editor opens after the run, else never
};
const EditorCase kEditors[] = {
    {"EveryPass", 0.0, 0.0, size_t(1) << 18, true},
    {"Slow", 1.0, 3.0, size_t(1) << 18, true},
    {"FullQueues", 0.0, 0.0, 64, true},
    {"ClosedThenOpened", 0.0, kClosed, size_t(1) << 18, true},
    {"ClosedForGood", 0.0, kClosed, size_t(1) << 18, false},
};

enum class Module
{
    Recorder2,
    OldRecorder,
    Bridge,
    Dual,
};
struct ModuleCase
{
    const char* name;
    Module module;
};

struct ThreadedCase
{
    ModuleCase module;
    EditorCase editor;
};
void PrintTo(const ThreadedCase& c, std::ostream* os)
{
    *os << c.module.name << "/" << c.editor.name;
}

std::unique_ptr<qvh::Engine> threadedEngine(const EditorCase& c)
{
    qvh::EngineConfig config;
    config.blockSize = kBlock;
    config.threaded = true;
    config.editorPeriodMs = c.periodMs;
    config.editorLagMs = c.lagMs;
    config.messageQueueBytes = c.queueBytes;
    return std::make_unique<qvh::Engine>(*qvtest::pack().bundle, qvtest::pack().descriptions,
                                         config);
}

// True when every value of `got` is one of `sent`, in the order sent (some may be skipped).
bool inOrderFrom(const std::vector<Bytes>& got, const std::vector<Bytes>& sent)
{
    size_t next = 0;
    for (const Bytes& v : got)
    {
        while (next < sent.size() && sent[next] != v)
            ++next;
        if (next == sent.size())
            return false;
        ++next;
    }
    return true;
}

class Threaded : public ::testing::TestWithParam<ThreadedCase>
{
protected:
    void SetUp() override { QV_REQUIRE_BUNDLE(qvtest::pack()); }
};

// A take every five blocks, or a new value every block, for a long run: the audio side publishes
// what it should; the editor receives only what it published, in order; once the editor has run
// after the audio side stopped sending, its last value is the last one published.
TEST_P(Threaded, TheEditorReceivesWhatTheAudioSidePublishedAndTheNewestLast)
{
    const ThreadedCase& c = GetParam();
    constexpr int kBlocks = 3000;
    constexpr int64_t kFrames = int64_t(kBlocks) * kBlock;
    auto e = threadedEngine(c.editor);
    const bool recorder =
        c.module.module == Module::Recorder2 || c.module.module == Module::OldRecorder;
    const char* id = c.module.module == Module::Recorder2     ? "QV_AudioRecorder2"
                     : c.module.module == Module::OldRecorder ? "QV_AudioRecorder"
                     : c.module.module == Module::Bridge      ? "QV_BridgeDSP2GUIBlob"
                                                              : "QV_BridgeBlobDual";
    const int m = e->addInstance("m", id, true, true);
    const auto dsp = [&](int pin) { return e->pin(m, Side::Dsp, std::to_string(pin)); };
    const auto gui = [&](int pin) { return e->pin(m, Side::Gui, std::to_string(pin)); };

    // What the audio side publishes is logged on the audio thread, what the editor receives on
    // the editor thread: two logs, compared once the run is over.
    qvtest::PinLog published, received;
    std::vector<Bytes> expected; // what the audio side should publish, in order
    std::vector<Bytes> fromGui;  // the dual bridge: values set in the editor
    if (recorder)
    {
        const bool older = c.module.module == Module::OldRecorder;
        qvh::Signal in, gate;
        in.kind = gate.kind = qvh::Signal::Samples;
        gate.samples.assign(static_cast<size_t>(kFrames), 0.0f);
        for (int64_t f = 0; f < kFrames; ++f)
            in.samples.push_back(inputAt(f));
        e->addSignal(dsp(0), in);
        // A take of 20 to 169 frames every five blocks, from frame 10 of the first.
        for (int64_t start = 0; start + 5 * kBlock <= kFrames; start += 5 * kBlock)
        {
            const int64_t on = start + 10, off = on + 20 + (start / (5 * kBlock)) % 150;
            const std::vector<float> take(in.samples.begin() + on, in.samples.begin() + off);
            expected.push_back(qvh::bytesOfFloats(take));
            if (older)
                std::fill(gate.samples.begin() + on, gate.samples.begin() + off, 1.0f);
            else
            {
                e->scheduleSet(dsp(1), on, qvh::bytesOfBool(true));
                e->scheduleSet(dsp(1), off, qvh::bytesOfBool(false));
            }
        }
        if (older)
        {
            e->addSignal(dsp(1), gate);
            e->setInitial(dsp(3), qvh::bytesOfBool(true)); // grow
        }
        else
            e->setInitial(dsp(3), qvh::bytesOf(int32_t(2))); // destination: both
        published.attach(*e, dsp(older ? 5 : 4));
    }
    else
    {
        for (int b = 0; b < kBlocks; ++b)
        {
            const Bytes v = recordOf(static_cast<uint32_t>(b), 3 + static_cast<size_t>(b % 40));
            expected.push_back(v);
            e->scheduleSet(dsp(0), int64_t(b) * kBlock + b % kBlock, v);
        }
        if (c.module.module == Module::Dual)
            for (int b = 0; b < kBlocks / 10; b += 50) // in the editor, early in the run
            {
                fromGui.push_back(recordOf(1000000 + static_cast<uint32_t>(b), 5));
                e->scheduleSet(gui(0), int64_t(b) * kBlock + 7, fromGui.back());
            }
    }
    received.attach(*e, gui(0));
    qvtest::PinLog dualOut;
    if (c.module.module == Module::Dual)
        dualOut.attach(*e, dsp(1));

    e->start();
    e->run(kFrames);
    // The bridges' inputs are the test's own values; the recorders' takes are the audio side's.
    const std::vector<Bytes> sent = recorder ? published.afterStart() : expected;
    // What the editor received, without the editor's own sets of the dual bridge's pin.
    const auto fromDsp = [&]
    {
        std::vector<Bytes> v;
        for (const Bytes& x : received.afterStart())
            if (std::find(fromGui.begin(), fromGui.end(), x) == fromGui.end())
                v.push_back(x);
        return v;
    };
    if (!c.editor.opensAfterward)
    {
        EXPECT_TRUE(fromDsp().empty());
        EXPECT_EQ(sent, expected);
        EXPECT_TRUE(e->faults().empty()) << e->faults().front();
        return; // destroyed with its messages queued: none is delivered
    }
    e->setEditorLag(0.0);
    for (int k = 0; k < 8; ++k) // the editor comes back: what waits goes out
        e->run(kBlock);
    EXPECT_TRUE(e->faults().empty()) << e->faults().front();

    EXPECT_EQ(sent, expected);
    const std::vector<Bytes> got = fromDsp();
    if (c.module.module == Module::Dual)
    {
        // The output carries values of either side, the editor's newest among them.
        std::vector<Bytes> either = expected;
        either.insert(either.end(), fromGui.begin(), fromGui.end());
        const std::vector<Bytes> out = dualOut.afterStart();
        for (const Bytes& v : out)
            EXPECT_NE(std::find(either.begin(), either.end(), v), either.end());
        EXPECT_NE(std::find(out.begin(), out.end(), fromGui.back()), out.end());
    }
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(inOrderFrom(got, expected));
    EXPECT_EQ(got.back(), expected.back())
        << got.size() << " received, the last is value "
        << std::find(expected.begin(), expected.end(), got.back()) - expected.begin() << " of "
        << expected.size();
}

std::vector<ThreadedCase> threadedCases()
{
    const ModuleCase modules[] = {{"Recorder2", Module::Recorder2},
                                  {"OldRecorder", Module::OldRecorder},
                                  {"Bridge", Module::Bridge},
                                  {"Dual", Module::Dual}};
    std::vector<ThreadedCase> v;
    for (const ModuleCase& m : modules)
        for (const EditorCase& ed : kEditors)
            v.push_back({m, ed});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, Threaded, ::testing::ValuesIn(threadedCases()),
                         [](const ::testing::TestParamInfo<ThreadedCase>& i)
                         { return std::string(i.param.module.name) + i.param.editor.name; });

// Messages both ways between the halves of a probe, a few every block, through queues with room
// for them all: each arrives once, in the order sent, with its id and bytes, also when the editor
// holds them back.
TEST(ThreadedMessages, ArriveOnceAndInOrderBothWays)
{
    const auto& probes = qvtest::probes();
    QV_REQUIRE_BUNDLE(probes);
    for (const EditorCase& c : {kEditors[0], kEditors[1]})
    {
        qvh::EngineConfig config;
        config.blockSize = kBlock;
        config.threaded = true;
        config.editorPeriodMs = c.periodMs;
        config.editorLagMs = c.lagMs;
        qvh::Engine e(*probes.bundle, probes.descriptions, config);
        const int m = e.addInstance("m", "QV_ProbeMessages", true, true);
        constexpr int kSends = 400;
        std::wstring toGui, toDsp;
        for (int k = 1; k <= kSends; ++k)
        {
            // The DSP half sends ids 10k and 10k + 1, each with the 4 bytes of 10k; the GUI half
            // sends id 7k + 3 with its 4 bytes.
            e.scheduleSet(e.pin(m, Side::Dsp, "0"), int64_t(k) * kBlock + k % kBlock,
                          qvh::bytesOf(int32_t(10 * k)));
            e.scheduleSet(e.pin(m, Side::Gui, "0"), int64_t(k) * kBlock,
                          qvh::bytesOf(int32_t(7 * k + 3)));
            toGui +=
                L"msg" + std::to_wstring(10 * k) + L" msg" + std::to_wstring(10 * k + 1) + L" ";
            toDsp += std::to_wstring(7 * k + 3) + L":4 ";
        }
        qvtest::PinLog guiLog, dspLog;
        guiLog.attach(e, e.pin(m, Side::Gui, "1"));
        dspLog.attach(e, e.pin(m, Side::Dsp, "1"));
        e.start();
        e.run(int64_t(kSends + 2) * kBlock);
        e.setEditorLag(0.0);
        for (int k = 0; k < 3; ++k)
            e.run(kBlock);
        EXPECT_TRUE(e.faults().empty()) << e.faults().front();

        const auto text = [](const Bytes& b)
        {
            std::wstring w(b.size() / sizeof(wchar_t), L'\0');
            std::memcpy(w.data(), b.data(), w.size() * sizeof(wchar_t));
            return w;
        };
        // The GUI log also notes the editor's own pin sets: keep its messages only.
        std::wstring received;
        const std::wstring log = text(guiLog.last());
        for (size_t at = log.find(L"msg"); at != std::wstring::npos; at = log.find(L"msg", at + 1))
            received += log.substr(at, log.find(L' ', at) + 1 - at);
        EXPECT_EQ(received, toGui) << c.name;
        EXPECT_EQ(text(dspLog.last()), toDsp) << c.name;
    }
}

#if QV_WAV_COUNTING_NEW
// A closed editor and a long run: a 4 KB bridge value every block, or a take of a whole growth
// step every five blocks. Memory stays within the modules' bounds of waiting copies and takes
// instead of growing with the run.
TEST(ThreadedMemory, StaysBoundedWhileTheEditorIsClosed)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    constexpr int kBlocks = 5000;
    constexpr size_t kValue = 4096;
    constexpr size_t kStepBytes = 48000 * 4;
    struct Case
    {
        const char* id;
        size_t bound;
    };
    for (const Case& c :
         {Case{"QV_BridgeDSP2GUIBlob", (qv::HandoffSender::kMaxPending + 4) * kValue},
          Case{"QV_AudioRecorder2", 8 * kStepBytes}})
    {
        const EditorCase closed{"Closed", 0.0, kClosed, size_t(1) << 16, false};
        auto e = threadedEngine(closed);
        const int m = e->addInstance("m", c.id, true, true);
        const bool bridge = std::string(c.id) == "QV_BridgeDSP2GUIBlob";
        for (int b = 0; b < kBlocks; ++b)
        {
            if (bridge)
                e->scheduleSet(e->pin(m, Side::Dsp, "0"), int64_t(b) * kBlock,
                               recordOf(static_cast<uint32_t>(b), kValue));
            else if (b % 5 == 0)
            {
                e->scheduleSet(e->pin(m, Side::Dsp, "1"), int64_t(b) * kBlock,
                               qvh::bytesOfBool(true));
                e->scheduleSet(e->pin(m, Side::Dsp, "1"), int64_t(b + 4) * kBlock,
                               qvh::bytesOfBool(false));
            }
        }
        if (!bridge)
            e->setInitial(e->pin(m, Side::Dsp, "3"), qvh::bytesOf(int32_t(1))); // to the GUI
        e->start();
        e->run(kBlock); // the first values, and the threads' own start-up
        wavfx::armAllocations(SIZE_MAX / 2);
        e->run(int64_t(kBlocks) * kBlock);
        wavfx::disarmAllocations();
        EXPECT_TRUE(e->faults().empty()) << e->faults().front();
        EXPECT_LT(wavfx::peakAllocatedBytes(), c.bound + 65536) << c.id;
    }
}
#endif

// --- whole patches ---

// With no editor side, the threaded mode renders exactly what the offline mode does.
TEST(ThreadedPatch, WithoutAnEditorSideTheOutputIsBitForBitTheOfflineOne)
{
    const auto& b = qvtest::pack();
    QV_REQUIRE_BUNDLE(b);
    wavfx::TempDir dir;
    const std::string patchFile = std::string(QV_SOURCE_DIR) + "/examples/formula-to-osc.json";
    for (bool threaded : {false, true})
    {
        const std::string out = dir.path(threaded ? "threaded" : "offline");
        const qvh::Patch p = qvh::readPatchFile(patchFile, b.descriptions, out);
        qvh::EngineConfig config = qvh::engineConfig(p, {});
        config.threaded = threaded;
        qvh::Engine e(*b.bundle, b.descriptions, config);
        qvh::loadPatch(p, e);
        const qvh::RunResult r = qvh::runPatch(p, e);
        EXPECT_TRUE(r.errors.empty());
        EXPECT_TRUE(e.faults().empty());
    }
    for (const char* f : {"formula-osc.wav", "formula-cycle.wav"})
    {
        const Bytes offline = wavfx::readFile(dir.path(std::string("offline/") + f));
        EXPECT_FALSE(offline.empty()) << f;
        EXPECT_EQ(wavfx::readFile(dir.path(std::string("threaded/") + f)), offline) << f;
    }
}

// qvhost run --threaded: the example take saved from the editor is the offline one; a log of
// pins of both sides is refused, and the editor options need --threaded.
TEST(ThreadedPatch, QvhostRunThreaded)
{
    QV_REQUIRE_BUNDLE(qvtest::pack());
    wavfx::TempDir dir;
    const std::string qvhost = QVHOST_PATH;
    const std::string example = std::string(QV_SOURCE_DIR) + "/examples/recorder-take-gui.json";
    const std::string quiet = " >" + dir.path("log") + " 2>&1";
    ASSERT_TRUE(wavfx::run(qvhost + " run " + example + " --out " + dir.path("offline") + quiet));
    ASSERT_TRUE(wavfx::run(qvhost + " run --threaded --editor-period 1 " + example + " --out " +
                           dir.path("threaded") + quiet));
    const Bytes take = wavfx::readFile(dir.path("offline/take.wav"));
    EXPECT_FALSE(take.empty());
    EXPECT_EQ(wavfx::readFile(dir.path("threaded/take.wav")), take);

    const std::string mixed = dir.path("mixed.json");
    {
        std::ofstream f(mixed);
        f << R"({"duration": 0.01, "instances": [{"name": "b", "id": "QV_BridgeBlobDual"}],
                 "outputs": [{"kind": "log", "file": "l.jsonl",
                              "pins": ["b.dsp.1", "b.gui.0"]}]})";
    }
    EXPECT_TRUE(wavfx::run(qvhost + " run " + mixed + " --out " + dir.path("m1") + quiet));
    EXPECT_FALSE(
        wavfx::run(qvhost + " run --threaded " + mixed + " --out " + dir.path("m2") + quiet));
    EXPECT_FALSE(
        wavfx::run(qvhost + " run --editor-lag 5 " + example + " --out " + dir.path("m3") + quiet));
}

} // namespace
