// QV_AnimPos2SplPos2: keeps an animation position (0 to 1), a sample position (0 to L - 1) and
// two parameters (length and position) in step for a sample of L frames. The editor half is
// qv::AnimPosMapperGui (pins 0 to 3) plus pin 4, the sample's length from its source, which is
// copied to the length parameter (pin 0); it takes effect when that value comes back through
// pin 0's handler. The audio half passes pin 0 to pin 1, raised to 0 when negative; it runs no
// block routine and may sleep.
#include "AnimPosMapper.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"

class QV_AnimPos2SplPos2_DSP : public MpBase2
{
    IntInPin pinPosition;
    IntOutPin pinPositionOut; // never negative

public:
    QV_AnimPos2SplPos2_DSP()
    {
        initializePin(pinPosition);
        initializePin(pinPositionOut);
        setSubProcess(&MpBase2::subProcessNothing);
    }

    void onSetPins() override
    {
        pinPositionOut = pinPosition.getValue() < 0 ? 0 : pinPosition.getValue();
    }
};

class QV_AnimPos2SplPos2_GUI : public qv::AnimPosMapperGui
{
    MpGuiPin<int> pinSampleLengthIn;

public:
    QV_AnimPos2SplPos2_GUI()
    {
        initializePin(pinSampleLengthIn, &QV_AnimPos2SplPos2_GUI::onSetSampleLengthIn);
    }

    void onSetSampleLengthIn() { pinLength = pinSampleLengthIn.getValue(); }
};

namespace
{
auto r0 = gmpi::Register<QV_AnimPos2SplPos2_DSP>::withId(L"QV_AnimPos2SplPos2");
auto r2 = gmpi::Register<QV_AnimPos2SplPos2_GUI>::withId(L"QV_AnimPos2SplPos2");
} // namespace
