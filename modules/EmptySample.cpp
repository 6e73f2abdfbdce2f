// QV_EmptySample: on either trigger, transmits a sample of N zeros (silence of a given length).
// A negative length counts as 0 and sends the empty sample; so does a length above 536870911 (more
// bytes than a blob's 32-bit count can carry) or one whose memory cannot be had. Editor thread
// only.
#include "SamplePins.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui2.h"

#include <cstdint>
#include <vector>

namespace
{
constexpr int32_t kMaxTransmittable = INT32_MAX / 4;
} // namespace

class QV_EmptySample : public SeGuiInvisibleBase
{
    qv::SampleGuiPin pinSample; // out, sent with pinTransmit
    MpGuiPin<int> pinLength;
    MpGuiPin<bool> pinTriggerL;
    MpGuiPin<bool> pinTriggerR;

public:
    QV_EmptySample()
    {
        initializePin(pinSample);
        initializePin(pinLength);
        initializePin(pinTriggerL, &QV_EmptySample::onSetTrigL);
        initializePin(pinTriggerR, &QV_EmptySample::onSetTrigR);
    }

    void onSetTrigL()
    {
        if (pinTriggerL)
            doSend();
    }

    void onSetTrigR()
    {
        if (pinTriggerR)
            doSend();
    }

    void doSend()
    {
        const int32_t length = pinLength;
        const int32_t n = length > 0 && length <= kMaxTransmittable ? length : 0;
        std::vector<float> zeros;
        try
        {
            zeros.resize(static_cast<size_t>(n));
        }
        catch (...) // no memory: the empty sample
        {
            zeros.clear();
        }
        pinTransmit(0, static_cast<int32_t>(zeros.size() * sizeof(float)),
                    zeros.empty() ? nullptr : zeros.data(), 0);
    }
};

namespace
{
auto r = gmpi::Register<QV_EmptySample>::withId(L"QV_EmptySample");
}
