// The five WAV loader modules (DSP3, DSP2, GUI4, GUI3, GUI2) on the reference host, through the
// bundle's factory. One table of pin maps drives the behaviour they share; the differences of
// the older versions (assignment order, loop limiting, bare-name retry, trigger fallback) are
// columns of that table.
//
// Every output log starts with one entry that is not a load: on the DSP side the SDK's first
// value at graph start, on the GUI side the host's initial set. "Sends" below are the entries
// after it.
#include "wav_module_fixture.h"

#include <sys/stat.h>

#include <filesystem>

namespace
{

using qvh::Bytes;
using qvh::Side;
using wavmod::Rig;
using namespace wavmod::values;

// One row of the pin map, which each test reads as L. The numbers are pin indices on the side
// given by `side`, and -1 marks a pin the module lacks, so name2 and bitDepth must be checked
// before use. The rows of kLoaders fill this struct by position: moving or inserting a field
// shifts the meaning of each number after it without a compile error where the types still match.
struct Loader
{
    const char* id;
    Side side;
    // `name` takes the name changes the tests make during a run. `name2` is -1 for the DSP
    // loaders; where it exists, make() puts the start name there.
    int name, name2, trigger, mode, mono;
    int rate, length, loopStart, loopEnd, bitDepth; // bitDepth -1: no such pin
    // Output c is pin firstChannel + c, so the channel outputs have to be consecutive and come
    // after the other pins, because their number is chosen per test.
    int firstChannel;
    bool retriesBareName;   // a failed read is retried under what the host finds for the bare name
    bool limitsLoop;        // loop points at or past the end become the last frame
    bool triggerFallsBack;  // a trigger with no stored name takes a name pin's text
    // Holds exactly two channel pins at its end, firstChannel and firstChannel + 1, so it can only
    // be compared with a loader made with two outputs.
    std::vector<int> order; // the pins a load sends on, in order, with two channel outputs
};

// gtest finds this by argument-dependent lookup and prints the module id in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const Loader& l, std::ostream* os)
{
    *os << l.id;
}

// To read a row, take GUI4: names on 3 and 4, trigger 10, mode 0, mono 1, rate 5, length 6, loop
// start 7, loop end 8, bit depth 9, first channel 11. Its order 5, 9, 6, 7, 8, 11, 12 therefore
// means rate, bit depth, length, loop start, loop end, then the two channels.
const Loader kLoaders[] = {
    {"QV_WavLoaderDSP3",
     Side::Dsp,
     0,
     -1,
     1,
     2,
     3,
     4,
     5,
     6,
     7,
     8,
     9,
     true,
     false,
     false,
     {4, 5, 8, 6, 7, 9, 10}},
    {"QV_WavLoaderDSP2",
     Side::Dsp,
     0,
     -1,
     1,
     2,
     3,
     4,
     5,
     6,
     7,
     -1,
     8,
     false,
     false,
     false,
     {4, 5, 6, 7, 8, 9}},
    {"QV_WavLoaderGUI4",
     Side::Gui,
     3,
     4,
     10,
     0,
     1,
     5,
     6,
     7,
     8,
     9,
     11,
     true,
     true,
     true,
     {5, 9, 6, 7, 8, 11, 12}},
    {"QV_WavLoaderGUI3",
     Side::Gui,
     0,
     1,
     7,
     8,
     9,
     2,
     3,
     4,
     5,
     6,
     10,
     true,
     false,
     true,
     {2, 3, 6, 4, 5, 10, 11}},
    {"QV_WavLoaderGUI2",
     Side::Gui,
     0,
     1,
     6,
     7,
     8,
     2,
     3,
     4,
     5,
     -1,
     9,
     false,
     false,
     false,
     {2, 3, 4, 5, 9, 10}},
};

// Runs each shared test once per row of kLoaders. A test writes its WAV files into `dir`, builds a
// Rig with make(), schedules pin sets on it, runs it and then reads the logs. gtest constructs a
// new fixture for each test and row, so neither files nor rigs carry over.
class WavLoaderTest : public ::testing::TestWithParam<Loader>
{
protected:
    // gtest sets the parameter before it constructs the fixture, so GetParam() is already valid in
    // this initializer. The referenced row belongs to gtest and outlives the test.
    const Loader& L = GetParam();
    wavfx::TempDir dir;

    // A loader with `channels` outputs, its mode and file name set before start, and a log on
    // every output. A GUI loader's start name goes on its second name pin: the host notifies the
    // pins in index order, and the name pin notified last is the one that counts.
    std::unique_ptr<Rig> make(int channels, int mode, const std::string& file,
                              qvh::EngineConfig config = {})
    {
        // Nothing runs in here: the caller can still add initial values, scheduled sets or
        // observers before its own run(). In mode 1 the name given here is loaded at frame 0, in
        // the other modes it waits for a trigger.
        auto r = std::make_unique<Rig>(L.id, L.side, channels, config);
        r->initial(L.mode, i32(mode));
        r->initial(L.name2 >= 0 ? L.name2 : L.name, text(file));
        // The list includes L.bitDepth, which is -1 for DSP2 and GUI2; the check below skips it.
        for (int p : {L.rate, L.length, L.loopStart, L.loopEnd, L.bitDepth})
            if (p >= 0)
                r->log(p);
        for (int c = 0; c < channels; ++c)
            r->log(L.firstChannel + c);
        return r;
    }
    qvtest::PinLog& channel(Rig& r, int c) { return r.log(L.firstChannel + c); }
    // Leaves out the first entry, which is not a load. The log must already hold that entry: with
    // an empty log the unsigned subtraction would wrap to a huge number, so call this only after a
    // run.
    static size_t sends(const qvtest::PinLog& log) { return log.size() - 1; }
    // Sends at or after `frame`.
    static size_t sendsFrom(const qvtest::PinLog& log, int64_t frame)
    {
        // Counting starts at index 1 for the same reason as in sends(). The frame limit then
        // separates what a later step caused from the load at start: with entries at frames 0, 0
        // and 128, sendsFrom(log, 128) is 1 while sends(log) is 2.
        size_t n = 0;
        for (size_t i = 1; i < log.size(); ++i)
            n += log.entries[i].frame >= frame ? 1 : 0;
        return n;
    }
};

// --- what each channel output carries ---

struct Routing
{
    const char* what;
    int fileChannels;
    bool monoToAll;
    int outputs;
    // Needs one element per output, since the test indexes it with each output number.
    std::vector<int> expect; // file channel per output; -1: the empty sample
};

// Mode 1 with a name set before start makes each case load once at the start of the run. An output
// without a file channel is still expected to get one send, with no bytes in it, so that it
// doesn't keep an older sample.
TEST_P(WavLoaderTest, ChannelOutputsCarryTheFileChannels)
{
    const Routing cases[] = {
        {"stereo file, two outputs", 2, false, 2, {0, 1}},
        {"mono file leaves the other output empty", 1, false, 2, {0, -1}},
        {"mono to all feeds every output", 1, true, 3, {0, 0, 0}},
        {"mono to all does nothing for a stereo file", 2, true, 3, {0, 1, -1}},
        {"extra file channels are not sent", 3, false, 2, {0, 1}},
        {"no channel outputs", 2, false, 0, {}},
    };
    for (const Routing& c : cases)
    {
        SCOPED_TRACE(c.what);
        wavmod::Channels data;
        // Each channel is built from a different ramp argument, ch + 1, so that swapped or
        // repeated channels show up in the byte comparison.
        for (int ch = 0; ch < c.fileChannels; ++ch)
            data.push_back(wavmod::ramp(7, static_cast<float>(ch + 1)));
        // The distance of c from the start of the array is the case number, which gives each case
        // its own file. This works only while c is a reference into `cases`, not a copy.
        const std::string file =
            dir.path(std::string("route") + std::to_string(&c - cases) + ".wav");
        wavmod::writeWav(file, data, 22050, 2, 5);
        auto r = make(c.outputs, 1, file);
        r->initial(L.mono, flag(c.monoToAll));
        r->run(64 * 4);

        EXPECT_EQ(r->log(L.rate).last(), f32(22050.0f));
        EXPECT_EQ(r->log(L.length).last(), i32(7));
        EXPECT_EQ(r->log(L.loopStart).last(), i32(2));
        EXPECT_EQ(r->log(L.loopEnd).last(), i32(5));
        if (L.bitDepth >= 0)
        {
            // The writeWav call above names no bit depth, so 32 is the writer's default here.
            EXPECT_EQ(r->log(L.bitDepth).last(), i32(32));
        }
        for (int o = 0; o < c.outputs; ++o)
        {
            SCOPED_TRACE("output " + std::to_string(o));
            // An assertion rather than an expectation, because the content check below has meaning
            // only when exactly one load has reached this output.
            ASSERT_EQ(sends(channel(*r, o)), 1u);
            const int src = c.expect[static_cast<size_t>(o)];
            EXPECT_EQ(channel(*r, o).last(),
                      src < 0 ? Bytes{} : wavmod::bits(data[static_cast<size_t>(src)]));
        }
        EXPECT_TRUE(r->faults().empty()) << r->faults().front();
        if (L.side == Side::Dsp)
        {
            EXPECT_TRUE(r->engine->isSleeping(r->instance)) << "a loader idles between events";
        }
    }
}

// --- when a load happens ---

enum class Act
{
    NameA,
    NameB,
    NameEmpty,
    TriggerOn,
    TriggerOff,
};

struct Step
{
    int64_t frame;
    Act act;
};

// A start state, a list of pin sets, and the loads that must follow from them. In `loads`, 'A'
// stands for the first file and any other letter is compared with the second.
struct TriggerCase
{
    const char* what;
    int mode;
    bool nameAtStart; // file A before start, else no name
    std::vector<Step> steps;
    std::vector<std::pair<int64_t, char>> loads; // frame and file of every load
};

// Checks both the number of loads and their frames, so an extra load fails as surely as a missing
// one. The trigger acts on the value true, not on a change from false to true: two trues at 128
// and 256 with no false between them are two loads. A name loads by itself in mode 1 alone; in
// modes 0 and 2 it is just kept for the next trigger.
TEST_P(WavLoaderTest, LoadsOnNameInModeOneAndOnEveryTrueTrigger)
{
    const TriggerCase cases[] = {
        {"mode 1 loads the first name", 1, true, {}, {{0, 'A'}}},
        {"mode 1 loads every new name", 1, true, {{128, Act::NameB}}, {{0, 'A'}, {128, 'B'}}},
        {"mode 1 reloads a repeated name", 1, true, {{128, Act::NameA}}, {{0, 'A'}, {128, 'A'}}},
        {"mode 0 waits for the trigger",
         0,
         true,
         {{128, Act::NameB}, {256, Act::TriggerOn}},
         {{256, 'B'}}},
        {"a false trigger loads nothing", 0, true, {{128, Act::TriggerOff}}, {}},
        {"every true loads",
         0,
         true,
         {{128, Act::TriggerOn}, {256, Act::TriggerOn}},
         {{128, 'A'}, {256, 'A'}}},
        {"mode 2 is not mode 1", 2, true, {{128, Act::NameB}}, {}},
        {"name and trigger at one time load twice",
         1,
         true,
         {{128, Act::NameB}, {128, Act::TriggerOn}},
         {{0, 'A'}, {128, 'B'}, {128, 'B'}}},
        {"no name, nothing to load", 1, false, {{128, Act::TriggerOn}}, {}},
        {"an empty name loads nothing", 1, true, {{128, Act::NameEmpty}}, {{0, 'A'}}},
    };
    const std::string a = dir.path("a.wav"), b = dir.path("b.wav");
    // Different lengths, 3 and 5 frames, make the two files distinguishable by the size of the
    // sample alone.
    const std::vector<float> dataA = wavmod::ramp(3, 1.0f), dataB = wavmod::ramp(5, 2.0f);
    wavmod::writeWav(a, {dataA});
    wavmod::writeWav(b, {dataB});
    for (const TriggerCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A case without a start name sets an empty string, which must not load anything even in
        // mode 1.
        auto r = make(1, c.mode, c.nameAtStart ? a : "");
        // The sets are scheduled in table order. For the case with name and trigger both at 128,
        // the name goes first, so the name loads B and the trigger then loads B again. On the GUI
        // loaders these names go to the first name pin, and being notified later they replace the
        // start name on the second.
        for (const Step& s : c.steps)
        {
            switch (s.act)
            {
            case Act::NameA:
                r->set(s.frame, L.name, text(a));
                break;
            case Act::NameB:
                r->set(s.frame, L.name, text(b));
                break;
            case Act::NameEmpty:
                r->set(s.frame, L.name, text(""));
                break;
            case Act::TriggerOn:
                r->set(s.frame, L.trigger, flag(true));
                break;
            case Act::TriggerOff:
                r->set(s.frame, L.trigger, flag(false));
                break;
            }
        }
        r->run(64 * 6);
        const qvtest::PinLog& out = channel(*r, 0);
        // Must stop the test on a mismatch: the loop below indexes entries by the expected count
        // and would read past the end of a shorter log.
        ASSERT_EQ(sends(out), c.loads.size());
        for (size_t i = 0; i < c.loads.size(); ++i)
        {
            // Entry 0 is not a load, so load i is entry i + 1.
            EXPECT_EQ(out.entries[i + 1].frame, c.loads[i].first) << "load " << i;
            EXPECT_EQ(out.entries[i + 1].data,
                      wavmod::bits(c.loads[i].second == 'A' ? dataA : dataB))
                << "load " << i;
        }
    }
}

// --- loop points ---

struct LoopCase
{
    const char* what;
    // Start and end as stored in the chunk. They are unsigned there, while the pins carry int32.
    std::vector<std::pair<uint32_t, uint32_t>>
        smpl;                         // of a 1000-frame file; empty: no sampler chunk
    int32_t start, end;               // expected
    int32_t limitedStart, limitedEnd; // expected where loop points are limited
};

// Each case first loads a file with the loop 10 to 20 and then, at frame 128, one of 1000 frames,
// so a result of 10 and 20 means that the old loop was kept. If either point is -1, both old
// points stay. Loaders that limit turn a point of 1000 or more into 999: 200 and 1000 become 200
// and 999, while 1500 and 2000 both become 999.
TEST_P(WavLoaderTest, LoopPointsFollowTheSamplerChunk)
{
    // The 32-bit pattern of -1, written as the unsigned type the chunk uses.
    const uint32_t none = 0xFFFFFFFFu;
    const LoopCase cases[] = {
        {"a new loop replaces the old", {{100, 200}}, 100, 200, 100, 200},
        {"no sampler chunk keeps the old loop", {}, 10, 20, 10, 20},
        {"loop end -1 keeps the old loop", {{100, none}}, 10, 20, 10, 20},
        {"loop start -1 keeps the old loop", {{none, 100}}, 10, 20, 10, 20},
        {"end at the length", {{200, 1000}}, 200, 1000, 200, 999},
        {"both past the end", {{1500, 2000}}, 1500, 2000, 999, 999},
        {"end on the last frame", {{200, 999}}, 200, 999, 200, 999},
    };
    const std::string first = dir.path("first.wav");
    wavmod::writeWav(first, {wavmod::ramp(30, 1.0f)}, 44100, 10, 20);
    for (const LoopCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string second = dir.path("second" + std::to_string(&c - cases) + ".wav");
        wavmod::writeRawFloatWav(second, 1, 44100, 1000, c.smpl);
        auto r = make(1, 1, first);
        r->set(128, L.name, text(second));
        r->run(64 * 4);
        // Without this check the cases that keep the old loop would also pass if the second file
        // had failed to load, since the pins would still show 10 and 20.
        ASSERT_EQ(r->log(L.length).last(), i32(1000)) << "the second file was loaded";
        EXPECT_EQ(r->log(L.loopStart).last(), i32(L.limitsLoop ? c.limitedStart : c.start));
        EXPECT_EQ(r->log(L.loopEnd).last(), i32(L.limitsLoop ? c.limitedEnd : c.end));
    }
}

// A file with a valid header and no frames counts as a load, not as a failure. Its rate and length
// replace those of the first file, and each channel output is sent an empty sample, so the five
// frames loaded before don't stay behind.
TEST_P(WavLoaderTest, ZeroFrameFileSendsLengthZeroAndEmptyChannels)
{
    const std::string first = dir.path("first.wav"), empty = dir.path("empty.wav");
    wavmod::writeWav(first, {wavmod::ramp(5, 1.0f), wavmod::ramp(5, 2.0f)}, 44100);
    wavmod::writeRawFloatWav(empty, 2, 8000, 0, {});
    auto r = make(2, 1, first);
    r->set(128, L.name, text(empty));
    r->run(64 * 4);
    EXPECT_EQ(r->log(L.rate).last(), f32(8000.0f));
    EXPECT_EQ(r->log(L.length).last(), i32(0));
    for (int o = 0; o < 2; ++o)
    {
        // Counting from frame 128 leaves out the first file's send, so this proves that the empty
        // sample was sent by the second load.
        ASSERT_EQ(sendsFrom(channel(*r, o), 128), 1u) << "output " << o;
        EXPECT_TRUE(channel(*r, o).last().empty()) << "output " << o;
    }
    EXPECT_TRUE(r->faults().empty());
}

// --- failures ---

TEST_P(WavLoaderTest, FailedLoadLeavesEveryOutputAsItWas)
{
    // The good file loads at start. At 128 the bad name is tried because the mode is 1, and at 192
    // the trigger tries it again, so both ways into a load are covered. Neither may send on any
    // output, not even the rate of a file whose format could be read.
    const std::string good = dir.path("good.wav");
    wavmod::writeWav(good, {wavmod::ramp(9, 1.0f), wavmod::ramp(9, 2.0f)}, 44100, 1, 4);
    const wavfx::Bytes goodBytes = wavfx::readFile(good);
    const std::string notWav = dir.path("text.wav"), cut = dir.path("cut.wav"),
                      fmtOnly = dir.path("nodata.wav");
    wavfx::writeFile(notWav, wavfx::Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'a', 'v'});
    // Dropping the last byte leaves the file shorter than the sizes in its own headers say.
    wavfx::writeFile(cut, wavfx::Bytes(goodBytes.begin(), goodBytes.end() - 1));
    wavfx::writeFile(fmtOnly, wavfx::riff({{"fmt ", wavfx::fmtBody(3, 2, 44100, 32)}}));
    const std::pair<const char*, std::string> bad[] = {
        {"missing file", dir.path("missing.wav")},
        {"not a WAV file", notWav},
        {"one byte cut off", cut},
        {"no data chunk", fmtOnly},
    };
    for (const auto& [what, name] : bad)
    {
        SCOPED_TRACE(what);
        auto r = make(2, 1, good);
        r->set(128, L.name, text(name));
        r->set(192, L.trigger, flag(true));
        r->run(64 * 5);
        // If the good file had not loaded, finding no sends after frame 128 would prove nothing
        // about keeping the old values.
        ASSERT_EQ(sends(channel(*r, 0)), 1u) << "the good file loads";
        for (const auto& [pin, log] : r->logs)
            EXPECT_EQ(sendsFrom(log, 128), 0u) << "pin " << pin << " changed";
        EXPECT_TRUE(r->faults().empty());
    }
}

// --- repeated loads ---

TEST_P(WavLoaderTest, ReloadResendsChannelsButNotUnchangedValues)
{
    // Mode 0 keeps the start name from loading, so the two triggers are the only loads. The second
    // one finds the same rate, length, loop and depth, and these pins must stay at one send. The
    // channel outputs are sent on both loads, including the second output, which has no file
    // channel and gets the empty sample twice.
    const std::string file = dir.path("same.wav");
    wavmod::writeWav(file, {wavmod::ramp(6, 1.0f)}, 96000, 1, 3);
    auto r = make(2, 0, file);
    r->set(128, L.trigger, flag(true));
    r->set(256, L.trigger, flag(true));
    r->run(64 * 6);
    for (int p : {L.rate, L.length, L.loopStart, L.loopEnd, L.bitDepth})
        if (p >= 0)
        {
            EXPECT_EQ(sends(r->log(p)), 1u) << "pin " << p;
        }
    for (int o = 0; o < 2; ++o)
        EXPECT_EQ(sends(channel(*r, o)), 2u) << "output " << o;
}

TEST_P(WavLoaderTest, LoadSendsInItsOrderOfAssignment)
{
    const std::string file = dir.path("order.wav");
    wavmod::writeWav(file, {wavmod::ramp(6, 1.0f), wavmod::ramp(6, 2.0f)}, 32000, 1, 3);
    auto r = make(2, 0, file);
    std::vector<int> seen;
    // A single list shared by the observers of all these pins records the order across pins, which
    // separate logs with equal frames could not show.
    for (int p : L.order)
        r->engine->observe(r->pin(p),
                           [&seen](int64_t frame, const qvh::PinRef& pin, const uint8_t*, int32_t)
                           {
                               // Leaves out the entries made at start; in mode 0 the load happens
                               // at the trigger, at frame 128.
                               if (frame >= 128)
                                   seen.push_back(pin.pin);
                           });
    r->set(128, L.trigger, flag(true));
    r->run(64 * 4);
    EXPECT_EQ(seen, L.order);
}

// --- file names the host resolves ---

TEST_P(WavLoaderTest, HostResolutionOfTheName)
{
    namespace fs = std::filesystem;
    // The file is written only into "found", and the folder "gone" used below is never created, so
    // a path through "gone" can't be opened as given.
    const std::string bare = "qv_loader_resolution_test.wav";
    fs::create_directories(dir.path("found"));
    fs::create_directories(dir.path("nothing"));
    wavmod::writeWav(dir.path("found/" + bare), {wavmod::ramp(4, 1.0f)}, 44100);
    qvh::EngineConfig inBase, inSearch, nowhere;
    inBase.baseDir = dir.path("found");
    inSearch.baseDir = dir.path("nothing");
    // The folder without the file comes first, so the lookup has to go on to the second search
    // path.
    inSearch.searchPaths = {dir.path("nothing"), dir.path("found")};

    const struct
    {
        const char* what;
        std::string name;
        const qvh::EngineConfig* config;
        // A bare name is resolved by the first lookup, so both columns are true. With a folder in
        // front, that lookup fails and only a loader that retries the bare name finds the file.
        // With nothing to resolve against, the retry fails too.
        bool loadsWithRetry, loadsWithoutRetry;
    } cases[] = {
        {"bare name in the patch folder", bare, &inBase, true, true},
        {"bare name on a search path", bare, &inSearch, true, true},
        {"full path elsewhere, bare name in the patch folder", dir.path("gone/" + bare), &inBase,
         true, false},
        {"full path elsewhere, bare name on a search path", dir.path("gone/" + bare), &inSearch,
         true, false},
        {"relative path elsewhere, bare name in the patch folder", "gone/" + bare, &inBase, true,
         false},
        {"full path elsewhere, nothing to resolve", dir.path("gone/" + bare), &nowhere, false,
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto r = make(1, 1, c.name, *c.config);
        r->run(64 * 2);
        const bool loaded = sends(channel(*r, 0)) == 1;
        EXPECT_EQ(loaded, L.retriesBareName ? c.loadsWithRetry : c.loadsWithoutRetry);
    }
}

// Thousands of channel outputs fed from a file of as many channels at every depth the reader
// takes, through the bundle: every output carries its file channel.
TEST_P(WavLoaderTest, ThousandsOfChannelsAtEveryDepth)
{
    constexpr int kChannels = 4096, kFrames = 3;
    for (int bits : {8, 16, 24, 32, 64})
    {
        SCOPED_TRACE(bits);
        const std::string file = dir.path("wide" + std::to_string(bits) + ".wav");
        // The samples are written interleaved, frame by frame, as WAV data is laid out: index i is
        // channel i % 4096 of frame i / 4096.
        if (bits == 64) // beyond the writer: built by hand
        {
            wavfx::Bytes data;
            for (int i = 0; i < kFrames * kChannels; ++i)
            {
                // Stays within -0.5 to 0.499. For example, i = 1250 gives 250 / 1000 - 0.5 =
                // -0.25.
                const double v = double(i % 1000) / 1000.0 - 0.5;
                uint64_t u;
                // Copies the bit pattern of the double into an integer, so that appendLE can write
                // its eight bytes with the lowest first.
                std::memcpy(&u, &v, 8);
                wavfx::appendLE(data, u, 8);
            }
            wavfx::writeFile(file, wavfx::riff({{"fmt ", wavfx::fmtBody(3, kChannels, 44100, 64)},
                                                {"data", data}}));
        }
        else
        {
            wavmod::Channels data;
            // The first frame depends on the channel number, for example 0.25 for channel 1024, so
            // that a shifted mapping can be noticed.
            for (int c = 0; c < kChannels; ++c)
                data.push_back({float(c) / kChannels, -0.5f, 0.25f});
            wavmod::writeWav(file, data, 44100, -1, -1, bits);
        }
        // The expected samples are read back from the file, since low bit depths round the written
        // values and `data` would no longer match bit for bit.
        const wavmod::FileContent want = wavmod::readWav(file);
        ASSERT_TRUE(want.ok);
        auto r = make(kChannels, 1, file);
        r->run(64 * 4);
        EXPECT_TRUE(r->faults().empty());
        if (L.bitDepth >= 0)
        {
            EXPECT_EQ(r->log(L.bitDepth).last(), i32(bits));
        }
        for (int c = 0; c < kChannels; ++c)
        {
            // Assertions end the test at the first wrong channel instead of reporting up to 4096
            // failures.
            ASSERT_EQ(sends(channel(*r, c)), 1u) << c;
            ASSERT_EQ(channel(*r, c).last(), wavmod::bits(want.wav.channels[size_t(c)])) << c;
        }
    }
}

// A name that is not a regular file loads nothing and never waits: a FIFO without a writer
// used to hold the load (on the DSP side, the audio thread) forever. Each run goes in a child
// process that a stuck load would make miss its deadline.
TEST_P(WavLoaderTest, NamesThatAreNotRegularFilesLoadNothingWithoutWaiting)
{
    ASSERT_EQ(mkfifo(dir.path("fifo.wav").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.path("folder.wav").c_str(), 0700), 0);
    // Three ways to get stuck or misled: opening a FIFO for reading waits for a writer, a folder
    // can't be read as a file, and /dev/zero never reaches an end.
    for (const std::string& name :
         {dir.path("fifo.wav"), dir.path("folder.wav"), std::string("/dev/zero")})
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(wavfx::finishesWithin(20,
                                          [&]
                                          {
                                              // The rig is built inside the lambda so that the
                                              // whole load happens in the child process. The
                                              // verdict goes back as the return value, because a
                                              // gtest expectation failing in the child would not
                                              // be recorded in this process.
                                              auto r = make(1, 1, name);
                                              r->run(64 * 4);
                                              return sends(channel(*r, 0)) == 0 &&
                                                     r->faults().empty();
                                          }));
    }
}

// gtest requires these names to be unique and free of characters such as spaces or dashes, which a
// new id in kLoaders has to respect.
INSTANTIATE_TEST_SUITE_P(All, WavLoaderTest, ::testing::ValuesIn(kLoaders),
                         [](const ::testing::TestParamInfo<Loader>& i)
                         { return std::string(i.param.id); });

// --- GUI loaders: the trigger's fallback to the name pins ---

TEST(WavLoaderGuiTrigger, TakesTheSecondThenTheFirstNamePinWhenTheNameIsEmpty)
{
    wavfx::TempDir dir;
    const std::string a = dir.path("a.wav"), b = dir.path("b.wav");
    const std::vector<float> dataA = wavmod::ramp(3, 1.0f), dataB = wavmod::ramp(5, 2.0f);
    wavmod::writeWav(a, {dataA});
    wavmod::writeWav(b, {dataB});
    // Name pin sets at frame 128 in this order, then the trigger at 256 (load mode 0).
    const struct
    {
        const char* what;
        std::vector<std::pair<bool, std::string>> sets; // (second pin?, text)
        // The letters are compared as characters, and 0 works as false in the checks below.
        char withFallback, withoutFallback;             // file loaded; 0: none
    } cases[] = {
        {"first pin's name, then an empty second", {{false, a}, {true, ""}}, 'A', 0},
        {"second pin's name, then an empty first", {{true, b}, {false, ""}}, 'B', 0},
        {"the pin notified last wins", {{false, a}, {true, b}}, 'B', 'B'},
        {"both empty", {{false, ""}, {true, ""}}, 0, 0},
    };
    for (const Loader& L : kLoaders)
    {
        if (L.side != Side::Gui)
            continue;
        SCOPED_TRACE(L.id);
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.what);
            // Built directly and not as the fixture does it, because a start name on the second
            // name pin would give the trigger something to fall back to and spoil the cases with
            // empty names.
            Rig r(L.id, Side::Gui, 1);
            r.initial(L.mode, i32(0));
            qvtest::PinLog& out = r.log(L.firstChannel);
            // Both sets fall on frame 128 and are made in table order, which decides the stored
            // name. With a on the first pin and then an empty second, the stored name is empty: a
            // loader with the fallback finds a on the first pin, one without it loads nothing.
            // With a and then b, the stored name is b and no fallback is needed.
            for (const auto& [second, name] : c.sets)
                r.set(128, second ? L.name2 : L.name, text(name));
            r.set(256, L.trigger, flag(true));
            r.run(64 * 6);
            const char expect = L.triggerFallsBack ? c.withFallback : c.withoutFallback;
            ASSERT_EQ(out.size() - 1, expect ? 1u : 0u);
            if (expect)
            {
                EXPECT_EQ(out.last(), wavmod::bits(expect == 'A' ? dataA : dataB));
            }
        }
    }
}

} // namespace
