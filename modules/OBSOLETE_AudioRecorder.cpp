// QV_AudioRecorder: the older recorder. A take runs while the gate (pin 1) is above 0.0, starting
// at a rising edge, or, in streaming mode (pin 2 = 1), while the signal input is streaming. Every
// finished take goes to pins 5 and 6 and to the GUI half.
//
// The buffer starts a take at the step of pin 4 (at least 100000 frames); when it is full, it
// grows by the step if pin 3 allows, else the take ends there and the frame that did not fit is
// dropped. A buffer that cannot grow (memory, or the longest take qv::TakeBuffers::kMaxFrames)
// ends the take the same way. A take whose buffer cannot be had at all does not start; in
// streaming mode the next attempt waits for the input to stop and stream again.
//
// The take reaches the GUI half as in QV_AudioRecorder2 (common/TakeHandoff.h), in this module's
// own 16-byte message (a 64-bit byte count instead of a frame count). Its GUI half takes only
// messages of that size with an address for their bytes.
//
// DSP half: audio thread; it allocates while recording, nothing else. GUI half: editor thread.
#include "TakeHandoff.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui2.h"

#include <cstdint>

namespace
{
constexpr int32_t kMinStep = 100000;
constexpr int32_t kStreamingMode = 1;
constexpr int32_t kTakeMessageId = 0;
} // namespace

class QV_AudioRecorderDSP final : public MpBase2
{
    AudioInPin pinSignal;
    AudioInPin pinGate; // high above 0.0
    EnumInPin pinMode;  // 1: record while the signal streams; else while the gate is high
    BoolInPin pinGrow;  // grow the buffer when full
    IntInPin pinStep;   // buffer size and growth step in frames
    BlobOutPin pinTake; // sent raw for every take, also an unchanged one
    IntOutPin pinFrames;

    qv::TakeBuffers takes_;
    int32_t count_ = 0;
    int32_t step_ = kMinStep;
    bool streamingMode_ = false;
    bool grow_ = false;
    bool recording_ = false;
    bool gateWasHigh_ = false;
    bool startFailed_ = false; // streaming mode: wait for the input to stop before trying again

public:
    QV_AudioRecorderDSP()
    {
        initializePin(pinSignal);
        initializePin(pinGate);
        initializePin(pinMode);
        initializePin(pinGrow);
        initializePin(pinStep);
        initializePin(pinTake);
        initializePin(pinFrames);
        setSubProcess(&QV_AudioRecorderDSP::subProcess);
        setSleep(false);
    }

    void onSetPins() override
    {
        streamingMode_ = pinMode.getValue() == kStreamingMode;
        grow_ = pinGrow.getValue();
        if (!pinSignal.isStreaming())
            startFailed_ = false;
    }

    // The GUI half returns a take it has read.
    int32_t onMessageFromGui(int32_t id, int32_t size, const void* data) override
    {
        takes_.receive(id, size, data,
                       [this](const float* frames, int32_t count)
                       { return announce(frames, count); });
        return gmpi::MP_OK;
    }

    void subProcess(int sampleFrames)
    {
        const float* in = pinSignal.getBuffer();
        const float* gate = pinGate.getBuffer();
        if (!in || !gate)
            return;
        const bool streaming = pinSignal.isStreaming();
        for (int i = 0; i < sampleFrames; ++i)
        {
            const bool g = gate[i] > 0.0f;
            if (!recording_)
            {
                if (streamingMode_ ? streaming && !startFailed_ : g && !gateWasHigh_)
                    startTake(in[i]);
            }
            else
            {
                bool more = streamingMode_ ? streaming : g;
                if (more && count_ == takes_.length())
                    more = grow_ && takes_.grow(static_cast<int64_t>(count_) + 1, step_);
                if (more)
                    takes_.frames()[count_++] = in[i];
                else
                    endTake(getBlockPosition() + i);
            }
            gateWasHigh_ = g;
        }
    }

private:
    void startTake(float first)
    {
        step_ = pinStep.getValue() > kMinStep ? pinStep.getValue() : kMinStep;
        grow_ = pinGrow.getValue();
        if (!takes_.start(step_) || takes_.length() < 1)
        {
            startFailed_ = true;
            return;
        }
        takes_.frames()[0] = first;
        count_ = 1;
        recording_ = true;
    }

    void endTake(int blockPosition)
    {
        recording_ = false;
        sendPinUpdateRaw(5, count_ * static_cast<int32_t>(sizeof(float)), takes_.frames(),
                         blockPosition);
        pinFrames.setValue(count_, blockPosition);
        takes_.publish(count_, [this](const float* frames, int32_t count)
                       { return announce(frames, count); });
    }

    // Sends the take message for `count` frames at `frames` to the GUI half; 0 when sent.
    int32_t announce(const float* frames, int32_t count)
    {
        uint8_t message[qv::kTakeMessageSize];
        qv::writeTakeBytesMessage(message, count, frames);
        return sendMessageToGui(kTakeMessageId, qv::kTakeMessageSize, message);
    }
};

class QV_AudioRecorderGUI final : public SeGuiInvisibleBase
{
    MpGuiPin<MpBlob> pinTake; // sent with pinTransmit; the pin object keeps what the host sets
    MpGuiPin<int> pinFrames;

public:
    QV_AudioRecorderGUI()
    {
        initializePin(pinTake);
        initializePin(pinFrames);
    }

    // Any message of 16 bytes with an address for its bytes is a take (its id is not examined);
    // the rest are ignored, as they would be read as an address.
    int32_t onMessageFromAudio(int32_t /*id*/, int32_t size, const void* data) override
    {
        qv::TakeBytesMessage take;
        if (!qv::readTakeBytesMessage(size, data, take))
            return gmpi::MP_OK;
        pinTransmit(0, take.bytes, take.data);
        qv::returnTake(take.data, [this](int32_t id, int32_t n, const void* m)
                       { return sendMessageToAudio(id, n, m); });
        pinFrames = take.bytes / static_cast<int32_t>(sizeof(float));
        return gmpi::MP_OK;
    }
};

namespace
{
auto r1 = gmpi::Register<QV_AudioRecorderDSP>::withId(L"QV_AudioRecorder");
auto r2 = gmpi::Register<QV_AudioRecorderGUI>::withId(L"QV_AudioRecorder");
} // namespace
