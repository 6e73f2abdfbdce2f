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

    static constexpr int kChunk = 256;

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

    void subProcessSilence(int sampleFrames) { qv::silence(pinOutput.getBuffer(), sampleFrames); }

    // In chunks: first the steps (independent of the position, vectorised). Then one pass that
    // reads and moves by plain adds, which is the whole rule while the position stays inside the
    // range; only when it leaves the range somewhere in the chunk is the chunk done again by the
    // rules frame by frame (positions first, then the reads). The results are the same either way:
    // inside the range the rules are the plain add.
    void subProcess(int sampleFrames)
    {
        const float* speed = pinSpeed.getBuffer();
        float* out = pinOutput.getBuffer();
        const bool loop = pinLoop.getValue();
        for (int done = 0; done < sampleFrames;)
        {
            const int n = sampleFrames - done < kChunk ? sampleFrames - done : kChunk;
            float steps[kChunk];
            uint32_t anySign = 0, allSigns = 0x80000000u;
            for (int k = 0; k < n; ++k)
            {
                // f = ((speed * 10) * ratio) + position: a NaN step (and only it) makes f NaN,
                // and a step of 0 holds the position exactly.
                const float step = speed[done + k] * 10.0f * rateRatio_;
                steps[k] = qv::detail::select(step == step, step, 0.0f);
                const uint32_t bits = qv::detail::bitsOf(steps[k]);
                anySign |= bits;
                allSigns &= bits;
            }
            // Steps of one sign move the position one way only (a rounded sum never passes its
            // addend): then the first and the last position bound the chunk.
            const int direction = (anySign & 0x80000000u) == 0 ? 1 : (allSigns != 0 ? -1 : 0);
            if (direction > 0   ? playInsideMonotone<1>(steps, out + done, n)
                : direction < 0 ? playInsideMonotone<-1>(steps, out + done, n)
                                : playInside(steps, out + done, n))
            {
                done += n;
                continue;
            }
            float positions[kChunk];
            bool ended = false;
            const int played =
                loop ? moveLoop(steps, positions, n) : moveOnce(steps, positions, n, ended);
            for (int k = 0; k < played; ++k)
                out[done + k] = read(positions[k]);
            if (ended)
            {
                // A one-shot ran past its range at frame done + played - 1, its last played one.
                const int last = done + played - 1;
                pinOutput.setStreaming(false, getBlockPosition() + last + 1);
                qv::silence(out + last + 1, sampleFrames - last - 1);
                select(false);
                break;
            }
            done += n;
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

    // Reads and moves n frames by plain adds; true (and the position taken) when every new
    // position lies inside the range, as the rules then move. Otherwise nothing is kept.
    bool playInside(const float* steps, float* out, int n)
    {
        float p = position_, lo = p, hi = p;
        for (int k = 0; k < n; ++k)
        {
            out[k] = read(p);
            p = steps[k] + p;
            lo = p < lo ? p : lo;
            hi = p > hi ? p : hi;
        }
        if (!(lo >= start_ && hi <= end_))
            return false;
        position_ = p;
        return true;
    }

    // playInside for steps all of one sign (Direction 1: none negative, -1: none positive), where
    // the first and the last position are the lowest and the highest. The positions come
    // first, then the reads, four at a time where all four frames of every read lie inside the
    // sample (the read is then the cubic alone, lane for lane the same bits).
    template <int Direction> bool playInsideMonotone(const float* steps, float* out, int n)
    {
        float positions[kChunk];
        const float first = position_;
        float p = first;
        for (int k = 0; k < n; ++k)
        {
            positions[k] = p;
            p = steps[k] + p;
        }
        const float lo = Direction > 0 ? first : p, hi = Direction > 0 ? p : first;
        if (!(lo >= start_ && hi <= end_))
            return false;
        position_ = p;
        int k = 0;
#if defined(__SSE2__)
        // The lowest and highest read positions (the last position is not read); both lie in
        // [start, end], so they convert to int safely.
        const float low = Direction > 0 ? positions[0] : positions[n - 1];
        const float high = Direction > 0 ? positions[n - 1] : positions[0];
        if (low >= 1.0f && static_cast<int32_t>(high) <= frameCount_ - 3)
            for (; k + 4 <= n; k += 4)
                _mm_storeu_ps(out + k, qv::cubicInsideX4(sampleData_, _mm_loadu_ps(positions + k)));
#endif
        for (; k < n; ++k)
            out[k] = read(positions[k]);
        return true;
    }

    // The positions of n frames, from the steps. Loop on: past either end the position jumps to
    // the other end (the overshoot is dropped). Returns n: a loop never ends by itself.
    int moveLoop(const float* steps, float* positions, int n)
    {
        const float start = start_, end = end_;
        float p = position_;
        for (int k = 0; k < n; ++k)
        {
            positions[k] = p;
            const float f = steps[k] + p;
            p = f < start ? end : (f > end ? start : f);
        }
        position_ = p;
        return n;
    }

    // Loop off: returns the number of frames played; `ended` when the position left the range
    // after the last of them, and then ends limited to the range.
    int moveOnce(const float* steps, float* positions, int n, bool& ended)
    {
        const float start = start_, end = end_;
        float p = position_;
        for (int k = 0; k < n; ++k)
        {
            positions[k] = p;
            const float f = steps[k] + p;
            if (!(f >= start && f <= end))
            {
                position_ = f < start ? start : end;
                ended = true;
                return k + 1;
            }
            p = f;
        }
        position_ = p;
        return n;
    }
};

namespace
{
auto r = gmpi::Register<QV_AudioPlayer2>::withId(L"QV_AudioPlayer2");
}
