// QV_BridgeDSP2GUIBlob: carries any blob (a sample or other bytes, of any length) from its DSP
// input to its GUI pin. Each new value is copied on the audio thread and announced to the GUI
// half, which transmits the bytes on its pin and marks the copy taken (common/BlobHandoff.h);
// an empty value arrives as an empty one.
//
// While the editor takes no messages, at most qv::HandoffSender::kMaxPending copies wait, plus
// the newest value, which the DSP half announces once the editor has taken one: it then stays
// awake (an empty block routine) until that value is out, and sleeps again.
//
// DSP half: audio thread; a copy allocates only when the value is longer than the copy it reuses
// ever held. GUI half: editor thread.
#include "BlobHandoff.h"
#include "SamplePins.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui2.h"

#include <cstdint>

class QV_BridgeDSP2GUIBlob_DSP final : public qv::HandoffDspBase
{
    qv::BlobInPinNC pinBlob;

public:
    QV_BridgeDSP2GUIBlob_DSP() { initializePin(pinBlob); }

    void onSetPins() override
    {
        if (pinBlob.updated)
            sendToGui(pinBlob.data, pinBlob.size);
    }
};

class QV_BirdgeDSP2GUIBlob_GUI final : public SeGuiInvisibleBase
{
    MpGuiPin<MpBlob> pinBlob; // sent with pinTransmit; the pin object keeps what the host sets

public:
    QV_BirdgeDSP2GUIBlob_GUI() { initializePin(pinBlob); }

    int32_t onMessageFromAudio(int32_t /*id*/, int32_t size, const void* data) override
    {
        qv::receiveHandoff(size, data,
                           [this](int32_t n, const void* bytes) { pinTransmit(0, n, bytes); });
        return gmpi::MP_OK;
    }
};

namespace
{
auto r1 = gmpi::Register<QV_BridgeDSP2GUIBlob_DSP>::withId(L"QV_BridgeDSP2GUIBlob");
auto r2 = gmpi::Register<QV_BirdgeDSP2GUIBlob_GUI>::withId(L"QV_BridgeDSP2GUIBlob");
} // namespace
