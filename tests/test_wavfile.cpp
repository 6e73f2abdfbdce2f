// qv::WavFile32: decoding compared bit for bit with libsndfile on files from libsndfile and sox,
// our files read back by libsndfile, malformed files, the writer's byte layout, setChannel,
// and the memory a load takes.
#include "FloatBits.h"
#include "WavFile32.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

using namespace wavfx;
using qv::WavError;
using qv::WavFile32;

namespace
{

using qvtest::floatBits;

// Sentinels that a failed load must leave alone.
constexpr int32_t kRate = 12345, kLoopStart = 7, kLoopEnd = 9;

// The object starts with a channel of three samples, a bit depth and loop points, so a load that
// fails without touching it can be told apart from one that clears it. The rate and loop points
// must survive a failure; the samples and the bit depth must not.
WavFile32 sentinelObject()
{
    WavFile32 w;
    w.sampleRate = kRate;
    w.loopStart = kLoopStart;
    w.loopEnd = kLoopEnd;
    w.bitDepth = 16;
    const float v[3] = {1, 2, 3};
    w.setChannel(0, 3, v);
    return w;
}

// Holds only for an object made by sentinelObject(). A failed load empties the audio and sets
// bitDepth to -1, but leaves the rate and loop points alone. baseFile() carries the rate 44100 and
// the loop 1 to 3 ahead of its data, so a reader that stored header fields before finding a later
// error would be caught here.
void expectFailedState(const WavFile32& w)
{
    EXPECT_TRUE(w.channels.empty());
    EXPECT_EQ(w.channelCount, 0);
    EXPECT_EQ(w.frameCount, 0);
    EXPECT_EQ(w.bitDepth, -1);
    EXPECT_EQ(w.sampleRate, kRate);
    EXPECT_EQ(w.loopStart, kLoopStart);
    EXPECT_EQ(w.loopEnd, kLoopEnd);
}

// Every value of w equals the interleaved reference bit for bit.
void expectSameValues(const WavFile32& w, const Decoded& ref)
{
    // A failed ASSERT leaves only this helper, and the calling test goes on. The shape is checked
    // first because the loops below index w.channels and ref.interleaved with these counts.
    ASSERT_EQ(w.channelCount, ref.channels);
    ASSERT_EQ(w.frameCount, ref.frames);
    ASSERT_EQ(w.channels.size(), size_t(ref.channels));
    for (int c = 0; c < ref.channels; ++c)
    {
        ASSERT_EQ(w.channels[c].size(), size_t(ref.frames));
        for (int64_t i = 0; i < ref.frames; ++i)
        {
            // The reference is interleaved frame by frame: in a stereo file, frame 2 of channel 1
            // is value 2 * 2 + 1 = 5.
            const float want = ref.interleaved[size_t(i * ref.channels + c)];
            const float got = w.channels[c][size_t(i)];
            // Bits are compared because == on floats would call two equal NaNs different and would
            // let -0.0 pass for 0.0.
            if (floatBits(got) != floatBits(want))
                FAIL() << "channel " << c << " frame " << i << ": " << got << " != " << want;
        }
    }
}

// The loop our reader must report: the raw first loop of the "smpl" chunk, -1/-1 without one.
void expectLoopAsStored(const WavFile32& w, const Bytes& file)
{
    // The expected loop is taken from the file's own bytes, not from libsndfile, so the result
    // doesn't depend on how another reader interprets the chunk. A missing chunk and a loop count
    // of 0 must give the same answer.
    const auto chunks = listChunks(file);
    const ChunkPos* s = findChunk(chunks, "smpl");
    // s->offset is where the chunk's id stands, so 8 skips the id and the size. In the body the
    // loop count is at byte 28; the first loop entry begins at byte 36, with its start at 44 and
    // its end at 48.
    if (s == nullptr || getLE(file, s->offset + 8 + 28, 4) == 0)
    {
        EXPECT_EQ(w.loopStart, -1);
        EXPECT_EQ(w.loopEnd, -1);
        return;
    }
    // The members are signed while the stored words are not: a stored 0xFFFFFFFF is held as -1.
    // Both sides are therefore compared as unsigned 32-bit values.
    EXPECT_EQ(uint32_t(w.loopStart), getLE(file, s->offset + 8 + 44, 4));
    EXPECT_EQ(uint32_t(w.loopEnd), getLE(file, s->offset + 8 + 48, 4));
}

// Loads through the file and through memory; both must agree on result and content, and the
// header read (from the file and from memory) must give the load's verdict and facts.
bool loadBoth(WavFile32& w, const TempDir& dir, const Bytes& file, WavError& error)
{
    const std::string name = "case.wav";
    writeFile(dir.path(name), file);
    // The copy is taken before either load, so both start from the same earlier state and a member
    // that one path fails to reset shows up as a difference.
    WavFile32 m = w;
    const bool okMem = m.loadFromMemory(file.data(), file.size());
    const bool okFile = w._loadWav(dir.wpath(name));
    EXPECT_EQ(okMem, okFile);
    EXPECT_EQ(m.lastError(), w.lastError());
    // This compares floats with ==, so a file holding NaN samples would fail here even if both
    // loads agreed. The callers fill their data with bytes that decode to finite values; a new
    // case must do the same.
    EXPECT_EQ(m.channels, w.channels);
    EXPECT_EQ(m.bitDepth, w.bitDepth);
    error = w.lastError();
    // The header read is done twice, from memory and from the file just written, and each result
    // is held against the outcome of the full load.
    for (bool fromFile : {false, true})
    {
        qv::WavInfo info;
        const WavError e = fromFile ? qv::readWavInfo(dir.path(name), info)
                                    : qv::readWavInfoFromMemory(file.data(), file.size(), info);
        // Only the samples' read and allocation lie beyond the header read.
        if (error != WavError::ReadFailed && error != WavError::OutOfMemory)
        {
            EXPECT_EQ(e, error) << (fromFile ? "file" : "memory");
        }
        // The facts in info are compared only when both the load and the header read succeeded;
        // after an error nothing is expected of them.
        if (okFile && e == WavError::None)
        {
            EXPECT_EQ(info.channels, w.channelCount);
            EXPECT_EQ(info.frames, w.frameCount);
            EXPECT_EQ(info.sampleRate, w.sampleRate);
            EXPECT_EQ(info.bitDepth, w.bitDepth);
            EXPECT_EQ(info.loopStart, w.loopStart);
            EXPECT_EQ(info.loopEnd, w.loopEnd);
            // dataBytes counts whole frames without the pad byte: baseFile() gives 4 * 2 * 2 = 16,
            // and three mono 8-bit frames give 3. The factors are widened first so that the
            // product isn't formed in int.
            EXPECT_EQ(uint64_t(info.dataBytes), uint64_t(info.frames) * uint64_t(info.channels) *
                                                    uint64_t(info.bitDepth / 8));
        }
    }
    return okFile;
}

// ---- files written by libsndfile ------------------------------------------------------------

enum class List
{
    None,
    // Written by libsndfile itself from the title in the spec.
    Even,
    // Spliced in by the test after libsndfile has written the file, because an odd body length,
    // and so the pad byte after it, is what has to be exercised.
    Odd
};

// One file for libsndfile to write, together with the bit depth the reader must report for it.
struct SndfileCase
{
    const char* name;
    // The container (WAV or WAVEX) combined with one sample subtype, as libsndfile expects them in
    // a single integer.
    int format;
    int channels;
    List list;
    bool loop;
    // The width of the samples in the file, not of the floats they become: a file of doubles
    // reports 64.
    int expectedBits;
};
// gtest finds this overload through argument-dependent lookup and prints the case name in failure
// messages instead of dumping the struct's bytes.
void PrintTo(const SndfileCase& c, std::ostream* os)
{
    *os << c.name;
}

class SndfileFiles : public ::testing::TestWithParam<SndfileCase>
{
};

// libsndfile writes the file, the test may splice in an odd chunk, and only then do both readers
// decode it. The reference must be decoded after the splice, so that the two results come from the
// same bytes.
TEST_P(SndfileFiles, LoadExactlyAsLibsndfileDecodes)
{
    const SndfileCase& c = GetParam();
    TempDir dir;
    SfFile spec;
    spec.format = c.format;
    spec.channels = c.channels;
    spec.rate = 22050 + c.channels;
    spec.frames = 301; // odd: 8-bit mono data gets a pad byte
    spec.title = c.list == List::Even ? "even" : "";
    spec.withLoop = c.loop;
    spec.loopStart = 17;
    spec.loopEnd = 250;
    const std::string path = dir.path("sf.wav");
    ASSERT_TRUE(sfWrite(path, spec));
    if (c.list == List::Odd) // libsndfile pads its strings; splice in an odd chunk ourselves
    {
        // The body is 4 + 4 + 4 + 1 = 13 bytes long.
        Chunk list{"LIST", {'I', 'N', 'F', 'O', 'I', 'C', 'M', 'T', 1, 0, 0, 0, 'x'}};
        // The chunk goes in front of the samples on purpose: a reader that ignored the pad byte
        // after it would look for the next chunk header one byte too early and never reach the
        // data properly.
        writeFile(path, insertChunkBefore(readFile(path), "data", list));
    }
    const Bytes file = readFile(path);
    const auto chunks = listChunks(file);
    if (c.list != List::None)
    {
        // The ASSERT keeps the next line from dereferencing a null pointer. The parity check
        // proves that the file really contains the odd or even chunk the case is about.
        ASSERT_NE(findChunk(chunks, "LIST"), nullptr);
        EXPECT_EQ(findChunk(chunks, "LIST")->size % 2, c.list == List::Odd ? 1u : 0u);
    }

    // The subtype is masked out of the combined format because the WAV and WAVEX rows must take
    // the same decision for doubles.
    const int subtype = c.format & SF_FORMAT_SUBMASK;
    Decoded ref;
    ASSERT_TRUE(sfDecode(path, subtype == SF_FORMAT_DOUBLE, ref));

    WavFile32 w;
    ASSERT_TRUE(w._loadWav(dir.wpath("sf.wav"))) << qv::wavErrorText(w.lastError());
    EXPECT_EQ(w.lastError(), WavError::None);
    EXPECT_EQ(w.sampleRate, ref.rate);
    EXPECT_EQ(w.bitDepth, c.expectedBits);
    expectSameValues(w, ref);
    // The loop is checked first against the raw chunk and then, below, against libsndfile's own
    // view of it, which uses a different convention for the end.
    expectLoopAsStored(w, file);
    if (c.loop)
    {
        // The chunk stores the last frame of the loop; SF_INSTRUMENT's end is one past it.
        ASSERT_TRUE(ref.hasLoop);
        // If libsndfile reports a loop end of 250, the chunk holds 249, and 249 is what loopEnd
        // must be.
        EXPECT_EQ(uint32_t(w.loopStart), ref.loopStart);
        EXPECT_EQ(uint32_t(w.loopEnd) + 1, ref.loopEnd);
    }
}

// The two containers store the same samples but describe them differently: WAVEX uses the
// extensible format chunk, where the sample type is given by a subformat rather than by the tag.
constexpr int WAV = SF_FORMAT_WAV, WAVEX = SF_FORMAT_WAVEX;
// Each of the six sample types occurs in both containers, and in the plain container each occurs
// with and without a loop. The names become part of the test names, so a new row needs a unique
// one made of letters, digits and underscores.
const SndfileCase kSndfileCases[] = {
    {"u8_mono", WAV | SF_FORMAT_PCM_U8, 1, List::None, false, 8},
    {"u8_stereo_loop", WAV | SF_FORMAT_PCM_U8, 2, List::Odd, true, 8},
    {"s16_mono_list", WAV | SF_FORMAT_PCM_16, 1, List::Even, false, 16},
    {"s16_stereo_oddlist_loop", WAV | SF_FORMAT_PCM_16, 2, List::Odd, true, 16},
    {"s16_six", WAV | SF_FORMAT_PCM_16, 6, List::None, false, 16},
    {"s24_mono", WAV | SF_FORMAT_PCM_24, 1, List::Odd, false, 24},
    {"s24_stereo_loop", WAV | SF_FORMAT_PCM_24, 2, List::Even, true, 24},
    {"s32_stereo", WAV | SF_FORMAT_PCM_32, 2, List::None, false, 32},
    {"s32_three_loop", WAV | SF_FORMAT_PCM_32, 3, List::Odd, true, 32},
    {"f32_mono", WAV | SF_FORMAT_FLOAT, 1, List::None, false, 32},
    {"f32_stereo_loop", WAV | SF_FORMAT_FLOAT, 2, List::Odd, true, 32},
    {"f64_mono", WAV | SF_FORMAT_DOUBLE, 1, List::Even, false, 64},
    {"f64_stereo_loop", WAV | SF_FORMAT_DOUBLE, 2, List::Odd, true, 64},
    {"x_u8_stereo", WAVEX | SF_FORMAT_PCM_U8, 2, List::None, false, 8},
    {"x_s16_four_loop", WAVEX | SF_FORMAT_PCM_16, 4, List::Odd, true, 16},
    {"x_s24_stereo", WAVEX | SF_FORMAT_PCM_24, 2, List::Even, false, 24},
    {"x_s32_mono", WAVEX | SF_FORMAT_PCM_32, 1, List::None, true, 32},
    {"x_f32_five", WAVEX | SF_FORMAT_FLOAT, 5, List::Odd, false, 32},
    {"x_f64_stereo_loop", WAVEX | SF_FORMAT_DOUBLE, 2, List::None, true, 64},
};
// The lambda names each test after its case, which lets a single case be picked with a gtest
// filter.
INSTANTIATE_TEST_SUITE_P(Wav, SndfileFiles, ::testing::ValuesIn(kSndfileCases),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

// ---- files written by sox -------------------------------------------------------------------

struct SoxCase
{
    // Like the other case names, it becomes part of a gtest name and must be unique within its
    // table.
    const char* name;
    const char* options; // sox output options
    int channels;
    int expectedBits;
    uint16_t expectedTag; // 0xFFFE where sox must write the extensible format
};
void PrintTo(const SoxCase& c, std::ostream* os)
{
    *os << c.name;
}

class SoxFiles : public ::testing::TestWithParam<SoxCase>
{
};

// sox is a second, independent source of files. The test first confirms that sox wrote the kind of
// header the case is about, and then compares our decoding with that of libsndfile. Without sox on
// the machine the case is skipped, not failed.
TEST_P(SoxFiles, LoadExactlyAsLibsndfileDecodes)
{
    if (!haveSox())
        GTEST_SKIP() << "sox not installed";
    const SoxCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.path("sox.wav");
    // 0.05 seconds at 44100 Hz make 2205 frames. Each further channel adds its own wave, so three
    // channels get a 440 Hz sine, a 130 Hz square and a 1020 Hz sine. Neighbouring channels
    // differ, so swapping them would show.
    std::string synth = " synth 0.05 sine 440";
    for (int i = 1; i < c.channels; ++i)
        synth += i % 2 ? " square 130" : " sine 1020";
    // The position of the options matters to sox: those between -n (no input file) and the path
    // describe the output file, and what follows the path are effects. -D turns dithering off, so
    // no random noise is added to the samples.
    ASSERT_TRUE(run("sox -D -n -r 44100 -c " + std::to_string(c.channels) + " " + c.options + " " +
                    path + synth + " gain -0.1"));
    const Bytes file = readFile(path);
    // The size is checked first because the tag is read from bytes 20 and 21, which lie right
    // after the 12-byte RIFF header and the 8-byte header of the format chunk.
    ASSERT_GE(file.size(), 22u);
    EXPECT_EQ(getLE(file, 20, 2), c.expectedTag);

    Decoded ref;
    ASSERT_TRUE(sfDecode(path, c.expectedBits == 64, ref));
    WavFile32 w;
    ASSERT_TRUE(w._loadWav(dir.wpath("sox.wav"))) << qv::wavErrorText(w.lastError());
    EXPECT_EQ(w.sampleRate, 44100);
    EXPECT_EQ(w.bitDepth, c.expectedBits);
    // None of these files is given a loop, so the reader has to report -1 for both points.
    EXPECT_EQ(w.loopStart, -1);
    EXPECT_EQ(w.loopEnd, -1);
    expectSameValues(w, ref);
}

// In these rows integer samples take the extensible tag as soon as they are wider than 16 bits or
// have more than two channels, while floating-point files keep the plain tag 3, even with three
// channels.
const SoxCase kSoxCases[] = {
    {"s16_stereo", "-b 16", 2, 16, 1},
    {"s16_mono", "-e signed-integer -b 16", 1, 16, 1},
    {"u8_mono", "-e unsigned-integer -b 8", 1, 8, 1},
    {"u8_stereo", "-e unsigned-integer -b 8", 2, 8, 1},
    {"s24_stereo", "-e signed-integer -b 24", 2, 24, 0xFFFE},
    {"s32_mono", "-e signed-integer -b 32", 1, 32, 0xFFFE},
    {"s16_four", "-e signed-integer -b 16", 4, 16, 0xFFFE},
    {"f32_stereo", "-e floating-point -b 32", 2, 32, 3},
    {"f64_mono", "-e floating-point -b 64", 1, 64, 3},
    {"f64_three", "-e floating-point -b 64", 3, 64, 3},
};
INSTANTIATE_TEST_SUITE_P(Wav, SoxFiles, ::testing::ValuesIn(kSoxCases),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

// ---- our files read by libsndfile -----------------------------------------------------------

struct WriteCase
{
    // The depth passed to _saveWav(): 8, 16 and 24 give integer samples, 32 gives floats.
    int bits;
    int channels;
    bool loop;
};
void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.bits << " bits, " << c.channels << " channels" << (c.loop ? ", loop" : "");
}

class WrittenFiles : public ::testing::TestWithParam<WriteCase>
{
};

// The opposite direction: our writer makes the file and libsndfile reads it. The expected value is
// recomputed from the samples held in w, so the test pins the exact rounding of the writer and not
// merely a tolerance.
TEST_P(WrittenFiles, ReadByLibsndfileAsStored)
{
    const WriteCase& c = GetParam();
    TempDir dir;
    WavFile32 w;
    w.sampleRate = 32000;
    if (c.loop)
    {
        w.loopStart = 3;
        w.loopEnd = 180;
    }
    const int frames = 257;
    // A fixed start value gives the same samples on each run. The generator is not restarted
    // between channels, so the channels differ from one another.
    uint32_t seed = 12345;
    for (int ch = 0; ch < c.channels; ++ch)
    {
        std::vector<float> v(frames);
        for (int i = 0; i < frames; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            // Reading the state as signed and dividing by 2^31 gives -1 to 1, and the factor
            // stretches that to -1.2 to 1.2. About one value in six is then out of range: clamped
            // at the integer depths, stored unchanged at 32 bits.
            v[i] = (float(int32_t(seed)) / 2147483648.0f) * 1.2f; // a little beyond +-1
        }
        // Exact full scale in both directions and exact zero are set by hand, since random values
        // would hardly ever hit them.
        v[0] = 1.0f;
        v[1] = -1.0f;
        v[2] = 0.0f;
        w.setChannel(ch, frames, v.data());
    }
    ASSERT_TRUE(w._saveWav(dir.wpath("ours.wav"), c.bits)) << qv::wavErrorText(w.lastError());

    Decoded ref;
    ASSERT_TRUE(sfDecode(dir.path("ours.wav"), false, ref));
    EXPECT_EQ(ref.rate, 32000);
    // These two ASSERTs protect the indexing of ref.interleaved further down.
    ASSERT_EQ(ref.channels, c.channels);
    ASSERT_EQ(ref.frames, frames);
    EXPECT_EQ(ref.hasLoop, c.loop);
    if (c.loop)
    {
        EXPECT_EQ(ref.loopStart, 3u);
        EXPECT_EQ(ref.loopEnd, 181u); // SF_INSTRUMENT's end is one past the stored last frame
    }
    // The stored value is defined bit for bit (clamp, scale, truncate), and so is libsndfile's
    // decoding of it. The 8-bit path is within one step of x; at 16 and 24 bits the writer
    // scales by 2^(n-1) - 1 and readers by 2^-(n-1), which adds up to one more step near
    // full scale.
    const float step = c.bits == 32 ? 0.0f : std::ldexp(1.0f, 1 - c.bits);
    // The step is the value of one unit in the file: 2^-7 = 0.0078125 at 8 bits, 2^-15 at 16 and
    // 2^-23 at 24.
    for (int ch = 0; ch < c.channels; ++ch)
        for (int i = 0; i < frames; ++i)
        {
            const float x = w.channels[ch][i];
            const float got = ref.interleaved[size_t(i * c.channels + ch)];
            const float clamped = std::fmin(std::fmax(x, -1.0f), 1.0f);
            // This stays the expectation at 32 bits, where values beyond full scale must come back
            // without clamping.
            float want = x;
            // 8-bit samples are unsigned with 128 as zero. For x = 1 the cap gives (0.9921875 + 1)
            // * 128 = 255, read back as 127 / 128; without the cap it would be 256, which doesn't
            // fit in a byte. At 16 bits, x = 1 becomes 32767 and is read as 32767 / 32768, and x =
            // -1 becomes -32767, so -32768 is not produced.
            if (c.bits == 8)
                want = float(int((std::fmin(clamped, 0.9921875f) + 1.0f) * 128.0f) - 128) * step;
            else if (c.bits != 32)
                want = float(int(clamped * (1.0f / step - 1.0f))) * step;
            // The exact comparison comes first; the distance check after it guards the formula in
            // this test against drifting away from the input.
            ASSERT_EQ(floatBits(got), floatBits(want))
                << "channel " << ch << " frame " << i << " x " << x;
            if (c.bits != 32)
            {
                // Truncation loses less than one step, and the two different scales add at most
                // one more near full scale. At 8 bits the worst case is x = 1, which comes back
                // exactly one step lower.
                ASSERT_LE(std::fabs(got - clamped), c.bits == 8 ? step : 2 * step);
            }
        }
}

// Each depth appears once with and once without a loop.
INSTANTIATE_TEST_SUITE_P(Wav, WrittenFiles,
                         ::testing::Values(WriteCase{8, 1, false}, WriteCase{8, 2, true},
                                           WriteCase{16, 1, true}, WriteCase{16, 2, false},
                                           WriteCase{24, 2, true}, WriteCase{24, 3, false},
                                           WriteCase{32, 1, false}, WriteCase{32, 4, true}),
                         [](const auto& tpi)
                         {
                             // The name is put together from the fields, so {24, 2, true} becomes
                             // b24_c2_loop. Two rows with the same three values would clash.
                             return "b" + std::to_string(tpi.param.bits) + "_c" +
                                    std::to_string(tpi.param.channels) +
                                    (tpi.param.loop ? "_loop" : "");
                         });

// ---- hand-built files -----------------------------------------------------------------------

Chunk fmtChunk(uint16_t tag, uint16_t ch, uint16_t bits, int64_t sub = -1)
{
    // The rate is fixed at 44100: ReaderEdgeCases expects it back, and the byte rate case counts
    // on 44100 * 4 for stereo 16-bit. The last argument is the subformat word and is passed only
    // together with the tag 0xFFFE.
    return {"fmt ", fmtBody(tag, ch, 44100, bits, sub)};
}
Chunk dataChunk(size_t bytes, uint8_t fill = 0x11)
{
    // The default fill also decodes to finite numbers as 32-bit and 64-bit floats, which the value
    // comparison in loadBoth() needs.
    return {"data", Bytes(bytes, fill)};
}

// Stereo 16-bit, 4 frames, with an odd LIST chunk and a sampler chunk with one loop.
Bytes baseFile()
{
    // The layout is relied on by the cases that patch it. The RIFF header takes 12 bytes, fmt 24,
    // LIST 8 + 5 and a pad byte, smpl 8 + 60, data 8 + 16: 142 bytes in all. The data chunk starts
    // at 118 and its size field at 122, which is 20 bytes before the end.
    return riff({fmtChunk(1, 2, 16),
                 {"LIST", {'I', 'N', 'F', 'O', 'z'}},
                 {"smpl", smplBody(1, {{1, 3}})},
                 dataChunk(16)});
}

// Field offsets in files whose first chunk is "fmt ".
constexpr size_t kTag = 20, kChannels = 22, kByteRate = 28, kBlockAlign = 32;

struct BadCase
{
    const char* name;
    // The bytes are built when the test runs, not when the table is initialized.
    std::function<Bytes()> make;
    // The exact error is part of the case: a file refused for another reason counts as a failure.
    WavError error;
};
void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.name;
}

// The buffer is taken by value, so the caller's file stays as it was. In calls such as patched(b,
// 4, b.size() - 9, 4) the size is read from the untouched b, whatever order the arguments are
// evaluated in.
Bytes patched(Bytes b, size_t offset, uint64_t value, int n)
{
    putLE(b, offset, value, n);
    return b;
}

// To test a late rule, a file has to satisfy the rules checked before it. That is why many of
// these cases correct the RIFF size after adding bytes, or pick data sizes that are still whole
// frames.
const BadCase kBadCases[] = {
    {"empty_file", [] { return Bytes{}; }, WavError::BadFileSize},
    {"three_bytes",
     [] {
         // Too short for the 12-byte header but not empty, so the answer is NotRiff, while a file
         // of zero bytes gives BadFileSize.
         return Bytes{'R', 'I', 'F'};
     },
     WavError::NotRiff},
    {"rifx", [] { return patched(baseFile(), 3, 'X', 1); }, WavError::NotRiff},
    {"riff_size_minus_1",
     []
     {
         // The correct field value is the file size minus 8, which is 134 for the base file; here
         // it says 133.
         Bytes b = baseFile();
         return patched(b, 4, b.size() - 9, 4);
     },
     WavError::RiffSizeMismatch},
    {"riff_size_plus_1",
     []
     {
         // Here the field says 135, one byte more than the file has.
         Bytes b = baseFile();
         return patched(b, 4, b.size() - 7, 4);
     },
     WavError::RiffSizeMismatch},
    {"byte_after_riff_body",
     []
     {
         // The field still says 134 while the file has grown to 143 bytes, so bytes outside the
         // RIFF body are refused as well.
         Bytes b = baseFile();
         b.push_back(0);
         return b;
     },
     WavError::RiffSizeMismatch},
    {"not_wave", [] { return patched(baseFile(), 8, 0x45564157 + 1, 4); }, WavError::NotWave},
    {"chunk_size_cut_off",
     []
     {
         // A full chunk id followed by only two of the four size bytes. The RIFF size is corrected
         // to cover them, or RiffSizeMismatch would be reported first.
         Bytes b = baseFile();
         b.insert(b.end(), {'j', 'u', 'n', 'k', 0, 0});
         return patched(b, 4, b.size() - 8, 4);
     },
     WavError::TruncatedChunkHeader},
    {"second_fmt",
     [] {
         // The two chunks are identical, so it is the repetition itself that is refused, not a
         // contradiction between them.
         return riff({fmtChunk(1, 2, 16), fmtChunk(1, 2, 16), dataChunk(16)});
     },
     WavError::DuplicateChunk},
    {"second_smpl",
     []
     {
         // A sampler chunk without loops still counts as the first one. Only a chunk of length
         // zero is passed over, as empty_smpl_then_smpl shows.
         return riff({fmtChunk(1, 2, 16),
                      {"smpl", smplBody(0, {})},
                      {"smpl", smplBody(0, {})},
                      dataChunk(16)});
     },
     WavError::DuplicateChunk},
    {"second_data",
     [] {
         // The second data chunk is empty and is refused all the same.
         return riff({fmtChunk(1, 2, 16), dataChunk(16), dataChunk(0)});
     },
     WavError::DuplicateChunk},
    {"fmt_past_end",
     []
     {
         // The format chunk is put last so that enlarging its size makes it run past the end of
         // the file. Its 16 body bytes and the 4-byte size field place that field 20 bytes before
         // the end.
         Bytes b = riff({dataChunk(4), fmtChunk(1, 2, 16)});
         putLE(b, b.size() - 20, 17, 4); // the fmt size field: one byte more than is there
         return b;
     },
     WavError::ShortChunk},
    {"smpl_past_end",
     []
     {
         // The same construction for the sampler chunk: 36 bytes of header and one 24-byte loop
         // make 60, so the size field is 64 bytes before the end and 61 is one too many.
         Bytes b = riff({fmtChunk(1, 2, 16), dataChunk(4), {"smpl", smplBody(1, {{0, 1}})}});
         putLE(b, b.size() - 64, 61, 4);
         return b;
     },
     WavError::ShortChunk},
    {"no_fmt", [] { return riff({dataChunk(16)}); }, WavError::NoFmt},
    {"only_empty_fmt",
     [] {
         // An empty format chunk is treated as absent, not as too short, which is why the error is
         // NoFmt and not FmtTooShort.
         return riff({{"fmt ", {}}, dataChunk(16)});
     },
     WavError::NoFmt},
    {"no_data", [] { return riff({fmtChunk(1, 2, 16)}); }, WavError::NoData},
    {"fmt_14_bytes",
     []
     {
         // Without its last two bytes the chunk lacks the bits-per-sample field. The body is cut
         // before riff() assembles the file, so the surrounding sizes still agree.
         Chunk f = fmtChunk(1, 2, 16);
         f.body.resize(14);
         return riff({f, dataChunk(16)});
     },
     WavError::FmtTooShort},
    {"extensible_fmt_16_bytes",
     []
     {
         // 16 bytes are enough for a plain format chunk, but the extensible one must also hold the
         // subformat, which lies beyond them.
         Chunk f = fmtChunk(0xFFFE, 2, 16, 1);
         f.body.resize(16);
         return riff({f, dataChunk(16)});
     },
     WavError::FmtTooShort},
    {"tag_adpcm", [] { return patched(baseFile(), kTag, 2, 2); }, WavError::UnsupportedFormat},
    {"tag_mulaw", [] { return patched(baseFile(), kTag, 7, 2); }, WavError::UnsupportedFormat},
    {"subformat_2",
     [] {
         // Of the subformat words, 1 and 0 are read as integer and 3 as float, as the cases of the
         // reader below show; others are refused with an error of their own.
         return riff({fmtChunk(0xFFFE, 2, 16, 2), dataChunk(16)});
     },
     WavError::UnsupportedSubFormat},
    {"subformat_4",
     [] {
         return riff({fmtChunk(0xFFFE, 2, 16, 4), dataChunk(16)});
     },
     WavError::UnsupportedSubFormat},
    {"zero_channels", [] { return patched(baseFile(), kChannels, 0, 2); }, WavError::ZeroChannels},
    {"byte_rate_plus_1", [] { return patched(baseFile(), kByteRate, 44100 * 4 + 1, 4); },
     WavError::ByteRateMismatch},
    {"block_align_plus_1", [] { return patched(baseFile(), kBlockAlign, 5, 2); },
     WavError::BlockAlignMismatch},
    {"s24_block_align_4_per_channel",
     [] {
         // The right block align for 24-bit stereo is 6; 8 would mean each sample sits in four
         // bytes. The 24 data bytes divide evenly by both 6 and 8, so the frame rule can't be what
         // rejects the file.
         return patched(riff({fmtChunk(1, 2, 24), dataChunk(24)}), kBlockAlign, 8, 2);
     },
     WavError::BlockAlignMismatch},
    {"int_12_bits",
     [] {
         return riff({fmtChunk(1, 2, 12), dataChunk(16)});
     },
     WavError::UnsupportedBits},
    {"int_64_bits",
     [] {
         // 64 bits are valid with the float tag only.
         return riff({fmtChunk(1, 2, 64), dataChunk(16)});
     },
     WavError::UnsupportedBits},
    {"float_16_bits",
     [] {
         // Float samples are accepted at 32 and 64 bits; 16 is a valid width for integers only.
         return riff({fmtChunk(3, 2, 16), dataChunk(16)});
     },
     WavError::UnsupportedBits},
    {"float_24_bits_extensible",
     [] {
         // The width rule must look at the subformat here, since 24 bits would be fine for
         // integers with the same tag.
         return riff({fmtChunk(0xFFFE, 2, 24, 3), dataChunk(12)});
     },
     WavError::UnsupportedBits},
    {"int_4_bits",
     [] {
         return riff({fmtChunk(1, 2, 4), dataChunk(16)});
     },
     WavError::UnsupportedBits},
    {"smpl_without_loop_count",
     []
     {
         // The loop count occupies bytes 28 to 31, so a body of 28 bytes ends just before it.
         Chunk s{"smpl", smplBody(1, {})};
         s.body.resize(28);
         return riff({fmtChunk(1, 2, 16), s, dataChunk(16)});
     },
     WavError::SmplTooShort},
    {"smpl_loop_cut_short",
     []
     {
         // The count promises one loop, which needs 60 bytes. With 48 the start of the loop is
         // still there, but its end is cut off, so the chunk has to be refused rather than half
         // read.
         Chunk s{"smpl", smplBody(1, {{1, 2}})};
         s.body.resize(48);
         return riff({fmtChunk(1, 2, 16), s, dataChunk(16)});
     },
     WavError::SmplTooShort},
    {"partial_frame",
     [] {
         // 18 bytes are four frames of 4 bytes and two bytes left over.
         return riff({fmtChunk(1, 2, 16), dataChunk(18)});
     },
     WavError::PartialFrame},
    {"data_past_end",
     []
     {
         // 20 is still a whole number of 4-byte frames, so only the check against the end of the
         // file can reject this.
         Bytes b = baseFile();
         return patched(b, b.size() - 20, 20, 4); // the data size field: 16 -> 20
     },
     WavError::DataPastEnd},
    {"data_huge",
     []
     {
         // The size is again a multiple of 4, and so large that adding it to the start of the
         // samples at 126 would wrap around to 122 in 32-bit arithmetic. An end check done that
         // way would accept the file.
         Bytes b = baseFile();
         return patched(b, b.size() - 20, 0xFFFFFFFC, 4);
     },
     WavError::DataPastEnd},
};

class MalformedFiles : public ::testing::TestWithParam<BadCase>
{
};

// The starting values are the opposite of what is expected (ok is true, error is None), so the
// checks can't pass on variables that were never set. A load must report by its return value; an
// exception ends the test.
TEST_P(MalformedFiles, RejectedWithTheirRule)
{
    const BadCase& c = GetParam();
    TempDir dir;
    WavFile32 w = sentinelObject();
    WavError error = WavError::None;
    bool ok = true;
    ASSERT_NO_THROW(ok = loadBoth(w, dir, c.make(), error));
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, c.error) << qv::wavErrorText(error);
    expectFailedState(w);
}

INSTANTIATE_TEST_SUITE_P(Wav, MalformedFiles, ::testing::ValuesIn(kBadCases),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

// The base file ends with its data chunk, without a pad byte, so each shorter length has lost
// something that is needed.
TEST(WavMalformed, EveryTruncationFails)
{
    const Bytes full = baseFile();
    TempDir dir;
    for (size_t len = 0; len < full.size(); ++len)
    {
        SCOPED_TRACE(len);
        const Bytes cut(full.begin(), full.begin() + long(len));
        // Each length is tried twice. With the old RIFF size the size check can refuse the file;
        // with a corrected one the reader gets to the chunk walk, where a cut at 118 bytes, for
        // example, leaves no data chunk at all.
        for (bool fixRiffSize : {false, true})
        {
            Bytes b = cut;
            // The field occupies bytes 4 to 7, so it can be rewritten only if at least 8 bytes are
            // left; this also keeps len - 8 from wrapping below zero.
            if (fixRiffSize && len >= 8)
                putLE(b, 4, len - 8, 4);
            WavFile32 w = sentinelObject();
            WavError error = WavError::None;
            bool ok = true;
            ASSERT_NO_THROW(ok = loadBoth(w, dir, b, error));
            EXPECT_FALSE(ok);
            EXPECT_NE(error, WavError::None);
            expectFailedState(w);
        }
    }
}

// These failures happen before there is any content to read, and they must leave the object in the
// same state as a malformed file does. A missing directory on the way counts as a missing file.
TEST(WavMalformed, NamesThatCannotBeRead)
{
    TempDir dir;
    struct
    {
        std::wstring name;
        WavError error;
    } cases[] = {
        {L"", WavError::EmptyName},
        {dir.wpath("missing.wav"), WavError::NoSuchFile},
        {dir.wpath("no/such/dir.wav"), WavError::NoSuchFile},
        {dir.wpath("a") + std::wstring(1, L'\0') + L"b", WavError::CannotOpen},
    };
    // The last name has a zero character in the middle. If it were passed on as a C string, it
    // would end after "a" and a different file would be looked up, so the expected answer is
    // CannotOpen and not NoSuchFile.
    for (const auto& c : cases)
    {
        WavFile32 w = sentinelObject();
        EXPECT_FALSE(w._loadWav(c.name));
        EXPECT_EQ(w.lastError(), c.error);
        expectFailedState(w);
    }
}

// What is not a regular file is refused with its kind, by the load and the header read alike,
// and never opened for a blocking read: a FIFO without a writer would hold the load forever
// (each load runs in a child process that a stuck read would make miss its deadline).
TEST(WavMalformed, WhatIsNotARegularFileIsRefusedWithItsKind)
{
    TempDir dir;
    // No process opens this FIFO for writing, so an ordinary open for reading would wait without
    // end.
    ASSERT_EQ(mkfifo(dir.path("fifo.wav").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.path("folder.wav").c_str(), 0700), 0);
    // A relative link target is resolved from the directory of the link, so this points to the
    // FIFO above. The check has to follow the link and report what is behind it.
    ASSERT_EQ(symlink("fifo.wav", dir.path("link_to_fifo.wav").c_str()), 0);
    writeFile(dir.path("good.wav"), baseFile());
    // The path good.wav/x goes through a regular file as if it were a directory; it has to be
    // reported as missing. The good file is in the list to show that regular files still pass.
    struct
    {
        std::string path;
        WavError error;
        qv::FileRefusal refusal;
    } cases[] = {
        {dir.path("fifo.wav"), WavError::IsFifo, qv::FileRefusal::Fifo},
        {dir.path("link_to_fifo.wav"), WavError::IsFifo, qv::FileRefusal::Fifo},
        {dir.path("folder.wav"), WavError::IsDirectory, qv::FileRefusal::Directory},
        {"/dev/null", WavError::IsDevice, qv::FileRefusal::Device},
        {dir.path("missing.wav"), WavError::NoSuchFile, qv::FileRefusal::Missing},
        {dir.path("good.wav/x"), WavError::NoSuchFile, qv::FileRefusal::Missing},
        {dir.path("good.wav"), WavError::None, qv::FileRefusal::None},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        // This call runs in the test's own process without a deadline, so a version of the check
        // that opened the FIFO for reading would hang the test here.
        EXPECT_EQ(qv::checkRegularFile(c.path.c_str()), c.refusal);
        const bool inTime = finishesWithin(10,
                                           [&]
                                           {
                                               WavFile32 w = sentinelObject();
                                               qv::WavInfo info;
                                               // The outcomes are folded into one boolean because
                                               // gtest failures recorded in a child process don't
                                               // reach the parent.
                                               const bool ok = w.loadFile(c.path);
                                               return ok == (c.error == WavError::None) &&
                                                      w.lastError() == c.error &&
                                                      qv::readWavInfo(c.path, info) == c.error;
                                           });
        EXPECT_TRUE(inTime);
    }
    // The wording is pinned as well, so a change to these texts in wavErrorText() has to be made
    // here too.
    EXPECT_STREQ(qv::wavErrorText(WavError::IsFifo), "is a FIFO (named pipe), not a regular file");
    EXPECT_STREQ(qv::wavErrorText(WavError::IsDirectory), "is a directory, not a file");
    EXPECT_STREQ(qv::wavErrorText(WavError::IsDevice), "is a device, not a regular file");
    EXPECT_STREQ(qv::wavErrorText(WavError::NoSuchFile), "no such file");
}

// ---- edge cases of the reader ---------------------------------------------------------------

struct GoodCase
{
    // A file that looks unusual but must load, with the facts the reader has to report.
    const char* name;
    std::function<Bytes()> make;
    // A loop of -1 and -1 means that the file has none, except where a raw stored value happens to
    // be read as -1.
    int channels, frames, bits, loopStart, loopEnd;
};
void PrintTo(const GoodCase& c, std::ostream* os)
{
    *os << c.name;
}

const GoodCase kGoodCases[] = {
    {"base_with_odd_list_and_pad", baseFile, 2, 4, 16, 1, 3},
    {"odd_unknown_chunk_before_fmt",
     [] {
         // The odd chunk and its pad byte move the format chunk from byte 12 to byte 24, so a
         // reader with fixed offsets or one that forgot the pad byte would fail.
         return riff({{"junk", Bytes(3, 0xAA)}, fmtChunk(1, 1, 16), dataChunk(4)});
     },
     1, 2, 16, -1, -1},
    {"even_unknown_chunk_between",
     [] {
         // An even chunk has no pad byte; skipping one here would lose the start of the data
         // chunk.
         return riff({fmtChunk(1, 2, 16), {"junk", Bytes(6, 0xAA)}, dataChunk(8)});
     },
     2, 2, 16, -1, -1},
    {"odd_final_data_without_pad",
     []
     {
         // The file ends right after the third sample, which makes the RIFF size odd. A missing
         // pad byte at the very end has to be accepted.
         Chunk d = dataChunk(3, 0x80);
         d.pad = false;
         return riff({fmtChunk(1, 1, 8), d});
     },
     1, 3, 8, -1, -1},
    {"odd_data_with_pad_then_smpl",
     [] {
         // The reader has to continue past the samples, step over their pad byte and still pick up
         // the loop.
         return riff({fmtChunk(1, 1, 8), dataChunk(3), {"smpl", smplBody(1, {{0, 2}})}});
     },
     1, 3, 8, 0, 2},
    {"stray_bytes_at_end",
     []
     {
         // Three bytes can't even hold a chunk id and are ignored, while the six bytes in
         // chunk_size_cut_off are an error.
         Bytes b = riff({fmtChunk(1, 2, 16), dataChunk(8)});
         b.insert(b.end(), {1, 2, 3});
         return patched(b, 4, b.size() - 8, 4);
     },
     2, 2, 16, -1, -1},
    {"empty_data",
     [] {
         // A file without samples is valid: three channels are reported, each with an empty array.
         return riff({fmtChunk(1, 3, 24), dataChunk(0)});
     },
     3, 0, 24, -1, -1},
    {"empty_fmt_then_fmt",
     [] {
         // The empty chunk is passed over and doesn't count as the first one, so the real one
         // after it is no duplicate.
         return riff({{"fmt ", {}}, fmtChunk(1, 2, 16), dataChunk(4)});
     },
     2, 1, 16, -1, -1},
    {"empty_smpl_then_smpl",
     [] {
         // The same rule for the sampler chunk: the loop comes from the second one.
         return riff(
             {fmtChunk(1, 2, 16), {"smpl", {}}, {"smpl", smplBody(1, {{5, 6}})}, dataChunk(4)});
     },
     2, 1, 16, 5, 6},
    {"smpl_loop_count_0",
     [] {
         // The body does hold a loop, 5 to 6, but the count says 0, and the count decides.
         return riff({fmtChunk(1, 2, 16), {"smpl", smplBody(0, {{5, 6}})}, dataChunk(4)});
     },
     2, 1, 16, -1, -1},
    {"smpl_header_only_count_0",
     [] {
         return riff({fmtChunk(1, 2, 16), {"smpl", smplBody(0, {})}, dataChunk(4)});
     },
     2, 1, 16, -1, -1},
    {"smpl_loop_count_2_first_wins",
     [] {
         // Only the first loop is kept; the second one, 30 to 40, is dropped without an error.
         return riff(
             {fmtChunk(1, 2, 16), {"smpl", smplBody(2, {{10, 20}, {30, 40}})}, dataChunk(4)});
     },
     2, 1, 16, 10, 20},
    {"smpl_raw_loop_not_checked",
     [] {
         // Loop points are passed on as stored, even though the file has a single frame. The start
         // 0xFFFFFFFF comes back as -1, so users of the loop have to check its range themselves.
         return riff(
             {fmtChunk(1, 1, 16), {"smpl", smplBody(1, {{0xFFFFFFFF, 99999}})}, dataChunk(2)});
     },
     1, 1, 16, -1, 99999},
    {"smpl_after_data",
     [] {
         return riff({fmtChunk(1, 1, 16), dataChunk(2), {"smpl", smplBody(1, {{0, 1}})}});
     },
     1, 1, 16, 0, 1},
    {"extensible_float_32",
     [] {
         return riff({fmtChunk(0xFFFE, 2, 32, 3), dataChunk(16)});
     },
     2, 2, 32, -1, -1},
    {"extensible_int_24",
     [] {
         // 12 bytes at 3 bytes per sample and two channels make two frames.
         return riff({fmtChunk(0xFFFE, 2, 24, 1), dataChunk(12)});
     },
     2, 2, 24, -1, -1},
    {"extensible_word_0_int",
     [] {
         return riff({fmtChunk(0xFFFE, 1, 16, 0), dataChunk(4)});
     },
     1, 2, 16, -1, -1},
    {"float_64",
     [] {
         return riff({fmtChunk(3, 1, 64), dataChunk(16)});
     },
     1, 2, 64, -1, -1},
    {"fmt_18_bytes",
     []
     {
         // Two more bytes after the 16 of the plain chunk are accepted and ignored.
         Chunk f = fmtChunk(3, 1, 32);
         f.body.insert(f.body.end(), {0, 0});
         return riff({f, dataChunk(4)});
     },
     1, 1, 32, -1, -1},
};

class ReaderEdgeCases : public ::testing::TestWithParam<GoodCase>
{
};

// The load starts from the sentinel object, so its old samples and the loop 7 to 9 must be gone
// afterwards. In files without a loop this proves that -1 is written by the load and isn't a
// leftover.
TEST_P(ReaderEdgeCases, Load)
{
    const GoodCase& c = GetParam();
    TempDir dir;
    WavFile32 w = sentinelObject();
    WavError error = WavError::None;
    ASSERT_TRUE(loadBoth(w, dir, c.make(), error)) << qv::wavErrorText(error);
    EXPECT_EQ(error, WavError::None);
    EXPECT_EQ(w.channelCount, c.channels);
    EXPECT_EQ(w.frameCount, c.frames);
    ASSERT_EQ(w.channels.size(), size_t(c.channels));
    for (const auto& ch : w.channels)
        EXPECT_EQ(ch.size(), size_t(c.frames));
    EXPECT_EQ(w.sampleRate, 44100);
    EXPECT_EQ(w.bitDepth, c.bits);
    EXPECT_EQ(w.loopStart, c.loopStart);
    EXPECT_EQ(w.loopEnd, c.loopEnd);
}

INSTANTIATE_TEST_SUITE_P(Wav, ReaderEdgeCases, ::testing::ValuesIn(kGoodCases),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

// Conversion of single values, independent of libsndfile: raw bytes -> expected float bits.
TEST(WavReader, ConvertsExtremeValues)
{
    // The bytes are in file order, lowest first. 8-bit samples are unsigned around 128, so 0xFF
    // gives (255 - 128) / 128 = 0.9921875. At the other integer widths the lowest value gives
    // exactly -1, while the highest stays just below 1 until 32 bits, where a float can't hold the
    // difference.
    struct
    {
        uint16_t tag, bits;
        Bytes value;
        float expected;
    } cases[] = {
        {1, 8, {0x00}, -1.0f},
        {1, 8, {0x80}, 0.0f},
        {1, 8, {0xFF}, 0.9921875f},
        {1, 16, {0x00, 0x80}, -1.0f},
        {1, 16, {0xFF, 0x7F}, 32767.0f / 32768.0f},
        {1, 16, {0xFF, 0xFF}, -1.0f / 32768.0f},
        {1, 24, {0x00, 0x00, 0x80}, -1.0f},
        {1, 24, {0xFF, 0xFF, 0x7F}, 8388607.0f / 8388608.0f},
        {1, 24, {0xFF, 0xFF, 0xFF}, -1.0f / 8388608.0f},
        {1, 32, {0x00, 0x00, 0x00, 0x80}, -1.0f},
        {1, 32, {0xFF, 0xFF, 0xFF, 0x7F}, 1.0f}, // 2^31 - 1 rounds to 2^31 as a float
        {1, 32, {0x01, 0x00, 0x00, 0x00}, 4.656612873077393e-10f},
        {3, 32, {0x01, 0x00, 0xC0, 0x7F}, std::numeric_limits<float>::quiet_NaN()},
        {3, 64, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}, 0.1f},
        {3, 64, {0, 0, 0, 0, 0, 0, 0xF0, 0x7F}, std::numeric_limits<float>::infinity()},
    };
    for (const auto& c : cases)
    {
        // One mono frame makes the data chunk exactly the bytes of the value.
        const Bytes file = riff({fmtChunk(c.tag, 1, c.bits), {"data", c.value}});
        WavFile32 w;
        ASSERT_TRUE(w.loadFromMemory(file.data(), file.size()));
        ASSERT_EQ(w.frameCount, 1);
        // NaN never equals NaN, so the table can only mark this row. The check names the exact
        // bits, whose low bit would be lost if the reader made a fresh NaN instead of copying.
        if (std::isnan(c.expected)) // f32 is taken as stored, payload included
            EXPECT_EQ(floatBits(w.channels[0][0]), 0x7FC00001u);
        else
            EXPECT_EQ(floatBits(w.channels[0][0]), floatBits(c.expected))
                << c.bits << " bits: " << w.channels[0][0] << " != " << c.expected;
    }
}

// Channel counts take different decoding paths (mono; stereo in pieces; counts that are a
// multiple of four transposed in blocks, others value by value, both through a staging run of
// 2048 values; more than 64 channels, and frames wider than the run, channel by channel), and
// lengths cross the pieces and the runs (and the 128 KiB read block at the wider frames); each
// value must land in its channel and frame with the bits of its definition.
TEST(WavReader, DeinterleavesAnyChannelCount)
{
    const struct
    {
        uint16_t tag, bits;
    } formats[] = {{1, 8}, {1, 16}, {1, 24}, {1, 32}, {3, 32}, {3, 64}};
    uint64_t seed = 7;
    // The two lengths put short and long runs through each path. One frame of 2100 channels is
    // already more than the 2048 values of the staging run, and 65 is the first count beyond the
    // limit of 64. The wide files get 41 frames instead of 9001, which keeps the test small.
    for (const auto& fm : formats)
        for (int k : {1, 2, 3, 4, 7, 8, 12, 64, 65, 2100})
            for (int frames : {5, k <= 12 ? 9001 : 41})
            {
                SCOPED_TRACE(std::to_string(fm.tag) + "/" + std::to_string(fm.bits) + " bits, " +
                             std::to_string(k) + " channels, " + std::to_string(frames) +
                             " frames");
                const int bytes = fm.bits / 8;
                Bytes data;
                for (int v = 0; v < frames * k; ++v)
                {
                    seed = seed * 6364136223846793005u + 1442695040888963407u;
                    uint64_t raw = seed >> 11;
                    // A float is NaN or infinite when all its exponent bits are set. The masks
                    // clear the highest and the lowest exponent bit (bits 30 and 23 at 32 bits, 62
                    // and 52 at 64), so neither can occur.
                    if (fm.tag == 3) // finite values
                        raw &= fm.bits == 32 ? 0xBF7FFFFFu : 0xBFEFFFFFFFFFFFFFu;
                    appendLE(data, raw, bytes);
                }
                const Bytes file = riff({fmtChunk(fm.tag, uint16_t(k), fm.bits), {"data", data}});
                WavFile32 w;
                ASSERT_TRUE(w.loadFromMemory(file.data(), file.size()));
                ASSERT_EQ(w.channelCount, k);
                ASSERT_EQ(w.frameCount, frames);
                // Dividing by 2^(bits - 1) is written as a multiplication by a power of two, such
                // as 1/128 at 8 bits.
                const float scale = std::ldexp(1.0f, 1 - fm.bits);
                for (int f = 0; f < frames; ++f)
                    for (int c = 0; c < k; ++c)
                    {
                        // The value is read back from the raw data at its interleaved place. With
                        // three channels at 24 bits, channel 1 of frame 2 is value 7 and starts at
                        // byte 21.
                        const uint64_t raw = getLE(data, size_t((f * k + c) * bytes), bytes);
                        float want;
                        // Stored 32-bit floats must arrive as the same bits, so the expectation is
                        // copied and not computed.
                        if (fm.tag == 3 && fm.bits == 32)
                        {
                            const uint32_t u = uint32_t(raw);
                            std::memcpy(&want, &u, 4);
                        }
                        else if (fm.tag == 3)
                        {
                            double d;
                            std::memcpy(&d, &raw, 8);
                            want = float(d);
                        }
                        else
                        {
                            // getLE() gives an unsigned number, so the sign has to be restored: at
                            // 16 bits 0xFFFF has its top bit set and becomes 65535 - 65536 = -1.
                            // 8-bit samples have no sign bit and are shifted by 128 instead.
                            int64_t v = int64_t(raw);
                            if (fm.bits == 8)
                                v -= 128;
                            else if (raw >> (fm.bits - 1))
                                v -= int64_t(1) << fm.bits;
                            // Rounding can happen only in the conversion from integer to float,
                            // which matters at 32 bits; the multiplication by a power of two is
                            // exact.
                            want = fm.bits == 32 ? float(int32_t(v)) * scale : float(v) * scale;
                        }
                        ASSERT_EQ(floatBits(w.channels[c][f]), floatBits(want)) << c << "," << f;
                    }
            }
}

// 24-bit mono and stereo go through a vector conversion in groups of four values and a
// portable loop for what is left; every length up to a few groups, and one that crosses the
// read block and the staging run, checked value by value against the definition.
TEST(WavReader, TwentyFourBitsEveryLengthAndTail)
{
    uint32_t seed = 12345;
    // The shift keeps the upper 24 of the 32 bits, which is just the width of one sample.
    auto next = [&seed]
    {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int k : {1, 2, 3})
    {
        std::vector<int> lengths;
        // The lengths from 0 to 41 include each remainder after groups of four several times over,
        // for mono as well as for two and three channels.
        for (int n = 0; n <= 41; ++n)
            lengths.push_back(n);
        lengths.push_back(25003); // past the 128 KiB read block at any of these channel counts
        for (int frames : lengths)
        {
            SCOPED_TRACE(std::to_string(k) + " channels, " + std::to_string(frames) + " frames");
            Bytes data;
            // Zero, the highest and the lowest value, -1, 1 and the value just above the lowest.
            // They are used for the first six samples, so the short files consist mostly or
            // entirely of them.
            const uint32_t extremes[] = {0x000000, 0x7FFFFF, 0x800000,
                                         0xFFFFFF, 0x000001, 0x800001};
            for (int v = 0; v < frames * k; ++v)
                appendLE(data, v < 6 ? extremes[v] : next(), 3);
            const Bytes file = riff({fmtChunk(1, uint16_t(k), 24), {"data", data}});
            WavFile32 w;
            ASSERT_TRUE(w.loadFromMemory(file.data(), file.size()));
            ASSERT_EQ(w.frameCount, frames);
            for (int f = 0; f < frames; ++f)
                for (int c = 0; c < k; ++c)
                {
                    int32_t v = int32_t(getLE(data, size_t(f * k + c) * 3, 3));
                    // Restores the sign: 0x800000 minus 0x1000000 is -8388608, which the scale
                    // turns into exactly -1.
                    if (v & 0x800000)
                        v -= 0x1000000;
                    const float want = float(v) * std::ldexp(1.0f, -23);
                    ASSERT_EQ(floatBits(w.channels[size_t(c)][size_t(f)]), floatBits(want))
                        << "channel " << c << " frame " << f;
                }
        }
    }
}

// The 24-bit conversion's paths on the same bytes: the portable one against the definition,
// each vector one (where this processor has it) against the portable one, for every length up
// to a few groups of four (so every tail) and at every alignment of the source.
TEST(WavReader, TwentyFourBitPathsGiveTheSameBits)
{
    Bytes bytes;
    const uint32_t extremes[] = {0x000000, 0x7FFFFF, 0x800000, 0xFFFFFF, 0x000001, 0x800001};
    uint32_t seed = 99;
    for (int v = 0; v < 300; ++v)
    {
        seed = seed * 1664525u + 1013904223u;
        appendLE(bytes, v < 6 ? extremes[v] : seed >> 8, 3);
    }
    // The longest run starts at offset 3 and ends at 3 + 297 * 3 = 894, within the 908 bytes of
    // the buffer.
    bytes.resize(bytes.size() + 8, 0xEE); // the 4 readable bytes past the last value, and room
    int vectorPaths = 0;
    // Moving the start by one byte also changes which three bytes form a value, so each offset
    // gives new samples. The reference below is read with the same offset.
    for (size_t offset = 0; offset < 4; ++offset)
        for (size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 15, 16, 17, 63, 64, 65, 297})
        {
            SCOPED_TRACE("offset " + std::to_string(offset) + ", " + std::to_string(n) + " values");
            const uint8_t* src = bytes.data() + offset;
            // The extra last element is a guard. Decoded samples lie between -1 and 1, so -7 can't
            // be the result of a conversion.
            std::vector<float> portable(n + 1, -7.0f);
            // The portable path has to exist on each machine, hence the ASSERT. It is proven
            // against the definition first and then serves as the reference for the vector paths.
            ASSERT_TRUE(qv::decodeS24With(qv::WavS24Path::Portable, src, n, portable.data()));
            for (size_t i = 0; i < n; ++i)
            {
                int32_t v = int32_t(getLE(bytes, offset + 3 * i, 3));
                if (v & 0x800000)
                    v -= 0x1000000;
                ASSERT_EQ(floatBits(portable[i]), floatBits(float(v) * std::ldexp(1.0f, -23))) << i;
            }
            EXPECT_EQ(portable[n], -7.0f); // nothing written past n
            for (qv::WavS24Path path : {qv::WavS24Path::Sse2, qv::WavS24Path::Ssse3})
            {
                std::vector<float> got(n + 1, -7.0f);
                // A false result means that the path isn't available here, which is no failure.
                if (!qv::decodeS24With(path, src, n, got.data()))
                    continue;
                // Counted only in the first round of the loops, so each available path adds one
                // and not one per length.
                vectorPaths += offset == 0 && n == 0;
                // The loop runs up to and including n, which also compares the guard element.
                for (size_t i = 0; i <= n; ++i)
                    ASSERT_EQ(floatBits(got[i]), floatBits(portable[i]))
                        << "path " << int(path) << ", value " << i;
            }
        }
#if defined(__x86_64__)
    EXPECT_GE(vectorPaths, 1); // SSE2 is always there on x86-64
#endif
}

// The codec's decode into plain arrays (what a streaming reader uses) gives the load's bits at
// every format and channel-count path, across the 24-bit staging run, and writes nothing past
// the frames it was given.
TEST(WavReader, DecodeIntoArraysGivesTheLoadsBits)
{
    const struct
    {
        uint16_t tag, bits;
        qv::WavSampleFormat format;
    } formats[] = {
        {1, 8, qv::WavSampleFormat::U8},   {1, 16, qv::WavSampleFormat::S16},
        {1, 24, qv::WavSampleFormat::S24}, {1, 32, qv::WavSampleFormat::S32},
        {3, 32, qv::WavSampleFormat::F32}, {3, 64, qv::WavSampleFormat::F64},
    };
    uint64_t seed = 99;
    for (const auto& fm : formats)
        for (size_t k : {1, 2, 3, 8})
            for (size_t frames : {0, 1, 5, 3001})
            {
                SCOPED_TRACE(std::to_string(fm.bits) + " bits, " + std::to_string(k) +
                             " channels, " + std::to_string(frames) + " frames");
                const size_t bytes = fm.bits / 8u;
                ASSERT_EQ(qv::wavSampleBytes(fm.format), bytes);
                Bytes data;
                for (size_t v = 0; v < frames * k; ++v)
                {
                    seed = seed * 6364136223846793005u + 1442695040888963407u;
                    uint64_t raw = seed >> 11;
                    if (fm.tag == 3) // finite floats: keep the exponent below the top
                        raw = fm.bits == 32 ? (raw & 0xBF7FFFFFu) : (raw & 0xBFEFFFFFFFFFFFFFu);
                    appendLE(data, raw, int(bytes));
                }
                // The file must be built before the buffer is enlarged below, or the extra bytes
                // would be stored as samples.
                const Bytes file = riff({fmtChunk(fm.tag, uint16_t(k), fm.bits), {"data", data}});
                WavFile32 w;
                ASSERT_TRUE(w.loadFromMemory(file.data(), file.size()));
                // The decoder gets its input with the slack bytes after the last sample. The
                // resize may move the buffer, so its address is taken only in the call below.
                data.resize(data.size() + qv::kWavCodecSlack);
                std::vector<std::vector<float>> out(k, std::vector<float>(frames + 1, -7.0f));
                // The pointers stay valid because neither the outer nor the inner vectors are
                // resized after this point.
                std::vector<float*> dst;
                for (auto& c : out)
                    dst.push_back(c.data());
                qv::decodeWavFrames(fm.format, data.data(), frames, k, dst.data());
                for (size_t c = 0; c < k; ++c)
                {
                    // With a frame count of 0 this guard is the only element, so the test also
                    // proves that an empty decode writes nothing.
                    EXPECT_EQ(out[c][frames], -7.0f) << "written past the frames";
                    for (size_t i = 0; i < frames; ++i)
                        ASSERT_EQ(floatBits(out[c][i]), floatBits(w.channels[c][i]))
                            << "channel " << c << " frame " << i;
                }
            }
}

// A null pointer with a nonzero size is refused before a byte is read, with the same error as an
// empty file and with the same state left behind.
TEST(WavReader, NullMemoryFails)
{
    WavFile32 w = sentinelObject();
    EXPECT_FALSE(w.loadFromMemory(nullptr, 100));
    EXPECT_EQ(w.lastError(), WavError::BadFileSize);
    expectFailedState(w);
}

// ---- the writer -----------------------------------------------------------------------------

WavFile32 stereo3(float a = 0.5f)
{
    WavFile32 w;
    w.sampleRate = 48000;
    // The values are picked for the checks on stored bytes: full scale in both directions, a half
    // that doesn't scale to a whole number, and zero.
    const float l[3] = {a, -a, 0.0f}, r[3] = {1.0f, -1.0f, 0.25f};
    w.setChannel(0, 3, l);
    w.setChannel(1, 3, r);
    return w;
}

// The expected file is put together byte by byte from literal values, without the helpers that
// build the input files, and compared as a whole. A field that moves, changes or is added shows up
// here.
TEST(WavWriter, ByteLayoutWithAndWithoutSampler)
{
    for (bool withLoop : {false, true})
    {
        SCOPED_TRACE(withLoop);
        TempDir dir;
        WavFile32 w = stereo3();
        if (withLoop)
        {
            w.loopStart = 1;
            w.loopEnd = 2;
        }
        ASSERT_TRUE(w._saveWav(dir.wpath("o.wav"), 16));
        Bytes want = {'R', 'I', 'F', 'F'};
        // The RIFF size leaves out its own 8 bytes. The samples take 12 bytes; in front of them
        // are 36 counted bytes without a sampler chunk, or 36 + 68 = 104 with one.
        appendLE(want, withLoop ? 104 + 12 : 36 + 12, 4);
        want.insert(want.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        appendLE(want, 16, 4);
        appendLE(want, 1, 2);         // integer PCM
        appendLE(want, 2, 2);         // channels
        appendLE(want, 48000, 4);     // rate
        appendLE(want, 48000 * 4, 4); // byte rate
        appendLE(want, 4, 2);         // block align
        appendLE(want, 16, 2);        // bits
        if (withLoop)
        {
            want.insert(want.end(), {'s', 'm', 'p', 'l'});
            appendLE(want, 60, 4);
            // 15 fields of 4 bytes make the 60 bytes of the chunk. Field 7 is the loop count, and
            // fields 11 and 12 are the start and the end of the loop; the writer leaves the others
            // at 0.
            const uint32_t fields[15] = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0};
            for (uint32_t f : fields)
                appendLE(want, f, 4);
        }
        // The sampler chunk comes before the samples, so the data size is the last field ahead of
        // them.
        want.insert(want.end(), {'d', 'a', 't', 'a'});
        appendLE(want, 12, 4);
        // 0.5 * 32767 = 16383.5 -> 16383; +-1 -> +-32767; 0.25 * 32767 -> 8191
        for (int v : {16383, 32767, -16383, -32767, 0, 8191})
            appendLE(want, uint16_t(int16_t(v)), 2);
        EXPECT_EQ(readFile(dir.path("o.wav")), want);
    }
}

TEST(WavWriter, HeaderFields)
{
    struct
    {
        int bits;
        int loopStart, loopEnd;
        uint16_t tag;
        // The RIFF size is 36 plus the data size, and 68 more with a sampler chunk: three stereo
        // frames at 24 bits take 18 bytes, which gives 54 or 122.
        uint32_t dataSize, riffSize;
        bool smpl;
    } cases[] = {
        {24, -1, -1, 1, 18, 54, false}, // 3 stereo frames at 24 bits
        {24, 0, 2, 1, 18, 122, true},    {32, -1, -1, 3, 24, 60, false},
        {16, 100, -1, 1, 12, 48, false}, // one loop point alone writes no sampler chunk
        {8, -1, 100, 1, 6, 42, false},   {8, -1, -1, 1, 6, 42, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bits);
        TempDir dir;
        WavFile32 w = stereo3();
        w.loopStart = c.loopStart;
        w.loopEnd = c.loopEnd;
        ASSERT_TRUE(w._saveWav(dir.wpath("o.wav"), c.bits));
        const Bytes b = readFile(dir.path("o.wav"));
        ASSERT_EQ(b.size(), c.riffSize + 8);
        EXPECT_EQ(getLE(b, 4, 4), c.riffSize);
        EXPECT_EQ(getLE(b, 20, 2), c.tag);
        EXPECT_EQ(getLE(b, 34, 2), uint64_t(c.bits));
        // The position of the data chunk follows from the sampler chunk alone, since the writer
        // puts nothing else in between.
        const size_t dataAt = c.smpl ? 104 : 36;
        EXPECT_EQ(std::string(b.begin() + long(dataAt), b.begin() + long(dataAt) + 4), "data");
        EXPECT_EQ(getLE(b, dataAt + 4, 4), c.dataSize);
    }
}

TEST(WavWriter, ClampsAndTruncates)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Values are clamped, scaled and then cut towards zero: 0.99999 * 32767 is about 32766.67 and
    // is stored as 32766, and -0.00001 becomes 0. At 8 bits -0.0078125 gives (1 - 0.0078125) * 128
    // = 127. NaN becomes silence, which is 0, or 128 at 8 bits.
    struct
    {
        int bits;
        float x;
        int64_t stored; // as a signed value (unsigned for 8 bits)
    } cases[] = {
        {16, 1.5f, 32767},     {16, -1.5f, -32767},
        {16, 0.99999f, 32766}, {16, -0.00001f, 0},
        {16, nan, 0},          {8, 1.5f, 255},
        {8, -1.5f, 0},         {8, 0.0f, 128},
        {8, 0.9921875f, 255},  {8, -0.0078125f, 127},
        {8, nan, 128},         {24, 1.5f, 8388607},
        {24, -1.5f, -8388607}, {24, 0.5f, 4194303},
        {24, nan, 0},          {24, -std::numeric_limits<float>::infinity(), -8388607},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, x = " + std::to_string(c.x));
        TempDir dir;
        WavFile32 w;
        w.sampleRate = 8000;
        w.setChannel(0, 1, &c.x);
        ASSERT_TRUE(w._saveWav(dir.wpath("o.wav"), c.bits));
        const Bytes b = readFile(dir.path("o.wav"));
        const int n = c.bits / 8;
        // At 8 and 24 bits the data is 1 or 3 bytes long, and the file must still end right after
        // it: the writer adds no pad byte at the end.
        ASSERT_EQ(b.size(), 44u + size_t(n));
        int64_t v = int64_t(getLE(b, 44, n));
        // Restores the sign of the 16-bit and 24-bit values; 8-bit samples are stored unsigned and
        // stay as they are.
        if (c.bits != 8 && (v >> (c.bits - 1)) != 0)
            v -= int64_t(1) << c.bits;
        EXPECT_EQ(v, c.stored);
    }
}

TEST(WavWriter, RoundTrip)
{
    TempDir dir;
    WavFile32 w;
    w.sampleRate = 96000;
    w.loopStart = 2;
    w.loopEnd = 5;
    const float a[6] = {1.0f, -1.0f, 0.5f, -0.0078125f, 0.9921875f, 0.1f};
    const float b[6] = {0.0f, 0.25f, -0.75f, 1e-3f, -1e-3f, 0.0f};
    w.setChannel(1, 6, a); // slot 0 stays empty: written as a two-channel file of slots 1 and 3
    w.setChannel(3, 6, b);
    for (int bits : {8, 16, 24, 32})
    {
        SCOPED_TRACE(bits);
        ASSERT_TRUE(w._saveWav(dir.wpath("rt.wav"), bits));
        WavFile32 r;
        ASSERT_TRUE(r._loadWav(dir.wpath("rt.wav")));
        EXPECT_EQ(r.channelCount, 2);
        EXPECT_EQ(r.frameCount, 6);
        EXPECT_EQ(r.sampleRate, 96000);
        EXPECT_EQ(r.bitDepth, bits);
        EXPECT_EQ(r.loopStart, 2);
        EXPECT_EQ(r.loopEnd, 5);
        if (bits == 32)
        {
            // Empty slots aren't written, so slot 1 comes back as channel 0 and slot 3 as channel
            // 1.
            EXPECT_EQ(r.channels[0], w.channels[1]);
            EXPECT_EQ(r.channels[1], w.channels[3]);
        }
        if (bits == 8) // multiples of 1/128 come back unchanged (within the clamp range)
        {
            // Index 0 is left out because 1.0 is capped to 0.9921875, and index 5 because 0.1 is
            // no multiple of 1/128.
            for (int i : {1, 2, 3, 4})
                EXPECT_EQ(r.channels[0][i], a[i]);
        }
        if (bits == 16) // the writer scales by 32767, the reader by 1/32768
        {
            EXPECT_EQ(r.channels[0][0], 32767.0f / 32768.0f);
            EXPECT_EQ(r.channels[0][1], -32767.0f / 32768.0f);
        }
    }
    // With only one loop point set no sampler chunk is written, so the loop must be gone after
    // reading.
    w.loopEnd = -1;
    ASSERT_TRUE(w._saveWav(dir.wpath("rt.wav"), 16));
    WavFile32 r;
    // The old value makes sure that the load itself writes the -1 and doesn't just leave a member
    // untouched.
    r.loopStart = 77;
    ASSERT_TRUE(r._loadWav(dir.wpath("rt.wav")));
    EXPECT_EQ(r.loopStart, -1);
    EXPECT_EQ(r.loopEnd, -1);
}

TEST(WavWriter, LargeMultiBlockFileMatchesLibsndfile)
{
    // Several write and read blocks, an odd channel count.
    TempDir dir;
    WavFile32 w;
    w.sampleRate = 44100;
    const int frames = 100003;
    for (int c = 0; c < 3; ++c)
    {
        std::vector<float> v(frames);
        // Each channel has its own frequency, so samples put into the wrong channel don't match.
        for (int i = 0; i < frames; ++i)
            v[i] = std::sin(0.001f * float(i) * float(c + 1));
        w.setChannel(c, frames, v.data());
    }
    for (int bits : {8, 16, 24, 32})
    {
        SCOPED_TRACE(bits);
        ASSERT_TRUE(w._saveWav(dir.wpath("big.wav"), bits));
        Decoded ref;
        ASSERT_TRUE(sfDecode(dir.path("big.wav"), false, ref));
        WavFile32 r;
        ASSERT_TRUE(r._loadWav(dir.wpath("big.wav")));
        // Both readers decode the same file of ours, so this checks that they agree on it. The
        // values the writer stored are checked against the input in WrittenFiles.
        expectSameValues(r, ref);
    }
}

// 32-bit float data: stereo is interleaved four frames at a time with a tail loop, mono is
// written from the array itself once it is at least a buffer's worth (2 MiB). Either way the
// data bytes are the floats' little-endian bytes, NaN payloads included, in frame order.
TEST(WavWriter, FloatDataIsTheValuesAsStored)
{
    TempDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 524288 mono floats are exactly 2 MiB, and 524287 are one short of it, so both sides of the
    // limit are covered. The small counts leave each possible remainder after groups of four.
    for (int k : {1, 2})
        for (int frames : {1, 2, 3, 4, 5, 7, 8, 9, 524287, 524288, 600001})
        {
            SCOPED_TRACE(std::to_string(k) + " channels, " + std::to_string(frames) + " frames");
            WavFile32 w;
            w.sampleRate = 48000;
            std::vector<std::vector<float>> v(size_t(k), std::vector<float>(size_t(frames), 0.0f));
            // From 7 frames on, the files also contain plain NaNs in the middle of the data, since
            // index 5 is the first of them.
            for (int c = 0; c < k; ++c)
                for (int i = 0; i < frames; ++i)
                    v[size_t(c)][size_t(i)] = i % 11 == 5 ? nan : float(i * 2 + c) * 0.001f - 0.5f;
            uint32_t payload = 0x7FC01234u; // a NaN with a payload, kept as it is
            // The bits are copied in rather than assigned from a float expression, so the payload
            // reaches the array unchanged.
            std::memcpy(&v[0][0], &payload, 4);
            for (int c = 0; c < k; ++c)
                w.setChannel(c, frames, v[size_t(c)].data());
            ASSERT_TRUE(w._saveWav(dir.wpath("f.wav"), 32));
            const Bytes file = readFile(dir.path("f.wav"));
            ASSERT_EQ(file.size(), 44 + size_t(frames) * size_t(k) * 4);
            for (int i = 0; i < frames; ++i)
                for (int c = 0; c < k; ++c)
                {
                    // The stored words are compared as integers; as floats, the NaNs would never
                    // match.
                    const uint32_t got = uint32_t(getLE(file, 44 + size_t(i * k + c) * 4, 4));
                    ASSERT_EQ(got, floatBits(v[size_t(c)][size_t(i)])) << c << "," << i;
                }
        }
}

// Appends of float data around one large enough to be written as it is: what the buffer held
// goes first, and the order of the frames is the order of the appends.
TEST(WavWriter, FloatAppendsKeepTheirOrder)
{
    TempDir dir;
    // 700001 floats take 2800004 bytes, more than the 2 MiB buffer even for a single channel.
    const size_t big = 700001;
    for (int k : {1, 2})
        for (bool interleaved : {false, true})
        {
            SCOPED_TRACE(std::to_string(k) + (interleaved ? " interleaved" : " channels"));
            std::vector<float> all(size_t(k) * (3 + big + 2));
            // Quarters of these indices are exact in a float, so each position has a value of its
            // own, and a block that was moved, lost or written twice can't go unnoticed.
            for (size_t i = 0; i < all.size(); ++i)
                all[i] = float(i) * 0.25f;
            qv::WavWriteFormat format;
            format.channels = k;
            format.bitDepth = 32;
            qv::WavStreamWriter writer;
            ASSERT_EQ(writer.open(dir.path("o.wav"), format), WavError::None);
            // The number of frames already appended, which is also where the next block starts in
            // the expected data.
            size_t at = 0;
            // A small append leaves something in the buffer, the large one must not overtake it,
            // and the last one must land after both.
            for (size_t n : {size_t(3), big, size_t(2)})
            {
                if (interleaved)
                    ASSERT_EQ(writer.appendInterleaved(all.data() + at * size_t(k), n),
                              WavError::None);
                else
                {
                    std::vector<std::vector<float>> chans(static_cast<size_t>(k));
                    std::vector<const float*> ptrs;
                    for (int c = 0; c < k; ++c)
                    {
                        for (size_t i = 0; i < n; ++i)
                            chans[size_t(c)].push_back(all[(at + i) * size_t(k) + size_t(c)]);
                        // The address is taken once the channel is complete, because push_back may
                        // move the storage. The outer vector has its final size from the start.
                        ptrs.push_back(chans[size_t(c)].data());
                    }
                    ASSERT_EQ(writer.appendChannels(ptrs.data(), n), WavError::None);
                }
                at += n;
            }
            // The file is examined only after finish(), which must leave the right data size in
            // the header: the size isn't known when the writer is opened.
            ASSERT_EQ(writer.finish(), WavError::None);
            const Bytes file = readFile(dir.path("o.wav"));
            ASSERT_EQ(file.size(), 44 + all.size() * 4);
            EXPECT_EQ(getLE(file, 40, 4), all.size() * 4);
            for (size_t i = 0; i < all.size(); ++i)
                ASSERT_EQ(uint32_t(getLE(file, 44 + i * 4, 4)), floatBits(all[i])) << i;
        }
}

TEST(WavWriter, OverwritesALongerFileExactly)
{
    // An existing file is rewritten in place and cut to length: the result must be the same
    // bytes as a fresh write, whatever was there before.
    TempDir dir;
    // The new file needs only 104 + 8 + 18 = 130 bytes, so without the cut to length almost all of
    // the old content would remain behind it.
    writeFile(dir.path("old.wav"), Bytes(100000, 0xEE));
    WavFile32 w = stereo3();
    w.loopStart = 0;
    w.loopEnd = 1;
    ASSERT_TRUE(w._saveWav(dir.wpath("old.wav"), 24));
    ASSERT_TRUE(w._saveWav(dir.wpath("new.wav"), 24));
    EXPECT_EQ(readFile(dir.path("old.wav")), readFile(dir.path("new.wav")));
    WavFile32 r;
    EXPECT_TRUE(r._loadWav(dir.wpath("old.wav")));
    EXPECT_EQ(r.frameCount, 3);
}

TEST(WavWriter, RefusesWithoutCreatingAFile)
{
    TempDir dir;
    const std::string path = dir.path("x.wav");
    struct
    {
        std::function<WavFile32()> make;
        std::wstring name;
        int bits;
        WavError error;
    } cases[] = {
        {[] { return WavFile32(); }, dir.wpath("x.wav"), 16, WavError::NothingToWrite},
        {[]
         {
             // Removing both channels leaves a list of two empty slots. The writer must treat that
             // like an object that never had any audio.
             WavFile32 w = stereo3();
             w.setChannel(0, 0, nullptr);
             w.setChannel(1, 0, nullptr);
             return w;
         },
         dir.wpath("x.wav"), 16, WavError::NothingToWrite},
        {[] { return stereo3(); }, L"", 16, WavError::EmptyName},
        {[] { return stereo3(); }, dir.wpath("x.wav"), 12, WavError::BadBitDepth},
        {[] { return stereo3(); }, dir.wpath("x.wav"), 64, WavError::BadBitDepth},
        {[] { return stereo3(); }, dir.wpath("x.wav"), 0, WavError::BadBitDepth},
        {[] { return stereo3(); }, dir.wpath("missing/dir/x.wav"), 16, WavError::CannotCreate},
        {[] // block align 16384 * 4 does not fit its 16-bit field (checkWavCapacity has the rest)
         {
             // 16384 * 4 is 65536, one more than a 16-bit field can hold. A single frame is
             // enough, as the limit concerns the width of a frame and not the length of the file.
             WavFile32 w;
             const float v = 0.5f;
             for (int c = 0; c < 16384; ++c)
                 w.setChannel(c, 1, &v);
             return w;
         },
         dir.wpath("x.wav"), 32, WavError::FrameTooLarge},
    };
    for (const auto& c : cases)
    {
        WavFile32 w = c.make();
        EXPECT_FALSE(w._saveWav(c.name, c.bits));
        EXPECT_EQ(w.lastError(), c.error) << qv::wavErrorText(w.lastError());
        // A refused write must not leave an empty or partial file at the path that most of the
        // cases use.
        EXPECT_FALSE(fileExists(path));
    }
}

// ---- setChannel and clear -------------------------------------------------------------------

TEST(WavSetChannel, SlotRules)
{
    const float five[5] = {1, 2, 3, 4, 5};
    const float two[2] = {9, 8};
    WavFile32 w;
    // A negative slot is ignored; it must not be used as an index or enlarge the list.
    w.setChannel(-1, 5, five);
    EXPECT_TRUE(w.channels.empty());

    // The list grows up to the requested slot, but channelCount counts only slots that hold
    // samples: three slots, one channel.
    w.setChannel(2, 5, five); // slot 2 of an empty object
    ASSERT_EQ(w.channels.size(), 3u);
    EXPECT_EQ(w.channelCount, 1);
    EXPECT_EQ(w.frameCount, 5);
    EXPECT_TRUE(w.channels[0].empty());
    EXPECT_EQ(w.channels[2], std::vector<float>(five, five + 5));

    w.setChannel(0, 2, two); // shorter: cuts slot 2
    EXPECT_EQ(w.channelCount, 2);
    EXPECT_EQ(w.frameCount, 2);
    EXPECT_EQ(w.channels[2], (std::vector<float>{1, 2}));
    EXPECT_TRUE(w.channels[1].empty());

    w.setChannel(0, 5, five); // longer: pads slot 2 with zeros
    EXPECT_EQ(w.channelCount, 2);
    EXPECT_EQ(w.channels[2], (std::vector<float>{1, 2, 0, 0, 0}));

    w.setChannel(0, 5, five); // replacing keeps the count
    EXPECT_EQ(w.channelCount, 2);

    // The source lies inside the slot that is being replaced, so the samples must be copied before
    // the old storage is cut or freed. The slot held 1, 2, 0, 0, 0, and three values from its
    // second one are 2, 0, 0. Slot 0 is cut to the new length as usual.
    w.setChannel(2, 3, w.channels[2].data() + 1); // from its own storage
    EXPECT_EQ(w.channels[2], (std::vector<float>{2, 0, 0}));
    EXPECT_EQ(w.channels[0], (std::vector<float>{1, 2, 3}));
    // Brings both channels back to five frames for the removals below.
    w.setChannel(0, 5, five);
    w.setChannel(2, 5, five);

    w.setChannel(7, 0, five);    // removing a slot that does not exist: nothing
    w.setChannel(1, 3, nullptr); // removing an empty slot: nothing
    EXPECT_EQ(w.channels.size(), 3u);
    EXPECT_EQ(w.channelCount, 2);

    // A length of 0 removes the channel, as a null pointer does. The frame count stays at 5
    // because slot 0 still has its samples.
    w.setChannel(2, 0, five);
    EXPECT_EQ(w.channelCount, 1);
    EXPECT_EQ(w.frameCount, 5);
    w.setChannel(0, 5, nullptr); // the last one
    EXPECT_EQ(w.channelCount, 0);
    EXPECT_EQ(w.frameCount, 0);
    EXPECT_EQ(w.channels.size(), 3u); // the list keeps its length
    // The memory itself has to be released; a slot that is merely empty could keep its old
    // capacity.
    EXPECT_EQ(w.channels[0].capacity(), 0u);
}

// clear() differs from a failed load in one respect: it keeps the bit depth, where a failed load
// sets it to -1.
TEST(WavSetChannel, ClearKeepsTheOtherMembers)
{
    WavFile32 w = stereo3();
    w.loopStart = 4;
    w.loopEnd = 8;
    w.bitDepth = 24;
    w.clear();
    EXPECT_TRUE(w.channels.empty());
    EXPECT_EQ(w.channelCount, 0);
    EXPECT_EQ(w.frameCount, 0);
    EXPECT_EQ(w.sampleRate, 48000);
    EXPECT_EQ(w.loopStart, 4);
    EXPECT_EQ(w.loopEnd, 8);
    EXPECT_EQ(w.bitDepth, 24);
}

// ---- memory ---------------------------------------------------------------------------------

#if QV_WAV_COUNTING_NEW
Bytes bigStereo16(int frames)
{
    // Two channels of 16 bits take 4 bytes per frame.
    Bytes data(size_t(frames) * 4);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    return riff({fmtChunk(1, 2, 16), {"smpl", smplBody(1, {{0, 9}})}, {"data", std::move(data)}});
}

TEST(WavMemory, LoadPeakIsChannelsPlusOneBoundedBuffer)
{
    // 2^20 stereo frames are 4 MiB in the file and 8 MiB as floats.
    const int frames = 1 << 20;
    TempDir dir;
    writeFile(dir.path("big.wav"), bigStereo16(frames));
    // The name is converted before counting starts, so its memory isn't charged to the load.
    const std::wstring name = dir.wpath("big.wav");
    WavFile32 w;
    // With the largest possible budget no allocation is refused; the hook only records the peak.
    wavfx::armAllocations(std::numeric_limits<size_t>::max());
    const bool ok = w._loadWav(name);
    // Counting stops before the first assertion, because gtest allocates memory as well.
    wavfx::disarmAllocations();
    ASSERT_TRUE(ok);
    const size_t arrays = size_t(frames) * 2 * sizeof(float);
    const size_t overhead = wavfx::peakAllocatedBytes() - arrays;
    RecordProperty("load_overhead_bytes", std::to_string(overhead));
    // If the peak were below the size of the arrays, the unsigned subtraction above would wrap to
    // a huge number; this check shows that cause directly.
    EXPECT_GE(wavfx::peakAllocatedBytes(), arrays);
    // The file is slightly larger than 4 MiB, so a load that held all of it in memory beside the
    // arrays would go over this limit.
    EXPECT_LE(overhead, size_t(4) << 20);
}

TEST(WavMemory, AllocationFailureLeavesNothingHalfMade)
{
    const Bytes file = bigStereo16(1000);
    const size_t arrays = 1000 * 2 * sizeof(float);
    bool loaded = false;
    // The budget grows by 512 bytes until a load succeeds, so the allocations of a load fail one
    // after another across the rounds. The upper bound, 2 * 8000 + 65536 bytes, ends the loop if
    // none ever does.
    for (size_t budget = 0; !loaded && budget < 2 * arrays + 65536; budget += 512)
    {
        // The object is made before the budget applies, so only allocations of the load can fail.
        WavFile32 w = sentinelObject();
        wavfx::armAllocations(budget);
        bool threw = false;
        // The exception is caught here and not by gtest, so that the budget can be lifted before
        // anything is reported. A shortage of memory has to come back as an error code, so an
        // exception counts as a failure.
        try
        {
            loaded = w.loadFromMemory(file.data(), file.size());
        }
        catch (...)
        {
            threw = true;
        }
        wavfx::disarmAllocations();
        ASSERT_FALSE(threw) << budget;
        if (!loaded)
        {
            EXPECT_EQ(w.lastError(), WavError::OutOfMemory) << budget;
            expectFailedState(w);
        }
        else
        {
            // A success with less than the arrays need would mean that the budget wasn't enforced
            // and the earlier rounds proved nothing.
            EXPECT_GE(budget, arrays);
            EXPECT_EQ(w.frameCount, 1000);
        }
    }
    // Makes sure that the loop ended with a successful load and not at its upper bound.
    EXPECT_TRUE(loaded);
}
#endif

} // namespace
