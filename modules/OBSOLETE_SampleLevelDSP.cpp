// QV_SampleLevelDSP: the older audio-side peak measure. Pin 3 is the signed value of the peak
// frame x 10 (volts), pin 4 its index. The range: a start below 0 is 0, a negative end is the
// last frame, the two in either order, an end past the last frame limited to it; a range wholly
// past the last frame gives level 0 and index -1. The peak is the first frame of the largest
// magnitude (NaN frames never); a range with no frame above 0 gives index 0 and level 0.
//
// The sample arrives on the SDK's plain blob pin and is read in place: any non-empty blob whose
// length is a whole number of floats is a sample (4 bytes are one frame). Another blob leaves
// the outputs as they are, and until a valid sample arrives bound changes measure nothing.
// No block routine; onSetPins allocates nothing beyond what the blob pin itself takes.
#include "SampleMeasure.h"
#include "SamplePins.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"

class QV_SampleLevelDSP : public MpBase2
{
    BlobInPin pinSample;
    IntInPin pinStart; // below 0: 0
    IntInPin pinEnd;   // negative: the last frame
    FloatOutPin pinLevel;
    IntOutPin pinIndex;

public:
    QV_SampleLevelDSP()
    {
        initializePin(pinSample);
        initializePin(pinStart);
        initializePin(pinEnd);
        initializePin(pinLevel);
        initializePin(pinIndex);
        setSubProcess(&MpBase2::subProcessNothing);
    }

    void onSetPins() override
    {
        const MpBlob& blob = pinSample.getValue();
        const int32_t frames = qv::plainBlobFrames(blob.getSize(), blob.getData());
        if (frames == 0)
            return;
        if (!(pinSample.isUpdated() || pinStart.isUpdated() || pinEnd.isUpdated()))
            return;
        // The blob's storage comes from operator new, aligned for floats.
        const qv::Level l = qv::measureSignedLevel(reinterpret_cast<const float*>(blob.getData()),
                                                   frames, pinStart.getValue(), pinEnd.getValue());
        pinLevel = l.level;
        pinIndex = l.index;
    }
};

namespace
{
auto r = gmpi::Register<QV_SampleLevelDSP>::withId(L"QV_SampleLevelDSP");
}
