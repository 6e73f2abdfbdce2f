// WavFile32: RIFF WAVE reading and writing.
//
// Reading, in the order the rules are checked (the first failed rule is lastError()):
//  1. The object loses its channels (storage given back); frame and channel count become 0 and
//     bit depth -1. Sample rate and loop points change only on success.
//  2. The name must not be empty (EmptyName) and the file must open (CannotOpen).
//  3. The file size must be 1 .. 2147483647 bytes (BadFileSize).
//  4. Header: "RIFF" (NotRiff), a 32-bit size equal to file size - 8 (RiffSizeMismatch),
//     "WAVE" (NotWave). Bytes after the RIFF body make the sizes disagree: such files fail.
//  5. Chunk walk while the position is below the file size. Fewer than 4 bytes left: the walk
//     ends. 4 to 7 bytes left: TruncatedChunkHeader.
//       "fmt ", "smpl": a second one after a non-empty one is DuplicateChunk; a body running
//                       past the end of the file is ShortChunk. An empty one counts as absent.
//       "data":         a second one is DuplicateChunk; its position and size are noted and the
//                       walk moves over it (its size is checked against the file in step 9).
//       anything else:  skipped.
//     After a chunk of odd size, the pad byte RIFF requires is skipped unless the chunk ends
//     the file (our writer leaves none after odd 8-bit data; such files load).
//  6. A non-empty "fmt " (NoFmt) and a "data" chunk (NoData) must have been found.
//  7. Format: "fmt " at least 16 bytes, 28 for the extensible tag (FmtTooShort; the reader
//     never looks past a chunk's end and does not guess missing fields). Tag 1 (integer),
//     3 (float) or 0xFFFE (UnsupportedFormat); for 0xFFFE the first SubFormat word at chunk
//     offset 24 is 0 or 1 (integer) or 3 (float) (UnsupportedSubFormat). Channels not 0
//     (ZeroChannels). Byte rate == (rate * channels * bits) >> 3 in wrapping 32-bit arithmetic
//     (ByteRateMismatch). Block align == (bits / 8) * channels (BlockAlignMismatch). Integer
//     data of 8, 16, 24 or 32 bits, float data of 32 or 64 bits (UnsupportedBits).
//  8. Loop: with a "smpl" chunk, its loop count at offset 28 (the chunk must hold it: 32
//     bytes, else SmplTooShort); when the count is not 0, the first loop's start and end at
//     offsets 44 and 48 (the chunk must hold them: 52 bytes, else SmplTooShort). A sampler
//     chunk that declares a loop it does not hold is malformed, so the file is rejected rather
//     than loaded with a loop silently dropped. No chunk or count 0: loop -1, -1.
//  9. Data size a whole number of frames (PartialFrame) and within the file (DataPastEnd),
//     checked before anything is allocated. Size 0 loads: 0 frames, the file's channel count.
// 10. One array per file channel, reserved in full first (OutOfMemory if they cannot be had;
//     nothing half-made stays), then filled block by block through one bounded buffer (at most
//     kReadBufferBytes, or one frame if a frame is larger) and converted per depth: u8 (b - 128) /
//     128; s16 * 2^-15; s24 (sign-extended from bit 23) * 2^-23; s32 converted to float, then *
//     2^-31; f32 as stored; f64 rounded to the nearest float. A failed read is ReadFailed.
// 11. Success sets channel count, frame count, rate, loop points and bit depth.
//
// The same parser runs over a file and over bytes in memory (loadFromMemory, the fuzz target)
// through ByteSource. Sizes from the file are 32-bit; positions are kept in 64 bits so that
// position + 8 + size can never wrap (file size < 2^31, chunk size < 2^32).
//
// Writing: a 44-byte header ("RIFF", size, "WAVE", 16-byte "fmt " with tag 1, or 3 for 32-bit
// float), a 68-byte "smpl" chunk with one loop when loopStart and loopEnd are both not -1, then
// "data" with the non-empty channels interleaved in slot order. No pad byte after odd data.
// Conversions: 8 bits: clamp to [-1, 127/128], (x + 1) * 128 truncated, unsigned; 16 and 24
// bits: clamp to [-1, 1], * 32767 or * 8388607 truncated toward zero; 32 bits: the float as it
// is. NaN is written as 0 at the integer depths. Values are converted into a bounded buffer
// and written in blocks. An existing file is rewritten in place and then cut to the new length.
// The result is true only when every write, the flush, the close and the cut succeeded, so a
// full device fails the save however small the file.
#include "WavFile32.h"

#include "mp_sdk_string.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>

namespace qv
{

const char* wavErrorText(WavError error)
{
    switch (error)
    {
    case WavError::None:
        return "no error";
    case WavError::EmptyName:
        return "empty file name";
    case WavError::CannotOpen:
        return "cannot open the file";
    case WavError::BadFileSize:
        return "file size is 0 or above 2147483647 bytes";
    case WavError::NotRiff:
        return "not a RIFF file";
    case WavError::RiffSizeMismatch:
        return "RIFF size does not match the file size";
    case WavError::NotWave:
        return "not a WAVE file";
    case WavError::TruncatedChunkHeader:
        return "chunk header cut off by the end of the file";
    case WavError::DuplicateChunk:
        return "second fmt, smpl or data chunk";
    case WavError::ShortChunk:
        return "chunk runs past the end of the file";
    case WavError::NoFmt:
        return "no fmt chunk";
    case WavError::NoData:
        return "no data chunk";
    case WavError::FmtTooShort:
        return "fmt chunk too short for its format";
    case WavError::UnsupportedFormat:
        return "unsupported format tag";
    case WavError::UnsupportedSubFormat:
        return "unsupported extensible sub-format";
    case WavError::ZeroChannels:
        return "zero channels";
    case WavError::ByteRateMismatch:
        return "byte rate does not match rate, channels and bits";
    case WavError::BlockAlignMismatch:
        return "block align does not match channels and bits";
    case WavError::UnsupportedBits:
        return "unsupported bits per sample";
    case WavError::SmplTooShort:
        return "smpl chunk too short for its loop";
    case WavError::PartialFrame:
        return "data size is not a whole number of frames";
    case WavError::DataPastEnd:
        return "data chunk runs past the end of the file";
    case WavError::ReadFailed:
        return "read failed";
    case WavError::OutOfMemory:
        return "out of memory";
    case WavError::NothingToWrite:
        return "nothing to write";
    case WavError::BadBitDepth:
        return "bit depth to write is not 8, 16, 24 or 32";
    case WavError::TooLarge:
        return "sample too large for a WAV file";
    case WavError::CannotCreate:
        return "cannot create the file";
    case WavError::WriteFailed:
        return "write failed";
    }
    return "unknown error";
}

namespace
{

// Largest buffer between the stream and the conversion loops, in either direction: big enough
// that stream calls are few, small enough to stay in the cache.
constexpr size_t kReadBufferBytes = 128 * 1024;
constexpr size_t kWriteBufferBytes = 256 * 1024;

constexpr uint64_t kMaxFileSize = 2147483647u;

// ---- little-endian access -------------------------------------------------------------------

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define QV_WAV_LITTLE_ENDIAN 1
#else
#define QV_WAV_LITTLE_ENDIAN 0
#endif

inline uint16_t getU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t getU32(const uint8_t* p)
{
#if QV_WAV_LITTLE_ENDIAN
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
#else
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
#endif
}

inline uint64_t getU64(const uint8_t* p)
{
#if QV_WAV_LITTLE_ENDIAN
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
#else
    return uint64_t(getU32(p)) | (uint64_t(getU32(p + 4)) << 32);
#endif
}

inline void putU16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void putU32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline bool isId(const uint8_t* p, const char* id)
{
    return std::memcmp(p, id, 4) == 0;
}

// ---- byte sources ---------------------------------------------------------------------------

// What the parser reads from: a size and exact reads at an offset. A read that cannot deliver
// every byte asked for fails; the parser never asks beyond size().
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    virtual bool readAt(uint64_t offset, void* dst, size_t n) = 0;

    // Reads at the cursor and moves it on when the read succeeds.
    bool readNext(void* dst, size_t n)
    {
        if (!readAt(cursor, dst, n))
            return false;
        cursor += n;
        return true;
    }
    uint64_t cursor = 0;
};

class MemorySource final : public ByteSource
{
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t size() const override { return size_; }
    bool readAt(uint64_t offset, void* dst, size_t n) override
    {
        if (offset > size_ || n > size_ - offset)
            return false;
        if (n != 0)
            std::memcpy(dst, data_ + offset, n);
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

// Owns the stream. Seeks only when a read does not continue where the last one ended.
class FileSource final : public ByteSource
{
public:
    explicit FileSource(std::FILE* f) : f_(f) {}
    ~FileSource() override { std::fclose(f_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // False when the stream cannot tell its size (a directory, a pipe).
    bool measure()
    {
        if (std::fseek(f_, 0, SEEK_END) != 0)
            return false;
        const long end = std::ftell(f_);
        if (end < 0 || std::fseek(f_, 0, SEEK_SET) != 0)
            return false;
        size_ = static_cast<uint64_t>(end);
        streamPos_ = 0;
        return true;
    }
    uint64_t size() const override { return size_; }
    bool readAt(uint64_t offset, void* dst, size_t n) override
    {
        if (offset > size_ || n > size_ - offset)
            return false;
        if (offset != streamPos_)
        {
            // offset <= size_ <= 2^31 - 1 here, so it fits a long everywhere.
            if (std::fseek(f_, static_cast<long>(offset), SEEK_SET) != 0)
                return false;
            streamPos_ = offset;
        }
        const size_t got = std::fread(dst, 1, n, f_);
        streamPos_ += got;
        return got == n;
    }

private:
    std::FILE* f_;
    uint64_t size_ = 0;
    uint64_t streamPos_ = 0;
};

// ---- file values to floats ------------------------------------------------------------------

struct ReadU8
{
    static constexpr size_t bytes = 1;
    static float get(const uint8_t* p) { return float(int(p[0]) - 128) * 0.0078125f; }
};
struct ReadS16
{
    static constexpr size_t bytes = 2;
    static float get(const uint8_t* p) { return float(int16_t(getU16(p))) * 3.0517578125e-05f; }
};
// Reads 4 bytes and drops the fourth: the block buffer keeps kSlack bytes after its data.
// The value lands in the top 24 bits of an int32 (exact as a float), so * 2^-31 is exactly the
// sign-extended value * 2^-23. Used directly only for more than 2048 channels; otherwise see
// appendBlock<ReadS24>.
struct ReadS24
{
    static constexpr size_t bytes = 3;
    static float get(const uint8_t* p)
    {
        return float(int32_t(getU32(p) << 8)) * 4.656612873077393e-10f;
    }
};
struct ReadS32
{
    static constexpr size_t bytes = 4;
    static float get(const uint8_t* p)
    {
        return float(int32_t(getU32(p))) * 4.656612873077393e-10f;
    }
};
struct ReadF32
{
    static constexpr size_t bytes = 4;
    static float get(const uint8_t* p)
    {
        const uint32_t u = getU32(p);
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
};
struct ReadF64
{
    static constexpr size_t bytes = 8;
    static float get(const uint8_t* p)
    {
        const uint64_t u = getU64(p);
        double d;
        std::memcpy(&d, &u, 8);
        return static_cast<float>(d);
    }
};

// Walks one channel of an interleaved block, converting as it goes. Appending a range of these
// to a vector with reserved capacity constructs the floats in place: no zero-fill first.
template <class R, size_t Stride> class ChannelReader
{
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = float;
    using difference_type = std::ptrdiff_t;
    using pointer = const float*;
    using reference = float;

    ChannelReader(const uint8_t* p, size_t stride) : p_(p), stride_(Stride ? Stride : stride) {}
    float operator*() const { return R::get(p_); }
    float operator[](difference_type n) const { return R::get(p_ + n * difference_type(step())); }
    ChannelReader& operator++()
    {
        p_ += step();
        return *this;
    }
    ChannelReader operator++(int)
    {
        ChannelReader t = *this;
        ++*this;
        return t;
    }
    ChannelReader& operator--()
    {
        p_ -= step();
        return *this;
    }
    ChannelReader& operator+=(difference_type n)
    {
        p_ += n * difference_type(step());
        return *this;
    }
    ChannelReader operator+(difference_type n) const
    {
        ChannelReader t = *this;
        return t += n;
    }
    difference_type operator-(const ChannelReader& o) const
    {
        return (p_ - o.p_) / difference_type(step());
    }
    bool operator==(const ChannelReader& o) const { return p_ == o.p_; }
    bool operator!=(const ChannelReader& o) const { return p_ != o.p_; }
    bool operator<(const ChannelReader& o) const { return p_ < o.p_; }

private:
    size_t step() const { return Stride ? Stride : stride_; }
    const uint8_t* p_;
    size_t stride_;
};

// Appends `frames` frames of a block to the channel arrays (capacity reserved). Mono and
// stereo get a constant stride; other counts go channel by channel over the cached block.
template <class R>
void appendBlock(const uint8_t* src, size_t frames, std::vector<std::vector<float>>& chans)
{
    constexpr size_t B = R::bytes;
    const size_t k = chans.size();
    if (k == 1)
        chans[0].insert(chans[0].end(), ChannelReader<R, B>(src, 0),
                        ChannelReader<R, B>(src + frames * B, 0));
    else if (k == 2)
        for (size_t c = 0; c < 2; ++c)
            chans[c].insert(chans[c].end(), ChannelReader<R, 2 * B>(src + c * B, 0),
                            ChannelReader<R, 2 * B>(src + c * B + frames * 2 * B, 0));
    else
        for (size_t c = 0; c < k; ++c)
            chans[c].insert(chans[c].end(), ChannelReader<R, 0>(src + c * B, k * B),
                            ChannelReader<R, 0>(src + c * B + frames * k * B, k * B));
}

// 24 bits: a block's values are first widened in file order to 32-bit words (value << 8) in a
// small cached array, a plain stride-3 loop, and then appended as 32-bit data; the second pass
// vectorises, and the result is exactly the 24-bit conversion (see ReadS24).
template <>
void appendBlock<ReadS24>(const uint8_t* src, size_t frames, std::vector<std::vector<float>>& chans)
{
    constexpr size_t kValues = 2048;
    constexpr size_t B = ReadS24::bytes;
    const size_t k = chans.size();
    if (k > kValues)
    {
        for (size_t c = 0; c < k; ++c)
            chans[c].insert(chans[c].end(), ChannelReader<ReadS24, 0>(src + c * B, k * B),
                            ChannelReader<ReadS24, 0>(src + c * B + frames * k * B, k * B));
        return;
    }
    uint8_t wide[kValues * 4];
    const size_t chunk = kValues / k;
    for (size_t f0 = 0; f0 < frames; f0 += chunk)
    {
        const size_t n = std::min(chunk, frames - f0);
        const uint8_t* s = src + f0 * k * B;
        for (size_t j = 0; j < n * k; ++j)
        {
            const uint32_t w = getU32(s + j * B) << 8;
#if QV_WAV_LITTLE_ENDIAN
            std::memcpy(wide + j * 4, &w, 4);
#else
            putU32(wide + j * 4, w);
#endif
        }
        appendBlock<ReadS32>(wide, n, chans);
    }
}

using AppendFn = void (*)(const uint8_t*, size_t, std::vector<std::vector<float>>&);

// Bytes kept readable after a block's data (ReadS24 reads one byte past its value).
constexpr size_t kSlack = 4;

// ---- the parser -----------------------------------------------------------------------------

// The fields the reader uses lie within the first 52 bytes of "smpl" and 28 of "fmt ": only
// that much of each is kept, however large the chunk.
constexpr size_t kFmtKeep = 28;
constexpr size_t kSmplKeep = 52;

struct KeptChunk
{
    uint8_t bytes[kSmplKeep] = {};
    uint32_t size = 0; // 0: absent
};

struct Parsed
{
    int32_t frames = 0;
    int32_t rate = 0;
    int32_t loopStart = -1;
    int32_t loopEnd = -1;
    int32_t bits = 0;
    std::vector<std::vector<float>> channels;
};

// Notes a "fmt " or "smpl" chunk whose body starts at bodyPos.
WavError keepChunk(ByteSource& src, uint64_t bodyPos, uint32_t size, size_t keep, KeptChunk& kept)
{
    if (kept.size != 0)
        return WavError::DuplicateChunk;
    if (bodyPos + size > src.size())
        return WavError::ShortChunk;
    if (size == 0)
        return WavError::None;
    const size_t n = std::min<size_t>(size, keep);
    if (!src.readAt(bodyPos, kept.bytes, n))
        return WavError::ReadFailed;
    kept.size = size;
    return WavError::None;
}

WavError parseWav(ByteSource& src, Parsed& out)
{
    const uint64_t fileSize = src.size();
    if (fileSize == 0 || fileSize > kMaxFileSize)
        return WavError::BadFileSize;

    uint8_t header[12];
    if (!src.readNext(header, 4) || !isId(header, "RIFF"))
        return WavError::NotRiff;
    if (!src.readNext(header + 4, 4) || uint64_t(getU32(header + 4)) + 8 != fileSize)
        return WavError::RiffSizeMismatch;
    if (!src.readNext(header + 8, 4) || !isId(header + 8, "WAVE"))
        return WavError::NotWave;

    KeptChunk fmt, smpl;
    bool haveData = false;
    uint64_t dataPos = 0;
    uint32_t dataSize = 0;

    // cursor <= fileSize + 8 + 2^32 + 1 at any time: no 64-bit wrap.
    while (src.cursor < fileSize)
    {
        uint8_t ch[8];
        if (fileSize - src.cursor < 4)
            break;
        if (!src.readNext(ch, 8))
            return WavError::TruncatedChunkHeader;
        const uint32_t size = getU32(ch + 4);
        const uint64_t bodyPos = src.cursor;
        WavError e = WavError::None;
        if (isId(ch, "fmt "))
            e = keepChunk(src, bodyPos, size, kFmtKeep, fmt);
        else if (isId(ch, "smpl"))
            e = keepChunk(src, bodyPos, size, kSmplKeep, smpl);
        else if (isId(ch, "data"))
        {
            if (haveData)
                e = WavError::DuplicateChunk;
            haveData = true;
            dataPos = bodyPos;
            dataSize = size;
        }
        if (e != WavError::None)
            return e;
        uint64_t next = bodyPos + size;
        if ((size & 1u) != 0 && next < fileSize)
            ++next; // RIFF pad byte
        src.cursor = next;
    }

    if (fmt.size == 0)
        return WavError::NoFmt;
    if (!haveData)
        return WavError::NoData;

    // ---- format ----
    if (fmt.size < 16)
        return WavError::FmtTooShort;
    const uint8_t* f = fmt.bytes;
    const uint16_t tag = getU16(f);
    const uint32_t numChannels = getU16(f + 2);
    const uint32_t rate = getU32(f + 4);
    const uint32_t byteRate = getU32(f + 8);
    const uint32_t blockAlign = getU16(f + 12);
    const uint32_t bits = getU16(f + 14);
    bool isFloat;
    if (tag == 1)
        isFloat = false;
    else if (tag == 3)
        isFloat = true;
    else if (tag == 0xFFFE)
    {
        if (fmt.size < 28)
            return WavError::FmtTooShort;
        const uint32_t sub = getU32(f + 24);
        if (sub != 0 && sub != 1 && sub != 3)
            return WavError::UnsupportedSubFormat;
        isFloat = sub == 3;
    }
    else
        return WavError::UnsupportedFormat;
    if (numChannels == 0)
        return WavError::ZeroChannels;
    if (((rate * numChannels * bits) >> 3) != byteRate) // uint32 products wrap, as specified
        return WavError::ByteRateMismatch;
    if ((bits / 8) * numChannels != blockAlign)
        return WavError::BlockAlignMismatch;
    AppendFn decode = nullptr;
    if (isFloat)
        decode = bits == 32 ? &appendBlock<ReadF32> : bits == 64 ? &appendBlock<ReadF64> : nullptr;
    else
        decode = bits == 8    ? &appendBlock<ReadU8>
                 : bits == 16 ? &appendBlock<ReadS16>
                 : bits == 24 ? &appendBlock<ReadS24>
                 : bits == 32 ? &appendBlock<ReadS32>
                              : nullptr;
    if (decode == nullptr)
        return WavError::UnsupportedBits;
    // blockAlign >= 1 from here: bits >= 8 and numChannels >= 1.

    // ---- loop ----
    if (smpl.size != 0)
    {
        if (smpl.size < 32)
            return WavError::SmplTooShort;
        if (getU32(smpl.bytes + 28) != 0)
        {
            if (smpl.size < 52)
                return WavError::SmplTooShort;
            out.loopStart = static_cast<int32_t>(getU32(smpl.bytes + 44));
            out.loopEnd = static_cast<int32_t>(getU32(smpl.bytes + 48));
        }
    }

    // ---- data ----
    if (dataSize % blockAlign != 0)
        return WavError::PartialFrame;
    if (dataPos + dataSize > fileSize)
        return WavError::DataPastEnd;
    // dataSize < fileSize < 2^31 now, so the frame count fits int32.
    const size_t frames = dataSize / blockAlign;

    std::vector<std::vector<float>> chans(numChannels);
    for (auto& c : chans)
        c.reserve(frames);

    // A block holds whole frames: kReadBufferBytes worth, at least one frame (a frame can be
    // up to 65535 * 8 bytes), at most the data.
    const size_t framesPerBlock =
        std::min(frames, std::max<size_t>(1, kReadBufferBytes / blockAlign));
    std::vector<uint8_t> buffer(framesPerBlock * blockAlign + kSlack);
    for (size_t done = 0; done < frames;)
    {
        const size_t n = std::min(framesPerBlock, frames - done);
        if (!src.readAt(dataPos + done * blockAlign, buffer.data(), n * blockAlign))
            return WavError::ReadFailed;
        decode(buffer.data(), n, chans);
        done += n;
    }

    out.frames = static_cast<int32_t>(frames);
    out.rate = static_cast<int32_t>(rate);
    out.bits = static_cast<int32_t>(bits);
    out.channels = std::move(chans);
    return WavError::None;
}

// ---- floats to file values ------------------------------------------------------------------

// Limits x to [-negMax, posMax] (magnitudes given as float bit patterns); NaN becomes 0.
// Done on the bit pattern: for floats of one sign, integer order is magnitude order, and integer
// selects vectorise where float compares would not (they may trap, so the compiler keeps them
// as branches).
constexpr uint32_t kBitsOne = 0x3F800000u;     // 1.0f
constexpr uint32_t kBits127_128 = 0x3F7E0000u; // 0.9921875f
inline float limit(float x, uint32_t posMax, uint32_t negMax)
{
    uint32_t u;
    std::memcpy(&u, &x, 4);
    const uint32_t sign = u & 0x80000000u;
    uint32_t a = u & 0x7FFFFFFFu;
    a = a > 0x7F800000u ? 0u : a; // NaN
    const uint32_t m = sign != 0 ? negMax : posMax;
    a = a > m ? m : a;
    u = sign | a;
    std::memcpy(&x, &u, 4);
    return x;
}

struct WriteU8
{
    static constexpr size_t bytes = 1;
    static void put(uint8_t* p, float x)
    {
        p[0] = static_cast<uint8_t>(int((limit(x, kBits127_128, kBitsOne) + 1.0f) * 128.0f));
    }
};
struct WriteS16
{
    static constexpr size_t bytes = 2;
    static void put(uint8_t* p, float x)
    {
        const int16_t v = static_cast<int16_t>(int(limit(x, kBitsOne, kBitsOne) * 32767.0f));
#if QV_WAV_LITTLE_ENDIAN
        std::memcpy(p, &v, 2);
#else
        putU16(p, static_cast<uint16_t>(v));
#endif
    }
};
struct WriteS24 // see encodeBlock<WriteS24>
{
    static constexpr size_t bytes = 3;
    static int32_t value(float x) { return int(limit(x, kBitsOne, kBitsOne) * 8388607.0f); }
};
struct WriteF32
{
    static constexpr size_t bytes = 4;
    static void put(uint8_t* p, float x)
    {
#if QV_WAV_LITTLE_ENDIAN
        std::memcpy(p, &x, 4);
#else
        uint32_t u;
        std::memcpy(&u, &x, 4);
        putU32(p, u);
#endif
    }
};

// Interleaves in[c][0 .. frames) into dst; mono and stereo with a constant stride.
template <class W>
void encodeBlock(const float* const* in, size_t frames, size_t numChannels, uint8_t* __restrict dst)
{
    constexpr size_t B = W::bytes;
    if (numChannels == 1)
    {
        const float* __restrict s = in[0];
        for (size_t i = 0; i < frames; ++i)
            W::put(dst + i * B, s[i]);
    }
    else if (numChannels == 2)
    {
        const float* __restrict s0 = in[0];
        const float* __restrict s1 = in[1];
        for (size_t i = 0; i < frames; ++i)
        {
            W::put(dst + i * 2 * B, s0[i]);
            W::put(dst + i * 2 * B + B, s1[i]);
        }
    }
    else
    {
        const size_t stride = numChannels * B;
        for (size_t c = 0; c < numChannels; ++c)
        {
            const float* __restrict s = in[c];
            uint8_t* __restrict d = dst + c * B;
            for (size_t i = 0; i < frames; ++i)
                W::put(d + i * stride, s[i]);
        }
    }
}

// 24 bits: the values go to int32 in a vectorised pass per channel, then into the block with
// overlapping 4-byte stores in file order, each store's fourth byte overwritten by the next
// value (the block has kSlack spare bytes for the last one).
template <>
void encodeBlock<WriteS24>(const float* const* in, size_t frames, size_t numChannels,
                           uint8_t* __restrict dst)
{
    constexpr size_t kValues = 2048;
    int32_t tmp[kValues];
    const size_t k = numChannels;
    const size_t chunk = std::max<size_t>(1, kValues / k);
    for (size_t f0 = 0; f0 < frames; f0 += chunk)
    {
        const size_t n = std::min(chunk, frames - f0);
        for (size_t c = 0; c < k; ++c)
        {
            const float* __restrict s = in[c] + f0;
            int32_t* __restrict t = tmp + c * n;
            for (size_t i = 0; i < n; ++i)
                t[i] = WriteS24::value(s[i]);
        }
        uint8_t* d = dst + f0 * k * WriteS24::bytes;
        auto put = [&d](int32_t v)
        {
            const uint32_t u = static_cast<uint32_t>(v);
#if QV_WAV_LITTLE_ENDIAN
            std::memcpy(d, &u, 4);
#else
            putU32(d, u);
#endif
            d += WriteS24::bytes;
        };
        if (k == 1)
            for (size_t i = 0; i < n; ++i)
                put(tmp[i]);
        else if (k == 2)
            for (size_t i = 0; i < n; ++i)
            {
                put(tmp[i]);
                put(tmp[n + i]);
            }
        else
            for (size_t i = 0; i < n; ++i)
                for (size_t c = 0; c < k; ++c)
                    put(tmp[c * n + i]);
    }
}

using EncodeFn = void (*)(const float* const*, size_t, size_t, uint8_t*);

// Closes the stream when the write ends, whichever way.
struct FileCloser
{
    std::FILE* f;
    bool close()
    {
        std::FILE* g = f;
        f = nullptr;
        return g == nullptr || std::fclose(g) == 0;
    }
    ~FileCloser() { close(); }
};

// The wide name as the file system's UTF-8 path; false when the name holds a NUL, which the
// file system would read as the end of a different, shorter name.
bool utf8Path(const std::wstring& name, std::string& path)
{
    if (name.find(L'\0') != std::wstring::npos)
        return false;
    path = gmpi::WStringToUtf8(name);
    return true;
}

} // namespace

// ---- WavFile32 ------------------------------------------------------------------------------

namespace
{
bool loadFrom(WavFile32& w, ByteSource& src, WavError& error)
{
    Parsed p;
    try
    {
        error = parseWav(src, p);
    }
    catch (const std::bad_alloc&)
    {
        error = WavError::OutOfMemory;
    }
    catch (const std::length_error&)
    {
        error = WavError::OutOfMemory;
    }
    if (error != WavError::None)
        return false;
    w.channels = std::move(p.channels);
    w.channelCount = static_cast<int32_t>(w.channels.size());
    w.frameCount = p.frames;
    w.sampleRate = p.rate;
    w.loopStart = p.loopStart;
    w.loopEnd = p.loopEnd;
    w.bitDepth = p.bits;
    return true;
}
} // namespace

bool WavFile32::_loadWav(const std::wstring& fileName) noexcept
{
    clear();
    bitDepth = -1;
    if (fileName.empty())
    {
        lastError_ = WavError::EmptyName;
        return false;
    }
    try
    {
        std::string path;
        std::FILE* f = utf8Path(fileName, path) ? std::fopen(path.c_str(), "rb") : nullptr;
        if (f == nullptr)
        {
            lastError_ = WavError::CannotOpen;
            return false;
        }
        FileSource src(f);
        // The data goes straight into our buffer; a stream buffer would only add a copy.
        std::setvbuf(f, nullptr, _IONBF, 0);
        if (!src.measure())
        {
            lastError_ = WavError::CannotOpen;
            return false;
        }
        return loadFrom(*this, src, lastError_);
    }
    catch (const std::bad_alloc&) // the UTF-8 name
    {
        lastError_ = WavError::OutOfMemory;
        return false;
    }
}

bool WavFile32::loadFromMemory(const uint8_t* data, size_t size) noexcept
{
    clear();
    bitDepth = -1;
    if (data == nullptr)
        size = 0;
    MemorySource src(data, size);
    return loadFrom(*this, src, lastError_);
}

bool WavFile32::_saveWav(const std::wstring& fileName, int depth) noexcept
{
    lastError_ = WavError::None;
    if (channelCount <= 0 || frameCount <= 0)
        lastError_ = WavError::NothingToWrite;
    else if (fileName.empty())
        lastError_ = WavError::EmptyName;
    else if (depth != 8 && depth != 16 && depth != 24 && depth != 32)
        lastError_ = WavError::BadBitDepth;
    if (lastError_ != WavError::None)
        return false;

    const uint64_t B = static_cast<uint64_t>(depth) / 8;
    const uint64_t K = static_cast<uint64_t>(channelCount);
    const uint64_t F = static_cast<uint64_t>(frameCount);
    const bool withSmpl = loopStart != -1 && loopEnd != -1;
    const uint64_t headerSize = withSmpl ? 112 : 44;
    // The channel count and block align are 16-bit fields and the RIFF size a 32-bit one; a
    // sample that does not fit would be written as a different, broken file.
    const uint64_t D = F * K * B; // < 2^31 * 2^31 * 4: no 64-bit wrap
    if (K * B > 0xFFFF || D + headerSize - 8 > 0xFFFFFFFFu)
    {
        lastError_ = WavError::TooLarge;
        return false;
    }

    std::vector<const float*> in;
    std::vector<uint8_t> buffer;
    try
    {
        for (const auto& c : channels)
            if (!c.empty())
                in.push_back(c.data());
        const size_t blockBytes =
            std::min<size_t>(F, std::max<size_t>(1, kWriteBufferBytes / (K * B))) * K * B;
        buffer.resize(std::max<size_t>(headerSize, blockBytes) + kSlack);
    }
    catch (const std::exception&)
    {
        lastError_ = WavError::OutOfMemory;
        return false;
    }
    if (in.size() != K)
    {
        // channelCount disagrees with the slots: the invariant was broken by direct assignment.
        lastError_ = WavError::NothingToWrite;
        return false;
    }
    for (const auto& c : channels)
        if (!c.empty() && c.size() < F)
        {
            lastError_ = WavError::NothingToWrite;
            return false;
        }

    // An existing file is overwritten in place and cut to length after closing: truncating it
    // first makes the file system free every block only to allocate it again, which costs
    // several times the conversion. The result is the same file.
    FileCloser file{nullptr};
    std::string path;
    uint64_t oldSize = 0;
    try
    {
        if (utf8Path(fileName, path))
        {
            file.f = std::fopen(path.c_str(), "r+b");
            if (file.f != nullptr)
            {
                long end = -1;
                if (std::fseek(file.f, 0, SEEK_END) == 0)
                    end = std::ftell(file.f);
                if (end > 0)
                    oldSize = static_cast<uint64_t>(end);
                if (std::fseek(file.f, 0, SEEK_SET) != 0)
                    file.close();
            }
            if (file.f == nullptr)
                file.f = std::fopen(path.c_str(), "wb");
        }
    }
    catch (const std::bad_alloc&)
    {
        lastError_ = WavError::OutOfMemory;
        return false;
    }
    if (file.f == nullptr)
    {
        lastError_ = WavError::CannotCreate;
        return false;
    }
    std::setvbuf(file.f, nullptr, _IONBF, 0); // we write in blocks ourselves

    uint8_t* h = buffer.data();
    std::memset(h, 0, headerSize);
    std::memcpy(h, "RIFF", 4);
    putU32(h + 4, static_cast<uint32_t>(D + headerSize - 8));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    putU32(h + 16, 16);
    putU16(h + 20, depth == 32 ? 3 : 1);
    putU16(h + 22, static_cast<uint32_t>(K));
    putU32(h + 24, static_cast<uint32_t>(sampleRate));
    putU32(h + 28, static_cast<uint32_t>(sampleRate) * static_cast<uint32_t>(K * B));
    putU16(h + 32, static_cast<uint32_t>(K * B));
    putU16(h + 34, static_cast<uint32_t>(depth));
    uint8_t* d = h + 36;
    if (withSmpl)
    {
        std::memcpy(d, "smpl", 4);
        putU32(d + 4, 60);
        putU32(d + 8 + 7 * 4, 1); // number of sample loops
        putU32(d + 8 + 11 * 4, static_cast<uint32_t>(loopStart));
        putU32(d + 8 + 12 * 4, static_cast<uint32_t>(loopEnd));
        d += 68;
    }
    std::memcpy(d, "data", 4);
    putU32(d + 4, static_cast<uint32_t>(D));
    uint64_t written = std::fwrite(h, 1, headerSize, file.f);
    bool ok = written == headerSize;

    const EncodeFn encode = depth == 8    ? &encodeBlock<WriteU8>
                            : depth == 16 ? &encodeBlock<WriteS16>
                            : depth == 24 ? &encodeBlock<WriteS24>
                                          : &encodeBlock<WriteF32>;
    const size_t frameBytes = static_cast<size_t>(K * B);
    const size_t framesPerBlock = std::max<size_t>(1, (buffer.size() - kSlack) / frameBytes);
    for (size_t done = 0; ok && done < F;)
    {
        const size_t n = std::min<size_t>(framesPerBlock, F - done);
        encode(in.data(), n, K, buffer.data());
        const size_t got = std::fwrite(buffer.data(), 1, n * frameBytes, file.f);
        written += got;
        ok = got == n * frameBytes;
        for (auto& p : in) // each channel's next block
            p += n;
        done += n;
    }
    ok = ok && std::fflush(file.f) == 0 && !std::ferror(file.f);
    ok = file.close() && ok;
    if (oldSize > written) // also after a failure: the file ends where our writing stopped
    {
        std::error_code ec;
        try
        {
            std::filesystem::resize_file(std::filesystem::u8path(path), written, ec);
        }
        catch (const std::bad_alloc&)
        {
            ec = std::make_error_code(std::errc::not_enough_memory);
        }
        ok = ok && !ec;
    }
    if (!ok)
        lastError_ = WavError::WriteFailed;
    return ok;
}

void WavFile32::setChannel(int index, int count, const float* values)
{
    if (index < 0)
        return;
    const size_t i = static_cast<size_t>(index);
    if (count > 0 && values != nullptr)
    {
        if (i >= channels.size())
            channels.resize(i + 1);
        // A copy first: values may point into one of our own slots, and a failed allocation
        // then changes nothing.
        std::vector<float> copy(values, values + count);
        if (channels[i].empty())
            ++channelCount;
        channels[i].swap(copy);
        if (count != frameCount)
        {
            frameCount = count;
            for (size_t k = 0; k < channels.size(); ++k)
                if (k != i && !channels[k].empty())
                    channels[k].resize(static_cast<size_t>(count), 0.0f);
        }
        return;
    }
    if (i < channels.size() && !channels[i].empty())
    {
        std::vector<float>().swap(channels[i]);
        if (--channelCount == 0)
            frameCount = 0;
    }
}

void WavFile32::clear()
{
    std::vector<std::vector<float>>().swap(channels);
    frameCount = 0;
    channelCount = 0;
}

} // namespace qv
