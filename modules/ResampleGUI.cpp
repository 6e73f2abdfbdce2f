// QV_ResampleGUI: converts a sample between two rates in the editor, from the left sample pin to
// the right one (direction 0) or back (direction 1): c = source rate / destination rate, length
// trunc(n / c), Catmull-Rom interpolation below c = 1 and cubic spreading from 1 up (Resample.h).
//
// Nothing is sent until both rates and the source sample have arrived. Equal rates, or a rate
// that is not a positive number, send the source unchanged; an empty source sends nothing. A
// result too long for a blob's 32-bit byte count (above 536870911 values: a tiny ratio), or one
// whose memory cannot be had, sends the empty sample. The result goes out with pinTransmit and
// is not stored in the destination pin. Editor thread only.
#include "Resample.h"
#include "SamplePins.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui2.h"

#include <cstdint>
#include <vector>

namespace
{
constexpr int kLeftPin = 1;
constexpr int kRightPin = 4;
} // namespace

class QV_ResampleGUI : public SeGuiInvisibleBase
{
    MpGuiPin<int> pinDirection;  // 0: left to right; 1: right to left
    qv::SampleGuiPin pinSampleL; // in and out
    MpGuiPin<float> pinRateSrc;
    MpGuiPin<float> pinRateDst;
    qv::SampleGuiPin pinSampleR; // in and out

    bool leftReceived_ = false;
    bool rightReceived_ = false;
    bool srcReceived_ = false;
    bool dstReceived_ = false;

public:
    QV_ResampleGUI()
    {
        initializePin(pinDirection);
        initializePin(pinSampleL, &QV_ResampleGUI::onSetSampleL);
        initializePin(pinRateSrc, &QV_ResampleGUI::onSetRateSrc);
        initializePin(pinRateDst, &QV_ResampleGUI::onSetRateDst);
        initializePin(pinSampleR, &QV_ResampleGUI::onSetSampleR);
    }

    void onSetSampleL()
    {
        leftReceived_ = true;
        if (pinDirection == 0 && srcReceived_ && dstReceived_)
            reSample(pinSampleL, kRightPin, pinRateSrc, pinRateDst);
    }

    void onSetSampleR()
    {
        rightReceived_ = true;
        if (pinDirection == 1 && srcReceived_ && dstReceived_)
            reSample(pinSampleR, kLeftPin, pinRateSrc, pinRateDst);
    }

    void onSetRateSrc()
    {
        srcReceived_ = true;
        onRate();
    }

    void onSetRateDst()
    {
        dstReceived_ = true;
        onRate();
    }

private:
    void onRate()
    {
        if (!(srcReceived_ && dstReceived_))
            return;
        if (pinDirection == 0)
        {
            if (leftReceived_)
                reSample(pinSampleL, kRightPin, pinRateSrc, pinRateDst);
        }
        else if (rightReceived_)
            reSample(pinSampleR, kLeftPin, pinRateSrc, pinRateDst);
    }

    void reSample(const qv::SampleGuiPin& source, int destination, float rateSrc, float rateDst)
    {
        const std::vector<float>& in = source.getValue();
        const int32_t n = static_cast<int32_t>(in.size());
        if (n == 0)
            return;
        if (rateSrc == rateDst || !(rateSrc > 0.0f) || !(rateDst > 0.0f))
        {
            pinTransmit(destination, n * 4, in.data(), 0);
            return;
        }
        std::vector<float> out;
        qv::resampleInto(in.data(), n, rateSrc / rateDst, out);
        pinTransmit(destination, static_cast<int32_t>(out.size()) * 4,
                    out.empty() ? nullptr : out.data(), 0);
    }
};

namespace
{
auto r = gmpi::Register<QV_ResampleGUI>::withId(L"QV_ResampleGUI");
}
