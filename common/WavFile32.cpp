// WavFile32: RIFF WAVE reading and writing.
//
// Reading, in the order the rules are checked (the first failed rule is lastError()):
//  1. The object loses its channels (storage given back); frame and channel count become 0 and
//     bit depth -1. Sample rate and loop points change only on success.
//  2. The name must not be empty (EmptyName); it must name a regular file (NoSuchFile,
//     IsDirectory, IsFifo, IsDevice, NotRegularFile: looked at before opening, so a FIFO is
//     never opened and a read never waits) that opens (CannotOpen).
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
//     (ZeroChannels). Byte rate == (rate * channels * bits) / 8, computed in 64 bits
//     (ByteRateMismatch; a 32-bit product would wrap for rate * channels * bytes >= 2^29 and
//     refuse files whose byte rate is right). Block align == (bits / 8) * channels
//     (BlockAlignMismatch). Integer data of 8, 16, 24 or 32 bits, float data of 32 or 64 bits
//     (UnsupportedBits).
//  8. Loop: with a "smpl" chunk, its loop count at offset 28 (the chunk must hold it: 32
//     bytes, else SmplTooShort); when the count is not 0, the first loop's start and end at
//     offsets 44 and 48 (the chunk must hold them: 52 bytes, else SmplTooShort). A sampler
//     chunk that declares a loop it does not hold is malformed, so the file is rejected rather
//     than loaded with a loop silently dropped. No chunk or count 0: loop -1, -1.
//  9. Data size a whole number of frames (PartialFrame) and within the file (DataPastEnd),
//     checked before anything is allocated. Size 0 loads: 0 frames, the file's channel count.
//     Steps 3 to 9 are readWavInfo: the header read and the full load share them.
// 10. One array per file channel, reserved in full first (OutOfMemory if they cannot be had;
//     nothing half-made stays), then filled block by block through one bounded buffer (at most
//     kReadBufferBytes, or one frame if a frame is larger) and converted per depth: u8 (b - 128) /
//     128; s16 * 2^-15; s24 (sign-extended from bit 23) * 2^-23; s32 converted to float, then *
//     2^-31; f32 as stored; f64 rounded to the nearest float (24 bits: vector paths chosen at
//     run time, giving the same bits; see WavSampleCodec.cpp). A failed read is ReadFailed.
// 11. Success sets channel count, frame count, rate, loop points and bit depth.
//
// The same parser runs over a file and over bytes in memory (loadFromMemory, the fuzz target)
// through ByteSource. Sizes from the file are 32-bit; positions are kept in 64 bits so that
// position + 8 + size can never wrap (file size < 2^31, chunk size < 2^32).
//
// Writing (WavStreamWriter; _saveWav is one open, one append of every channel, one finish): a
// 44-byte header ("RIFF", size, "WAVE", 16-byte "fmt " with tag 1, or 3 for 32-bit float), a
// 68-byte "smpl" chunk with one loop when loopStart and loopEnd are both not -1, then "data" with
// the channels interleaved. No pad byte after odd data. A loop first given after open is
// appended as a "smpl" chunk after the data (after a pad byte if the data size is odd).
// Conversions: 8 bits: clamp to [-1, 127/128], (x + 1) * 128 truncated, unsigned; 16 and 24
// bits: clamp to [-1, 1], * 32767 or * 8388607 truncated toward zero; 32 bits: the float as it
// is. NaN is written as 0 at the integer depths. Values are converted into a bounded buffer
// (float data already in the file's layout, at least a buffer's worth, is written from the
// caller's memory instead) and written in blocks to a temporary file in the destination's folder;
// finish writes the sizes, closes, and renames it over the destination. The result is true only
// when every write, the close and the rename succeeded, so a full device fails the save however
// small the file, and then the destination is as it was.
#include "WavFile32.h"

#include "mp_sdk_string.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv
{

namespace
{
// How the file check's refusals read as load errors; their texts are the check's own.
const struct
{
    FileRefusal refusal;
    WavError error;
} kRefusals[] = {
    {FileRefusal::None, WavError::None},
    {FileRefusal::EmptyName, WavError::EmptyName},
    {FileRefusal::Missing, WavError::NoSuchFile},
    {FileRefusal::Directory, WavError::IsDirectory},
    {FileRefusal::Fifo, WavError::IsFifo},
    {FileRefusal::Device, WavError::IsDevice},
    {FileRefusal::NotRegular, WavError::NotRegularFile}, // first: its text is the error's
    {FileRefusal::Socket, WavError::NotRegularFile},
    {FileRefusal::CannotOpen, WavError::CannotOpen},
};

WavError refusalError(FileRefusal refusal)
{
    for (const auto& r : kRefusals)
        if (r.refusal == refusal)
            return r.error;
    return WavError::CannotOpen;
}
} // namespace

const char* wavErrorText(WavError error)
{
    switch (error)
    {
    case WavError::None:
        return "no error";
    case WavError::EmptyName:
    case WavError::NoSuchFile:
    case WavError::IsDirectory:
    case WavError::IsFifo:
    case WavError::IsDevice:
    case WavError::NotRegularFile:
    case WavError::CannotOpen:
        for (const auto& r : kRefusals)
            if (r.error == error)
                return fileRefusalText(r.refusal);
        break;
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
    case WavError::TooManyChannels:
        return "more than 65535 channels";
    case WavError::FrameTooLarge:
        return "a frame (channels x bytes per value) would exceed 65535 bytes";
    case WavError::ByteRateTooLarge:
        return "byte rate (rate x channels x bytes per value) would exceed 4294967295";
    case WavError::TooLarge:
        return "sample too large for a WAV file: the file would exceed 2147483647 bytes";
    case WavError::CannotCreate:
        return "cannot create the file";
    case WavError::WriteFailed:
        return "write failed";
    case WavError::NotOpen:
        return "no file is open for writing";
    }
    return "unknown error";
}

namespace
{

// The buffers between the file and the conversion loops. Reading: big enough that calls are
// few, small enough to stay in the cache. Writing: large writes let the file system take the
// new file's pages in large pieces, which costs far less per byte than page by page (a 23 MB
// float save measured 24 ms in 8 KiB writes, 9 ms in 256 KiB and 8.4 ms in 2 MiB ones).
constexpr size_t kReadBufferBytes = 128 * 1024;
constexpr size_t kWriteBufferBytes = 2 * 1024 * 1024;

constexpr uint64_t kMaxFileSize = 2147483647u;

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

// Owns the descriptor of a regular file (see openRegularFile); reads with pread.
class FileSource final : public ByteSource
{
public:
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    uint64_t size() const override { return size_; }
    bool readAt(uint64_t offset, void* dst, size_t n) override
    {
        if (offset > size_ || n > size_ - offset)
            return false;
        auto* p = static_cast<uint8_t*>(dst);
        while (n > 0)
        {
            // offset < 2^31 here (the size is checked first), so it fits off_t everywhere.
            const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) // an error, or the file was cut short since it was measured
                return false;
            p += got;
            n -= static_cast<size_t>(got);
            offset += static_cast<uint64_t>(got);
        }
        return true;
    }

private:
    int fd_;
    uint64_t size_;
};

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

// Steps 3 to 9 of the reader: everything up to the samples.
WavError parseInfo(ByteSource& src, WavInfo& out)
{
    out = WavInfo{};
    const uint64_t fileSize = src.size();
    if (fileSize == 0 || fileSize > kMaxFileSize)
        return WavError::BadFileSize;

    uint8_t header[12];
    if (!src.readNext(header, 4) || !isId(header, "RIFF"))
        return WavError::NotRiff;
    if (!src.readNext(header + 4, 4) || uint64_t(readLE32(header + 4)) + 8 != fileSize)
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
        const uint32_t size = readLE32(ch + 4);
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
    const uint16_t tag = readLE16(f);
    const uint32_t numChannels = readLE16(f + 2);
    const uint32_t rate = readLE32(f + 4);
    const uint32_t byteRate = readLE32(f + 8);
    const uint32_t blockAlign = readLE16(f + 12);
    const uint32_t bits = readLE16(f + 14);
    bool isFloat;
    if (tag == 1)
        isFloat = false;
    else if (tag == 3)
        isFloat = true;
    else if (tag == 0xFFFE)
    {
        if (fmt.size < 28)
            return WavError::FmtTooShort;
        const uint32_t sub = readLE32(f + 24);
        if (sub != 0 && sub != 1 && sub != 3)
            return WavError::UnsupportedSubFormat;
        isFloat = sub == 3;
    }
    else
        return WavError::UnsupportedFormat;
    if (numChannels == 0)
        return WavError::ZeroChannels;
    if (((uint64_t(rate) * numChannels * bits) >> 3) != byteRate) // < 2^32 * 2^16 * 2^16
        return WavError::ByteRateMismatch;
    if ((bits / 8) * numChannels != blockAlign)
        return WavError::BlockAlignMismatch;
    WavSampleFormat sampleFormat;
    if (!wavSampleFormatOf(isFloat, bits, sampleFormat))
        return WavError::UnsupportedBits;
    // blockAlign >= 1 from here: bits >= 8 and numChannels >= 1.

    // ---- loop ----
    if (smpl.size != 0)
    {
        if (smpl.size < 32)
            return WavError::SmplTooShort;
        if (readLE32(smpl.bytes + 28) != 0)
        {
            if (smpl.size < 52)
                return WavError::SmplTooShort;
            out.loopStart = static_cast<int32_t>(readLE32(smpl.bytes + 44));
            out.loopEnd = static_cast<int32_t>(readLE32(smpl.bytes + 48));
        }
    }

    // ---- data ----
    if (dataSize % blockAlign != 0)
        return WavError::PartialFrame;
    if (dataPos + dataSize > fileSize)
        return WavError::DataPastEnd;
    // dataSize < fileSize < 2^31 now, so the frame count fits int32.
    out.sampleRate = static_cast<int32_t>(rate);
    out.channels = static_cast<int32_t>(numChannels);
    out.frames = static_cast<int32_t>(dataSize / blockAlign);
    out.bitDepth = static_cast<int32_t>(bits);
    out.isFloat = isFloat;
    out.formatTag = tag;
    out.dataOffset = dataPos;
    out.dataBytes = dataSize;
    return WavError::None;
}

// Reads the first `frames` frames of a file parseInfo accepted in blocks of whole frames:
// kReadBufferBytes worth, at least one frame (a frame can be up to 65535 * 8 bytes), at most the
// data; hands each block to decode(bytes, frames in it), the bytes readable kWavCodecSlack past its
// end.
template <class Decode>
WavError readBlocks(ByteSource& src, const WavInfo& info, size_t frames, const Decode& decode)
{
    const size_t blockAlign = size_t(info.channels) * size_t(info.bitDepth / 8);
    const size_t framesPerBlock =
        std::min(frames, std::max<size_t>(1, kReadBufferBytes / blockAlign));
    std::vector<uint8_t> buffer(framesPerBlock * blockAlign + kWavCodecSlack);
    for (size_t done = 0; done < frames;)
    {
        const size_t n = std::min(framesPerBlock, frames - done);
        if (!src.readAt(info.dataOffset + done * blockAlign, buffer.data(), n * blockAlign))
            return WavError::ReadFailed;
        decode(buffer.data(), n);
        done += n;
    }
    return WavError::None;
}

// Steps 10 and 11: the samples of a file parseInfo accepted.
WavError readSamples(ByteSource& src, const WavInfo& info, std::vector<std::vector<float>>& out)
{
    WavSampleFormat format = WavSampleFormat::U8;
    wavSampleFormatOf(info.isFloat, uint32_t(info.bitDepth), format); // parseInfo checked it
    const size_t frames = size_t(info.frames);
    std::vector<std::vector<float>> chans(size_t(info.channels));
    for (auto& c : chans)
        c.reserve(frames);
    const WavError e = readBlocks(src, info, frames,
                                  [&](const uint8_t* block, size_t n)
                                  { appendWavFrames(format, block, n, chans); });
    if (e == WavError::None)
        out = std::move(chans);
    return e;
}

// The first `frames` values of one channel of a file parseInfo accepted (readWavChannel).
WavError readOneChannel(ByteSource& src, const WavInfo& info, size_t channel, size_t frames,
                        std::vector<float>& out)
{
    WavSampleFormat format = WavSampleFormat::U8;
    wavSampleFormatOf(info.isFloat, uint32_t(info.bitDepth), format); // parseInfo checked it
    const size_t valueBytes = size_t(info.bitDepth / 8);
    const size_t blockAlign = size_t(info.channels) * valueBytes;
    std::vector<float> values;
    values.reserve(frames);
    const WavError e = readBlocks(
        src, info, frames,
        [&](const uint8_t* block, size_t n)
        { appendWavChannel(format, block + channel * valueBytes, n, blockAlign, values); });
    if (e == WavError::None)
        out = std::move(values);
    return e;
}

// The wide name as the file system's UTF-8 path; false when the name holds a NUL, which the
// file system would read as the end of a different, shorter name.
bool utf8Path(const std::wstring& name, std::string& path)
{
    if (name.find(L'\0') != std::wstring::npos)
        return false;
    path = gmpi::WStringToUtf8(name);
    return true;
}

// The file a path names, opened for the parser. The name must not hold a NUL.
WavError openSource(const std::string& path, int& fd, uint64_t& size)
{
    if (path.empty())
        return WavError::EmptyName;
    if (path.find('\0') != std::string::npos)
        return WavError::CannotOpen;
    return refusalError(openRegularFile(path.c_str(), fd, size));
}

// ---- writing files --------------------------------------------------------------------------

constexpr uint64_t kHeaderBytes = 44;
constexpr uint64_t kSmplBytes = 68; // chunk header and its 60-byte body
constexpr uint64_t kSmplLoopStart = 8 + 11 * 4, kSmplLoopEnd = 8 + 12 * 4, kSmplCount = 8 + 7 * 4;

void putSmpl(uint8_t* d, int32_t loopStart, int32_t loopEnd)
{
    std::memset(d, 0, kSmplBytes);
    std::memcpy(d, "smpl", 4);
    writeLE32(d + 4, 60);
    if (loopStart != -1 && loopEnd != -1)
    {
        writeLE32(d + kSmplCount, 1); // number of sample loops
        writeLE32(d + kSmplLoopStart, static_cast<uint32_t>(loopStart));
        writeLE32(d + kSmplLoopEnd, static_cast<uint32_t>(loopEnd));
    }
}

// Writes all n bytes at the file position, or at `offset` when it is not negative; a write
// interrupted by a signal goes on, a short one continues where it stopped.
bool writeAll(int fd, const uint8_t* p, size_t n, int64_t offset = -1)
{
    while (n > 0)
    {
        const ssize_t w = offset < 0 ? ::write(fd, p, n) : ::pwrite(fd, p, n, off_t(offset));
        if (w < 0 && errno == EINTR)
            continue;
        if (w == 0)
            errno = EIO; // no progress and no reason given
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
        offset = offset < 0 ? offset : offset + w;
    }
    return true;
}

} // namespace

WavError checkWavCapacity(uint32_t sampleRate, int64_t channels, int bitDepth, uint64_t frames,
                          bool withLoop) noexcept
{
    if (!isWavWriteDepth(bitDepth))
        return WavError::BadBitDepth;
    if (channels < 1)
        return WavError::NothingToWrite;
    if (channels > 0xFFFF)
        return WavError::TooManyChannels;
    const uint64_t blockAlign = uint64_t(channels) * uint64_t(bitDepth / 8);
    if (blockAlign > 0xFFFF)
        return WavError::FrameTooLarge;
    if (uint64_t(sampleRate) * blockAlign > 0xFFFFFFFFu)
        return WavError::ByteRateTooLarge;
    const uint64_t header = kHeaderBytes + (withLoop ? kSmplBytes : 0);
    if (frames > (kMaxFileSize - header) / blockAlign)
        return WavError::TooLarge;
    return WavError::None;
}

// ---- WavStreamWriter ------------------------------------------------------------------------

WavStreamWriter::~WavStreamWriter()
{
    abort();
}

WavError WavStreamWriter::fail(WavError e) noexcept
{
    if (error_ == WavError::None)
    {
        error_ = e;
        // The system's reason, read at once: callers fail right after the call that failed.
        errno_ = e == WavError::WriteFailed ? errno : 0;
    }
    return error_;
}

WavError WavStreamWriter::open(const std::wstring& fileName, const WavWriteFormat& format) noexcept
{
    abort();
    std::string path;
    try
    {
        if (!utf8Path(fileName, path))
            return error_ = WavError::CannotCreate;
    }
    catch (const std::exception&)
    {
        return error_ = WavError::OutOfMemory;
    }
    return open(path, format);
}

WavError WavStreamWriter::open(const std::string& path, const WavWriteFormat& format) noexcept
{
    abort();
    error_ = WavError::None;
    errno_ = 0;
    const bool withSmpl = format.loopStart != -1 && format.loopEnd != -1;
    if (path.empty())
        return error_ = WavError::EmptyName;
    const WavError shape = checkWavCapacity(static_cast<uint32_t>(format.sampleRate),
                                            format.channels, format.bitDepth, 0, withSmpl);
    if (shape != WavError::None)
        return error_ = shape;
    if (path.find('\0') != std::string::npos)
        return error_ = WavError::CannotCreate;

    try
    {
        format_ = format;
        frameBytes_ = size_t(format.channels) * size_t(format.bitDepth / 8);
        // At least a few frames per block, however wide a frame; the slack is for the 24-bit
        // stores past the last value.
        const size_t capacity = std::max(kWriteBufferBytes, 4 * frameBytes_);
        if (bufferCapacity_ != capacity)
        {
            buffer_.reset(); // not zero-filled: every byte written is converted first
            buffer_.reset(new uint8_t[capacity + kWavCodecSlack]);
            bufferCapacity_ = capacity;
        }
    }
    catch (const std::exception&)
    {
        return error_ = WavError::OutOfMemory;
    }
    switch (file_.open(path))
    {
    case ReplacingFile::Error::None:
        break;
    case ReplacingFile::Error::NotRegular:
        return error_ = refusalError(file_.refusal());
    default:
        errno_ = file_.errorNumber();
        return error_ = WavError::CannotCreate;
    }

    smplInHeader_ = withSmpl;
    frames_ = 0;
    uint8_t* h = buffer_.get();
    std::memset(h, 0, kHeaderBytes);
    std::memcpy(h, "RIFF", 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    writeLE32(h + 16, 16);
    writeLE16(h + 20, format.bitDepth == 32 ? 3 : 1);
    writeLE16(h + 22, static_cast<uint32_t>(format.channels));
    writeLE32(h + 24, static_cast<uint32_t>(format.sampleRate));
    writeLE32(h + 28,
              static_cast<uint32_t>(format.sampleRate) * static_cast<uint32_t>(frameBytes_));
    writeLE16(h + 32, static_cast<uint32_t>(frameBytes_));
    writeLE16(h + 34, static_cast<uint32_t>(format.bitDepth));
    uint8_t* d = h + 36;
    if (withSmpl)
    {
        putSmpl(d, format.loopStart, format.loopEnd);
        d += kSmplBytes;
    }
    std::memcpy(d, "data", 4);
    fill_ = static_cast<size_t>(d + 8 - h); // the sizes are written by finish
    return WavError::None;
}

WavError WavStreamWriter::flush() noexcept
{
    if (fill_ > 0 && !writeAll(file_.fd(), buffer_.get(), fill_))
        return fail(WavError::WriteFailed);
    fill_ = 0;
    return WavError::None;
}

template <class Encode>
WavError WavStreamWriter::append(size_t frames, const Encode& encode,
                                 const void* fileBytes) noexcept
{
    if (error_ != WavError::None)
        return error_;
    const bool withSmpl = format_.loopStart != -1 && format_.loopEnd != -1;
    if (frames > kMaxFileSize ||
        checkWavCapacity(static_cast<uint32_t>(format_.sampleRate), format_.channels,
                         format_.bitDepth, frames_ + frames,
                         smplInHeader_ || withSmpl) != WavError::None)
        return fail(WavError::TooLarge);
    const size_t capacity = bufferCapacity_;
    if (fileBytes != nullptr && frames * frameBytes_ >= capacity)
    {
        // At least a buffer's worth already in the file's layout: written as it is, after what
        // the buffer holds, saving the copy through the buffer. Smaller runs are still
        // gathered, so that the writes stay large.
        if (flush() != WavError::None)
            return error_;
        const auto* p = static_cast<const uint8_t*>(fileBytes);
        // In pieces of the buffer's size: one huge write measured slower than these.
        for (size_t left = frames * frameBytes_; left > 0;)
        {
            const size_t n = std::min(left, capacity);
            if (!writeAll(file_.fd(), p, n))
                return fail(WavError::WriteFailed);
            p += n;
            left -= n;
        }
        frames_ += frames;
        return WavError::None;
    }
    for (size_t done = 0; done < frames;)
    {
        const size_t space = (capacity - fill_) / frameBytes_;
        if (space == 0)
        {
            if (flush() != WavError::None)
                return error_;
            continue;
        }
        const size_t n = std::min(space, frames - done);
        encode(done, n, buffer_.get() + fill_);
        fill_ += n * frameBytes_;
        done += n;
    }
    frames_ += frames;
    return WavError::None;
}

WavError WavStreamWriter::appendInterleaved(const float* values, size_t frames) noexcept
{
    if (values == nullptr && frames > 0)
        return fail(WavError::NothingToWrite);
    const int depth = format_.bitDepth;
    const size_t k = size_t(format_.channels);
    return append(
        frames,
        [&](size_t first, size_t n, uint8_t* dst)
        { encodeWavValues(depth, values + first * k, n * k, dst); },
        wavFileBytesOf(depth, values));
}

WavError WavStreamWriter::appendChannels(const float* const* channels, size_t frames) noexcept
{
    if (channels == nullptr && frames > 0)
        return fail(WavError::NothingToWrite);
    const int depth = format_.bitDepth;
    const size_t k = size_t(format_.channels);
    return append(
        frames,
        [&](size_t first, size_t n, uint8_t* dst)
        { encodeWavFrames(depth, channels, first, n, k, dst); },
        k == 1 && channels != nullptr ? wavFileBytesOf(depth, channels[0]) : nullptr);
}

WavError WavStreamWriter::appendFileBytes(const void* bytes, size_t frames) noexcept
{
    if (bytes == nullptr && frames > 0)
        return fail(WavError::NothingToWrite);
    const auto* p = static_cast<const uint8_t*>(bytes);
    return append(
        frames,
        [&](size_t first, size_t n, uint8_t* dst)
        { std::memcpy(dst, p + first * frameBytes_, n * frameBytes_); },
        bytes);
}

void WavStreamWriter::setLoop(int32_t loopStart, int32_t loopEnd) noexcept
{
    format_.loopStart = loopStart;
    format_.loopEnd = loopEnd;
}

WavError WavStreamWriter::finish() noexcept
{
    if (error_ == WavError::None)
        complete();
    if (error_ != WavError::None)
    {
        discard(); // the destination stays as it was
        return error_;
    }
    error_ = WavError::NotOpen; // done: a further call is a use after finish
    return WavError::None;
}

// The sizes, the loop chunk, the close and the rename; the first failure goes to error_.
void WavStreamWriter::complete() noexcept
{
    const bool withLoop = format_.loopStart != -1 && format_.loopEnd != -1;
    const uint64_t dataBytes = frames_ * frameBytes_;
    const uint64_t dataAt = kHeaderBytes + (smplInHeader_ ? kSmplBytes : 0);
    uint64_t end = dataAt + dataBytes;
    // A loop first given after open goes after the data, past the RIFF pad byte.
    const bool smplAfter = withLoop && !smplInHeader_;
    if (smplAfter)
    {
        if (checkWavCapacity(static_cast<uint32_t>(format_.sampleRate), format_.channels,
                             format_.bitDepth, frames_, true) != WavError::None ||
            end + (dataBytes & 1) + kSmplBytes > kMaxFileSize)
        {
            fail(WavError::TooLarge);
            return;
        }
        uint8_t tail[kSmplBytes + 1] = {};
        const size_t pad = size_t(dataBytes & 1);
        putSmpl(tail + pad, format_.loopStart, format_.loopEnd);
        if (flush() != WavError::None || !writeAll(file_.fd(), tail, pad + kSmplBytes))
        {
            fail(WavError::WriteFailed);
            return;
        }
        end += pad + kSmplBytes;
    }
    if (flush() != WavError::None)
        return;
    uint8_t size[4];
    writeLE32(size, static_cast<uint32_t>(end - 8));
    bool ok = writeAll(file_.fd(), size, 4, 4);
    writeLE32(size, static_cast<uint32_t>(dataBytes));
    ok = ok && writeAll(file_.fd(), size, 4, int64_t(dataAt - 4));
    if (ok && smplInHeader_)
    {
        uint8_t smpl[kSmplBytes];
        putSmpl(smpl, format_.loopStart, format_.loopEnd);
        ok = writeAll(file_.fd(), smpl, kSmplBytes, 36);
    }
    if (!ok)
    {
        const int reason = errno;
        file_.discard();
        errno = reason;
    }
    else if (file_.commit() == ReplacingFile::Error::None)
        return;
    else
        errno = file_.errorNumber();
    fail(WavError::WriteFailed);
}

void WavStreamWriter::discard() noexcept
{
    file_.discard();
}

void WavStreamWriter::abort() noexcept
{
    discard();
    error_ = WavError::NotOpen;
}

// ---- reading files --------------------------------------------------------------------------

namespace
{
bool loadFrom(WavFile32& w, ByteSource& src, WavError& error)
{
    WavInfo info;
    std::vector<std::vector<float>> channels;
    error = parseInfo(src, info);
    if (error == WavError::None)
    {
        try
        {
            error = readSamples(src, info, channels);
        }
        catch (const std::bad_alloc&)
        {
            error = WavError::OutOfMemory;
        }
        catch (const std::length_error&)
        {
            error = WavError::OutOfMemory;
        }
    }
    if (error != WavError::None)
        return false;
    w.channels = std::move(channels);
    w.channelCount = info.channels;
    w.frameCount = info.frames;
    w.sampleRate = info.sampleRate;
    w.loopStart = info.loopStart;
    w.loopEnd = info.loopEnd;
    w.bitDepth = info.bitDepth;
    return true;
}

WavError infoOfPath(const std::string& path, WavInfo& info)
{
    info = WavInfo{};
    int fd = -1;
    uint64_t size = 0;
    const WavError e = openSource(path, fd, size);
    if (e != WavError::None)
        return e;
    FileSource src(fd, size);
    return parseInfo(src, info);
}
} // namespace

WavError readWavInfo(const std::string& path, WavInfo& info) noexcept
{
    try
    {
        return infoOfPath(path, info);
    }
    catch (const std::exception&)
    {
        return WavError::OutOfMemory;
    }
}

WavError readWavInfo(const std::wstring& fileName, WavInfo& info) noexcept
{
    info = WavInfo{};
    if (fileName.empty())
        return WavError::EmptyName;
    try
    {
        std::string path;
        if (!utf8Path(fileName, path))
            return WavError::CannotOpen;
        return infoOfPath(path, info);
    }
    catch (const std::exception&)
    {
        return WavError::OutOfMemory;
    }
}

WavError readWavInfoFromMemory(const uint8_t* data, size_t size, WavInfo& info) noexcept
{
    MemorySource src(data, data == nullptr ? 0 : size);
    return parseInfo(src, info);
}

WavError readWavChannel(const std::string& path, int channel, int64_t maxFrames, WavInfo& info,
                        std::vector<float>& out) noexcept
{
    info = WavInfo{};
    std::vector<float>().swap(out);
    int fd = -1;
    uint64_t size = 0;
    WavError e = openSource(path, fd, size);
    if (e != WavError::None)
        return e;
    FileSource src(fd, size);
    e = parseInfo(src, info);
    if (e != WavError::None || channel < 0 || channel >= info.channels)
        return e;
    const size_t frames =
        static_cast<size_t>(std::clamp<int64_t>(maxFrames, 0, int64_t(info.frames)));
    try
    {
        return readOneChannel(src, info, static_cast<size_t>(channel), frames, out);
    }
    catch (const std::exception&) // bad_alloc, length_error: the values or the buffer
    {
        return WavError::OutOfMemory;
    }
}

// ---- WavFile32 ------------------------------------------------------------------------------

bool WavFile32::loadFile(const std::string& path) noexcept
{
    clear();
    bitDepth = -1;
    int fd = -1;
    uint64_t size = 0;
    lastError_ = openSource(path, fd, size);
    if (lastError_ != WavError::None)
        return false;
    FileSource src(fd, size);
    return loadFrom(*this, src, lastError_);
}

bool WavFile32::_loadWav(const std::wstring& fileName) noexcept
{
    clear();
    bitDepth = -1;
    if (fileName.empty())
    {
        lastError_ = WavError::EmptyName;
        return false;
    }
    std::string path;
    try
    {
        if (!utf8Path(fileName, path))
        {
            lastError_ = WavError::CannotOpen;
            return false;
        }
    }
    catch (const std::bad_alloc&) // the UTF-8 name
    {
        lastError_ = WavError::OutOfMemory;
        return false;
    }
    return loadFile(path);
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
    std::string path;
    try
    {
        if (!utf8Path(fileName, path))
            path = std::string(1, '\0'); // kept: the writer refuses it as a name it cannot make
    }
    catch (const std::bad_alloc&)
    {
        lastError_ = WavError::OutOfMemory;
        return false;
    }
    return saveFile(path, depth);
}

bool WavFile32::saveFile(const std::string& path, int depth) noexcept
{
    lastError_ = WavError::None;
    if (channelCount <= 0 || frameCount <= 0)
        lastError_ = WavError::NothingToWrite;
    else if (path.empty())
        lastError_ = WavError::EmptyName;
    else if (!isWavWriteDepth(depth))
        lastError_ = WavError::BadBitDepth;
    if (lastError_ != WavError::None)
        return false;

    const bool withLoop = loopStart != -1 && loopEnd != -1;
    lastError_ = checkWavCapacity(static_cast<uint32_t>(sampleRate), channelCount, depth,
                                  static_cast<uint64_t>(frameCount), withLoop);
    if (lastError_ != WavError::None)
        return false;

    std::vector<const float*> in;
    try
    {
        for (const auto& c : channels)
            if (!c.empty())
                in.push_back(c.data());
    }
    catch (const std::exception&)
    {
        lastError_ = WavError::OutOfMemory;
        return false;
    }
    // channelCount or a slot's length disagreeing with the members: the invariant was broken
    // by direct assignment, and the writer would read past a slot.
    bool consistent = in.size() == static_cast<size_t>(channelCount);
    for (const auto& c : channels)
        consistent = consistent && (c.empty() || c.size() >= static_cast<size_t>(frameCount));
    if (!consistent)
    {
        lastError_ = WavError::NothingToWrite;
        return false;
    }

    WavWriteFormat format;
    format.sampleRate = sampleRate;
    format.channels = channelCount;
    format.bitDepth = depth;
    format.loopStart = loopStart;
    format.loopEnd = loopEnd;
    WavStreamWriter writer;
    lastError_ = writer.open(path, format);
    if (lastError_ == WavError::None)
        lastError_ = writer.appendChannels(in.data(), static_cast<size_t>(frameCount));
    if (lastError_ == WavError::None)
        lastError_ = writer.finish();
    return lastError_ == WavError::None;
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
