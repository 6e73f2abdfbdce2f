// QV_RandomSample: on either trigger, transmits a sample of N random values in [-1, 1], each
// sign(u) |u|^k for a uniform u: k = 1 is even noise, larger k gathers the values near 0, k = 0
// gives random signs of full size. Every send seeds a new generator (qv::rnd::RndIterator) from
// the system's random device, or from the clock mixed with this instance's address when the
// device cannot be read.
//
// A negative length or exponent counts as 0, and so does an exponent that is not a number. A
// length above 536870911 (more bytes than a blob's 32-bit count can carry), or one whose memory
// cannot be had, sends the empty sample, as length 0 does. Editor thread only.
//
// QV_RANDOM_DEVICE names the device. The shipped bundle always uses the default; the tests build
// this file a second time into their probe bundle with a device that cannot be read, which is
// the only way to reach the clock seed from outside: no pin or message selects it.
#include "RndIterator.h"
#include "SamplePins.h"
#include "TriggerPair.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui2.h"

#include <cstdint>
#include <memory>

#ifndef QV_RANDOM_DEVICE
#define QV_RANDOM_DEVICE qv::rnd::kRandomDevice
#endif

class QV_RandomSample : public qv::TriggerPairGui
{
    qv::SampleGuiPin pinSample; // out, sent with pinTransmit
    MpGuiPin<int> pinLength;
    MpGuiPin<float> pinExponent;
    // pins 3 and 4: the triggers

public:
    QV_RandomSample()
    {
        initializePin(pinSample);
        initializePin(pinLength);
        initializePin(pinExponent);
        initializeTriggers();
    }

    void send() override
    {
        const int32_t n = qv::sendableLength(pinLength);
        const float exponent = pinExponent;
        const float k = exponent > 0.0f ? exponent : 0.0f; // NaN too becomes 0
        // Filled at once, so left uninitialised; null when memory cannot be had: the empty sample.
        const std::unique_ptr<float[]> values = qv::newSampleFloats(n, false);
        const int32_t count = values ? n : 0;
        qv::rnd::RndIterator generator(this, QV_RANDOM_DEVICE);
        qv::rnd::fillShaped(generator, k, values.get(), static_cast<size_t>(count));
        pinTransmit(0, count * static_cast<int32_t>(sizeof(float)), values.get(), 0);
    }
};

namespace
{
auto r = gmpi::Register<QV_RandomSample>::withId(L"QV_RandomSample");
}
