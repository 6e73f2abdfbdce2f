// Pins that carry sample blobs: consecutive 32-bit floats, one channel. A blob shorter than 5
// bytes or whose length is not a multiple of 4 is the empty sample; senders send the empty sample
// as a blob of length 0.
//
// SampleInPin copies each new sample into storage it keeps and reuses; the raw-blob pins never
// copy: BlobInPinNC points into the host's event, valid only while that event time is processed
// (its handlers and onSetPins), so a module that needs the bytes later copies them there.
#pragma once

#include "mp_sdk_audio.h"
#include "mp_sdk_gui2.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace qv
{

// The largest sample a blob can carry: its byte count is a 32-bit signed integer.
constexpr int32_t kMaxSampleFloats = INT32_MAX / 4; // 536870911

// The length of the sample a module sends for a requested `length`: a negative length counts as
// 0, and so does one above kMaxSampleFloats, which no blob can carry (both send the empty sample).
constexpr int32_t sendableLength(int32_t length) noexcept
{
    return length > 0 && length <= kMaxSampleFloats ? length : 0;
}

// Room for a sample of `n` floats, zeroed where asked (else left for the caller to fill), or null
// for the empty sample: when n is no sendable length (n <= 0 or above kMaxSampleFloats) or the
// memory cannot be had. Never throws, so an editor handler can call it as it stands.
inline std::unique_ptr<float[]> newSampleFloats(int32_t n, bool zeroed) noexcept
{
    if (sendableLength(n) == 0)
        return nullptr;
    const auto count = static_cast<size_t>(n);
    return std::unique_ptr<float[]>(zeroed ? new (std::nothrow) float[count]()
                                           : new (std::nothrow) float[count]);
}

// The empty-sample rule: the number of floats a blob of `size` bytes holds as a sample.
inline int sampleCount(int32_t size)
{
    return (size < 5 || size % 4 != 0) ? 0 : size / 4;
}

// The frames of a blob read in place through the SDK's plain blob pins (the older players,
// displays, table oscillator and level modules): any non-empty blob of whole floats with data,
// 4 bytes being one frame, so that unlike the sample pins a 4-byte blob is a sample; 0 otherwise.
inline int32_t plainBlobFrames(int32_t size, const void* data) noexcept
{
    return size > 0 && size % 4 == 0 && data ? size / 4 : 0;
}

class SampleInPin : public MpPinBase
{
public:
    int getDatatype() const override { return gmpi::MP_BLOB; }
    int getDirection() const override { return gmpi::MP_IN; }
    void preProcessEvent(const gmpi::MpEvent* e) override;
    void postProcessEvent(const gmpi::MpEvent* e) override;

    const std::vector<float>& getValue() const { return value; }
    bool isUpdated() const { return updated; }

    std::vector<float> value; // the last sample received
    bool updated = false;     // a new value arrived at this event time
};

class SampleOutPin : public MpPinBase
{
public:
    int getDatatype() const override { return gmpi::MP_BLOB; }
    int getDirection() const override { return gmpi::MP_OUT; }
    void sendFirstUpdate() override; // the empty sample at frame 0

    // Sends `count` floats (the empty sample for 0); the host copies them during the call.
    // blockPosition -1 is the module's current block position.
    void send(const float* values, int count, int blockPosition = -1);
};

class BlobInPinNC : public MpPinBase
{
public:
    int getDatatype() const override { return gmpi::MP_BLOB; }
    int getDirection() const override { return gmpi::MP_IN; }
    void preProcessEvent(const gmpi::MpEvent* e) override;
    void postProcessEvent(const gmpi::MpEvent* e) override;

    bool updated = false;
    int32_t size = 0;           // byte length of the current value, 0 outside its event time
    const void* data = nullptr; // into the host's event; null when size is 0 or outside
};

class BlobOutPinNC : public MpPinBase
{
public:
    int getDatatype() const override { return gmpi::MP_BLOB; }
    int getDirection() const override { return gmpi::MP_OUT; }
    void send(const void* bytes, int32_t size, int blockPosition = -1)
    {
        sendPinUpdateRaw(size, bytes, blockPosition);
    }
};

class SampleGuiPin : public MpGuiPinBase
{
public:
    // Takes a valid sample and returns true; anything else empties the value and returns false.
    bool set(int32_t voice, int32_t size, const void* data) override;
    int getDatatype() const override { return gmpi::MP_BLOB; }
    const std::vector<float>& getValue() const { return value; }

    std::vector<float> value;
};

} // namespace qv
