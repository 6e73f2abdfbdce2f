// QV_SampleValueGUI: the value of one frame of a sample, in the editor, selected as
// QV_SampleValueDSP selects it (the index limited to the sample). Nothing is written until both
// inputs have been notified at least once, and nothing for an empty sample: the output keeps its
// last value then. Editor thread only.
#include "InputsSeen.h"
#include "SampleMeasure.h"
#include "SamplePins.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui2.h"

#include <vector>

class QV_SampleValueGUI : public SeGuiInvisibleBase
{
    qv::SampleGuiPin pinSample;
    MpGuiPin<int> pinIndex;
    MpGuiPin<float> pinValue;

    // Which of the two inputs have been notified so far, by pin index.
    qv::InputsSeen<2> seen;

public:
    QV_SampleValueGUI()
    {
        initializePin(pinSample, &QV_SampleValueGUI::onSetData);
        initializePin(pinIndex, &QV_SampleValueGUI::onSetPos);
        initializePin(pinValue);
    }

    void onSetData() { upDate(0); }
    void onSetPos() { upDate(1); }

    // Input `pin` was notified.
    void upDate(int pin)
    {
        const std::vector<float>& s = pinSample.getValue();
        if (!seen.see(pin) || s.empty())
            return;
        pinValue =
            qv::valueAtClampedIndex(s.data(), static_cast<int32_t>(s.size()), pinIndex.getValue());
    }
};

namespace
{
auto r = gmpi::Register<QV_SampleValueGUI>::withId(L"QV_SampleValueGUI");
}
