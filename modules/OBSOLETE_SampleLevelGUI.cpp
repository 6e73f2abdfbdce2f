// QV_SampleLevelGUI: the older editor-side peak measure, measuring as QV_SampleLevelDSP does
// (pin 3 the peak frame's signed value x 10, pin 4 its index). The sample arrives on the SDK's
// plain blob pin and is read in place: any non-empty blob whose length is a whole number of
// floats is a sample (4 bytes are one frame); another blob sets level 0 and index -1. The range
// pins store their bounds and measure when a valid sample is present. Editor thread only.
#include "SampleMeasure.h"
#include "SamplePins.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui2.h"

class QV_SampleLevelGUI : public SeGuiInvisibleBase
{
    MpGuiPin<MpBlob> pinSample;
    MpGuiPin<int> pinStart; // below 0: 0
    MpGuiPin<int> pinEnd;   // negative: the last frame
    MpGuiPin<float> pinLevel;
    MpGuiPin<int> pinIndex;

    // The bounds as the range handler last stored them: the whole sample until then.
    int32_t start = 0;
    int32_t end = -1;

public:
    QV_SampleLevelGUI()
    {
        initializePin(pinSample, &QV_SampleLevelGUI::onSetData);
        initializePin(pinStart, &QV_SampleLevelGUI::onSetRange);
        initializePin(pinEnd, &QV_SampleLevelGUI::onSetRange);
        initializePin(pinLevel);
        initializePin(pinIndex);
    }

    void onSetData()
    {
        if (!sampleValid())
        {
            pinLevel = 0.0f;
            pinIndex = -1;
            return;
        }
        measure();
    }

    void onSetRange()
    {
        start = pinStart.getValue();
        end = pinEnd.getValue();
        if (sampleValid())
            measure();
    }

private:
    bool sampleValid() const
    {
        const MpBlob& b = pinSample.getValue();
        return qv::plainBlobFrames(b.getSize(), b.getData()) > 0;
    }

    void measure()
    {
        const MpBlob& b = pinSample.getValue();
        // The blob's storage comes from operator new, aligned for floats.
        const qv::Level l =
            qv::measureSignedLevel(reinterpret_cast<const float*>(b.getData()),
                                   qv::plainBlobFrames(b.getSize(), b.getData()), start, end);
        pinLevel = l.level;
        pinIndex = l.index;
    }
};

namespace
{
auto r = gmpi::Register<QV_SampleLevelGUI>::withId(L"QV_SampleLevelGUI");
}
