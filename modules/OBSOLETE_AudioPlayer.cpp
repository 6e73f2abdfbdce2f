// QV_AudioPlayer: the older audio player, a gated one-shot. A rising gate plays the sample from
// the start frame up to its last frame (or, reversed, from the last frame down to the start
// frame) at a pitch in volts per octave, for as long as the gate stays high; a falling gate
// silences it at once without moving the position. The play position is reported about 30 times
// a second while playing, and whenever playback stops. Reads between frames are Catmull-Rom
// cubic with the edge frames repeated, as in QV_AudioPlayer2 (the double position is rounded to
// single precision for the read).
//
// The sample is played in place from the blob held by pin 0.
//
// Beyond the plain reading of the pins:
// - a new sample while muted stays silent: only unmuting resumes playback;
// - a change of the sample-rate pin always recomputes the increment at the next frame;
// - a pitch that is NaN counts as unchanged (the increment in force stays); the approximation
//   of 2^v holds up to about +128 V; far beyond it the bit pattern it forms is no longer 2^v,
//   and from 2^30 V on the value is held there, so no conversion overflows;
// - a sample rate that is NaN or infinite counts as "not given" (ratio 1), like 1.0 or less.
// Frames are played only while the position lies in [start, frame count), so no increment, NaN
// included, reads outside the sample.
#include "DspKernels.h"
#include "SamplePins.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// 2^x by the player's own approximation: the low 32 bits of an integer built from x, read as a
// float. x = max(-126, v); z = x - trunc(x), plus 1 for negative x.
float approximateExp2(float v)
{
    float x = v > -126.0f ? v : -126.0f;
    x = x < 1073741824.0f ? x : 1073741824.0f;
    float z = x - std::trunc(x);
    if (x < 0.0f)
        z += 1.0f;
    const float scaled =
        ((z * -1.4901291f) + ((27.728024f / (4.8425255f - z)) + (x + 121.274055f))) * 8388608.0f;
    const uint32_t bits = static_cast<uint32_t>(static_cast<int64_t>(scaled));
    float result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}
} // namespace

class QV_AudioPlayer final : public MpBase2
{
    // Pins, in index order.
    BlobInPin pinSample;
    AudioInPin pinGate;  // high above 0.0
    AudioInPin pinPitch; // 1 V per octave, 1.0 = 10 V; 0 V: the sample's own speed
    BoolInPin pinReverse;
    IntInPin pinStart;        // negative gives 0
    FloatInPin pinSampleRate; // Hz; 1.0 or less: the host's rate
    BoolInPin pinMute;
    AudioOutPin pinOutput;
    IntOutPin pinPosition;

    // The sample, owned by pinSample.
    const float* sampleData_ = nullptr;
    int32_t frameCount_ = 0;

    // Playback.
    double position_ = 0.0;
    double increment_ = 0.0;
    double lastPlayed_ = 0.0; // position of the last frame played
    float rateRatio_ = 1.0f;
    float cachedPitch_ = 0.0f;
    bool forceIncrement_ = true;
    bool previousGate_ = false;
    int32_t start_ = 0;
    bool reverse_ = false;
    bool muted_ = false;

    // Position reports.
    float hostRate_ = 0.0f;
    int32_t reportPeriod_ = 1; // frames, about 1/30 s
    int32_t reportCount_ = 0;

public:
    QV_AudioPlayer()
    {
        initializePin(pinSample);
        initializePin(pinGate);
        initializePin(pinPitch);
        initializePin(pinReverse);
        initializePin(pinStart);
        initializePin(pinSampleRate);
        initializePin(pinMute);
        initializePin(pinOutput);
        initializePin(pinPosition);
        setSubProcess(&QV_AudioPlayer::subProcessQuiet);
    }

    void onSetPins() override
    {
        const float rate = getSampleRate();
        if (rate != hostRate_)
        {
            hostRate_ = rate;
            const float period = rate * 0.033333335f + 0.5f;
            reportPeriod_ =
                period >= 1.0f && period < 2147483520.0f ? static_cast<int32_t>(period) : 1;
        }
        if (pinSample.isUpdated())
        {
            const int32_t size = pinSample.getValue().getSize();
            const float* data = reinterpret_cast<const float*>(pinSample.getValue().getData());
            const int32_t frames = qv::plainBlobFrames(size, data);
            if (frames > 0)
            {
                sampleData_ = data;
                frameCount_ = frames;
                if (!muted_)
                {
                    setSubProcess(&QV_AudioPlayer::subProcess);
                    pinOutput.setStreaming(true);
                }
            }
            else
            {
                sampleData_ = nullptr;
                frameCount_ = 0;
                setSubProcess(&QV_AudioPlayer::subProcessQuiet);
                pinOutput.setStreaming(false);
            }
        }
        if (pinStart.isUpdated())
            start_ = pinStart.getValue() > 0 ? pinStart.getValue() : 0;
        if (pinReverse.isUpdated())
            reverse_ = pinReverse.getValue();
        if (pinSampleRate.isUpdated())
        {
            const float value = pinSampleRate.getValue();
            rateRatio_ = 1.0f;
            if (value > 1.0f && rate > 0.0f && std::isfinite(value / rate))
                rateRatio_ = value / rate;
            forceIncrement_ = true;
        }
        if (pinMute.isUpdated())
        {
            muted_ = pinMute.getValue();
            if (muted_)
            {
                setSubProcess(&QV_AudioPlayer::subProcessQuiet);
                pinOutput.setStreaming(false);
                pinPosition.setValue(static_cast<int32_t>(lastPlayed_));
            }
            else if (sampleData_)
            {
                setSubProcess(&QV_AudioPlayer::subProcess);
                pinOutput.setStreaming(true);
            }
        }
        if (pinGate.isUpdated() && sampleData_ && !pinOutput.isStreaming())
            pinOutput.setStreaming(true);
    }

    void subProcessQuiet(int sampleFrames) { qv::silence(pinOutput.getBuffer(), sampleFrames); }

    void subProcess(int sampleFrames)
    {
        const float* gateIn = pinGate.getBuffer();
        const float* pitchIn = pinPitch.getBuffer();
        float* out = pinOutput.getBuffer();
        const int blockPosition = getBlockPosition();
        const double top = static_cast<double>(frameCount_);
        for (int k = 0; k < sampleFrames; ++k)
        {
            const float volts = pitchIn[k] * 10.0f;
            if (forceIncrement_ || (volts != cachedPitch_ && volts == volts))
            {
                if (volts == volts)
                    cachedPitch_ = volts;
                increment_ = static_cast<double>(approximateExp2(cachedPitch_) * rateRatio_);
                forceIncrement_ = false;
            }
            const bool gate = gateIn[k] > 0.0f;
            if (gate && !previousGate_)
            {
                if (frameCount_ - 1 > start_)
                {
                    position_ = reverse_ ? frameCount_ - 1 : start_;
                    pinPosition.setValue(static_cast<int32_t>(position_), blockPosition + k);
                    reportCount_ = 0;
                }
                if (!pinOutput.isStreaming())
                    pinOutput.setStreaming(true, blockPosition + k);
            }
            previousGate_ = gate;
            if (gate && position_ >= start_ && position_ < top)
            {
                out[k] = qv::cubicAtLimitedPosition<qv::Edge::Clamp>(sampleData_, frameCount_,
                                                                     static_cast<float>(position_));
                lastPlayed_ = position_;
                if (++reportCount_ >= reportPeriod_)
                {
                    reportCount_ = 0;
                    pinPosition.setValue(static_cast<int32_t>(position_), blockPosition + k);
                }
                position_ += reverse_ ? -increment_ : increment_;
            }
            else
            {
                out[k] = 0.0f;
                if (pinOutput.isStreaming())
                {
                    pinOutput.setStreaming(false, blockPosition + k);
                    pinPosition.setValue(static_cast<int32_t>(lastPlayed_), blockPosition + k);
                }
            }
        }
    }
};

namespace
{
auto r = gmpi::Register<QV_AudioPlayer>::withId(L"QV_AudioPlayer");
}
