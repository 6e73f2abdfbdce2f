// QV_Shape2Spl2: renders the shape on pin 0 (points drawn in a host's shape editor) into a sample
// of N values and transmits it on pin 5, scaled by the range gain (pin 3 times 0.1).
//
// The shape is read only when one of the other handlers runs: a mode, range or size change, or
// the pointer's release in the shape editor (pin 6 turning false). A sample is sent only when the
// shape, the mode or the size changed since the last one; nothing is sent before the size has
// arrived, and an invalid shape blob is ignored (the previous shape stays). The mode's choice list
// offers None, Linear and Curve; 30, the natural spline, is taken too. The rendering rules,
// including what hostile points give, are those of qv::Shape::Interpolator. Editor thread only.
#include "SamplePins.h"
#include "ShapeInterpolator.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui2.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
constexpr int kOutputPin = 5;
constexpr int32_t kMinSize = 16;
constexpr int32_t kMaxSize = 262144;
constexpr float kDefaultGain = 0.5f;
const wchar_t* const kChoices = L"None=0,Linear=10,Curve=20";
} // namespace

class QV_Shape2Spl2 : public SeGuiInvisibleBase
{
    MpGuiPin<MpBlob> pinShape;
    MpGuiPin<int> pinMode;
    StringGuiPin pinModeItems; // in and out: the mode's choice list
    MpGuiPin<float> pinRange;
    MpGuiPin<int> pinSize;
    qv::SampleGuiPin pinSample; // out, sent with pinTransmit
    MpGuiPin<bool> pinMouseDown;

    qv::Shape::Interpolator interpolator_;
    float gain_ = kDefaultGain;
    std::vector<float> output_; // N values; empty until the size arrives

public:
    QV_Shape2Spl2()
    {
        initializePin(pinShape);
        initializePin(pinMode, &QV_Shape2Spl2::onSetITPChoice);
        initializePin(pinModeItems, &QV_Shape2Spl2::onSetITPItems);
        initializePin(pinRange, &QV_Shape2Spl2::onSetRange);
        initializePin(pinSize, &QV_Shape2Spl2::onSetSize);
        initializePin(pinSample);
        initializePin(pinMouseDown, &QV_Shape2Spl2::onSetMouseDown);
    }

    void onSetITPChoice()
    {
        const int mode = pinMode;
        if ((mode == qv::Shape::kNone || mode == qv::Shape::kLinear || mode == qv::Shape::kCurve ||
             mode == qv::Shape::kNatural) &&
            mode != interpolator_.mode)
        {
            interpolator_.mode = mode;
            interpolator_.changed = true;
        }
        shape2Sample();
    }

    void onSetITPItems() { pinModeItems = std::wstring(kChoices); }

    void onSetRange()
    {
        gain_ = pinRange * 0.1f;
        shape2Sample();
    }

    void onSetSize()
    {
        const int32_t v = pinSize;
        const int32_t n = v > kMinSize ? (v < kMaxSize ? v : kMaxSize) : kMinSize;
        try
        {
            output_.resize(static_cast<size_t>(n));
            interpolator_.setSize(n);
        }
        catch (...) // no memory: back to the state before any size arrived
        {
            std::vector<float>().swap(output_);
            return;
        }
        shape2Sample();
    }

    void onSetMouseDown()
    {
        if (!pinMouseDown)
            shape2Sample();
    }

    void shape2Sample()
    {
        if (output_.empty())
            return;
        const MpBlob& shape = pinShape.getValue();
        if (!interpolator_.readShape(shape.getData(), shape.getSize()))
            return;
        if (!interpolator_.render())
            return;
        const float* rendered = interpolator_.buffer.data();
        const size_t n = output_.size();
        for (size_t j = 0; j < n; ++j)
            output_[j] = rendered[j] * gain_;
        pinTransmit(kOutputPin, static_cast<int32_t>(n * sizeof(float)), output_.data(), 0);
    }
};

namespace
{
auto r = gmpi::Register<QV_Shape2Spl2>::withId(L"QV_Shape2Spl2");
}
