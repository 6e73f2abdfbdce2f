// qv::WavStreamReader: the samples of a WAV file read block by block, so that a tool's memory
// does not grow with the file. The header and the chunk walk are readWavInfo's, with exactly the
// rules and messages of qv::WavFile32's reader; the data is then read in whole frames from where
// that walk found it, as the file's bytes (for lossless work) or as the reader's floats.
//
// Threads: none inside; one thread at a time. Nothing throws; failures are a WavError.
#pragma once

#include "WavFile32.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv
{

class WavStreamReader
{
public:
    WavStreamReader() = default;
    ~WavStreamReader();
    WavStreamReader(const WavStreamReader&) = delete;
    WavStreamReader& operator=(const WavStreamReader&) = delete;

    // Opens a regular file (the path's bytes as they are) and walks its header. None on
    // success; the read position is then frame 0.
    WavError open(const std::string& path) noexcept;
    void close() noexcept;

    const WavInfo& info() const { return info_; }
    size_t frameBytes() const { return frameBytes_; }
    uint64_t position() const { return position_; }
    uint64_t framesLeft() const { return uint64_t(info_.frames) - position_; }

    // Moves the read position to `frame` (at most the frame count).
    WavError seek(uint64_t frame) noexcept;

    // Up to `frames` frames from the read position, as the file stores them, into `bytes`
    // (resized to frames read × frameBytes(), plus the spare bytes the decoders may read). `got`
    // is the number of frames read: less than asked only at the end of the data.
    WavError readBytes(size_t frames, std::vector<uint8_t>& bytes, size_t& got) noexcept;

    // The same frames converted as the reader converts them (WavSampleCodec.h), one array per
    // channel (each resized to the frames read, its capacity kept).
    WavError readFloats(size_t frames, std::vector<std::vector<float>>& channels,
                        size_t& got) noexcept;

private:
    int fd_ = -1;
    WavInfo info_;
    size_t frameBytes_ = 0;
    uint64_t position_ = 0;
    std::vector<uint8_t> buffer_;
    std::vector<float*> to_; // where readFloats decodes to
};

} // namespace qv
