// qv WAV sample codec: the conversions between the values of a WAV file's "data" chunk
// (little-endian, interleaved frames) and per-channel 32-bit float arrays, with the scaling of
// the reader and the rules of the writer. The container (header, chunks, files) is WavFile32;
// this is what it, and any other reader or writer of WAV data, converts with.
//
// Decoding, per value: u8 (b - 128) / 128; s16 * 2^-15; s24 (sign-extended from bit 23) * 2^-23;
// s32 converted to float, then * 2^-31; f32 as stored; f64 rounded to the nearest float.
// Encoding, per value: 8 bits: clamp to [-1, 127/128], (x + 1) * 128 truncated, unsigned; 16 and
// 24 bits: clamp to [-1, 1], * 32767 or * 8388607 truncated toward zero; 32 bits: the float as
// it is. NaN is written as 0 at the integer depths. Each conversion gives the same bits on every
// path it has (vector or portable).
//
// Buffers: a decode may read, and an encode may write, up to kWavCodecSlack bytes past the last
// value (the 24-bit paths move 4 bytes per 3-byte value); give the byte buffers that many spare
// bytes. Source and destination must not overlap.
//
// Threads: none inside, no state; no allocation, lock or throw (except appendWavFrames, which
// may throw std::bad_alloc when the arrays have no reserved room), so every call may be made on
// the audio thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qv
{

// The value formats of a WAV file's data that the reader reads.
enum class WavSampleFormat
{
    U8,  // integer PCM, 8 bits, unsigned
    S16, // integer PCM, 16 bits
    S24, // integer PCM, 24 bits
    S32, // integer PCM, 32 bits
    F32, // IEEE float, 32 bits
    F64, // IEEE float, 64 bits
};

// The format of data with the "fmt " chunk's float flag and bits per value: false for anything
// the reader does not read (integer 8/16/24/32, float 32/64 only).
bool wavSampleFormatOf(bool isFloat, uint32_t bitsPerValue, WavSampleFormat& format) noexcept;

// Bytes one value takes in the file.
size_t wavSampleBytes(WavSampleFormat format) noexcept;

// Spare bytes a decode may read and an encode may write after the last value.
constexpr size_t kWavCodecSlack = 4;

// Decodes `frames` frames of `channels` interleaved values of `format` from src (readable for
// frames * channels * wavSampleBytes(format) + kWavCodecSlack bytes) into dst[c][0 .. frames)
// for each channel c < channels.
void decodeWavFrames(WavSampleFormat format, const uint8_t* src, size_t frames, size_t channels,
                     float* const* dst) noexcept;

// The same, appended to dst[c] for each c < dst.size() (the channel count). The arrays grow as
// they are written, a short run at a time (never a pass over the whole array first): reserve
// their room first, or the append may allocate (and throw std::bad_alloc).
void appendWavFrames(WavSampleFormat format, const uint8_t* src, size_t frames,
                     std::vector<std::vector<float>>& dst);

// One channel of interleaved data appended to dst: `frames` values of `format`, the first at src,
// each `stride` bytes after the one before (src readable kWavCodecSlack bytes past the last
// value). Reserve dst's room first, or the append may allocate (and throw std::bad_alloc).
void appendWavChannel(WavSampleFormat format, const uint8_t* src, size_t frames, size_t stride,
                      std::vector<float>& dst);

// Whether the writer encodes at this depth: 8, 16, 24 (integer) or 32 (float).
bool isWavWriteDepth(int bitDepth) noexcept;

// Encodes frames first .. first + frames - 1 of the arrays src[0 .. channels) into dst,
// interleaved, at `bitDepth` (isWavWriteDepth), with the writer's rules. dst must be writable
// for frames * channels * bitDepth / 8 + kWavCodecSlack bytes.
void encodeWavFrames(int bitDepth, const float* const* src, size_t first, size_t frames,
                     size_t channels, uint8_t* dst) noexcept;

// Encodes `values` values in file order (already interleaved) into dst, as encodeWavFrames.
void encodeWavValues(int bitDepth, const float* src, size_t values, uint8_t* dst) noexcept;

// `values` seen as the bytes of 32-bit float data as the file stores it, where that is their
// layout in memory (a little-endian machine and bitDepth 32), so that a writer can write them
// without converting; else null.
const void* wavFileBytesOf(int bitDepth, const float* values) noexcept;

// The 24-bit decode has several paths, chosen at run time; this runs one of them, so that
// tests can compare them on the same bytes. n values in file order from src, which must be
// readable for 3 * n + kWavCodecSlack bytes, into dst. False, and nothing written, when the
// path is not available on this processor or architecture.
enum class WavS24Path
{
    Portable, // value by value; every architecture
    Sse2,     // x86-64
    Ssse3,    // x86-64 processors with SSSE3, chosen at run time by the reader
};
bool decodeS24With(WavS24Path path, const uint8_t* src, size_t n, float* dst) noexcept;

// ---- little-endian fields, for the container code of WAV files ------------------------------

inline uint16_t readLE16(const uint8_t* p)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
#else
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
#endif
}

inline uint32_t readLE32(const uint8_t* p)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
#else
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
#endif
}

inline uint64_t readLE64(const uint8_t* p)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
#else
    return uint64_t(readLE32(p)) | (uint64_t(readLE32(p + 4)) << 32);
#endif
}

inline void writeLE16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void writeLE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

} // namespace qv
