// QV_SampleLevelGUI2: the peak of a sample over a range of frames, in the editor, measured
// exactly as QV_SampleLevelDSP2 measures it (pin 4 the level, pin 5 the frame index). Nothing is
// written until each of the four inputs has been notified at least once, and nothing for an
// empty sample or a range wholly past the last frame: the outputs keep their last values then.
// Editor thread only.
#include "InputsSeen.h"
#include "SampleMeasure.h"
#include "SamplePins.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui2.h"

#include <vector>

class QV_SampleLevelGUI2 : public SeGuiInvisibleBase
{
    MpGuiPin<int> pinUnits; // 0 raw, 1 volts, 2 decibels
    qv::SampleGuiPin pinSample;
    MpGuiPin<int> pinFirstBound;  // negative: the last frame
    MpGuiPin<int> pinSecondBound; // negative: the last frame
    MpGuiPin<float> pinLevel;
    MpGuiPin<int> pinIndex;

    // Which of the four inputs have been notified so far, by pin index.
    qv::InputsSeen<4> seen;

public:
    QV_SampleLevelGUI2()
    {
        initializePin(pinUnits, &QV_SampleLevelGUI2::onSetUnits);
        initializePin(pinSample, &QV_SampleLevelGUI2::onSetData);
        initializePin(pinFirstBound, &QV_SampleLevelGUI2::onSetStart);
        initializePin(pinSecondBound, &QV_SampleLevelGUI2::onSetEnd);
        initializePin(pinLevel);
        initializePin(pinIndex);
    }

    void onSetUnits() { upDate(0); }
    void onSetData() { upDate(1); }
    void onSetStart() { upDate(2); }
    void onSetEnd() { upDate(3); }

    // Input `pin` was notified.
    void upDate(int pin)
    {
        if (!seen.see(pin))
            return;
        const std::vector<float>& s = pinSample.getValue();
        const qv::Level l =
            qv::measureLevel(s.data(), static_cast<int32_t>(s.size()), pinFirstBound.getValue(),
                             pinSecondBound.getValue(), pinUnits.getValue());
        if (l.empty)
            return;
        pinLevel = l.level;
        pinIndex = l.index;
    }
};

namespace
{
auto r = gmpi::Register<QV_SampleLevelGUI2>::withId(L"QV_SampleLevelGUI2");
}
