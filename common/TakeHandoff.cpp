/*
 * Passes finished takes between the two halves as addresses in small messages, and manages the
 * memory behind those addresses. A take moves from recording to waiting to an announced slot by
 * swapping storage, so its frames stay at the same address. A return looks that address up in the
 * ring of announced slots, frees it and the older ones, and keeps one buffer for a later
 * recording. The ring must therefore hold the slots in the order they were sent.
 */
#include "TakeHandoff.h"

#include <algorithm>
#include <new>
#include <utility>

namespace qv
{

bool readTakeMessage(int32_t size, const void* message, TakeMessage& out) noexcept
{
    // Cleared first and filled only after every check, so a refused message leaves no count or
    // address behind.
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
    // Bytes 4 to 7 belong to neither field; clearing them keeps leftover stack bytes out of the
    // message.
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
    // Checked at 64 bits before narrowing: a count of 2^32 + 4 would otherwise pass as 4.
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

bool TakeStorage::resize(int64_t frames) noexcept
{
    if (frames < 0)
        frames = 0;
    // A smaller size keeps the memory and its capacity, so a later take can reuse it.
    if (frames > capacity_)
    {
        if (static_cast<uint64_t>(frames) > SIZE_MAX / sizeof(float))
            return false;
        // Geometric growth, so a take that grows by many small steps is copied a few times only;
        // no further than the longest take, unless asked for more.
        const int64_t capacity =
            std::max(frames, std::min<int64_t>(2 * capacity_, kMaxSampleFloats));
        // With capacity 1000, a request for 1001 frames allocates 2000. The old block is freed
        // only after the copy, so a failure here changes nothing.
        auto* p = static_cast<float*>(
            ::operator new(static_cast<size_t>(capacity) * sizeof(float), std::nothrow));
        if (!p)
            return false;
        if (size_ > 0)
            std::memcpy(p, data_, static_cast<size_t>(size_) * sizeof(float));
        ::operator delete(data_);
        data_ = p;
        capacity_ = capacity;
    }
    size_ = frames;
    return true;
}

void TakeStorage::swap(TakeStorage& other) noexcept
{
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
}

void TakeStorage::release() noexcept
{
    ::operator delete(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

bool TakeBuffers::start(int64_t frames) noexcept
{
    if (frames > kMaxFrames)
        frames = kMaxFrames;
    if (rec_.resize(frames))
        return true;
    // Otherwise the previous contents and length would remain and look like the new take's buffer.
    rec_.release();
    return false;
}

bool TakeBuffers::grow(int64_t needed, int64_t step) noexcept
{
    const int64_t length = rec_.size();
    if (needed <= length)
        return true;
    if (step < 1)
        step = 1;
    // Rounds up to whole steps: length 1000, needed 2500 and step 1000 give 2 steps, so the target
    // is 3000.
    const int64_t steps = (needed - length + step - 1) / step;
    // Both operands are below 2^31 and kMaxFrames caps the sum, so nothing here overflows.
    int64_t target = steps > (kMaxFrames - length) / step ? kMaxFrames : length + steps * step;
    if (target > kMaxFrames)
        target = kMaxFrames;
    if (target <= length)
        return false;
    if (!rec_.resize(target))
        return false;
    // At the cap the buffer may have grown and still be too short, so success is judged by the
    // target.
    return needed <= target;
}

int TakeBuffers::freeSlot() const noexcept
{
    // The ring holds slot numbers, so a slot is busy exactly when its number lies among the
    // announced entries.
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
        // With A, B and C announced, a return of B finds k = 1: A and B are freed, and C becomes
        // the head with a count of 1.
        for (int j = 0; j <= k; ++j)
        {
            TakeStorage& v = slots_[announced_[(announcedHead_ + j) % kMaxAnnounced]];
            // The spare ends up as the largest of these buffers; after a swap, the smaller old
            // spare is what gets released.
            if (spare_.capacity() < v.capacity())
                spare_.swap(v);
            v.release(); // returned takes cost no memory
        }
        announcedHead_ = (announcedHead_ + k + 1) % kMaxAnnounced;
        announcedCount_ -= k + 1;
        return;
    }
}

} // namespace qv
