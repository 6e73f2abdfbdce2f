// qv::WavFile32: one multi-channel sample as 32-bit float arrays, with its sample rate, its first
// loop and the bit depth of the file it came from, read from and written to RIFF WAVE files.
//
// Reading accepts integer PCM of 8, 16, 24 and 32 bits and IEEE float of 32 and 64 bits, in the
// plain (tag 1 or 3) and the extensible (tag 0xFFFE) format, and takes one loop from a "smpl"
// chunk. The reader is strict: the RIFF size must equal the file size minus 8, "fmt " and "smpl"
// may appear once (non-empty), "data" once, and the format fields must agree with each other.
// WavFile32.cpp opens with the full list of rules, in the order they are checked.
//
// Writing produces integer PCM of 8, 16 or 24 bits or IEEE float of 32 bits, with a "smpl" chunk
// carrying one loop when both loop points are set (not -1). Every save goes through
// WavStreamWriter: a temporary file in the destination's folder, renamed over the destination
// only once every byte is written and the file closed, so a failed save leaves the old file
// as it was. What the writer accepts, the reader reads back (checkWavCapacity).
//
// Names: the wide-text operations pass the name to the file system as UTF-8; the operations
// taking a std::string pass its bytes as they are (names that are not UTF-8 included).
//
// Invariants: every non-empty slot of `channels` holds exactly `frameCount` values and
// `channelCount` counts the non-empty slots; slots may be empty in the middle of the list.
// One exception: a file whose "data" chunk is empty loads as `channelCount` empty slots with
// `frameCount` 0. Loop points are raw frame indices, never checked against the frame count.
//
// Threads: none inside. An instance is used by one thread at a time; the DSP loaders and saver
// call it on the audio thread (file I/O is part of their documented behaviour), GUI modules on
// the editor thread. No operation on a file throws: failures are a false result, with the
// reason in lastError(). The value conversions are WavSampleCodec.h's.
#pragma once

#include "RegularFile.h"
#include "ReplacingFile.h"
#include "WavSampleCodec.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv
{

// Why the last read or write failed. The reader's values appear in the order it checks them.
enum class WavError
{
    None,
    EmptyName,            // the file name is empty
    NoSuchFile,           // nothing of that name
    IsDirectory,          // the name is a directory
    IsFifo,               // the name is a FIFO: never opened, a read would wait for a writer
    IsDevice,             // the name is a character or block device
    NotRegularFile,       // a socket or another object that is not a regular file
    CannotOpen,           // the file cannot be opened for reading
    BadFileSize,          // 0 bytes, or above 2147483647 bytes
    NotRiff,              // does not start with "RIFF" (or is shorter than its 12-byte header)
    RiffSizeMismatch,     // RIFF size field differs from file size - 8
    NotWave,              // the RIFF form type is not "WAVE"
    TruncatedChunkHeader, // a chunk's size field is cut off by the end of the file
    DuplicateChunk,       // second non-empty "fmt " or "smpl", or second "data"
    ShortChunk,           // a "fmt " or "smpl" chunk runs past the end of the file
    NoFmt,                // no non-empty "fmt " chunk
    NoData,               // no "data" chunk
    FmtTooShort,          // "fmt " shorter than 16 bytes, or than 28 for the extensible tag
    UnsupportedFormat,    // format tag other than 1, 3 and 0xFFFE
    UnsupportedSubFormat, // extensible SubFormat word other than 0, 1 and 3
    ZeroChannels,         // channel count 0
    ByteRateMismatch,     // byte rate != (rate * channels * bits) / 8, computed exactly
    BlockAlignMismatch,   // block align != (bits / 8) * channels
    UnsupportedBits,      // not 8/16/24/32 for integer data, not 32/64 for float data
    SmplTooShort,         // "smpl" too short for its loop count, or for a declared first loop
    PartialFrame,         // data size not a whole number of frames
    DataPastEnd,          // "data" declares more bytes than the file holds
    ReadFailed,           // the stream failed while reading
    OutOfMemory,          // the channel arrays (or the read buffer) could not be allocated
    NothingToWrite,       // write: no channels or no frames
    BadBitDepth,          // write: bit depth not 8, 16, 24 or 32
    TooManyChannels,      // write: more than 65535 channels (a 16-bit field)
    FrameTooLarge,        // write: channels * bytes per value above 65535 (the block align)
    ByteRateTooLarge,     // write: rate * channels * bytes per value above 2^32 - 1
    TooLarge,             // write: the file would be larger than the reader accepts
    CannotCreate,         // write: the file cannot be created
    WriteFailed,          // write: the stream failed (device full, I/O error, error on close)
    NotOpen,              // write: a stream writer used before open or after finish/abort
};

// One short line naming the failed rule; never null.
const char* wavErrorText(WavError error);

// What the header and chunk walk of a file say, before any sample is read.
struct WavInfo
{
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t frames = 0;
    int32_t bitDepth = 0;   // 8, 16, 24, 32 or 64
    bool isFloat = false;   // IEEE float data (tag 3, or extensible with SubFormat word 3)
    uint16_t formatTag = 0; // 1, 3 or 0xFFFE as stored
    int32_t loopStart = -1; // first loop of "smpl"; -1 and -1 without one
    int32_t loopEnd = -1;
    uint64_t dataOffset = 0; // of the first data byte in the file
    uint32_t dataBytes = 0;
};

// Reads the header and walks the chunks of a file with exactly the rules and results of
// _loadWav, without reading or allocating the samples. None on success.
WavError readWavInfo(const std::string& path, WavInfo& info) noexcept;
WavError readWavInfo(const std::wstring& fileName, WavInfo& info) noexcept;
WavError readWavInfoFromMemory(const uint8_t* data, size_t size, WavInfo& info) noexcept;

// One channel of a file, for a reader that needs no more: `info` as readWavInfo gives it, and in
// `out` the first min(info.frames, maxFrames) values of channel `channel` (from 0), converted as
// _loadWav converts them. Only those values are held; the other channels and the later frames are
// never converted (the file is read through one bounded buffer). A channel the file does not have
// (info.channels or more) reads nothing: None, `out` empty. On failure `out` is empty.
WavError readWavChannel(const std::string& path, int channel, int64_t maxFrames, WavInfo& info,
                        std::vector<float>& out) noexcept;

// Whether the writer can make a file of this shape that the reader reads back: depth 8, 16, 24
// or 32; 1 .. 65535 channels; channels * bytes per value (the block align) within 16 bits; a
// byte rate (rate * block align) within 32 bits; and a file of at most 2147483647 bytes, the
// reader's limit (the header, 44 bytes or 112 with the loop chunk, plus the data). `sampleRate`
// is the 32-bit field as stored: the writer stores an int32 rate as its bit pattern, which the
// reader gives back unchanged. None when it can, else the reason.
WavError checkWavCapacity(uint32_t sampleRate, int64_t channels, int bitDepth, uint64_t frames,
                          bool withLoop) noexcept;

// The shape of a file to write.
struct WavWriteFormat
{
    int32_t sampleRate = 44100;
    int32_t channels = 1;
    int32_t bitDepth = 16;  // 8, 16, 24 (integer) or 32 (float)
    int32_t loopStart = -1; // a "smpl" chunk is written when both are not -1
    int32_t loopEnd = -1;
};

// Writes one WAV file block by block: open, append frames as often as needed, then finish (or
// abort). Memory is one conversion buffer (2 MiB, or four frames where a frame is wider),
// whatever the length.
//
// open creates a temporary file next to the destination (a symbolic link is followed to its
// target, and the target is what gets replaced) and writes the header; append* convert with
// the writer's conversions and write; finish writes the final sizes and the loop chunk,
// closes, and renames the temporary file over the destination, which keeps the permissions it
// had. abort, a failed finish, and destruction of a writer that was not finished remove the
// temporary file: the destination is then untouched. A destination that exists and is not a
// regular file, or that we may not write to, is refused. The file's data is not
// flushed to the disk (no fsync): the rename protects against failed and killed saves, not
// against a power cut.
//
// Errors: the first failure is kept; after it every call but abort returns it. Not thread-safe;
// no operation throws.
class WavStreamWriter
{
public:
    WavStreamWriter() = default;
    ~WavStreamWriter();
    WavStreamWriter(const WavStreamWriter&) = delete;
    WavStreamWriter& operator=(const WavStreamWriter&) = delete;

    WavError open(const std::string& path, const WavWriteFormat& format) noexcept;
    WavError open(const std::wstring& fileName, const WavWriteFormat& format) noexcept;

    // `frames` frames of format.channels interleaved values.
    WavError appendInterleaved(const float* values, size_t frames) noexcept;
    // `frames` values from each of format.channels arrays, channel 0 first.
    WavError appendChannels(const float* const* channels, size_t frames) noexcept;
    // `frames` frames already in the file's layout (format.channels values of bitDepth / 8
    // bytes each, little-endian; unsigned for 8 bits, IEEE float for 32), written as they are.
    WavError appendFileBytes(const void* bytes, size_t frames) noexcept;

    // Sets the loop that finish writes (both -1: none), replacing the format's.
    void setLoop(int32_t loopStart, int32_t loopEnd) noexcept;

    WavError finish() noexcept;
    void abort() noexcept;

    bool isOpen() const { return file_.isOpen(); }
    uint64_t framesWritten() const { return frames_; }
    WavError error() const { return error_; }
    // The system's reason (an errno value) for the first failure when it was a failed create or
    // write (a full disk, a size limit, a folder we may not write to); else 0. Kept by abort.
    int errorNumber() const { return errno_; }

private:
    WavError fail(WavError e) noexcept;
    WavError flush() noexcept;
    void complete() noexcept;
    void discard() noexcept;
    // fileBytes: the same frames already in the file's layout (or null), written as they are
    // when that saves a copy.
    template <class Encode>
    WavError append(size_t frames, const Encode& encode, const void* fileBytes) noexcept;

    ReplacingFile file_; // the temporary file, renamed over the destination by finish
    WavWriteFormat format_;
    size_t frameBytes_ = 0;
    bool smplInHeader_ = false;
    uint64_t frames_ = 0;
    std::unique_ptr<uint8_t[]> buffer_; // bufferCapacity_ bytes and a few spare ones
    size_t bufferCapacity_ = 0;
    size_t fill_ = 0;
    WavError error_ = WavError::NotOpen;
    int errno_ = 0;
};

class WavFile32
{
public:
    int32_t frameCount = 0;   // values in every non-empty channel
    int32_t channelCount = 0; // non-empty channel slots
    int32_t sampleRate = -1;  // frames per second
    int32_t loopStart = -1;   // first frame of the first loop; -1: no loop
    int32_t loopEnd = -1;     // end frame of the first loop, as the "smpl" chunk stores it
    int32_t bitDepth = -1;    // bits per sample of the last file read successfully; -1: none
    std::vector<std::vector<float>> channels; // slot i is channel i; slots may be empty

    // Replaces the content with the file's (full path, wide text, passed to the file system as
    // UTF-8). On failure: no channels, frame and channel count 0, bit depth -1, sample rate and
    // loop points as before the call.
    bool _loadWav(const std::wstring& fileName) noexcept;
    bool loadFile(const std::string& path) noexcept; // the same; the path's bytes as they are

    // Writes the non-empty channels in slot order at 8, 16 or 24-bit integer or 32-bit float,
    // through WavStreamWriter. True only when every byte was written, the file closed and
    // renamed over the destination. Nothing is created when there is nothing to write, the
    // bit depth is not supported or the sample does not fit (checkWavCapacity); on any failure
    // an existing destination keeps its old content.
    bool _saveWav(const std::wstring& fileName, int bitDepth) noexcept;
    bool saveFile(const std::string& path, int bitDepth) noexcept; // the path's bytes as they are

    // count > 0 with values: sets slot index (extending the list), and when count differs from
    // frameCount makes it the new frame count, cutting or zero-padding every other non-empty
    // slot. Otherwise empties slot index. Negative index: no effect. May throw std::bad_alloc.
    void setChannel(int index, int count, const float* values);

    // Releases all channel data; frame and channel count become 0, the other members stay.
    void clear();

    // The same reader over bytes in memory, with the same rules and results as _loadWav.
    bool loadFromMemory(const uint8_t* data, size_t size) noexcept;

    // Why the last load or save failed; None after a success.
    WavError lastError() const { return lastError_; }

private:
    WavError lastError_ = WavError::None;
};

} // namespace qv
