// QV_AudioPlayer2: plays a sample between a start and an end frame at a speed given by an audio
// input (linear in volts, negative plays backward), once or in a loop, and reports the play
// position. Play starts and stops the player; reset moves the position to the start (or to the
// end when the speed is negative). Reads between frames are Catmull-Rom cubic with the edge
// frames of the whole sample repeated.
//
// Position and range are single-precision floats, as is every step of the position update.
// At the end of every call the position lies inside [start, end], so the position output (the
// position truncated to 32 bits) always names a frame of the play range.
//
// Inputs that are not numbers, as this module treats them:
// - a speed that is NaN at a frame (or a step that comes out NaN, such as infinity times a
//   ratio of 0) moves nothing at that frame: the position holds; an infinite speed jumps to the
//   other end of the range in a loop and ends a one-shot at the end it runs into;
// - a sample rate that is NaN or infinite counts as "not given" (ratio 1), like 0 or less; so
//   does any rate when the host reports no positive rate of its own.
#include "DspKernels.h"
#include "SamplePins.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"

#include <cmath>
#include <cstdint>
#include <vector>

class QV_AudioPlayer2 final : public MpBase2
{
    // Pins, in index order.
    qv::SampleInPin pinSample;
    BoolInPin pinPlay;  // true starts, false stops
    BoolInPin pinReset; // true: to the start (the end when the speed is negative)
    BoolInPin pinLoop;
    BoolInPin pinResetOnPlay; // reset whenever play becomes true
    FloatInPin pinSampleRate; // Hz; 0 or less: the host's rate
    IntInPin pinStart;
    IntInPin pinEnd;     // negative: counted from the end, -1 the last frame
    AudioInPin pinSpeed; // input * 10 * ratio frames per output frame
    AudioOutPin pinOutput;
    IntOutPin pinPosition;

    // The sample, owned by pinSample; null while the range is not valid.
    const float* sampleData_ = nullptr;
    int32_t frameCount_ = 0;

    // Playback, in frames.
    float start_ = 0.0f;
    float end_ = 0.0f;
    float rateRatio_ = 0.0f; // sample's rate / host rate; set by the first onSetPins
    float position_ = 0.0f;
    bool playing_ = false; // the routine to run is subProcess

public:
    QV_AudioPlayer2()
    {
        initializePin(pinSample);
        initializePin(pinPlay);
        initializePin(pinReset);
        initializePin(pinLoop);
        initializePin(pinResetOnPlay);
        initializePin(pinSampleRate);
        initializePin(pinStart);
        initializePin(pinEnd);
        initializePin(pinSpeed);
        initializePin(pinOutput);
        initializePin(pinPosition);
    }

    void onSetPins() override
    {
        if (pinSample.isUpdated() || pinStart.isUpdated() || pinEnd.isUpdated())
            takeRange();
        if (pinSampleRate.isUpdated())
        {
            const float rate = pinSampleRate.getValue();
            const float hostRate = getSampleRate();
            rateRatio_ = 1.0f;
            if (rate > 0.0f && hostRate > 0.0f)
            {
                const float ratio = rate / hostRate;
                if (std::isfinite(ratio))
                    rateRatio_ = ratio;
            }
        }
        if (pinPlay.isUpdated())
        {
            if (pinPlay.getValue())
            {
                if (pinResetOnPlay.getValue())
                    resetPosition();
                if (sampleData_)
                {
                    pinOutput.setStreaming(true);
                    select(true);
                }
            }
            else
            {
                pinOutput.setStreaming(false);
                select(false);
            }
        }
        if (pinReset.isUpdated() && pinReset.getValue())
            resetPosition();
    }

    void subProcessSilence(int sampleFrames)
    {
        float* out = pinOutput.getBuffer();
        for (int k = 0; k < sampleFrames; ++k)
            out[k] = 0.0f;
    }

    void subProcess(int sampleFrames)
    {
        const float* speed = pinSpeed.getBuffer();
        float* out = pinOutput.getBuffer();
        const int ended = pinLoop.getValue() ? playLoop(speed, out, sampleFrames)
                                             : playOnce(speed, out, sampleFrames);
        if (ended < sampleFrames)
        {
            // A one-shot ran past its range at frame `ended`.
            pinOutput.setStreaming(false, getBlockPosition() + ended + 1);
            for (int k = ended + 1; k < sampleFrames; ++k)
                out[k] = 0.0f;
            select(false);
        }
        pinPosition.setValue(static_cast<int32_t>(position_), getBlockPosition() + sampleFrames);
    }

private:
    void select(bool play)
    {
        playing_ = play;
        if (play)
            setSubProcess(&QV_AudioPlayer2::subProcess);
        else
            setSubProcess(&QV_AudioPlayer2::subProcessSilence);
    }

    // The range from the sample and the start and end settings; silence when it is not valid.
    void takeRange()
    {
        sampleData_ = nullptr;
        const std::vector<float>& frames = pinSample.getValue();
        const int32_t n = static_cast<int32_t>(frames.size());
        const int32_t s = pinStart.getValue() > 0 ? pinStart.getValue() : 0;
        int32_t e = pinEnd.getValue() < n - 1 ? pinEnd.getValue() : n - 1;
        if (e < 0)
            e += n;
        if (n > 0 && e > s)
        {
            sampleData_ = frames.data();
            frameCount_ = n;
            start_ = static_cast<float>(s);
            end_ = static_cast<float>(e);
            position_ = position_ < start_ ? start_ : (position_ > end_ ? end_ : position_);
            if (!playing_)
                pinPosition.setValue(static_cast<int32_t>(position_));
        }
        else
        {
            frameCount_ = 0;
            position_ = 0.0f;
            if (pinOutput.isStreaming())
                pinOutput.setStreaming(false);
            select(false);
        }
    }

    void resetPosition()
    {
        if (sampleData_)
        {
            position_ = pinSpeed.getValue() < 0.0f ? end_ : start_;
            if (!playing_)
                pinPosition.setValue(static_cast<int32_t>(position_));
        }
        else
        {
            position_ = 0.0f;
            pinPosition.setValue(0);
        }
    }

    float read(float position) const
    {
        return qv::cubicAtLimitedPosition<qv::Edge::Clamp>(sampleData_, frameCount_, position);
    }

    // Loop on: past either end the position jumps to the other end (the overshoot is dropped).
    // Returns the frame count: a loop never ends by itself.
    int playLoop(const float* speed, float* out, int n)
    {
        const float start = start_, end = end_, ratio = rateRatio_;
        float p = position_;
        for (int k = 0; k < n; ++k)
        {
            out[k] = read(p);
            float f = speed[k] * 10.0f * ratio + p;
            f = f == f ? f : p;
            p = f < start ? end : (f > end ? start : f);
        }
        position_ = p;
        return n;
    }

    // Loop off: returns the frame at which the position left the range (its last played frame),
    // or n. The position ends limited to the range.
    int playOnce(const float* speed, float* out, int n)
    {
        const float start = start_, end = end_, ratio = rateRatio_;
        float p = position_;
        int k = 0;
        for (; k < n; ++k)
        {
            out[k] = read(p);
            float f = speed[k] * 10.0f * ratio + p;
            f = f == f ? f : p;
            if (!(f >= start && f <= end))
            {
                p = f < start ? start : end;
                break;
            }
            p = f;
        }
        position_ = p;
        return k;
    }
};

namespace
{
auto r = gmpi::Register<QV_AudioPlayer2>::withId(L"QV_AudioPlayer2");
}
