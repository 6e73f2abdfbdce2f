// QV_AnimPos2SplPos1: the first version of the animation-position to sample-position mapper.
// The editor half is qv::AnimPosMapperGui as it stands (pins 0 to 3: length, position,
// animation position, sample position). The audio half passes two positions on, each raised to
// 0 when negative: pin 2 to pin 0 and pin 1 to pin 3, each only when its input arrived; it runs
// no block routine and may sleep.
#include "AnimPosMapper.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"

class QV_AnimPos2SplPos1_DSP : public MpBase2
{
    IntOutPin pinPositionOutA; // pin 2's value, never negative
    IntInPin pinPositionInB;
    IntInPin pinPositionInA;
    IntOutPin pinPositionOutB; // pin 1's value, never negative

public:
    QV_AnimPos2SplPos1_DSP()
    {
        initializePin(pinPositionOutA);
        initializePin(pinPositionInB);
        initializePin(pinPositionInA);
        initializePin(pinPositionOutB);
        setSubProcess(&MpBase2::subProcessNothing);
    }

    void onSetPins() override
    {
        if (pinPositionInA.isUpdated())
            pinPositionOutA = pinPositionInA.getValue() < 0 ? 0 : pinPositionInA.getValue();
        if (pinPositionInB.isUpdated())
            pinPositionOutB = pinPositionInB.getValue() < 0 ? 0 : pinPositionInB.getValue();
    }
};

class QV_AnimPos2SplPos1_GUI : public qv::AnimPosMapperGui
{
};

namespace
{
auto r0 = gmpi::Register<QV_AnimPos2SplPos1_DSP>::withId(L"QV_AnimPos2SplPos1");
auto r2 = gmpi::Register<QV_AnimPos2SplPos1_GUI>::withId(L"QV_AnimPos2SplPos1");
} // namespace
