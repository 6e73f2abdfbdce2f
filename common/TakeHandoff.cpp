#include "TakeHandoff.h"

namespace qv
{

bool readTakeMessage(int32_t size, const void* message, TakeMessage& out) noexcept
{
    out = TakeMessage{};
    if (size != kTakeMessageSize || !message)
        return false;
    const auto* p = static_cast<const uint8_t*>(message);
    TakeMessage m;
    std::memcpy(&m.frames, p, sizeof m.frames);
    std::memcpy(&m.data, p + 8, sizeof m.data);
    if (m.frames < 0 || m.frames > TakeBuffers::kMaxFrames || (m.frames > 0 && !m.data))
        return false;
    out = m;
    return true;
}

void writeTakeMessage(uint8_t (&message)[kTakeMessageSize], int32_t frames, const float* data)
{
    std::memset(message, 0, sizeof message);
    std::memcpy(message, &frames, sizeof frames);
    std::memcpy(message + 8, &data, sizeof data);
}

bool readTakeBytesMessage(int32_t size, const void* message, TakeBytesMessage& out) noexcept
{
    out = TakeBytesMessage{};
    if (size != kTakeMessageSize || !message)
        return false;
    const auto* p = static_cast<const uint8_t*>(message);
    uint64_t bytes = 0;
    const float* data = nullptr;
    std::memcpy(&bytes, p, sizeof bytes);
    std::memcpy(&data, p + 8, sizeof data);
    if (bytes > static_cast<uint64_t>(INT32_MAX) || (bytes > 0 && !data))
        return false;
    out.bytes = static_cast<int32_t>(bytes);
    out.data = data;
    return true;
}

void writeTakeBytesMessage(uint8_t (&message)[kTakeMessageSize], int32_t frames, const float* data)
{
    const uint64_t bytes = static_cast<uint64_t>(frames < 0 ? 0 : frames) * sizeof(float);
    std::memcpy(message, &bytes, sizeof bytes);
    std::memcpy(message + 8, &data, sizeof data);
}

bool readTakeReturn(int32_t size, const void* message, const float*& data) noexcept
{
    data = nullptr;
    if (size != kTakeReturnSize || !message)
        return false;
    std::memcpy(&data, message, sizeof data);
    return data != nullptr;
}

bool TakeBuffers::start(int64_t frames) noexcept
{
    if (frames > kMaxFrames)
        frames = kMaxFrames;
    try
    {
        rec_.resize(static_cast<size_t>(frames < 0 ? 0 : frames));
        return true;
    }
    catch (...)
    {
        rec_.clear();
        return false;
    }
}

bool TakeBuffers::grow(int64_t needed, int64_t step) noexcept
{
    const int64_t length = static_cast<int64_t>(rec_.size());
    if (needed <= length)
        return true;
    if (step < 1)
        step = 1;
    const int64_t steps = (needed - length + step - 1) / step;
    // Both operands are below 2^31 and kMaxFrames caps the sum, so nothing here overflows.
    int64_t target = steps > (kMaxFrames - length) / step ? kMaxFrames : length + steps * step;
    if (target > kMaxFrames)
        target = kMaxFrames;
    if (target <= length)
        return false;
    try
    {
        rec_.resize(static_cast<size_t>(target));
    }
    catch (...)
    {
        return false;
    }
    return needed <= target;
}

int TakeBuffers::freeSlot() const noexcept
{
    bool busy[kMaxAnnounced] = {};
    for (int k = 0; k < announcedCount_; ++k)
        busy[announced_[(announcedHead_ + k) % kMaxAnnounced]] = true;
    for (int i = 0; i < kMaxAnnounced; ++i)
        if (!busy[i])
            return i;
    return 0; // not reached: flush asks only while a slot is free
}

void TakeBuffers::returned(const float* data) noexcept
{
    for (int k = announcedCount_ - 1; k >= 0; --k)
    {
        if (slots_[announced_[(announcedHead_ + k) % kMaxAnnounced]].data() != data)
            continue;
        for (int j = 0; j <= k; ++j)
        {
            std::vector<float>& v = slots_[announced_[(announcedHead_ + j) % kMaxAnnounced]];
            if (spare_.capacity() < v.capacity())
                spare_.swap(v);
            std::vector<float>().swap(v); // frees it: returned takes cost no memory
        }
        announcedHead_ = (announcedHead_ + k + 1) % kMaxAnnounced;
        announcedCount_ -= k + 1;
        return;
    }
}

} // namespace qv
