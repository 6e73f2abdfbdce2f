// QV_BridgeBlobDual: a DSP blob input, a DSP blob output and one GUI blob pin, joined so that the
// DSP output carries the value most recently set on either side. A new DSP input value goes to
// the output in the same event and to the GUI pin; a value the host sets on the GUI pin goes to
// the DSP output. Both directions use the copy-and-flag handoff (common/BlobHandoff.h), each
// half the sender of one direction with its own copies; empty values pass as empty values.
//
// Bound, per direction: at most qv::HandoffSender::kMaxPending copies wait, plus the newest
// value. The DSP half announces a held value from an empty block routine it runs, awake, until
// the value is out; the GUI half from an editor timer it runs while it holds one.
//
// DSP half: audio thread; a copy allocates only when the value is longer than the copy it reuses
// ever held. GUI half: editor thread. The GUI pin object changes only when the host sets it.
#include "BlobHandoff.h"
#include "SamplePins.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui2.h"

#include <cstdint>

namespace
{
constexpr int kRetryMilliseconds = 20;
}

class QV_BridgeBlobDual_DSP final : public qv::HandoffDspBase
{
    qv::BlobInPinNC pinIn;
    qv::BlobOutPinNC pinOut;

public:
    QV_BridgeBlobDual_DSP()
    {
        initializePin(pinIn);
        initializePin(pinOut);
    }

    void onSetPins() override
    {
        if (!pinIn.updated)
            return;
        pinOut.send(pinIn.data, pinIn.size);
        sendToGui(pinIn.data, pinIn.size);
    }

    // A value set on the GUI side. It arrives between blocks, so it goes out at the start of the
    // next one.
    int32_t onMessageFromGui(int32_t /*id*/, int32_t size, const void* data) override
    {
        qv::receiveHandoff(size, data,
                           [this](int32_t n, const void* bytes) { pinOut.send(bytes, n); });
        flushToGui();
        return gmpi::MP_OK;
    }
};

class QV_BridgeBlobDual_GUI final : public SeGuiInvisibleBase, public TimerClient
{
    MpGuiPin<MpBlob> pinIO;

    qv::HandoffSender toDsp_;
    bool retrying_ = false; // the timer runs

public:
    QV_BridgeBlobDual_GUI() { initializePin(pinIO, &QV_BridgeBlobDual_GUI::onSetIO); }

    void onSetIO()
    {
        const MpBlob& value = pinIO.getValue();
        toDsp_.send(value.getData(), value.getSize(), qv::MessageToAudio{this});
        retryWhileHeld();
    }

    int32_t onMessageFromAudio(int32_t /*id*/, int32_t size, const void* data) override
    {
        qv::receiveHandoff(size, data,
                           [this](int32_t n, const void* bytes) { pinTransmit(0, n, bytes); });
        toDsp_.flush(qv::MessageToAudio{this});
        retryWhileHeld();
        return gmpi::MP_OK;
    }

    bool OnTimer() override
    {
        retrying_ = toDsp_.flush(qv::MessageToAudio{this});
        return retrying_;
    }

private:
    void retryWhileHeld()
    {
        if (toDsp_.hasWaiting() && !retrying_)
        {
            retrying_ = true;
            StartTimer(kRetryMilliseconds);
        }
    }
};

namespace
{
auto r1 = gmpi::Register<QV_BridgeBlobDual_DSP>::withId(L"QV_BridgeBlobDual");
auto r2 = gmpi::Register<QV_BridgeBlobDual_GUI>::withId(L"QV_BridgeBlobDual");
} // namespace
