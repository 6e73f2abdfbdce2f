// QV_BlockSampler: captures a fixed number of consecutive frames of an audio input and sends
// them as a sample blob, once per trigger or block after block while the trigger stays true. A
// completed block is sent at the frame after its last captured frame (which may be the first
// frame of the next call); in continuous mode that same frame starts the next block, so blocks
// follow each other without a gap.
//
// Allocation: the capture buffer is allocated in onSetPins when the length changes, never per
// block; the host copies each block during the send. When the buffer cannot be had, the length
// is 0 and a capture sends the empty sample.
//
// A block completed exactly at the frame where a new trigger arrives is sent there before the
// capture restarts: it is whole, and the trigger asks for the next one, not to drop this one. A
// new length arriving at that frame discards it like any frames captured so far.
#include "SamplePins.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
constexpr int32_t kMinLength = 64;
constexpr int32_t kMaxLength = 262144;
} // namespace

class QV_BlockSampler final : public MpBase2
{
    // Pins, in index order.
    BoolInPin pinCapture; // true starts a capture
    IntInPin pinLength;   // frames, limited to 64 .. 262144
    AudioInPin pinSignal;
    EnumInPin pinMode; // 0 one block per trigger, anything else blocks while the trigger holds
    qv::SampleOutPin pinBlock;

    std::vector<float> buffer_; // the block being captured, blockLength_ frames
    int32_t blockLength_ = 0;
    int32_t fill_ = 0; // frames captured so far
    bool capturing_ = false;

public:
    QV_BlockSampler()
    {
        initializePin(pinCapture);
        initializePin(pinLength);
        initializePin(pinSignal);
        initializePin(pinMode);
        initializePin(pinBlock);
    }

    void onSetPins() override
    {
        const bool restart = pinCapture.isUpdated() && pinCapture.getValue();
        if (capturing_ && fill_ == blockLength_ && fill_ > 0 && restart && !pinLength.isUpdated())
            pinBlock.send(buffer_.data(), blockLength_);
        if (restart)
        {
            fill_ = 0;
            capturing_ = true;
            setSubProcess(&QV_BlockSampler::subProcess);
            setSleep(false);
        }
        if (pinLength.isUpdated())
        {
            const int32_t v = pinLength.getValue();
            const int32_t length = v < kMinLength ? kMinLength : std::min(v, kMaxLength);
            try
            {
                buffer_.resize(static_cast<size_t>(length));
                blockLength_ = length;
            }
            catch (...)
            {
                buffer_.clear();
                blockLength_ = 0;
            }
            fill_ = 0;
        }
    }

    // A block that fits into the capture without completing a pending one is one copy; so is
    // one that begins the next capture of a continuous run right after sending the last.
    void subProcess(int sampleFrames)
    {
        const float* in = pinSignal.getBuffer();
        if (fill_ == blockLength_ && sampleFrames <= blockLength_ && pinMode.getValue() != 0 &&
            pinCapture.getValue())
        {
            pinBlock.send(buffer_.data(), blockLength_, getBlockPosition());
            fill_ = 0;
        }
        if (fill_ < blockLength_ && sampleFrames <= blockLength_ - fill_)
        {
            float* to = buffer_.data() + fill_;
            fill_ += sampleFrames;
            std::memcpy(to, in, static_cast<size_t>(sampleFrames) * sizeof(float));
            return;
        }
        captureAcross(in, sampleFrames);
    }

private:
    // The general case: a completed block is sent first, and a block may end one capture and
    // begin the next.
    [[gnu::noinline]] void captureAcross(const float* in, int sampleFrames)
    {
        int k = 0;
        while (k < sampleFrames)
        {
            if (fill_ == blockLength_)
            {
                pinBlock.send(buffer_.data(), blockLength_, getBlockPosition() + k);
                fill_ = 0;
                if (pinMode.getValue() == 0 || !pinCapture.getValue() || blockLength_ == 0)
                {
                    capturing_ = false;
                    setSubProcess(&MpBase2::subProcessNothing);
                    setSleep(true);
                    return;
                }
            }
            const int n = std::min(sampleFrames - k, blockLength_ - fill_);
            std::memcpy(buffer_.data() + fill_, in + k, static_cast<size_t>(n) * sizeof(float));
            fill_ += n;
            k += n;
        }
    }
};

namespace
{
auto r = gmpi::Register<QV_BlockSampler>::withId(L"QV_BlockSampler");
}
