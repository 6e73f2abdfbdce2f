// qv::WavStreamReader against the whole-file reader: every format the reader takes, read in
// blocks of awkward sizes, gives the same floats bit for bit and the same file bytes; a seek
// lands on the frame asked for; a file the reader refuses is refused with the same reason.
#include "WavFile32.h"
#include "WavStreamReader.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// One sample format to generate. In the extensible layout (tag 0xFFFE) the tag no longer tells
// integer from float, so subFormat does: 1 for integer PCM, 3 for float.
struct Format
{
    const char* name;
    uint16_t tag;
    uint16_t bits;
    int64_t subFormat; // the extensible layout's SubFormat word; -1: the plain layout
};

// The refusal test takes entry 1 by index and patches fixed header offsets, so that entry has to
// keep the plain layout.
const Format kFormats[] = {
    {"u8", 1, 8, -1},   {"s16", 1, 16, -1}, {"s24", 1, 24, -1},         {"s32", 1, 32, -1},
    {"f32", 3, 32, -1}, {"f64", 3, 64, -1}, {"ext s24", 0xFFFE, 24, 1}, {"ext f32", 0xFFFE, 32, 3},
};

wavfx::Bytes fileOf(const Format& f, uint16_t channels, size_t frames)
{
    wavfx::Bytes data(frames * channels * (f.bits / 8u));
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    uint32_t s = 12345;
    for (uint8_t& b : data)
    {
        s = s * 1103515245u + 12345u;
        // The low bits of this generator repeat after short periods, so bits 16 to 23 are taken.
        b = uint8_t(s >> 16);
    }
    // Clearing the top two bits of each sample's last (highest) byte removes the sign and the
    // largest exponent bit. For f32 the exponent field is then at most 127, so values stay below 2
    // and no NaN or infinity appears.
    if (f.tag == 3 || f.subFormat == 3) // keep the floats finite and in range
        for (size_t i = f.bits / 8u - 1; i < data.size(); i += f.bits / 8u)
            data[i] &= 0x3F;
    return wavfx::riff(
        {{"fmt ", wavfx::fmtBody(f.tag, channels, 44100, f.bits, f.subFormat)}, {"data", data}});
}

TEST(WavStreamReader, BlocksGiveWhatTheWholeReaderGives)
{
    wavfx::TempDir dir;
    for (const Format& f : kFormats)
        for (uint16_t channels : {1, 2, 3})
        {
            SCOPED_TRACE(std::string(f.name) + " x" + std::to_string(channels));
            const wavfx::Bytes bytes = fileOf(f, channels, 1001);
            const std::string path = dir.path("f.wav");
            wavfx::writeFile(path, bytes);
            qv::WavFile32 whole;
            ASSERT_TRUE(whole.loadFile(path));
            // Of 1001 frames, 7 divides the length exactly (143 blocks), 256 leaves a last block
            // of 233, and 5000 asks for more than there is.
            for (size_t block : {1, 7, 256, 5000})
            {
                qv::WavStreamReader r;
                ASSERT_EQ(r.open(path), qv::WavError::None);
                std::vector<std::vector<float>> got, all(channels);
                wavfx::Bytes raw;
                std::vector<uint8_t> piece;
                while (r.framesLeft() > 0)
                {
                    size_t n = 0;
                    const uint64_t at = r.position();
                    ASSERT_EQ(r.readFloats(block, got, n), qv::WavError::None);
                    // A read of 0 frames without an error would keep this loop running forever.
                    ASSERT_GT(n, 0u);
                    for (size_t c = 0; c < channels; ++c)
                        all[c].insert(all[c].end(), got[c].begin(), got[c].end());
                    // Going back to the block's start reads the same frames again as bytes. This
                    // second read is what moves the loop on.
                    ASSERT_EQ(r.seek(at), qv::WavError::None);
                    ASSERT_EQ(r.readBytes(block, piece, n), qv::WavError::None);
                    raw.insert(raw.end(), piece.begin(), piece.begin() + long(n * r.frameBytes()));
                }
                // memcmp compares bit patterns, so 0.0 and -0.0 count as different.
                for (size_t c = 0; c < channels; ++c)
                    ASSERT_EQ(std::memcmp(all[c].data(), whole.channels[c].data(), 4 * 1001), 0)
                        << "block " << block << " channel " << c;
                const qv::WavInfo& info = r.info();
                EXPECT_EQ(raw,
                          wavfx::Bytes(bytes.begin() + long(info.dataOffset),
                                       bytes.begin() + long(info.dataOffset + info.dataBytes)));
            }
        }
}

TEST(WavStreamReader, RefusesWhatTheReaderRefuses)
{
    wavfx::TempDir dir;
    wavfx::Bytes cut = fileOf(kFormats[1], 2, 100);
    // In the plain layout the data chunk's size field is at 12 + 8 + 16 + 4 = 40.
    wavfx::putLE(cut, 40, 100000, 4); // a data size past the end
    wavfx::putLE(cut, 4, cut.size() - 8, 4);
    wavfx::writeFile(dir.path("cut.wav"), cut);
    wavfx::writeFile(dir.path("text.wav"), wavfx::Bytes{'h', 'e', 'l', 'l', 'o'});
    for (const char* name : {"cut.wav", "text.wav", "missing.wav", ""})
    {
        SCOPED_TRACE(name);
        qv::WavFile32 whole;
        EXPECT_FALSE(whole.loadFile(dir.path(name)));
        qv::WavStreamReader r;
        // Comparing with the whole-file reader's own error, not a fixed code, keeps the two
        // readers in step.
        EXPECT_EQ(r.open(dir.path(name)), whole.lastError());
        std::vector<uint8_t> bytes;
        // Starting at 1 shows that the refused read itself sets the count to 0.
        size_t n = 1;
        EXPECT_EQ(r.readBytes(10, bytes, n), qv::WavError::NotOpen);
        EXPECT_EQ(n, 0u);
    }
}

} // namespace
