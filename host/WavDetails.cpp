/*
 * Walks the chunks of a RIFF/WAVE file and gathers what they declare, then words a reader's
 * refusal with those numbers. Bytes arrive through a caller's read function, and the in-memory
 * entry point wraps its buffer in one, so both sources share one walk. Each read passes a bounds
 * check against the file size first. A failed read leaves the fields gathered so far in place, so
 * the result can be partial and the have flags tell which parts were found.
 */
#include "WavDetails.h"

#include <algorithm>
#include <cstring>

namespace qvh
{

namespace
{

// At most this many loops and cue points are kept: a hostile chunk of 2 GB declares 89 million.
constexpr size_t kMaxEntries = 65536;
constexpr size_t kEntryBytes = 24; // a loop of "smpl" and a point of "cue " are six words each

uint16_t u16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t u32(const uint8_t* p)
{
    // Each byte is widened to unsigned before its shift: as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

struct Walk
{
    // Held by reference, so the function must outlive the walk.
    const ReadAt& readAt;
    uint64_t size;

    bool read(uint64_t at, void* to, size_t n) const
    {
        // The order matters: at <= size keeps size - at from wrapping, and comparing n with the
        // remainder avoids an overflowing at + n. A short read counts as a failure.
        return at <= size && n <= size - at && readAt(at, to, n) == n;
    }

    // The entries of a table of six-word records: `count` declared, the records from `first`
    // (a chunk offset) to the chunk's end at most.
    template <class Make>
    void table(uint64_t body, uint32_t chunkSize, uint32_t first, uint32_t count, Make make) const
    {
        // Without this the unsigned chunkSize - first would wrap to a huge room for records.
        if (chunkSize < first)
            return;
        // Whole records that fit, whatever the count claims: a 90-byte chunk with first = 36 holds
        // (90 - 36) / 24 = 2, even if 5 are declared.
        const uint64_t held = std::min<uint64_t>(count, (chunkSize - first) / kEntryBytes);
        const uint64_t n = std::min<uint64_t>(held, kMaxEntries);
        uint8_t rec[kEntryBytes];
        for (uint64_t i = 0; i < n; ++i)
            if (!read(body + first + i * kEntryBytes, rec, kEntryBytes) || !make(rec))
                return;
    }
};

} // namespace

WavDetails readWavDetails(const ReadAt& readAt, uint64_t size)
{
    WavDetails d;
    d.fileSize = size;
    const Walk w{readAt, size};
    uint8_t head[12];
    // A file under 12 bytes fails the read and returns with just its size set.
    if (!w.read(0, head, 12) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return d;
    d.riff = true;
    d.riffSize = u32(head + 4);
    bool haveSmpl = false, haveCue = false;
    // Each step moves forward by at least 8 bytes: the walk ends.
    for (uint64_t at = 12; size - at >= 8;)
    {
        uint8_t ch[8];
        if (!w.read(at, ch, 8))
            break;
        const uint32_t chunkSize = u32(ch + 4);
        const uint64_t body = at + 8;
        if (std::memcmp(ch, "fmt ", 4) == 0 && !d.haveFmt && chunkSize >= 16)
        {
            uint8_t f[28] = {};
            // 28 bytes reach the SubFormat word at offset 24; a chunk of 16 to 27 bytes gives the
            // basic fields alone.
            const size_t keep = chunkSize >= 28 ? 28 : 16;
            if (w.read(body, f, keep))
            {
                // Set after a successful read, so a "fmt " chunk that is too short does not keep a
                // later one from being taken.
                d.haveFmt = true;
                d.formatTag = u16(f);
                d.channels = u16(f + 2);
                d.sampleRate = u32(f + 4);
                d.byteRate = u32(f + 8);
                d.blockAlign = u16(f + 12);
                d.bits = u16(f + 14);
                d.haveSubFormat = keep == 28 && d.formatTag == 0xFFFE;
                d.subFormat = d.haveSubFormat ? u32(f + 24) : 0;
            }
        }
        else if (std::memcmp(ch, "smpl", 4) == 0 && !haveSmpl)
        {
            // Set before the size check, unlike haveFmt: the first "smpl" chunk decides, even when
            // it is too short to hold a count.
            haveSmpl = true;
            uint8_t count[4];
            if (chunkSize >= 32 && w.read(body + 28, count, 4))
            {
                d.loopCount = u32(count);
                w.table(body, chunkSize, 36, d.loopCount,
                        [&d](const uint8_t* r)
                        {
                            d.loops.push_back(WavLoop{u32(r), u32(r + 4), u32(r + 8), u32(r + 12),
                                                      u32(r + 16), u32(r + 20)});
                            return true;
                        });
            }
        }
        else if (std::memcmp(ch, "cue ", 4) == 0 && !haveCue)
        {
            haveCue = true;
            uint8_t count[4];
            if (chunkSize >= 4 && w.read(body, count, 4))
            {
                d.cueCount = u32(count);
                w.table(body, chunkSize, 4, d.cueCount,
                        [&d](const uint8_t* r)
                        {
                            // The explicit length 4 keeps the stored name whole, including zero
                            // bytes.
                            d.cues.push_back(
                                WavCue{u32(r), u32(r + 4),
                                       std::string(reinterpret_cast<const char*>(r + 8), 4),
                                       u32(r + 12), u32(r + 16), u32(r + 20)});
                            return true;
                        });
            }
        }
        else if (std::memcmp(ch, "data", 4) == 0 && !d.haveData)
        {
            d.haveData = true;
            d.dataOffset = body;
            // Kept as declared, even past the file's end, since the DataPastEnd text compares it
            // with what the file holds.
            d.dataSize = chunkSize;
        }
        // The sum is 64-bit, so a chunk size near 4 GB cannot wrap and send the walk backward.
        uint64_t next = body + chunkSize;
        if ((chunkSize & 1u) != 0 && next < size)
            ++next; // the pad byte, as the reader takes it
        at = next;
        // Keeps at <= size for the loop condition, whose unsigned size - at would otherwise wrap
        // and pass.
        if (at > size)
            break;
    }
    return d;
}

WavDetails readWavDetailsFromMemory(const uint8_t* data, size_t size)
{
    return readWavDetails(
        [data, size](uint64_t at, void* to, size_t n) -> size_t
        {
            if (at >= size)
                return 0;
            // Clipped to the bytes left, so a request across the end gives a short count.
            const size_t k = std::min<uint64_t>(n, size - at);
            std::memcpy(to, data + at, k);
            return k;
        },
        size);
}

const char* formatTagName(uint32_t tag)
{
    switch (tag)
    {
    case 0x0001:
        return "PCM";
    case 0x0002:
        return "Microsoft ADPCM";
    case 0x0003:
        return "IEEE float";
    case 0x0006:
        return "A-law";
    case 0x0007:
        return "mu-law";
    case 0x0011:
        return "IMA ADPCM";
    case 0x0031:
        return "GSM 6.10";
    case 0x0050:
        return "MPEG";
    case 0x0055:
        return "MPEG layer 3";
    case 0xFFFE:
        return "extensible";
    default:
        return "unknown";
    }
}

// The details must come from the file that was refused, as the text quotes their numbers.
std::string refusalText(qv::WavError error, const WavDetails& d)
{
    using qv::WavError;
    const std::string takes = "the reader takes PCM 8/16/24/32, float 32/64 and their extensible "
                              "forms";
    const auto n = [](uint64_t v) { return std::to_string(v); };
    switch (error)
    {
    case WavError::BadFileSize:
        return "the file has " + n(d.fileSize) +
               " bytes: the reader takes files of 1 to 2147483647 bytes";
    case WavError::RiffSizeMismatch:
        return "the RIFF size says " + n(d.riffSize) + " bytes follow the first 8, the file has " +
               n(d.fileSize >= 8 ? d.fileSize - 8 : 0);
    case WavError::UnsupportedFormat:
        return "format tag " + n(d.formatTag) + " (" + formatTagName(d.formatTag) + "): " + takes;
    case WavError::UnsupportedSubFormat:
        return "extensible format with SubFormat " + n(d.subFormat) + " (" +
               formatTagName(d.subFormat) + "): " + takes;
    case WavError::UnsupportedBits:
    {
        // Tag 3 is float directly; the extensible tag is float when its SubFormat word is 3.
        const bool isFloat =
            d.formatTag == 3 || (d.formatTag == 0xFFFE && d.haveSubFormat && d.subFormat == 3);
        return std::string(isFloat ? "float" : "integer") + " data of " + n(d.bits) +
               " bits: " + takes;
    }
    case WavError::ByteRateMismatch:
        // Widened before multiplying, since a 32-bit product could wrap; 44100 x 2 x 16 >> 3 gives
        // 176400.
        return "byte rate " + n(d.byteRate) + ", but " + n(d.sampleRate) + " Hz x " +
               n(d.channels) + " channel(s) x " + n(d.bits) + " bits / 8 is " +
               n((uint64_t(d.sampleRate) * d.channels * d.bits) >> 3);
    case WavError::BlockAlignMismatch:
        return "block align " + n(d.blockAlign) + ", but " + n(d.bits / 8) +
               " byte(s) per value x " + n(d.channels) + " channel(s) is " +
               n(uint64_t(d.bits / 8) * d.channels);
    case WavError::PartialFrame:
        return "the data chunk's " + n(d.dataSize) + " bytes are not a whole number of frames of " +
               n(d.blockAlign) + " bytes";
    case WavError::DataPastEnd:
        return "the data chunk declares " + n(d.dataSize) + " bytes, the file holds " +
               n(d.fileSize > d.dataOffset ? d.fileSize - d.dataOffset : 0) + " after its start";
    default:
        return qv::wavErrorText(error);
    }
}

} // namespace qvh
