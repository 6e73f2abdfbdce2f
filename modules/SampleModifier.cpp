// QV_SampleMod: edits the sample held on pin 0 in place and sends it back on the same pin: crop,
// trim, zero, invert, flip, normalise, fade in and fade out over the selected range, and the read
// and write of one value at a position.
//
// The range: start (pin 1) and end (pin 2) are sample indices; a negative start means from the
// first sample, a negative end or one beyond the sample up to the last, either order; both
// negative means no range and the edits do nothing. Pin 0 takes any blob whose size is a
// non-zero multiple of 4 (one value included); anything else empties the view and every handler
// does nothing.
//
// Memory: the module keeps no sample of its own. Zero, invert, flip, normalise, the fades and the
// value write change pin 0's stored bytes and transmit them (the host copies); crop and trim
// build the one new blob the pin then holds. When memory for that blob cannot be had the edit
// does nothing. Editor thread only.
#include "DspKernels.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui2.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace
{
// The fade curve (2^(4.3 (u - 1)) - 2^-4.3) / (1 - 2^-4.3), through the pack's fast 2^x.
constexpr float kCurveOctaves = 4.3f;
constexpr float kCurveScale = 1.0534807f;
constexpr float kCurveOffset = 0.053480767f;

inline float fadeCurve(float u) noexcept
{
    return qv::fastExp2(u * kCurveOctaves - kCurveOctaves) * kCurveScale - kCurveOffset;
}

// The SDK's blob pin, with write access to the stored bytes and an assignment that moves the
// new value in instead of copying it (it still sends only a value that differs).
class EditedBlobPin : public MpGuiPin<MpBlob>
{
public:
    MpBlob& stored() { return value_; }
    void assign(MpBlob&& v)
    {
        if (value_ == v)
            return;
        value_ = std::move(v);
        transmitRaw(value_.getSize(), value_.getData());
    }
};
} // namespace

class QV_SampleMod : public SeGuiInvisibleBase
{
    EditedBlobPin pinSample;     // in and out
    MpGuiPin<int> pinStart;      // in and out
    MpGuiPin<int> pinEnd;        // in and out
    MpGuiPin<int> pinPosition;   // in and out: the index of the value on pin 7
    MpGuiPin<float> pinLevel;    // the peak after normalising is this times 0.1
    MpGuiPin<bool> pinFadeCurve; // fades follow the curve; else a straight line
    MpGuiPin<bool> pinResetSelection;
    MpGuiPin<float> pinValue; // in and out
    MpGuiPin<bool> pinCrop;
    MpGuiPin<bool> pinTrim;
    MpGuiPin<bool> pinZero;
    MpGuiPin<bool> pinInvert;
    MpGuiPin<bool> pinFlip;
    MpGuiPin<bool> pinNorm;
    MpGuiPin<bool> pinFadeIn;
    MpGuiPin<bool> pinFadeOut;

    // The working view: pin 0's stored floats, n of them (0: no usable sample).
    int32_t n_ = 0;

public:
    QV_SampleMod()
    {
        initializePin(pinSample, &QV_SampleMod::onSetData);
        initializePin(pinStart);
        initializePin(pinEnd);
        initializePin(pinPosition, &QV_SampleMod::onSetSplPos);
        initializePin(pinLevel);
        initializePin(pinFadeCurve);
        initializePin(pinResetSelection);
        initializePin(pinValue, &QV_SampleMod::onSetSplVal);
        initializePin(pinCrop, &QV_SampleMod::onSetCrop);
        initializePin(pinTrim, &QV_SampleMod::onSetTrim);
        initializePin(pinZero, &QV_SampleMod::onSetZero);
        initializePin(pinInvert, &QV_SampleMod::onSetInvert);
        initializePin(pinFlip, &QV_SampleMod::onSetFlip);
        initializePin(pinNorm, &QV_SampleMod::onSetNorm);
        initializePin(pinFadeIn, &QV_SampleMod::onSetFadeIn);
        initializePin(pinFadeOut, &QV_SampleMod::onSetFadeOut);
    }

    void onSetData()
    {
        const MpBlob& b = pinSample.getValue();
        n_ = b.getData() && b.getSize() != 0 && b.getSize() % 4 == 0 ? b.getSize() / 4 : 0;
    }

    void onSetSplPos() { refreshValue(); }

    void onSetSplVal()
    {
        float* x = samples();
        const int32_t pos = pinPosition;
        if (!x || pos < 0 || pos >= n_)
            return;
        x[pos] = pinValue;
        sendSample();
    }

    void onSetCrop()
    {
        int32_t lo, hi;
        float* x = editable(pinCrop, lo, hi);
        if (!x)
            return;
        const int32_t len = hi - lo + 1;
        if (!assignSample(x + lo, len))
            return;
        const int32_t pos = pinPosition;
        if (pos < n_)
            refreshValue();
        else
            pinPosition = n_ - 1;
        if (pinResetSelection)
        {
            pinStart = 0;
            pinEnd = n_ - 1;
        }
    }

    void onSetTrim()
    {
        int32_t lo, hi;
        float* x = editable(pinTrim, lo, hi);
        if (!x)
            return;
        const int32_t tail = n_ - 1 - hi; // values after the range
        const int32_t remaining = lo + tail;
        // One copy into the new blob: the longer of the two parts that stay goes in with the
        // blob's construction, in its right place, then the shorter one is written over the rest.
        try
        {
            if (remaining == 0)
                pinSample.assign(MpBlob());
            else if (lo >= tail)
            {
                MpBlob kept(remaining * 4, x);
                std::memcpy(kept.getData() + static_cast<size_t>(lo) * 4, x + hi + 1,
                            static_cast<size_t>(tail) * 4);
                pinSample.assign(std::move(kept));
            }
            else
            {
                MpBlob kept(remaining * 4, x + (n_ - remaining));
                std::memcpy(kept.getData(), x, static_cast<size_t>(lo) * 4);
                pinSample.assign(std::move(kept));
            }
        }
        catch (...) // no memory for the new blob: nothing changes
        {
            return;
        }
        onSetData();
        if (pinResetSelection)
        {
            pinEnd = -1;
            pinStart = -1;
        }
        const int32_t pos = pinPosition;
        if (pos < n_)
            refreshValue();
        else
            pinPosition = n_ - 1;
    }

    void onSetZero()
    {
        int32_t lo, hi;
        float* x = editable(pinZero, lo, hi);
        if (!x)
            return;
        std::memset(x + lo, 0, static_cast<size_t>(hi - lo + 1) * sizeof(float));
        sendAndRefresh();
    }

    void onSetInvert()
    {
        int32_t lo, hi;
        float* x = editable(pinInvert, lo, hi);
        if (!x)
            return;
        // The sign bit alone, on the bit pattern: 0 becomes -0 and a NaN keeps its payload.
        for (int32_t i = lo; i <= hi; ++i)
        {
            uint32_t u;
            std::memcpy(&u, x + i, sizeof u);
            u ^= 0x80000000u;
            std::memcpy(x + i, &u, sizeof u);
        }
        sendAndRefresh();
    }

    void onSetFlip()
    {
        int32_t lo, hi;
        float* x = editable(pinFlip, lo, hi);
        if (!x)
            return;
        std::reverse(x + lo, x + hi + 1);
        sendAndRefresh();
    }

    void onSetNorm()
    {
        int32_t lo, hi;
        float* x = editable(pinNorm, lo, hi);
        if (!x)
            return;
        float peak = 0.0f;
        for (int32_t i = lo; i <= hi; ++i)
        {
            const float a = std::fabs(x[i]);
            peak = a > peak ? a : peak; // a NaN never wins
        }
        if (peak == 0.0f)
            return;
        const float factor = (pinLevel * 0.1f) / peak;
        for (int32_t i = lo; i <= hi; ++i)
            x[i] = x[i] * factor;
        sendAndRefresh();
    }

    void onSetFadeIn() { fade(pinFadeIn, false); }
    void onSetFadeOut() { fade(pinFadeOut, true); }

private:
    // Pin 0's stored floats, or null while the view is empty.
    float* samples()
    {
        MpBlob& b = pinSample.stored();
        // The host sets a pin before notifying it; until the notification the view is the old
        // one, and it must never reach past what the pin holds now.
        if (n_ == 0 || b.getSize() < n_ * 4)
            return nullptr;
        return reinterpret_cast<float*>(b.getData());
    }

    // The checks every edit makes, in order: its trigger, a sample, a range. Null when one fails.
    float* editable(const MpGuiPin<bool>& trigger, int32_t& lo, int32_t& hi)
    {
        if (!trigger)
            return nullptr;
        float* x = samples();
        if (!x)
            return nullptr;
        const int32_t start = pinStart;
        const int32_t end = pinEnd;
        if (start < 0 && end < 0)
            return nullptr;
        const int32_t s = start < 0 ? 0 : (start >= n_ ? n_ - 1 : start);
        const int32_t e = end >= 0 && end < n_ ? end : n_ - 1;
        lo = std::min(s, e);
        hi = std::max(s, e);
        return x;
    }

    // Makes a copy of count floats the pin's new value. False when memory for it lacks.
    bool assignSample(const float* values, int32_t count)
    {
        try
        {
            pinSample.assign(MpBlob(count * 4, values));
        }
        catch (...)
        {
            return false;
        }
        onSetData();
        return true;
    }

    void refreshValue()
    {
        const float* x = samples();
        const int32_t pos = pinPosition;
        if (x && pos >= 0 && pos < n_)
            pinValue = x[pos];
    }

    void sendSample()
    {
        const MpBlob& b = pinSample.getValue();
        pinTransmit(0, n_ * 4, b.getData(), 0);
    }

    void sendAndRefresh()
    {
        sendSample();
        refreshValue();
    }

    // Gains step * k (or the curve of it) for k = 0 .. len - 1, counted from the range's start for
    // a fade in and from its end for a fade out.
    void fade(const MpGuiPin<bool>& trigger, bool fromEnd)
    {
        int32_t lo, hi;
        float* x = editable(trigger, lo, hi);
        if (!x)
            return;
        const int32_t len = hi - lo + 1;
        const float step = 1.0f / static_cast<float>(len);
        const bool curve = pinFadeCurve;
        for (int32_t k = 0; k < len; ++k)
        {
            const float u = step * static_cast<float>(k);
            const float gain = curve ? fadeCurve(u) : u;
            float& v = x[fromEnd ? hi - k : lo + k];
            v = v * gain;
        }
        sendAndRefresh();
    }
};

namespace
{
auto r = gmpi::Register<QV_SampleMod>::withId(L"QV_SampleMod");
}
