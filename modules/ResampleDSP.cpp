// QV_ResampleDSP: converts the input sample from the source rate to the destination rate and
// sends the result, whenever any input changes: c = source rate / destination rate, length
// trunc(n / c), Catmull-Rom interpolation below c = 1 and cubic spreading above (Resample.h).
// A destination rate of 0 or less (NaN included) means the host's rate; a source rate of 0 or
// less means the destination rate, so the sample passes through unchanged, as it does at c = 1.
// An empty input sends nothing.
//
// Audio thread, inside onSetPins; no block routine, and the module may sleep. It allocates: the
// result buffer grows to the longest result so far (a buffer far beyond the current result is
// given back). A result too long for a blob's 32-bit byte count (above 536870911 values), or one
// whose memory cannot be had, sends the empty sample; nothing is thrown.
#include "Resample.h"
#include "SamplePins.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"

#include <cstdint>
#include <vector>

namespace
{
// Storage kept beyond the current result: up to twice its length, or this many values.
constexpr size_t kKeptCapacity = size_t{1} << 20;
} // namespace

class QV_ResampleDSP : public MpBase2
{
    qv::SampleInPin pinInput;
    FloatInPin pinRateSrc;
    FloatInPin pinRateDst; // 0 or less: the host's sample rate
    qv::SampleOutPin pinOutput;

    std::vector<float> out_;

public:
    QV_ResampleDSP()
    {
        initializePin(pinInput);
        initializePin(pinRateSrc);
        initializePin(pinRateDst);
        initializePin(pinOutput);
    }

    void onSetPins() override
    {
        float rateDst = pinRateDst.getValue();
        if (!(rateDst > 0.0f))
            rateDst = getSampleRate();
        const std::vector<float>& in = pinInput.getValue();
        const int32_t n = static_cast<int32_t>(in.size());
        if (n == 0)
            return;
        const float rateSrc = pinRateSrc.getValue() > 0.0f ? pinRateSrc.getValue() : rateDst;
        const float c = rateSrc / rateDst;
        if (c == 1.0f)
        {
            pinOutput.send(in.data(), n);
            return;
        }
        const int32_t e = qv::resampledLength(n, c); // -1: no blob can carry the result
        const size_t wanted = e > 0 ? static_cast<size_t>(e) : 0;
        if (out_.capacity() > kKeptCapacity && out_.capacity() / 2 > wanted)
            std::vector<float>().swap(out_);
        qv::resampleInto(in.data(), n, c, out_);
        pinOutput.send(out_.data(), static_cast<int32_t>(out_.size()));
    }
};

namespace
{
auto r = gmpi::Register<QV_ResampleDSP>::withId(L"QV_ResampleDSP");
}
