// QV_SampleOsc2: plays a sample blob as audio at a pitch in volts, restarting at every rising
// edge of the gate. Playback runs from the start toward the end position, optionally through a
// loop (forever, or while the gate is held) that wraps with a crossfade or runs back and forth.
// Reads between frames are Catmull-Rom cubic, frames outside the sample reading 0.0.
//
// The sample is played in place from the blob held by pin 0 (nothing is copied or allocated on
// the audio path); that blob changes only through a pin event, after which onSetPins re-reads it.
//
// The gate, beyond the plain reading of the frame order:
// - the previous gate is recorded at every frame that subProcess runs, stopped frames included;
//   otherwise a one-shot that runs out while the gate is held would leave it high and swallow
//   every later rising edge;
// - a gate that streams (an audio signal rather than settled steps) changes without events, so
//   its rises reach no onSetPins: the trigger itself marks the output streaming (and the SDK
//   keeps a module with a streaming input awake).
//
// Inputs that are not numbers, as this module treats them:
// - gate NaN is low (it is not above 0); an infinite gate is high or low by its sign;
// - a pitch that is NaN counts as unchanged: the last numeric volts value stays in force (0 V if
//   none came yet); +-infinity is clamped like any volts value, so +inf (and +128 V) gives an
//   infinite increment and -inf an increment of 0;
// - a sample rate that is NaN or infinite counts as "not given" (ratio 1.0), like 0 or less;
//   so does any rate when the host reports no positive rate of its own;
// - a NaN crossfade amount counts as 0 (no crossfade);
// - a position that is no longer finite (an infinite increment, from 128 V) ends the run at that
//   frame: play state 0, as when a run passes its end. Huge finite positions are safe: the cubic
//   read returns 0.0 for any position whose frames all lie outside the sample, without
//   converting it to an integer, and the crossfade weight is formed only for distances below 1.
#include "DspKernels.h"
#include "SamplePins.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
// Play states.
constexpr int32_t kStopped = 0;
constexpr int32_t kToLoopStart = 1; // ping-pong only
constexpr int32_t kToLoopEnd = 2;
constexpr int32_t kToEnd = 3;

// Loop modes of pin 9; every other value loops always.
constexpr int32_t kLoopNone = 0;
constexpr int32_t kLoopWhileGateHeld = 2;
} // namespace

class QV_SampleOsc2 final : public MpBase2
{
    // Pins, in index order.
    BlobInPin pinSample;      // 32-bit floats; a 4-byte blob is one frame
    AudioInPin pinGate;       // high above 0.0, compared unscaled
    AudioInPin pinPitch;      // 1 V per octave, 1.0 = 10 V
    FloatInPin pinSampleRate; // Hz; 0 or less: the host's rate
    IntInPin pinStart;
    IntInPin pinEnd; // negative: the last frame
    IntInPin pinLoopStart;
    IntInPin pinLoopEnd;     // negative: the last frame
    FloatInPin pinCrossfade; // fraction of the loop length, 0 to 1
    EnumInPin pinLoopMode;   // 0 none, 2 while the gate is held, anything else always
    BoolInPin pinPingPong;
    EnumInPin pinEnable; // 0 off (silent), anything else on
    AudioOutPin pinOutput;

    // The sample, owned by pinSample.
    const float* sampleData_ = nullptr;
    int32_t frameCount_ = 0;

    // Playback. Positions are in frames from the first frame of the sample.
    double position_ = 0.0;
    double increment_ = 0.0;      // frames per output frame, >= 0; +infinity at 128 V
    float lastPitch_ = 0.0f;      // volts the increment was last computed from
    bool forceIncrement_ = false; // recompute at the next frame whatever the pitch
    double rateRatio_ = 1.0;      // sample's rate / host rate
    bool previousGate_ = false;
    bool releasePending_ = false; // released inside a crossfade: run out after the next wrap
    int32_t playState_ = kStopped;

    // Settings.
    double start_ = 0.0;
    double endSetting_ = -1.0;
    double end_ = 0.0;
    double loopStart_ = 0.0;
    double loopEndSetting_ = -1.0;
    double loopEnd_ = 0.0;
    float crossfadeAmount_ = 0.0f;
    double crossfadeRate_ = 0.0; // 1 / crossfade length in frames; 0: no crossfade
    int32_t loopMode_ = 0;
    bool pingPong_ = false;

public:
    QV_SampleOsc2()
    {
        initializePin(pinSample);
        initializePin(pinGate);
        initializePin(pinPitch);
        initializePin(pinSampleRate);
        initializePin(pinStart);
        initializePin(pinEnd);
        initializePin(pinLoopStart);
        initializePin(pinLoopEnd);
        initializePin(pinCrossfade);
        initializePin(pinLoopMode);
        initializePin(pinPingPong);
        initializePin(pinEnable);
        initializePin(pinOutput);
        setSubProcess(&QV_SampleOsc2::subProcessOff);
    }

    void onSetPins() override
    {
        bool endRequested = false;
        bool loopEndRequested = false;
        bool crossfadeRequested = false;
        const bool enabled = pinEnable.getValue() != 0;

        if (pinEnable.isUpdated())
        {
            playState_ = kStopped;
            if (enabled && sampleData_)
                setSubProcess(&QV_SampleOsc2::subProcess);
            if (!enabled)
            {
                setSubProcess(&QV_SampleOsc2::subProcessOff);
                pinOutput.setStreaming(false);
            }
        }
        if (pinSample.isUpdated())
        {
            playState_ = kStopped;
            const int32_t size = pinSample.getValue().getSize();
            const float* data = reinterpret_cast<const float*>(pinSample.getValue().getData());
            const int32_t frames = qv::plainBlobFrames(size, data);
            if (frames == 0)
            {
                sampleData_ = nullptr;
                frameCount_ = 0;
                setSubProcess(&QV_SampleOsc2::subProcessOff);
                pinOutput.setStreaming(false);
            }
            else
            {
                frameCount_ = frames;
                sampleData_ = data;
                if (enabled)
                    setSubProcess(&QV_SampleOsc2::subProcess);
                endRequested = true;
                loopEndRequested = true;
            }
        }
        if (pinSampleRate.isUpdated())
        {
            const float rate = pinSampleRate.getValue();
            const float hostRate = getSampleRate();
            rateRatio_ = 1.0;
            if (rate > 0.0f && hostRate > 0.0f)
            {
                const double ratio = static_cast<double>(rate) / static_cast<double>(hostRate);
                if (std::isfinite(ratio))
                    rateRatio_ = ratio;
            }
            forceIncrement_ = true;
        }
        if (pinStart.isUpdated())
            start_ = pinStart.getValue() > 0 ? pinStart.getValue() : 0;
        if (pinEnd.isUpdated())
        {
            endSetting_ = pinEnd.getValue();
            endRequested = true;
        }
        if (pinLoopStart.isUpdated())
        {
            loopStart_ = pinLoopStart.getValue() > 0 ? pinLoopStart.getValue() : 0;
            crossfadeRequested = true;
        }
        if (pinLoopEnd.isUpdated())
        {
            loopEndSetting_ = pinLoopEnd.getValue();
            loopEndRequested = true;
            crossfadeRequested = true;
        }
        if (pinCrossfade.isUpdated())
        {
            const float a = pinCrossfade.getValue();
            crossfadeAmount_ = a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f;
            crossfadeRequested = true;
        }
        if (pinLoopMode.isUpdated())
            loopMode_ = pinLoopMode.getValue();
        if (pinPingPong.isUpdated())
            pingPong_ = pinPingPong.getValue();
        if (pinGate.isUpdated() && enabled && sampleData_ && !pinOutput.isStreaming())
            pinOutput.setStreaming(true);
        if (sampleData_ && endRequested)
            end_ = endSetting_ < 0.0 ? frameCount_ - 1.0 : endSetting_;
        bool loopEndChanged = false;
        if (sampleData_ && loopEndRequested)
        {
            const double loopEnd = loopEndSetting_ < 0.0 ? frameCount_ - 1.0 : loopEndSetting_;
            loopEndChanged = loopEnd != loopEnd_;
            loopEnd_ = loopEnd;
        }
        if (crossfadeRequested || loopEndChanged)
        {
            const double product = crossfadeAmount_ * std::fabs(loopStart_ - loopEnd_);
            crossfadeRate_ = product > 0.0 ? 1.0 / product : 0.0;
        }
    }

    void subProcessOff(int sampleFrames) { qv::silence(pinOutput.getBuffer(), sampleFrames); }

    // Each chunk of frames goes in two passes: the increments (2^v, vectorised), then the frames.
    // Stretches without a gate edge in the common states (stopped, toward the loop end or the
    // end from below) run in tight loops of their own; frames with anything else to decide go
    // through playFrame. Both give the same results: the stretches only skip what cannot happen
    // there.
    void subProcess(int sampleFrames)
    {
        const float* gateIn = pinGate.getBuffer();
        const float* pitchIn = pinPitch.getBuffer();
        float* out = pinOutput.getBuffer();

        double increments[kChunk];
        for (int done = 0; done < sampleFrames;)
        {
            const int n = sampleFrames - done < kChunk ? sampleFrames - done : kChunk;
            const bool finite = computeIncrements(pitchIn + done, n, increments);
            play(gateIn + done, increments, finite, out + done, n, getBlockPosition() + done);
            done += n;
        }

        if (playState_ == kStopped && pinOutput.isStreaming())
            pinOutput.setStreaming(false, getBlockPosition() + sampleFrames);
    }

private:
    static constexpr int kChunk = 256;

    // Step 1 of each frame, for n frames: the increment in force at each; true when all are
    // finite. 2^v is taken for every frame of a chunk whose volts value moves, in one pass
    // without branches (vectorised): where the value did not change, 2^v is the one in force,
    // so the results are the same, bit for bit, as taking it at the changes only. A chunk at a
    // constant pitch evaluates nothing.
    bool computeIncrements(const float* pitchIn, int n, double* increments)
    {
        if (n <= 0)
            return true;
        // Simple loops with integer flags, so that each one vectorises.
        float volts[kChunk];
        for (int k = 0; k < n; ++k)
            volts[k] = pitchIn[k] * 10.0f;
        int notNumbers = 0;
        for (int k = 0; k < n; ++k)
            notNumbers |= volts[k] != volts[k];
        int moves = forceIncrement_ || volts[0] != lastPitch_;
        for (int k = 1; k < n; ++k)
            moves |= volts[k] != volts[k - 1];

        double b = increment_;
        if (!moves)
        {
            for (int k = 0; k < n; ++k)
                increments[k] = b;
            return std::isfinite(b);
        }
        const double ratio = rateRatio_;
        int notFinite = 0;
        if (!notNumbers && (forceIncrement_ || volts[0] != lastPitch_))
        {
            // Every frame's value is computed afresh or repeats its predecessor's. The ratio is
            // finite, so only an infinite 2^v (at 128 V) makes an increment infinite.
            int k = 0;
#if defined(__SSE2__)
            // No NaN here. One pass: 2^v, the widening, the ratio and the infinity test.
            const __m128d r = _mm_set1_pd(ratio);
            const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
            __m128 infinite = _mm_setzero_ps();
            constexpr int kGroups = 4; // independent chains: the polynomial's latencies overlap
            for (; k + 4 * kGroups <= n; k += 4 * kGroups)
            {
                __m128 e[kGroups];
                for (int j = 0; j < kGroups; ++j)
                    e[j] = _mm_loadu_ps(volts + k + 4 * j);
                qv::fastExp2x4Numbers(e);
                for (int j = 0; j < kGroups; ++j)
                {
                    double* to = increments + k + 4 * j;
                    infinite = _mm_or_ps(infinite, _mm_cmpeq_ps(e[j], inf));
                    _mm_storeu_pd(to, _mm_mul_pd(_mm_cvtps_pd(e[j]), r));
                    _mm_storeu_pd(to + 2, _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(e[j], e[j])), r));
                }
            }
            notFinite = _mm_movemask_ps(infinite);
#endif
            for (; k < n; ++k)
            {
                const float e = qv::fastExp2(volts[k]);
                increments[k] = static_cast<double>(e) * ratio;
                notFinite |= std::isinf(e);
            }
            b = increments[n - 1];
            lastPitch_ = volts[n - 1];
            forceIncrement_ = false;
        }
        else
        {
            float powers[kChunk];
            for (int k = 0; k < n; ++k)
                powers[k] = qv::fastExp2(volts[k]);
            float last = lastPitch_;
            bool force = forceIncrement_;
            for (int k = 0; k < n; ++k)
            {
                const float v = volts[k];
                if (v != last || force)
                {
                    if (v == v)
                    {
                        last = v;
                        b = static_cast<double>(powers[k]) * ratio;
                    }
                    else if (force) // forced at a pitch that is not a number: the volts in force
                        b = static_cast<double>(qv::fastExp2(last)) * ratio;
                    force = false;
                }
                increments[k] = b;
            }
            lastPitch_ = last;
            forceIncrement_ = force;
            for (int k = 0; k < n; ++k)
                notFinite |= !(increments[k] - increments[k] == 0.0);
        }
        increment_ = b;
        return !notFinite;
    }

    // Steps 2 to 8 for n frames.
    // blockPosition: the block position of out[0].
    void play(const float* gateIn, const double* increments, bool finite, float* out, int n,
              int blockPosition)
    {
        double position = position_;
        int32_t state = playState_;
        bool previousGate = previousGate_;
        const bool crossfading = loopMode_ != kLoopNone && crossfadeRate_ > 0.0 && !pingPong_;
        int k = 0;
        int edge = 0; // the first frame at or after k whose gate differs from previousGate
        while (k < n)
        {
            if (k >= edge) // also after a frame that may have changed previousGate
                edge = nextGateEdge(gateIn, previousGate, k, n);
            if (k < edge)
            {
                // No trigger and no release can happen before the next gate edge.
                if (state == kStopped)
                {
                    k = runStopped(out, k, edge);
                    continue;
                }
                if (finite && state == kToLoopEnd && !pingPong_ && position < loopEnd_)
                {
                    k = crossfading
                            ? runToLoopEnd<true>(increments, out, k, edge, position, state)
                            : runToLoopEnd<false>(increments, out, k, edge, position, state);
                    continue;
                }
                if (finite && state == kToEnd && position < end_)
                {
                    k = runToEnd(increments, out, k, edge, position, state);
                    continue;
                }
            }
            const bool gate = gateIn[k] > 0.0f;
            out[k] = playFrame(gate, previousGate, increments[k], crossfading, position, state);
            // A rise of a streaming gate comes without an event, so onSetPins has not marked
            // the output streaming for it: the trigger does.
            if (gate && !previousGate && frameCount_ != 0 && !pinOutput.isStreaming())
                pinOutput.setStreaming(true, blockPosition + k);
            previousGate = gate;
            ++k;
        }
        position_ = position;
        playState_ = state;
        previousGate_ = previousGate;
    }

    // Steps 2 to 7 of one frame; returns its output value.
    float playFrame(bool gate, bool previousGate, double b, bool crossfading, double& position,
                    int32_t& state)
    {
        // Trigger, or silence while stopped. Unlike the frames of a run, a stopped frame still
        // records the gate (in play): a one-shot that ran out while the gate was held must see
        // the gate fall so that the next rise triggers again.
        if (gate && !previousGate && frameCount_ != 0)
        {
            releasePending_ = false;
            state = loopMode_ == kLoopNone ? kToEnd : kToLoopEnd;
            position = start_;
        }
        else if (state == kStopped)
            return 0.0f;

        float value = read(position);

        // The crossfade toward the loop start near the loop end. Only distances below one
        // crossfade length give a positive weight; testing that in double first keeps huge
        // distances out of the float conversion.
        bool inCrossfade = false;
        if (crossfading && state == kToLoopEnd)
        {
            const double distance = std::fabs(position - loopEnd_) * crossfadeRate_;
            if (distance < 1.0)
            {
                const float h = 1.0f - static_cast<float>(distance);
                if (h > 0.0f)
                {
                    inCrossfade = true;
                    const double loopLength = std::fabs(loopStart_ - loopEnd_);
                    const double partner = position < loopEnd_   ? position - loopLength
                                           : position > loopEnd_ ? position + loopLength
                                                                 : loopStart_;
                    value = value * (1.0f - h) + read(partner) * h;
                }
            }
        }

        // Release of a sustain loop.
        if (loopMode_ == kLoopWhileGateHeld && !gate && previousGate)
        {
            if (inCrossfade)
                releasePending_ = true;
            else
                state = kToEnd;
        }

        move(position, state, b);
        return value;
    }

    float read(double position) const
    {
        return qv::cubicAtPositionZero(sampleData_, frameCount_, position);
    }

    // The first frame from k on (n if none) whose gate (above 0.0) differs from previousGate:
    // the runs below go up to it without testing the gate at every frame.
    static int nextGateEdge(const float* gateIn, bool previousGate, int k, int n)
    {
#if defined(__SSE2__)
        const int same = previousGate ? 0xF : 0;
        for (; k + 4 <= n; k += 4)
        {
            const __m128 high = _mm_cmpgt_ps(_mm_loadu_ps(gateIn + k), _mm_setzero_ps());
            if (_mm_movemask_ps(high) != same)
                break;
        }
#endif
        for (; k < n && (gateIn[k] > 0.0f) == previousGate; ++k)
        {
        }
        return k;
    }

    // Stopped, up to the frame before limit: silence.
    static int runStopped(float* out, int k, int limit)
    {
        for (; k < limit; ++k)
            out[k] = 0.0f;
        return k;
    }

    // Toward the loop end from below (state 2, ping-pong off), finite increments, up to the next
    // gate edge or until the position is no longer below the loop end after a move (a wrap that
    // lands below it goes on). Below the loop end the crossfade partner is the position less the
    // loop length.
    template <bool Fade>
    int runToLoopEnd(const double* increments, float* out, int k, int limit, double& position,
                     int32_t& state) const
    {
        const double loopEnd = loopEnd_, loopStart = loopStart_, rate = crossfadeRate_;
        const double loopLength = std::fabs(loopStart - loopEnd);
        // At or below this position the weight is surely 0: the margin is far above the rounding
        // of this bound and of the distance, so the exact test below decides every frame near it.
        const double fadeFrom =
            Fade ? loopEnd - (1.0 / rate) * (1.0 + 1e-9) - 1e-9 * (std::fabs(loopEnd) + 1.0) : 0.0;
        double p = position;
        for (; k < limit; ++k)
        {
            float value = read(p);
            if (Fade && p > fadeFrom)
            {
                const double distance = std::fabs(p - loopEnd) * rate;
                if (distance < 1.0)
                {
                    const float h = 1.0f - static_cast<float>(distance);
                    if (h > 0.0f)
                        value = value * (1.0f - h) + read(p - loopLength) * h;
                }
            }
            out[k] = value;
            p += increments[k];
            if (!(p < loopEnd))
            {
                // Exactly at the loop end: the next frame takes the row for an equal position.
                if (p > loopEnd)
                {
                    p += loopStart - loopEnd;
                    if (releasePending_)
                        state = kToEnd;
                    else if (p < loopEnd)
                        continue;
                }
                ++k;
                break;
            }
        }
        position = p;
        return k;
    }

    // Toward the end from below (state 3), finite increments, up to the next gate edge or past
    // the end.
    int runToEnd(const double* increments, float* out, int k, int limit, double& position,
                 int32_t& state) const
    {
        const double end = end_;
        double p = position;
        for (; k < limit; ++k)
        {
            out[k] = read(p);
            p += increments[k];
            if (p > end)
            {
                state = kStopped;
                ++k;
                break;
            }
            if (!(p < end))
            {
                ++k;
                break;
            }
        }
        position = p;
        return k;
    }

    // Step 7: one move of the position toward the target of the play state, by b >= 0.
    void move(double& position, int32_t& state, double b) const
    {
        switch (state)
        {
        case kToEnd:
            if (position < end_)
            {
                position += b;
                if (position > end_)
                    state = kStopped;
            }
            else if (position > end_)
            {
                position -= b;
                if (position < end_)
                    state = kStopped;
            }
            else
                state = kStopped;
            break;
        case kToLoopEnd:
            if (position < loopEnd_)
            {
                position += b;
                if (position > loopEnd_)
                    wrapAtLoopEnd(position, state);
            }
            else if (position > loopEnd_)
            {
                position -= b;
                if (position < loopEnd_)
                    wrapAtLoopEnd(position, state);
            }
            else if (pingPong_)
            {
                state = kToLoopStart;
                if (loopStart_ > loopEnd_)
                    position += b;
                else if (loopStart_ < loopEnd_)
                    position -= b;
            }
            else
            {
                position = loopStart_ > loopEnd_   ? loopStart_ - b
                           : loopStart_ < loopEnd_ ? loopStart_ + b
                                                   : position;
                state = releasePending_ ? kToEnd : kToLoopEnd;
            }
            break;
        case kToLoopStart:
            if (position < loopStart_)
            {
                position += b;
                if (position > loopStart_)
                {
                    state = kToLoopEnd;
                    if (loopStart_ >= loopEnd_)
                        position = 2.0 * loopStart_ - position;
                }
            }
            else if (position > loopStart_)
            {
                position -= b;
                if (position < loopStart_)
                {
                    state = kToLoopEnd;
                    if (loopEnd_ >= loopStart_)
                        position = 2.0 * loopStart_ - position;
                }
            }
            else
            {
                state = kToLoopEnd;
                if (loopEnd_ > loopStart_)
                    position += b;
                else if (loopEnd_ < loopStart_)
                    position -= b;
            }
            break;
        default:
            break;
        }
        // Only an infinite increment gets here (every finite sum of the settings and finite
        // increments stays far inside the double range).
        if (!std::isfinite(position))
            state = kStopped;
    }

    // Crossing the loop end moving toward it: reflect (ping-pong) or jump by the loop length.
    void wrapAtLoopEnd(double& position, int32_t& state) const
    {
        if (pingPong_)
        {
            position = 2.0 * loopEnd_ - position;
            state = kToLoopStart;
        }
        else
        {
            position += loopStart_ - loopEnd_;
            state = releasePending_ ? kToEnd : kToLoopEnd;
        }
    }
};

namespace
{
auto r = gmpi::Register<QV_SampleOsc2>::withId(L"QV_SampleOsc2");
}
