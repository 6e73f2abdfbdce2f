// The WAV writer's file handling and limits: the stream writer against the whole-file save, saves
// that fail leaving the old file as it was, permissions and symbolic links of the destination,
// destinations that are not regular files, the capacity check, and frames of few and of
// thousands of channels at every depth.
#include "FloatBits.h"
#include "WavFile32.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace wavfx;
using qv::WavError;
using qv::WavFile32;

namespace
{

using qvtest::floatBits;

// `k` channels of `frames` values covering both signs, full scale, beyond it, and steps no
// depth holds exactly.
WavFile32 sample(int k, int frames, int rate = 44100)
{
    WavFile32 w;
    w.sampleRate = rate;
    std::vector<float> v(static_cast<size_t>(frames));
    for (int c = 0; c < k; ++c)
    {
        for (int i = 0; i < frames; ++i)
            v[size_t(i)] = std::sin(0.37f * float(i + 1) + 0.11f * float(c)) * 1.25f;
        w.setChannel(c, frames, v.data());
    }
    return w;
}

std::vector<std::string> namesIn(const TempDir& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path("")))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The value the writer stores for x at `bits`, as the reader gives it back.
float storedValue(float x, int bits)
{
    if (bits == 32)
        return x;
    const float c = std::isnan(x) ? 0.0f : x;
    if (bits == 8)
        return float(int((std::fmin(std::fmax(c, -1.0f), 0.9921875f) + 1.0f) * 128.0f) - 128) /
               128.0f;
    const float lim = std::fmin(std::fmax(c, -1.0f), 1.0f);
    if (bits == 16)
        return float(int(lim * 32767.0f)) * 3.0517578125e-05f;
    return float(int(lim * 8388607.0f)) * 1.1920928955078125e-07f;
}

// ---- the stream writer ----------------------------------------------------------------------

// Appending in blocks of any size, per channel or interleaved, makes the same file as one save.
TEST(WavStreamWriter, BlocksMakeTheSameFileAsOneSave)
{
    TempDir dir;
    for (int bits : {8, 16, 24, 32})
        for (int k : {1, 2, 3})
            for (bool loop : {false, true})
            {
                SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(k) + " channels");
                WavFile32 w = sample(k, 70001);
                if (loop)
                {
                    w.loopStart = 5;
                    w.loopEnd = 600;
                }
                ASSERT_TRUE(w._saveWav(dir.wpath("whole.wav"), bits));
                const Bytes whole = readFile(dir.path("whole.wav"));
                qv::WavWriteFormat f;
                f.sampleRate = w.sampleRate;
                f.channels = k;
                f.bitDepth = bits;
                f.loopStart = w.loopStart;
                f.loopEnd = w.loopEnd;
                for (bool interleaved : {false, true})
                {
                    qv::WavStreamWriter s;
                    ASSERT_EQ(s.open(dir.path("blocks.wav"), f), WavError::None);
                    std::vector<float> frames;
                    size_t done = 0;
                    for (size_t n : {size_t(0), size_t(1), size_t(63), size_t(4096), size_t(65536),
                                     size_t(70001 - 1 - 63 - 4096 - 65536)})
                    {
                        if (interleaved)
                        {
                            frames.resize(n * size_t(k));
                            for (size_t i = 0; i < n; ++i)
                                for (int c = 0; c < k; ++c)
                                    frames[i * size_t(k) + size_t(c)] =
                                        w.channels[size_t(c)][done + i];
                            ASSERT_EQ(s.appendInterleaved(frames.data(), n), WavError::None);
                        }
                        else
                        {
                            std::vector<const float*> in;
                            for (int c = 0; c < k; ++c)
                                in.push_back(w.channels[size_t(c)].data() + done);
                            ASSERT_EQ(s.appendChannels(in.data(), n), WavError::None);
                        }
                        done += n;
                    }
                    EXPECT_EQ(s.framesWritten(), 70001u);
                    ASSERT_EQ(s.finish(), WavError::None);
                    EXPECT_EQ(readFile(dir.path("blocks.wav")), whole) << interleaved;
                }
            }
}

// A loop known only at the end: in its place when the header has the chunk, else appended
// after the data (past the pad byte of odd data); both read back, by us and by libsndfile.
TEST(WavStreamWriter, LoopGivenAtTheEnd)
{
    TempDir dir;
    for (bool inHeader : {false, true})
        for (int frames : {3, 4}) // odd and even 8-bit data
        {
            SCOPED_TRACE(std::to_string(inHeader) + ", " + std::to_string(frames));
            qv::WavWriteFormat f;
            f.bitDepth = 8;
            f.sampleRate = 8000;
            if (inHeader)
            {
                f.loopStart = 9;
                f.loopEnd = 99;
            }
            qv::WavStreamWriter s;
            ASSERT_EQ(s.open(dir.path("l.wav"), f), WavError::None);
            const std::vector<float> v(size_t(frames), 0.5f);
            ASSERT_EQ(s.appendInterleaved(v.data(), v.size()), WavError::None);
            s.setLoop(1, 2);
            ASSERT_EQ(s.finish(), WavError::None);
            WavFile32 r;
            ASSERT_TRUE(r.loadFile(dir.path("l.wav"))) << qv::wavErrorText(r.lastError());
            EXPECT_EQ(r.frameCount, frames);
            EXPECT_EQ(r.loopStart, 1);
            EXPECT_EQ(r.loopEnd, 2);
            Decoded ref;
            EXPECT_TRUE(sfDecode(dir.path("l.wav"), false, ref));
            EXPECT_EQ(ref.frames, frames);
            const Bytes b = readFile(dir.path("l.wav"));
            EXPECT_EQ(getLE(b, 4, 4) + 8, b.size());
        }
    // A loop taken back before the end: the chunk in the header says "no loop".
    qv::WavWriteFormat f;
    f.loopStart = 1;
    f.loopEnd = 2;
    qv::WavStreamWriter s;
    ASSERT_EQ(s.open(dir.path("n.wav"), f), WavError::None);
    const float v[2] = {0.1f, 0.2f};
    ASSERT_EQ(s.appendInterleaved(v, 2), WavError::None);
    s.setLoop(-1, -1);
    ASSERT_EQ(s.finish(), WavError::None);
    WavFile32 r;
    ASSERT_TRUE(r.loadFile(dir.path("n.wav")));
    EXPECT_EQ(r.loopStart, -1);
    EXPECT_EQ(r.loopEnd, -1);
}

TEST(WavStreamWriter, UsesOutsideOpenFinishAndAbort)
{
    TempDir dir;
    const float v[1] = {0.5f};
    const float* in[1] = {v};
    qv::WavStreamWriter s;
    EXPECT_EQ(s.appendInterleaved(v, 1), WavError::NotOpen);
    EXPECT_EQ(s.appendChannels(in, 1), WavError::NotOpen);
    EXPECT_EQ(s.finish(), WavError::NotOpen);
    qv::WavWriteFormat f;
    ASSERT_EQ(s.open(dir.path("a.wav"), f), WavError::None);
    EXPECT_TRUE(s.isOpen());
    ASSERT_EQ(s.appendInterleaved(v, 1), WavError::None);
    ASSERT_EQ(s.finish(), WavError::None);
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(s.appendInterleaved(v, 1), WavError::NotOpen);
    EXPECT_EQ(s.finish(), WavError::NotOpen);
    // An open writer that is aborted or destroyed leaves nothing behind.
    ASSERT_EQ(s.open(dir.path("b.wav"), f), WavError::None);
    ASSERT_EQ(s.appendInterleaved(v, 1), WavError::None);
    s.abort();
    {
        qv::WavStreamWriter t;
        ASSERT_EQ(t.open(dir.path("c.wav"), f), WavError::None);
    }
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"a.wav"});
    // A zero-frame file is a valid file.
    ASSERT_EQ(s.open(dir.path("z.wav"), f), WavError::None);
    ASSERT_EQ(s.finish(), WavError::None);
    WavFile32 r;
    EXPECT_TRUE(r.loadFile(dir.path("z.wav")));
    EXPECT_EQ(r.frameCount, 0);
}

// ---- atomic saves ---------------------------------------------------------------------------

// A save that fails midway (here a file-size limit, as a full disk would) leaves the old file
// byte for byte and no temporary file; the limit is set in a child process.
TEST(WavAtomicSave, FailedSaveLeavesTheOldFileAsItWas)
{
    TempDir dir;
    WavFile32 old = sample(2, 1000);
    ASSERT_TRUE(old._saveWav(dir.wpath("keep.wav"), 16));
    const Bytes before = readFile(dir.path("keep.wav"));
    for (bool stream : {false, true})
    {
        SCOPED_TRACE(stream);
        const bool childOk = finishesWithin(
            30,
            [&]
            {
                signal(SIGXFSZ, SIG_IGN); // a write beyond the limit fails with EFBIG instead
                const rlimit limit{200000, 200000};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    return false;
                if (!stream)
                {
                    WavFile32 big = sample(2, 100000);
                    return !big._saveWav(dir.wpath("keep.wav"), 16) &&
                           big.lastError() == WavError::WriteFailed;
                }
                qv::WavStreamWriter s;
                qv::WavWriteFormat f;
                f.channels = 2;
                if (s.open(dir.path("keep.wav"), f) != WavError::None)
                    return false;
                std::vector<float> block(2 * 4096, 0.25f);
                WavError e = WavError::None;
                for (int i = 0; i < 100 && e == WavError::None; ++i)
                    e = s.appendInterleaved(block.data(), 4096);
                if (e == WavError::None)
                    e = s.finish();
                // A failed finish removes the temporary file at once, before any abort.
                return e == WavError::WriteFailed && s.finish() == WavError::WriteFailed &&
                       !s.isOpen() && namesIn(dir) == std::vector<std::string>{"keep.wav"};
            });
        EXPECT_TRUE(childOk);
        EXPECT_EQ(readFile(dir.path("keep.wav")), before);
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{"keep.wav"});
    }
    // A save over its own source (convert IN IN) reads everything before it replaces it.
    WavFile32 same;
    ASSERT_TRUE(same.loadFile(dir.path("keep.wav")));
    ASSERT_TRUE(same.saveFile(dir.path("keep.wav"), 24));
    WavFile32 back;
    ASSERT_TRUE(back.loadFile(dir.path("keep.wav")));
    EXPECT_EQ(back.bitDepth, 24);
    EXPECT_EQ(back.frameCount, 1000);
}

TEST(WavAtomicSave, KeepsThePermissionsAndReplacesThroughSymbolicLinks)
{
    TempDir dir;
    WavFile32 w = sample(1, 10);
    ASSERT_TRUE(w.saveFile(dir.path("perm.wav"), 16));
    ASSERT_EQ(chmod(dir.path("perm.wav").c_str(), 0640), 0);
    ASSERT_TRUE(w.saveFile(dir.path("perm.wav"), 24));
    struct stat st;
    ASSERT_EQ(stat(dir.path("perm.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A new file gets the mode any new file gets (0666 less the umask).
    const mode_t mask = umask(022);
    umask(mask);
    ASSERT_TRUE(w.saveFile(dir.path("new.wav"), 16));
    ASSERT_EQ(stat(dir.path("new.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);

    // Links: relative, absolute, a chain, and one whose target does not exist yet.
    ASSERT_EQ(mkdir(dir.path("sub").c_str(), 0700), 0);
    ASSERT_TRUE(w.saveFile(dir.path("sub/target.wav"), 16));
    ASSERT_EQ(chmod(dir.path("sub/target.wav").c_str(), 0600), 0);
    ASSERT_EQ(symlink("sub/target.wav", dir.path("rel.wav").c_str()), 0);
    ASSERT_EQ(symlink(dir.path("rel.wav").c_str(), dir.path("chain.wav").c_str()), 0);
    ASSERT_EQ(symlink("sub/later.wav", dir.path("dangling.wav").c_str()), 0);
    for (const char* link : {"rel.wav", "chain.wav", "dangling.wav"})
    {
        SCOPED_TRACE(link);
        WavFile32 v = sample(3, 5);
        ASSERT_TRUE(v.saveFile(dir.path(link), 32)) << qv::wavErrorText(v.lastError());
        struct stat ls;
        ASSERT_EQ(lstat(dir.path(link).c_str(), &ls), 0);
        EXPECT_TRUE(S_ISLNK(ls.st_mode));
        WavFile32 r;
        ASSERT_TRUE(r.loadFile(dir.path(link)));
        EXPECT_EQ(r.channelCount, 3);
    }
    ASSERT_EQ(stat(dir.path("sub/target.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(fileExists(dir.path("sub/later.wav")));
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"chain.wav", "dangling.wav", "new.wav",
                                                      "perm.wav", "rel.wav", "sub"}));
}

// A read-only destination is not replaced behind its permissions (root may write anything, so
// the case needs another user).
TEST(WavAtomicSave, ReadOnlyDestinationIsRefused)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write to any file";
    TempDir dir;
    WavFile32 w = sample(1, 10);
    ASSERT_TRUE(w.saveFile(dir.path("ro.wav"), 16));
    const Bytes before = readFile(dir.path("ro.wav"));
    ASSERT_EQ(chmod(dir.path("ro.wav").c_str(), 0444), 0);
    EXPECT_FALSE(w.saveFile(dir.path("ro.wav"), 24));
    EXPECT_EQ(w.lastError(), WavError::CannotCreate);
    EXPECT_EQ(readFile(dir.path("ro.wav")), before);
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"ro.wav"});
}

// Names that are not UTF-8 are files like any other through the byte-path operations: the file
// is made under exactly those bytes, and read back under them.
TEST(WavAtomicSave, NamesThatAreNotUtf8)
{
    TempDir dir;
    const std::string name = "out_\xe9\xff.wav";
    WavFile32 w = sample(2, 9);
    ASSERT_TRUE(w.saveFile(dir.path(name), 24));
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{name});
    WavFile32 r;
    ASSERT_TRUE(r.loadFile(dir.path(name)));
    EXPECT_EQ(r.channelCount, 2);
    qv::WavInfo info;
    EXPECT_EQ(qv::readWavInfo(dir.path(name), info), WavError::None);
    EXPECT_EQ(info.frames, 9);
}

// A destination that is not a regular file is refused before anything is written (saving over
// a device as root would otherwise replace the device node), and a FIFO is never opened.
TEST(WavAtomicSave, DestinationsThatAreNotRegularFiles)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.path("fifo.wav").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.path("folder.wav").c_str(), 0700), 0);
    ASSERT_EQ(symlink("/dev/null", dir.path("null.wav").c_str()), 0);
    ASSERT_EQ(symlink("null.wav", dir.path("loop_a.wav").c_str()), 0);
    ASSERT_EQ(symlink("loop_c.wav", dir.path("loop_c.wav").c_str()), 0);
    writeFile(dir.path("file"), Bytes(3, 1));
    struct
    {
        std::string path;
        WavError error;
    } cases[] = {
        {dir.path("fifo.wav"), WavError::IsFifo},
        {dir.path("folder.wav"), WavError::IsDirectory},
        {"/dev/full", WavError::IsDevice},
        {dir.path("null.wav"), WavError::IsDevice},
        {dir.path("loop_a.wav"), WavError::IsDevice},
        {dir.path("loop_c.wav"), WavError::CannotCreate},
        {dir.path("missing/x.wav"), WavError::CannotCreate},
        {dir.path("file/x.wav"), WavError::CannotCreate},
    };
    const auto before = namesIn(dir);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(finishesWithin(10,
                                   [&]
                                   {
                                       WavFile32 w = sample(1, 4);
                                       return !w.saveFile(c.path, 16) && w.lastError() == c.error;
                                   }));
    }
    EXPECT_EQ(namesIn(dir), before);
}

// ---- what the format can hold ---------------------------------------------------------------

TEST(WavCapacity, RefusesWhatTheReaderCouldNotReadBack)
{
    constexpr uint64_t kMax = 2147483647;
    struct
    {
        uint32_t rate;
        int64_t channels;
        int bits;
        uint64_t frames;
        bool loop;
        WavError error;
    } cases[] = {
        {44100, 2, 16, 1000, false, WavError::None},
        {44100, 2, 12, 1000, false, WavError::BadBitDepth},
        {44100, 0, 16, 1000, false, WavError::NothingToWrite},
        {44100, 65535, 8, 1, false, WavError::None},
        {44100, 65536, 8, 1, false, WavError::TooManyChannels},
        {44100, 32767, 16, 1, false, WavError::None},
        {44100, 32768, 16, 1, false, WavError::FrameTooLarge},
        {44100, 21845, 24, 1, false, WavError::None},
        {44100, 21846, 24, 1, false, WavError::FrameTooLarge},
        {44100, 16383, 32, 1, false, WavError::None},
        {44100, 16384, 32, 1, false, WavError::FrameTooLarge},
        // The byte rate is a 32-bit field: 200 MHz mono float fits, 2^30 Hz float does not.
        {200000000, 1, 32, 10, false, WavError::None},
        {1u << 30, 1, 16, 10, false, WavError::None},
        {1u << 30, 1, 32, 10, false, WavError::ByteRateTooLarge},
        {0xFFFFFFFFu, 1, 8, 10, false, WavError::None},
        {0xFFFFFFFFu, 1, 16, 10, false, WavError::ByteRateTooLarge},
        // The file: at most 2147483647 bytes, header included.
        {44100, 1, 8, kMax - 44, false, WavError::None},
        {44100, 1, 8, kMax - 43, false, WavError::TooLarge},
        {44100, 1, 8, kMax - 112, true, WavError::None},
        {44100, 1, 8, kMax - 111, true, WavError::TooLarge},
        {44100, 2, 32, (kMax - 44) / 8, false, WavError::None},
        {44100, 2, 32, (kMax - 44) / 8 + 1, false, WavError::TooLarge},
        {44100, 2, 32, uint64_t(1) << 62, false, WavError::TooLarge},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " x " +
                     std::to_string(c.bits) + " bits, " + std::to_string(c.frames) + " frames");
        EXPECT_EQ(qv::checkWavCapacity(c.rate, c.channels, c.bits, c.frames, c.loop), c.error)
            << qv::wavErrorText(qv::checkWavCapacity(c.rate, c.channels, c.bits, c.frames, c.loop));
    }
}

// Rates whose byte rate reaches 2^29 and beyond: the file is written only when its byte rate
// fits the field, and what is written reads back.
TEST(WavCapacity, HighRatesReadBack)
{
    TempDir dir;
    for (int32_t rate : {200000000, 536870912, 1073741823, int32_t(0x7FFFFFFF)})
        for (int bits : {8, 16, 24, 32})
        {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(bits) + " bits");
            WavFile32 w = sample(1, 3, rate);
            const WavError expected = qv::checkWavCapacity(uint32_t(rate), 1, bits, 3, false);
            std::remove(dir.path("r.wav").c_str());
            EXPECT_EQ(w.saveFile(dir.path("r.wav"), bits), expected == WavError::None);
            EXPECT_EQ(w.lastError(), expected);
            if (expected != WavError::None)
            {
                EXPECT_FALSE(fileExists(dir.path("r.wav")));
                continue;
            }
            WavFile32 r;
            ASSERT_TRUE(r.loadFile(dir.path("r.wav"))) << qv::wavErrorText(r.lastError());
            EXPECT_EQ(r.sampleRate, rate);
            qv::WavInfo info;
            EXPECT_EQ(qv::readWavInfo(dir.path("r.wav"), info), WavError::None);
        }
}

// An append that would take the file past the reader's limit is refused before it writes.
TEST(WavCapacity, StreamRefusesAnAppendPastTheLimit)
{
    TempDir dir;
    qv::WavWriteFormat f;
    f.channels = 65535;
    f.bitDepth = 8;
    qv::WavStreamWriter s;
    ASSERT_EQ(s.open(dir.path("wide.wav"), f), WavError::None);
    std::vector<float> one(65535, 0.0f);
    std::vector<const float*> in(65535, one.data());
    ASSERT_EQ(s.appendChannels(in.data(), 1), WavError::None);
    // (2^31 - 1 - 44) / 65535 = 32767 frames fit; 40000 more would not. Nothing is read from
    // the (one-frame) arrays before the refusal.
    EXPECT_EQ(s.appendChannels(in.data(), 40000), WavError::TooLarge);
    EXPECT_EQ(s.finish(), WavError::TooLarge);
    s.abort();
    EXPECT_FALSE(fileExists(dir.path("wide.wav")));
}

// ---- frames of many channels ---------------------------------------------------------------

// Saves k channels of `frames` values at `bits` and reads them back: each value must land in its
// channel and frame, as the writer's conversion gives it.
void expectSavedAsStored(const TempDir& dir, int k, int frames, int bits)
{
    SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(k) + " channels, " +
                 std::to_string(frames) + " frames");
    WavFile32 w = sample(k, frames);
    ASSERT_TRUE(w.saveFile(dir.path("wide.wav"), bits)) << qv::wavErrorText(w.lastError());
    WavFile32 r;
    ASSERT_TRUE(r.loadFile(dir.path("wide.wav")));
    ASSERT_EQ(r.channelCount, k);
    ASSERT_EQ(r.frameCount, frames);
    for (int c = 0; c < k; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const float want = storedValue(w.channels[size_t(c)][size_t(i)], bits);
            if (floatBits(r.channels[size_t(c)][size_t(i)]) != floatBits(want))
                FAIL() << "channel " << c << " frame " << i;
        }
}

// More than two channels are interleaved into a run of floats (four-by-four transposes when the
// count is a multiple of four, value by value otherwise) and converted in file order; lengths
// cross the run and the 2 MiB buffer.
TEST(WavWideFrames, FewChannelsAtEveryDepth)
{
    TempDir dir;
    for (int bits : {8, 16, 24, 32})
        for (int k : {3, 4, 5, 8, 12, 64})
        {
            for (int frames : {1, 7, 3001})
                expectSavedAsStored(dir, k, frames, bits);
            if (k == 5 || k == 8) // past the buffer: one count of each path
                expectSavedAsStored(dir, k, 2 * 1024 * 1024 / (k * bits / 8) + 5, bits);
        }
}

// Channel counts beyond every staging array, up to what each depth can hold.
TEST(WavWideFrames, ThousandsOfChannelsAtEveryDepth)
{
    TempDir dir;
    for (int bits : {8, 16, 24, 32})
        for (int k : {2047, 2048, 2049, 2730, 4096, 65535 / (bits / 8)})
            expectSavedAsStored(dir, k, 7, bits);
}

} // namespace
