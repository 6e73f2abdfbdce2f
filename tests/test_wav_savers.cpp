// The WAV saver modules (DSP2 and GUI2) on the reference host, through the bundle's factory.
// What both do alike is one parametrised suite over a pin map, with a column per saver where
// they differ (save modes, bit depth choices, a rate of 0); the GUI saver's own ways (blob
// lengths, the choice list pin, the trigger's name fallback) follow.
#include "Patch.h"
#include "wav_module_fixture.h"

#include <cmath>
#include <filesystem>

namespace
{

using qvh::Bytes;
using qvh::Side;
using wavmod::Rig;
using namespace wavmod::values;

struct Saver
{
    const char* id;
    Side side;
    int name, name2; // name2 -1: no second name pin
    int rate, loopStart, loopEnd, bits, trigger, mode, firstChannel;
};

void PrintTo(const Saver& s, std::ostream* os)
{
    *os << s.id;
}

const Saver kDsp{"QV_WavSaverDSP2", Side::Dsp, 0, -1, 1, 2, 3, 4, 5, 6, 7};
const Saver kGui{"QV_WavSaverGUI2", Side::Gui, 0, 1, 2, 3, 4, 5, 7, 8, 9};
const Saver kSavers[] = {kDsp, kGui};

constexpr double kHostRate = 32000.0;

bool exists(const std::string& path)
{
    return std::filesystem::exists(path);
}
void removeFile(const std::string& path)
{
    std::filesystem::remove(path);
}

// A saver with `channels` inputs, a file name, a mode and 32-bit files set before start. Sets are
// placed one block apart by the tests; runTo(f) runs until everything set before f has been
// handled.
struct SaverRig
{
    const Saver& S;
    Rig rig;

    SaverRig(const Saver& s, int channels, int mode, const std::string& file)
        : S(s), rig(s.id, s.side, channels, config())
    {
        rig.initial(S.mode, i32(mode));
        rig.initial(S.bits, i32(2)); // 32-bit float files keep the values bit for bit
        // The host notifies GUI pins in index order: the start name goes on the pin notified last.
        if (!file.empty())
            rig.initial(S.name2 >= 0 ? S.name2 : S.name, text(file));
    }
    static qvh::EngineConfig config()
    {
        qvh::EngineConfig c;
        c.sampleRate = kHostRate;
        return c;
    }
    void set(int64_t frame, int pin, Bytes v) { rig.set(frame, pin, std::move(v)); }
    void channel(int64_t frame, int c, const std::vector<float>& v)
    {
        set(frame, S.firstChannel + c, wavmod::bits(v));
    }
    void trigger(int64_t frame) { set(frame, S.trigger, flag(true)); }
    void runTo(int64_t frame)
    {
        if (frame > rig.engine->now())
            rig.run(frame - rig.engine->now());
    }
};

class WavSaverTest : public ::testing::TestWithParam<Saver>
{
protected:
    const Saver& S = GetParam();
    wavfx::TempDir dir;
    const std::string out = dir.path("out.wav");

    // The file's channels, bit for bit.
    static void expectChannels(const wavmod::FileContent& f, const wavmod::Channels& expect)
    {
        ASSERT_TRUE(f.ok);
        ASSERT_EQ(f.wav.channelCount, static_cast<int>(expect.size()));
        for (size_t c = 0; c < expect.size(); ++c)
            EXPECT_EQ(wavmod::bits(f.wav.channels[c]), wavmod::bits(expect[c])) << "channel " << c;
    }
};

// --- the collection of channels ---

TEST_P(WavSaverTest, ChannelsAccumulateCutPadAndDropAcrossSaves)
{
    const std::vector<float> a = wavmod::ramp(4, 1.0f), b = wavmod::ramp(4, 2.0f),
                             c = wavmod::ramp(2, 3.0f), d = wavmod::ramp(6, 4.0f);
    const std::vector<float> bCut = {b[0], b[1]};
    const std::vector<float> bPadded = {b[0], b[1], 0.0f, 0.0f, 0.0f, 0.0f};
    SaverRig r(S, 2, 0, out);
    // Each trigger comes with (at the same time as) the channel changes it must write.
    const struct
    {
        const char* what;
        std::vector<std::pair<int, std::vector<float>>> sets;
        wavmod::Channels expect;
    } steps[] = {
        {"two channels", {{0, a}, {1, b}}, {a, b}},
        {"a shorter channel 0 cuts channel 1", {{0, c}}, {c, bCut}},
        {"a longer channel 0 pads channel 1 with zeros", {{0, d}}, {d, bPadded}},
        {"an empty sample removes channel 1", {{1, {}}}, {d}},
    };
    int64_t frame = 64;
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.what);
        for (const auto& [ch, v] : s.sets)
            r.channel(frame, ch, v);
        r.trigger(frame);
        r.runTo(frame + 64);
        expectChannels(wavmod::readWav(out), s.expect);
        frame += 128;
    }
    EXPECT_TRUE(r.rig.faults().empty());
}

TEST_P(WavSaverTest, LoopPairStaysUntilAnotherPairReplacesIt)
{
    const struct
    {
        int32_t start, end;
        int32_t expectStart, expectEnd;
    } steps[] = {
        {-1, -1, -1, -1},    {100, 200, 100, 200}, {-1, -1, 100, 200},
        {300, -1, 100, 200}, {-1, 7, 100, 200},    {5, 6, 5, 6},
    };
    SaverRig r(S, 1, 0, out);
    r.channel(0, 0, wavmod::ramp(8, 1.0f));
    int64_t frame = 64;
    for (const auto& s : steps)
    {
        SCOPED_TRACE(std::to_string(s.start) + ", " + std::to_string(s.end));
        r.set(frame, S.loopStart, i32(s.start));
        r.set(frame, S.loopEnd, i32(s.end));
        r.trigger(frame);
        r.runTo(frame + 64);
        const wavmod::FileContent f = wavmod::readWav(out);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.wav.loopStart, s.expectStart);
        EXPECT_EQ(f.wav.loopEnd, s.expectEnd);
        frame += 128;
    }
}

TEST_P(WavSaverTest, RatePinIsTruncatedAndNonPositiveRatesFallBack)
{
    // The DSP saver takes the host's rate for 0 or less; the GUI saver keeps the rate of its last
    // save (44100 before any). A rate truncated to 0 keeps the last one on both.
    const struct
    {
        float rate;
        int32_t dsp, gui;
    } steps[] = {
        {0.0f, 32000, 44100},  {22050.9f, 22050, 22050}, {0.0f, 32000, 22050},
        {-5.0f, 32000, 22050}, {0.5f, 32000, 22050},     {96000.0f, 96000, 96000},
    };
    SaverRig r(S, 1, 0, out);
    r.channel(0, 0, wavmod::ramp(8, 1.0f));
    int64_t frame = 64;
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.rate);
        r.set(frame, S.rate, f32(s.rate));
        r.trigger(frame);
        r.runTo(frame + 64);
        const wavmod::FileContent f = wavmod::readWav(out);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.wav.sampleRate, S.side == Side::Dsp ? s.dsp : s.gui);
        frame += 128;
    }
}

// --- when a save happens ---

enum class Act
{
    Name,
    Channel0,
    Channel1,
    Channel1Empty,
    TriggerOn,
    TriggerOff,
};

TEST_P(WavSaverTest, SaveModesDecideWhatSaves)
{
    const struct
    {
        int mode;
        Act act;
        bool dsp, gui; // a file is written
    } steps[] = {
        // Mode 0 and any other value but 1 and 2: the trigger only.
        {0, Act::Channel0, false, false},
        {0, Act::Channel1, false, false},
        {0, Act::Name, false, false},
        {0, Act::TriggerOff, false, false},
        {0, Act::TriggerOn, true, true},
        {3, Act::Channel1, false, false},
        {3, Act::TriggerOn, true, true},
        // Mode 1: every file name, repeated or not.
        {1, Act::Channel0, false, false},
        {1, Act::Channel1, false, false},
        {1, Act::Name, true, true},
        {1, Act::Name, true, true},
        {1, Act::TriggerOn, true, true},
        // Mode 2: DSP on every non-empty sample; GUI on any blob at the last channel input.
        {2, Act::Channel0, true, false},
        {2, Act::Channel1, true, true},
        {2, Act::Channel1Empty, false, true},
        {2, Act::Name, false, false},
        {2, Act::TriggerOn, true, true},
    };
    int lastMode = -1;
    std::unique_ptr<SaverRig> r;
    int64_t frame = 0;
    for (const auto& s : steps)
    {
        if (s.mode != lastMode)
        {
            r = std::make_unique<SaverRig>(S, 2, s.mode, out);
            r->runTo(64);
            EXPECT_FALSE(exists(out)) << "nothing to save at start";
            lastMode = s.mode;
            frame = 64;
            // Mode 2 saves on channels of its own steps only; the others start with two.
            if (s.mode != 2)
            {
                r->channel(frame, 0, wavmod::ramp(3, 1.0f));
                r->channel(frame, 1, wavmod::ramp(3, 2.0f));
                r->runTo(frame + 64);
                removeFile(out);
                frame += 128;
            }
        }
        SCOPED_TRACE("mode " + std::to_string(s.mode) + ", step " + std::to_string(&s - steps));
        switch (s.act)
        {
        case Act::Name:
            r->set(frame, S.name, text(out));
            break;
        case Act::Channel0:
            r->channel(frame, 0, wavmod::ramp(3, 5.0f));
            break;
        case Act::Channel1:
            r->channel(frame, 1, wavmod::ramp(3, 6.0f));
            break;
        case Act::Channel1Empty:
            r->channel(frame, 1, {});
            break;
        case Act::TriggerOn:
            r->set(frame, S.trigger, flag(true));
            break;
        case Act::TriggerOff:
            r->set(frame, S.trigger, flag(false));
            break;
        }
        r->runTo(frame + 64);
        EXPECT_EQ(exists(out), S.side == Side::Dsp ? s.dsp : s.gui);
        removeFile(out);
        frame += 128;
    }
}

TEST_P(WavSaverTest, NothingIsWrittenWithoutNameOrChannels)
{
    const struct
    {
        const char* what;
        int channels;
        bool name, setChannel, removeChannel;
    } cases[] = {
        {"no file name", 1, false, true, false},
        {"no channel received", 1, true, false, false},
        {"every channel removed", 1, true, true, true},
        {"no channel inputs", 0, true, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        SaverRig r(S, c.channels, 0, c.name ? out : "");
        if (c.setChannel)
            r.channel(64, 0, wavmod::ramp(3, 1.0f));
        if (c.removeChannel)
            r.channel(192, 0, {});
        r.trigger(320);
        r.runTo(384);
        EXPECT_FALSE(exists(out));
        EXPECT_TRUE(r.rig.faults().empty());
    }
}

TEST_P(WavSaverTest, AFailedWriteIsSilentAndTheNextSaveWorks)
{
    const std::string unwritable = dir.path("no-such-folder/out.wav");
    SaverRig r(S, 1, 1, unwritable);
    r.channel(64, 0, wavmod::ramp(3, 1.0f));
    r.set(192, S.name, text(unwritable));
    r.set(320, S.name, text(out));
    r.runTo(384);
    EXPECT_FALSE(exists(unwritable));
    expectChannels(wavmod::readWav(out), {wavmod::ramp(3, 1.0f)});
    EXPECT_TRUE(r.rig.faults().empty());
}

// --- bit depth ---

TEST_P(WavSaverTest, BitDepthChoiceSetsTheFileFormat)
{
    // DSP: 16 + 8 x value, passed to the writer as it is (it refuses what is not 8, 16, 24 or 32).
    // GUI: below 0 gives 16, above 2 gives 32.
    const struct
    {
        int32_t value;
        int dspBits, guiBits; // 0: no file
    } cases[] = {
        {-3, 0, 16}, {-2, 0, 16}, {-1, 8, 16}, {0, 16, 16},
        {1, 24, 24}, {2, 32, 32}, {3, 0, 32},  {7, 0, 32},
    };
    // Multiples of 1/128 within -1 .. 127/128 come back unchanged from 8-bit and 32-bit files.
    const std::vector<float> values = {0.5f, -0.25f, 0.0f, -1.0f, 0.9921875f, 0.0078125f};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        const int expect = S.side == Side::Dsp ? c.dspBits : c.guiBits;
        SaverRig r(S, 1, 0, out);
        r.set(0, S.bits, i32(c.value));
        r.channel(64, 0, values);
        r.trigger(192);
        r.runTo(256);
        if (expect == 0)
        {
            EXPECT_FALSE(exists(out));
            continue;
        }
        const wavfx::Bytes file = wavfx::readFile(out);
        ASSERT_GE(file.size(), 44u);
        EXPECT_EQ(wavfx::getLE(file, 20, 2), expect == 32 ? 3u : 1u) << "format tag";
        EXPECT_EQ(wavfx::getLE(file, 34, 2), static_cast<uint64_t>(expect)) << "bits per sample";
        const wavmod::FileContent f = wavmod::readWav(out);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.wav.bitDepth, expect);
        EXPECT_EQ(f.wav.frameCount, static_cast<int>(values.size()));
        if (expect == 8 || expect == 32)
        {
            expectChannels(f, {values});
        }
        removeFile(out);
    }
}

// Thousands of channel inputs at every depth the saver offers, through the bundle: the frames
// are far wider than any staging array of the writer (24 bits used to overrun one above 2048
// channels). Each channel comes back as the writer's conversion gives it.
TEST_P(WavSaverTest, ThousandsOfChannelsAtEveryDepth)
{
    constexpr int kInputs = 4096;
    const struct
    {
        int32_t value;
        int dspBits, guiBits;
    } depths[] = {{-1, 8, 16}, {0, 16, 16}, {1, 24, 24}, {2, 32, 32}};
    for (const auto& d : depths)
    {
        const int bits = S.side == Side::Dsp ? d.dspBits : d.guiBits;
        SCOPED_TRACE(bits);
        SaverRig r(S, kInputs, 0, out);
        r.set(0, S.bits, i32(d.value));
        wavmod::Channels sent;
        for (int c = 0; c < kInputs; ++c)
        {
            sent.push_back({0.5f, -0.25f, float(c) / kInputs, -1.0f});
            r.channel(64, c, sent.back());
        }
        r.trigger(192);
        r.runTo(256);
        EXPECT_TRUE(r.rig.faults().empty());
        const wavmod::FileContent f = wavmod::readWav(out);
        ASSERT_TRUE(f.ok) << qv::wavErrorText(f.wav.lastError());
        ASSERT_EQ(f.wav.channelCount, kInputs);
        ASSERT_EQ(f.wav.bitDepth, bits);
        // What the writer stores for each value, as the reader gives it back.
        qv::WavFile32 expect;
        for (int c = 0; c < kInputs; ++c)
            expect.setChannel(c, 4, sent[static_cast<size_t>(c)].data());
        expect.sampleRate = 8000;
        const std::string ref = dir.path("ref.wav");
        ASSERT_TRUE(expect.saveFile(ref, bits));
        const wavmod::FileContent e = wavmod::readWav(ref);
        ASSERT_TRUE(e.ok);
        EXPECT_TRUE(f.wav.channels == e.wav.channels);
        removeFile(out);
    }
}

INSTANTIATE_TEST_SUITE_P(All, WavSaverTest, ::testing::ValuesIn(kSavers),
                         [](const ::testing::TestParamInfo<Saver>& i)
                         { return std::string(i.param.id); });

// --- the GUI saver's own ways ---

TEST(WavSaverGui, ChannelBlobLengths)
{
    wavfx::TempDir dir;
    const std::string out = dir.path("out.wav");
    const std::vector<float> first = wavmod::ramp(5, 1.0f);
    float one = 0.375f;
    Bytes four(4), six(6, 0x41);
    std::memcpy(four.data(), &one, 4);
    const struct
    {
        const char* what;
        Bytes blob;
        std::vector<float> expect; // empty: no channel left
    } cases[] = {
        {"4 bytes make a one-value channel", four, {one}},
        {"6 bytes change nothing", six, first},
        {"a blob of length 0 removes the channel", {}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        SaverRig r(kGui, 1, 0, out);
        r.channel(64, 0, first);
        r.trigger(192);
        r.runTo(256);
        removeFile(out);
        r.set(320, kGui.firstChannel, c.blob);
        r.trigger(448);
        r.runTo(512);
        if (c.expect.empty())
        {
            EXPECT_FALSE(exists(out));
            continue;
        }
        const wavmod::FileContent f = wavmod::readWav(out);
        ASSERT_TRUE(f.ok);
        ASSERT_EQ(f.wav.channelCount, 1);
        EXPECT_EQ(wavmod::bits(f.wav.channels[0]), wavmod::bits(c.expect));
    }
}

TEST(WavSaverGui, ChoiceListPinTransmitsOnlyWhenItsTextDiffers)
{
    SaverRig r(kGui, 1, 0, "");
    qvtest::PinLog& items = r.rig.log(6);
    r.set(128, 6, text("16,24,32"));
    r.set(256, 6, text("8,16"));
    r.runTo(320);
    // Entry 0 is the host's initial (empty) value; then the module's own transmits.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items.entries[1].data, text("16,24,32")) << "at start";
    EXPECT_EQ(items.entries[2].data, text("16,24,32")) << "the host's set";
    EXPECT_EQ(items.entries[3].data, text("8,16")) << "the host's set";
    EXPECT_EQ(items.entries[4].data, text("16,24,32")) << "the module's answer";
}

TEST(WavSaverGui, TriggerTakesTheSecondThenTheFirstNamePinWhenTheNameIsEmpty)
{
    wavfx::TempDir dir;
    const std::string a = dir.path("a.wav"), b = dir.path("b.wav");
    const struct
    {
        const char* what;
        std::vector<std::pair<int, std::string>> sets; // (name pin, text), in this order
        const std::string* written;                    // null: nothing
    } cases[] = {
        {"first pin's name, then an empty second", {{0, a}, {1, ""}}, &a},
        {"second pin's name, then an empty first", {{1, b}, {0, ""}}, &b},
        {"the pin notified last wins", {{1, b}, {0, a}}, &a},
        {"both empty", {{0, ""}, {1, ""}}, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        SaverRig r(kGui, 1, 0, "");
        r.channel(64, 0, wavmod::ramp(3, 1.0f));
        for (const auto& [pin, name] : c.sets)
            r.set(192, pin, text(name));
        r.trigger(320);
        r.runTo(384);
        EXPECT_EQ(exists(a), c.written == &a);
        EXPECT_EQ(exists(b), c.written == &b);
        removeFile(a);
        removeFile(b);
    }
}

// --- the example patches ---

TEST(WavExamples, ConvertPatchesWriteTheInputAtTheirBitDepth)
{
    const struct
    {
        const char* patch;
        const char* output;
        int bits;
    } cases[] = {
        {"wav-convert-dsp.json", "converted-dsp.wav", 16},
        {"wav-convert-gui.json", "converted-gui.wav", 24},
    };
    const auto& b = qvtest::pack();
    QV_REQUIRE_BUNDLE(b);
    std::vector<float> input(4096);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = std::sin(static_cast<float>(i) * 0.01f) * 0.9f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.patch);
        wavfx::TempDir dir;
        std::filesystem::copy_file(std::string(QV_SOURCE_DIR) + "/examples/" + c.patch,
                                   dir.path(c.patch));
        wavmod::writeWav(dir.path("input.wav"), {input}, 48000);
        const qvh::Patch p = qvh::readPatchFile(dir.path(c.patch), b.descriptions, dir.path("out"));
        qvh::Engine e(*b.bundle, b.descriptions, qvh::engineConfig(p, {}));
        qvh::loadPatch(p, e);
        const qvh::RunResult r = qvh::runPatch(p, e);
        EXPECT_TRUE(r.errors.empty()) << r.errors.front();
        EXPECT_TRUE(e.faults().empty()) << e.faults().front();

        const wavmod::FileContent f = wavmod::readWav(dir.path(std::string("out/") + c.output));
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.wav.sampleRate, 48000);
        EXPECT_EQ(f.wav.bitDepth, c.bits);
        EXPECT_EQ(f.wav.loopStart, -1);
        ASSERT_EQ(f.wav.channelCount, 1);
        ASSERT_EQ(f.wav.frameCount, 4096);
        // The writer truncates toward zero at full scale 2^(bits-1) - 1; the reader divides by
        // 2^(bits-1).
        const double step = std::ldexp(1.0, -(c.bits - 1));
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_NEAR(f.wav.channels[0][i], input[i], 2 * step) << "frame " << i;
    }
}

} // namespace
