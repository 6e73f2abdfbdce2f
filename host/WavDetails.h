// What a WAV file says of itself beyond what the pack's reader keeps: every loop of its sampler
// chunk, every cue point, the format chunk's fields as stored, and the declared sizes. `qvhost
// info` shows these beside the reader's verdict (qv::readWavInfo), and names what it found when
// the reader refuses a file ("format tag 7 (mu-law): ...").
//
// The walk takes the chunks as the reader does (a pad byte after an odd-sized chunk is skipped
// when the file goes on), but never refuses: it gathers what it can and stops at the first chunk
// header cut off by the end. Every size from the file is checked against the file's size before
// anything is read, so any bytes are safe (fuzz/fuzz_wav_details.cpp); nothing but the chunk
// headers and the fmt, smpl and cue chunks is read, whatever the size of the data.
#pragma once

#include "WavFile32.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvh
{

struct WavLoop // one loop of a "smpl" chunk, as stored
{
    uint32_t id = 0, type = 0, start = 0, end = 0, fraction = 0, playCount = 0;
};

struct WavCue // one point of a "cue " chunk, as stored
{
    uint32_t id = 0, position = 0;
    std::string chunk; // the chunk it points into, normally "data"
    uint32_t chunkStart = 0, blockStart = 0, sampleOffset = 0;
};

struct WavDetails
{
    uint64_t fileSize = 0;
    uint32_t riffSize = 0; // as stored; the reader wants fileSize - 8
    bool riff = false;     // "RIFF" ... "WAVE"
    bool haveFmt = false;
    uint16_t formatTag = 0, channels = 0, blockAlign = 0, bits = 0;
    uint32_t sampleRate = 0, byteRate = 0;
    bool haveSubFormat = false; // the extensible tag's SubFormat word was there
    uint32_t subFormat = 0;
    bool haveData = false;
    uint64_t dataOffset = 0;
    uint32_t dataSize = 0;      // as declared
    uint32_t loopCount = 0;     // as the "smpl" chunk declares it
    std::vector<WavLoop> loops; // those that the chunk holds, at most loopCount
    uint32_t cueCount = 0;      // as the "cue " chunk declares it
    std::vector<WavCue> cues;   // those that the chunk holds, at most cueCount
};

// Reads up to n bytes at `offset` into `to`; returns the number read.
using ReadAt = std::function<size_t(uint64_t offset, void* to, size_t n)>;

// The walk over a file of `size` bytes read through `readAt`.
WavDetails readWavDetails(const ReadAt& readAt, uint64_t size);
// The same over bytes in memory.
WavDetails readWavDetailsFromMemory(const uint8_t* data, size_t size);

// A format tag's common name ("PCM", "IEEE float", "mu-law", ...); "unknown" for others.
const char* formatTagName(uint32_t tag);

// The reader's refusal `error` told with what the file holds ("format tag 7 (mu-law): the reader
// takes PCM 8/16/24/32, float 32/64 and their extensible forms"); the reader's own text where
// the details add nothing.
std::string refusalText(qv::WavError error, const WavDetails& details);

} // namespace qvh
