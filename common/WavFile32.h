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
// carrying one loop when both loop points are set (not -1).
//
// Invariants: every non-empty slot of `channels` holds exactly `frameCount` values and
// `channelCount` counts the non-empty slots; slots may be empty in the middle of the list.
// One exception: a file whose "data" chunk is empty loads as `channelCount` empty slots with
// `frameCount` 0. Loop points are raw frame indices, never checked against the frame count.
//
// Threads: none inside. An instance is used by one thread at a time; the DSP loaders and saver
// call it on the audio thread (file I/O is part of their documented behaviour), GUI modules on
// the editor thread. No operation on a file throws: failures are a false result, with the
// reason in lastError().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv
{

// Why the last read or write failed. The reader's values appear in the order it checks them.
enum class WavError
{
    None,
    EmptyName,            // the file name is empty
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
    ByteRateMismatch,     // byte rate != (rate * channels * bits) >> 3 in 32-bit arithmetic
    BlockAlignMismatch,   // block align != (bits / 8) * channels
    UnsupportedBits,      // not 8/16/24/32 for integer data, not 32/64 for float data
    SmplTooShort,         // "smpl" too short for its loop count, or for a declared first loop
    PartialFrame,         // data size not a whole number of frames
    DataPastEnd,          // "data" declares more bytes than the file holds
    ReadFailed,           // the stream failed while reading
    OutOfMemory,          // the channel arrays (or the read buffer) could not be allocated
    NothingToWrite,       // write: no channels or no frames
    BadBitDepth,          // write: bit depth not 8, 16, 24 or 32
    TooLarge,             // write: the sample does not fit the WAV header's 16/32-bit fields
    CannotCreate,         // write: the file cannot be created
    WriteFailed,          // write: the stream failed (device full, I/O error, error on close)
};

// One short line naming the failed rule; never null.
const char* wavErrorText(WavError error);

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

    // Writes the non-empty channels in slot order at 8, 16 or 24-bit integer or 32-bit float.
    // True only when every byte was written and the file closed without error. Nothing is
    // created when there is nothing to write or the bit depth is not supported.
    bool _saveWav(const std::wstring& fileName, int bitDepth) noexcept;

    // count > 0 with values: sets slot index (extending the list), and when count differs from
    // frameCount makes it the new frame count, cutting or zero-padding every other non-empty
    // slot. Otherwise empties slot index. Negative index: no effect. May throw std::bad_alloc.
    void setChannel(int index, int count, const float* values);

    // Releases all channel data; frame and channel count become 0, the other members stay.
    void clear();

    // The same reader over bytes in memory, with the same rules and results as _loadWav.
    bool loadFromMemory(const uint8_t* data, size_t size) noexcept;

    // Why the last _loadWav, loadFromMemory or _saveWav failed; None after a success.
    WavError lastError() const { return lastError_; }

private:
    WavError lastError_ = WavError::None;
};

} // namespace qv
