// QV_AudioRecorder2: records its audio input while the record pin is true and publishes each
// finished take as a sample, on the DSP output pins and/or through its GUI half.
//
// A take holds exactly the input frames from the event time at which pin 1 became true up to the
// event time at which it became false (true again restarts the take from frame 0). The buffer
// starts a take at the growth step (pin 2, at least 48000 frames) and grows by whole steps. The
// destination (pin 3) chooses where a finished take goes: 0 the DSP pins 4 and 5, 1 the GUI half,
// 2 both, 3 neither. A take is at most qv::TakeBuffers::kMaxFrames long (its bytes must fit a pin
// value's length); when the buffer cannot grow, the take ends with the frames recorded so far and
// is published as usual.
//
// The GUI half reads a take from the DSP half's memory: see common/TakeHandoff.h for how an
// announced take stays intact until the GUI half returns it, and how many may wait.
//
// DSP half: audio thread; it allocates while recording, nothing else. GUI half: editor thread.
#include "SamplePins.h"
#include "TakeHandoff.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui2.h"

#include <cstdint>
#include <cstring>

namespace
{
constexpr int32_t kMinGrowthStep = 48000;
constexpr int32_t kTakeMessageId = 0;
} // namespace

class QV_AudioRecorder2DSP final : public MpBase2
{
    AudioInPin pinSignal;
    BoolInPin pinRecord;
    IntInPin pinGrowthStep;   // frames
    EnumInPin pinDestination; // 0 DSP pins, 1 GUI half, 2 both, 3 neither
    qv::SampleOutPin pinTake;
    IntOutPin pinFrames;

    qv::TakeBuffers takes_;
    int32_t recorded_ = 0;
    int32_t growthStep_ = kMinGrowthStep;
    bool recording_ = false;

public:
    QV_AudioRecorder2DSP()
    {
        initializePin(pinSignal);
        initializePin(pinRecord);
        initializePin(pinGrowthStep);
        initializePin(pinDestination);
        initializePin(pinTake);
        initializePin(pinFrames);
        setSubProcess(&QV_AudioRecorder2DSP::subProcessNothing);
    }

    void onSetPins() override
    {
        if (pinGrowthStep.isUpdated())
            growthStep_ = pinGrowthStep.getValue() > kMinGrowthStep ? pinGrowthStep.getValue()
                                                                    : kMinGrowthStep;
        if (!pinRecord.isUpdated())
            return;
        if (pinRecord.getValue())
        {
            recorded_ = 0;
            takes_.start(growthStep_);
            recording_ = true;
            setSubProcess(&QV_AudioRecorder2DSP::subProcessRec);
            setSleep(false);
        }
        else if (recording_)
            endTake(getBlockPosition());
    }

    // The GUI half returns a take it has read.
    int32_t onMessageFromGui(int32_t id, int32_t size, const void* data) override
    {
        takes_.receive(id, size, data,
                       [this](const float* frames, int32_t count)
                       { return announce(frames, count); });
        return gmpi::MP_OK;
    }

    // A block that fits the buffer is one copy and nothing else (no frame of its own to keep);
    // growing, or ending the take when the buffer cannot grow, is left to recordGrowing.
    void subProcessRec(int sampleFrames)
    {
        const float* in = pinSignal.getBuffer();
        const int64_t needed = static_cast<int64_t>(recorded_) + sampleFrames;
        if (needed <= takes_.length() && in)
        {
            float* to = takes_.frames() + recorded_;
            recorded_ = static_cast<int32_t>(needed);
            std::memcpy(to, in, static_cast<size_t>(sampleFrames) * sizeof(float));
            return;
        }
        recordGrowing(in, sampleFrames);
    }

private:
    [[gnu::noinline]] void recordGrowing(const float* in, int sampleFrames)
    {
        int64_t n = sampleFrames;
        const int64_t needed = static_cast<int64_t>(recorded_) + n;
        const bool fits = needed <= takes_.length() || takes_.grow(needed, growthStep_);
        if (!fits)
            n = takes_.length() - recorded_;
        if (n > 0 && in)
            std::memcpy(takes_.frames() + recorded_, in, static_cast<size_t>(n) * sizeof(float));
        recorded_ += static_cast<int32_t>(n);
        if (!fits)
            endTake(getBlockPosition() + static_cast<int>(n));
    }

    void endTake(int blockPosition)
    {
        recording_ = false;
        setSubProcess(&QV_AudioRecorder2DSP::subProcessNothing);
        setSleep(true);
        // Bit 0 of destination + 1: the DSP pins; bit 1: the GUI half. In 64 bits, as the pin may
        // hold any 32-bit value.
        const int64_t m = static_cast<int64_t>(pinDestination.getValue()) + 1;
        if (m & 1)
        {
            pinTake.send(takes_.frames(), recorded_, blockPosition);
            pinFrames.setValue(recorded_, blockPosition);
        }
        if (m & 2)
            takes_.publish(recorded_, [this](const float* frames, int32_t count)
                           { return announce(frames, count); });
    }

    // Sends the take message for `count` frames at `frames` to the GUI half; 0 when sent.
    int32_t announce(const float* frames, int32_t count)
    {
        uint8_t message[qv::kTakeMessageSize];
        qv::writeTakeMessage(message, count, frames);
        return sendMessageToGui(kTakeMessageId, qv::kTakeMessageSize, message);
    }
};

class QV_AudioRecorder2GUI final : public SeGuiInvisibleBase
{
    qv::SampleGuiPin pinTake; // sent with pinTransmit; the pin object keeps what the host sets
    MpGuiPin<int> pinFrames;

public:
    QV_AudioRecorder2GUI()
    {
        initializePin(pinTake);
        initializePin(pinFrames);
    }

    // Any message of 16 bytes is a take (its id is not examined); the rest are ignored.
    int32_t onMessageFromAudio(int32_t /*id*/, int32_t size, const void* data) override
    {
        qv::TakeMessage take;
        if (!qv::readTakeMessage(size, data, take))
            return gmpi::MP_OK;
        pinTransmit(0, take.frames * static_cast<int32_t>(sizeof(float)), take.data);
        qv::returnTake(take.data, [this](int32_t id, int32_t n, const void* m)
                       { return sendMessageToAudio(id, n, m); });
        pinFrames = take.frames;
        return gmpi::MP_OK;
    }
};

namespace
{
auto r1 = gmpi::Register<QV_AudioRecorder2DSP>::withId(L"QV_AudioRecorder2");
auto r2 = gmpi::Register<QV_AudioRecorder2GUI>::withId(L"QV_AudioRecorder2");
} // namespace
