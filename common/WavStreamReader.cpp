/*
 * Serves a WAV file's frames from one descriptor, with position_ as the only read cursor. open
 * fills the descriptor, the header info and the frame size together, and the other calls depend on
 * them. readFloats goes through readBytes into buffer_, then has the codec split the values into
 * per-channel arrays.
 */
#include "WavStreamReader.h"

#include "RegularFile.h"
#include "WavSampleCodec.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace qv
{

WavStreamReader::~WavStreamReader()
{
    close();
}

void WavStreamReader::close() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    info_ = WavInfo{};
    frameBytes_ = 0;
    position_ = 0;
}

WavError WavStreamReader::open(const std::string& path) noexcept
{
    // Closing first means a failed open leaves the reader closed, so later seeks and reads return
    // NotOpen.
    close();
    WavInfo info;
    const WavError e = readWavInfo(path, info);
    if (e != WavError::None)
        return e;
    // Opened again for the samples: the walk above was on a descriptor of its own. A file
    // changed in between is caught by the size check and, later, by short reads.
    int fd = -1;
    uint64_t size = 0;
    if (path.find('\0') != std::string::npos ||
        openRegularFile(path.c_str(), fd, size) != FileRefusal::None)
        return WavError::CannotOpen;
    if (size < info.dataOffset + info.dataBytes)
    {
        ::close(fd);
        return WavError::DataPastEnd;
    }
    fd_ = fd;
    info_ = info;
    // Bytes per interleaved frame: 2 channels at 24 bits give 2 * 3 = 6.
    frameBytes_ = size_t(info.channels) * size_t(info.bitDepth / 8);
    return WavError::None;
}

WavError WavStreamReader::seek(uint64_t frame) noexcept
{
    if (fd_ < 0)
        return WavError::NotOpen;
    // A frame past the end lands on the end, where a read succeeds with got 0.
    position_ = frame < uint64_t(info_.frames) ? frame : uint64_t(info_.frames);
    return WavError::None;
}

WavError WavStreamReader::readBytes(size_t frames, std::vector<uint8_t>& bytes,
                                    size_t& got) noexcept
{
    got = 0;
    if (fd_ < 0)
        return WavError::NotOpen;
    const size_t n = size_t(std::min<uint64_t>(frames, framesLeft()));
    try
    {
        bytes.resize(n * frameBytes_ + kWavCodecSlack);
    }
    catch (...)
    {
        return WavError::OutOfMemory;
    }
    uint8_t* p = bytes.data();
    size_t left = n * frameBytes_;
    // With data at byte 44, position 10 and 6-byte frames, reading starts at 44 + 60 = 104.
    off_t at = off_t(info_.dataOffset + position_ * frameBytes_);
    while (left > 0)
    {
        const ssize_t r = ::pread(fd_, p, left, at);
        if (r < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the block was complete.
        if (r <= 0)
            return WavError::ReadFailed;
        p += r;
        at += r;
        left -= size_t(r);
    }
    // Moves only once the whole block is in, so a failed read can be repeated from the same frame.
    position_ += n;
    got = n;
    return WavError::None;
}

WavError WavStreamReader::readFloats(size_t frames, std::vector<std::vector<float>>& channels,
                                     size_t& got) noexcept
{
    got = 0;
    size_t n = 0;
    const WavError e = readBytes(frames, buffer_, n);
    if (e != WavError::None)
        return e;
    WavSampleFormat format;
    if (!wavSampleFormatOf(info_.isFloat, uint32_t(info_.bitDepth), format))
        return WavError::UnsupportedBits;
    try
    {
        channels.resize(size_t(info_.channels));
        to_.clear();
        for (std::vector<float>& c : channels)
        {
            c.resize(n);
            // Taken after the resize, which may move the array.
            to_.push_back(c.data());
        }
    }
    catch (...)
    {
        return WavError::OutOfMemory;
    }
    decodeWavFrames(format, buffer_.data(), n, to_.size(), to_.data());
    got = n;
    return WavError::None;
}

} // namespace qv
