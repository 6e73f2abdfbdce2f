// The editor half shared by both versions of the animation-position to sample-position mapper
// (QV_AnimPos2SplPos1_GUI is this class as it stands; QV_AnimPos2SplPos2_GUI adds a length
// input). It keeps three views of one position within a sample of L frames in step:
//   pin 0  L, the sample's length (a parameter)
//   pin 1  P, the position (a parameter)
//   pin 2  A, the animation position, 0 to 1
//   pin 3  S, the sample position, 0 to L - 1
// A sets S and P to (L - 1) x A (A limited to [0, 1], NaN taken as 0; single precision,
// truncated toward zero, never past the last frame); S sets P to S limited to [0, L - 1] and A to
// that position / (L - 1); P sets S to P (0 when negative, no upper limit) and A to S / (L - 1);
// a new L above 0 pulls a position at or past its end back to L - 1 and recomputes A from the
// position raised to 0. A is 0 whenever L is 1 or less.
//
// With L = 0 (the default) S limited to [0, L - 1] is -1: "no position" in a sample of no frames,
// kept as the rules give it. Only the animation position a later L derives from it is raised to
// 0, since A is defined as 0 to 1 and the position parameter's handler raises P the same way.
//
// The busy flag is set while the module assigns P itself, so that a host delivering that value
// straight back (a parameter pin echoes its own changes) does not start a second round; only
// the P handler looks at it. Editor thread only; nothing allocates.
#pragma once

#include "PositionMapping.h"
#include "mp_sdk_gui2.h"

#include <cstdint>

namespace qv
{

class AnimPosMapperGui : public SeGuiInvisibleBase
{
protected:
    MpGuiPin<int> pinLength;
    MpGuiPin<int> pinPosition;
    MpGuiPin<float> pinAnimPos;
    MpGuiPin<int> pinSamplePos;

    bool busy = false;

public:
    AnimPosMapperGui()
    {
        initializePin(pinLength, &AnimPosMapperGui::onSetPar0);
        initializePin(pinPosition, &AnimPosMapperGui::onSetPar1);
        initializePin(pinAnimPos, &AnimPosMapperGui::onSetAnimPos);
        initializePin(pinSamplePos, &AnimPosMapperGui::onSetSamplePos);
    }

    void onSetPar0()
    {
        const int32_t length = pinLength.getValue();
        if (length <= 0)
            return;
        busy = true;
        if (pinPosition.getValue() >= length)
        {
            pinSamplePos = length - 1;
            pinPosition = length - 1;
        }
        // A negative position (-1, "none", is what a length of 0 leaves) counts as 0, as in
        // onSetPar1, so that the animation position stays within 0 .. 1.
        const int32_t p = pinPosition.getValue();
        pinAnimPos = fractionOfPosition(p < 0 ? 0 : p, length);
        busy = false;
    }

    void onSetPar1()
    {
        if (busy)
            return;
        const int32_t p = pinPosition.getValue();
        const int32_t s = p < 0 ? 0 : p;
        pinSamplePos = s;
        pinAnimPos = fractionOfPosition(s, pinLength.getValue());
    }

    void onSetAnimPos()
    {
        busy = true;
        const int32_t s =
            positionAtFraction(clampUnit(pinAnimPos.getValue()), pinLength.getValue());
        pinSamplePos = s;
        pinPosition = s;
        busy = false;
    }

    void onSetSamplePos()
    {
        const int32_t length = pinLength.getValue();
        const int32_t last = lastFrameOf(length);
        int32_t s = pinSamplePos.getValue();
        s = s < 0 ? 0 : s;
        s = s > last ? last : s;
        busy = true;
        pinPosition = s;
        busy = false;
        pinAnimPos = fractionOfPosition(s, length);
    }
};

} // namespace qv
