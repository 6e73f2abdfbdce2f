// QV_SampleLevelDSP2: the peak of a sample over a range of frames, on the audio side. Pin 4 is
// the peak's level (raw, volts or decibels by the units pin), pin 5 its frame index. The range
// runs between the two bounds in either order; a negative bound is the last frame and bounds
// past it are limited to it. The peak is the first frame of the largest magnitude; frames that
// are not numbers are never the peak, and a range of silent (or NaN) frames reports index 0 and
// level 0 (-infinity in decibels). An empty sample, or a range wholly past the last frame,
// reports index -1 and level -infinity when the units are decibels (exactly 2), else 0.
//
// No block routine: every pin change recomputes both outputs in onSetPins, which allocates
// nothing (the sample pin keeps its storage); each output sends only a changed value.
#include "SampleMeasure.h"
#include "SamplePins.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"

#include <limits>
#include <vector>

class QV_SampleLevelDSP2 : public MpBase2
{
    qv::SampleInPin pinSample;
    IntInPin pinFirstBound;  // negative: the last frame
    IntInPin pinSecondBound; // negative: the last frame
    EnumInPin pinUnits;      // 0 raw, 1 volts, 2 decibels
    FloatOutPin pinLevel;
    IntOutPin pinIndex;

public:
    QV_SampleLevelDSP2()
    {
        initializePin(pinSample);
        initializePin(pinFirstBound);
        initializePin(pinSecondBound);
        initializePin(pinUnits);
        initializePin(pinLevel);
        initializePin(pinIndex);
        setSubProcess(&MpBase2::subProcessNothing);
    }

    void onSetPins() override
    {
        const std::vector<float>& s = pinSample.getValue();
        const int units = pinUnits.getValue();
        const qv::Level l =
            qv::measureLevel(s.data(), static_cast<int32_t>(s.size()), pinFirstBound.getValue(),
                             pinSecondBound.getValue(), units);
        if (l.empty)
        {
            pinLevel = units == qv::kUnitsDecibels ? -std::numeric_limits<float>::infinity() : 0.0f;
            pinIndex = -1;
            return;
        }
        pinLevel = l.level;
        pinIndex = l.index;
    }
};

namespace
{
auto r = gmpi::Register<QV_SampleLevelDSP2>::withId(L"QV_SampleLevelDSP2");
}
