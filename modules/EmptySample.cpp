// QV_EmptySample: on either trigger, transmits a sample of N zeros (silence of a given length).
// A negative length counts as 0 and sends the empty sample; so does a length above 536870911 (more
// bytes than a blob's 32-bit count can carry) or one whose memory cannot be had. Editor thread
// only.
#include "SamplePins.h"
#include "TriggerPair.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui2.h"

#include <cstdint>
#include <memory>

class QV_EmptySample : public qv::TriggerPairGui
{
    qv::SampleGuiPin pinSample; // out, sent with pinTransmit
    MpGuiPin<int> pinLength;
    // pins 2 and 3: the triggers

public:
    QV_EmptySample()
    {
        initializePin(pinSample);
        initializePin(pinLength);
        initializeTriggers();
    }

    void send() override
    {
        const int32_t n = qv::sendableLength(pinLength);
        const std::unique_ptr<float[]> zeros = qv::newSampleFloats(n, true);
        const int32_t count = zeros ? n : 0;
        pinTransmit(0, count * static_cast<int32_t>(sizeof(float)), zeros.get(), 0);
    }
};

namespace
{
auto r = gmpi::Register<QV_EmptySample>::withId(L"QV_EmptySample");
}
