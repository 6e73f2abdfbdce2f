// QV_ResetMarkers: puts four marker positions back to defaults for a sample of L frames: pin 0
// to the first frame, pin 1 to the last (L - 1), pins 2 and 3 to the first and second
// percentage of the way there (float(L - 1) x percentage / 100, the fraction limited to [0, 1]
// and a NaN percentage taken as 0, truncated toward zero). A reset runs whenever the trigger pin
// receives a value (true or false) and, with auto reset on, whenever a size arrives. L comes from
// whichever size pin was notified last; until it is above 0 resets do nothing. Each output sends
// only a changed value. Editor thread only; nothing allocates.
#include "PositionMapping.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui2.h"

#include <cstdint>

class QV_ResetMarkers : public SeGuiInvisibleBase
{
    MpGuiPin<int> pinFirst;
    MpGuiPin<int> pinLast;
    MpGuiPin<int> pinAtPercent1;
    MpGuiPin<int> pinAtPercent2;
    MpGuiPin<float> pinPercent1; // 0 to 100
    MpGuiPin<float> pinPercent2; // 0 to 100
    MpGuiPin<bool> pinReset;
    MpGuiPin<bool> pinAutoReset; // reset whenever a size arrives
    MpGuiPin<int> pinSizeL;
    MpGuiPin<int> pinSizeR;

    int32_t length = 0; // L, from the size pin notified last

public:
    QV_ResetMarkers()
    {
        initializePin(pinFirst);
        initializePin(pinLast);
        initializePin(pinAtPercent1);
        initializePin(pinAtPercent2);
        initializePin(pinPercent1);
        initializePin(pinPercent2);
        initializePin(pinReset, &QV_ResetMarkers::onSetReset);
        initializePin(pinAutoReset);
        initializePin(pinSizeL, &QV_ResetMarkers::onSetSizeL);
        initializePin(pinSizeR, &QV_ResetMarkers::onSetSizeR);
    }

    void onSetSizeL()
    {
        length = pinSizeL.getValue();
        if (pinAutoReset.getValue())
            onSetReset();
    }

    void onSetSizeR()
    {
        length = pinSizeR.getValue();
        if (pinAutoReset.getValue())
            onSetReset();
    }

    void onSetReset()
    {
        if (length <= 0)
            return;
        const float f1 = qv::clampUnit(pinPercent1.getValue() * 0.01f);
        const float f2 = qv::clampUnit(pinPercent2.getValue() * 0.01f);
        pinFirst = 0;
        pinAtPercent1 = qv::positionAtFraction(f1, length);
        pinLast = length - 1;
        pinAtPercent2 = qv::positionAtFraction(f2, length);
    }
};

namespace
{
auto r = gmpi::Register<QV_ResetMarkers>::withId(L"QV_ResetMarkers");
}
