// A bounded single-producer single-consumer queue of byte records, lock-free, for the threaded
// engine: the messages between a module's halves cross from the audio thread to the editor
// thread and back through one of these per direction.
//
// The storage is one byte ring allocated at construction; nothing is allocated afterwards. A
// record is its length (4 bytes) followed by its bytes, written with memcpy and wrapping around
// the end of the ring; it takes 4 + its size, rounded up to a multiple of 8, out of the capacity.
// When a record does not fit, push refuses it and changes nothing: the caller decides what a full
// queue means (the host answers the module with a failure code).
//
// Threads: push and the producer's queries on one thread at a time, front and pop on one other
// thread at a time. A thread may hand either role to another only through a synchronisation that
// orders them (a thread's start or join). Neither side ever waits for the other.
//
// Ordering: the producer writes the record, then publishes the new write position (release);
// the consumer reads the write position (acquire) before it reads the record and publishes the
// new read position (release) after it has finished with it, so the producer never overwrites
// bytes the consumer is still reading.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace qvh
{

class SpscByteRing
{
public:
    // `capacityBytes` is rounded up to a power of two of at least 64. The largest record holds
    // capacity - 8 bytes.
    explicit SpscByteRing(size_t capacityBytes)
        : cap_(roundUp(capacityBytes)), mask_(cap_ - 1), ring_(new uint8_t[cap_]),
          scratch_(new uint8_t[cap_])
    {
    }
    SpscByteRing(const SpscByteRing&) = delete;
    SpscByteRing& operator=(const SpscByteRing&) = delete;

    size_t capacity() const { return cap_; }
    static size_t footprint(size_t bytes) { return (4 + bytes + 7) & ~size_t(7); }

    // [producer] Appends one record made of `a` then `b` (either may be empty); false when it
    // does not fit now (or ever: a record larger than the capacity allows).
    bool push(const void* a, size_t aSize, const void* b = nullptr, size_t bSize = 0) noexcept
    {
        const size_t size = aSize + bSize;
        if (size > cap_ - 8)
            return false;
        const size_t need = footprint(size);
        const uint64_t head = head_.load(std::memory_order_relaxed);
        if (cap_ - (head - tailCache_) < need)
        {
            tailCache_ = tail_.load(std::memory_order_acquire);
            if (cap_ - (head - tailCache_) < need)
                return false;
        }
        const uint32_t length = static_cast<uint32_t>(size);
        uint64_t at = head;
        write(at, &length, 4);
        write(at + 4, a, aSize);
        write(at + 4 + aSize, b, bSize);
        head_.store(head + need, std::memory_order_release);
        return true;
    }

    // [consumer] The oldest record, or null when there is none. The bytes stay valid and
    // unchanged until pop (a record that wraps around the ring's end is handed over as a
    // contiguous copy).
    const uint8_t* front(size_t& size) noexcept
    {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (headCache_ == tail)
        {
            headCache_ = head_.load(std::memory_order_acquire);
            if (headCache_ == tail)
                return nullptr;
        }
        uint32_t length = 0;
        read(tail, &length, 4);
        size = length;
        const size_t at = static_cast<size_t>((tail + 4) & mask_);
        if (at + length <= cap_)
            return ring_.get() + at;
        read(tail + 4, scratch_.get(), length);
        return scratch_.get();
    }

    // [consumer] Removes the oldest record; nothing when there is none.
    void pop() noexcept
    {
        size_t size = 0;
        if (!front(size))
            return;
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        tail_.store(tail + footprint(size), std::memory_order_release);
    }

    // [consumer] Removes every record.
    void clear() noexcept
    {
        size_t size = 0;
        while (front(size))
            pop();
    }

private:
    static size_t roundUp(size_t n)
    {
        size_t c = 64;
        while (c < n && c < (size_t(1) << 40))
            c <<= 1;
        return c;
    }
    // Copies across the ring's end in at most two pieces.
    void write(uint64_t pos, const void* src, size_t n) noexcept
    {
        if (n == 0)
            return;
        const size_t at = static_cast<size_t>(pos & mask_);
        const size_t first = n < cap_ - at ? n : cap_ - at;
        std::memcpy(ring_.get() + at, src, first);
        std::memcpy(ring_.get(), static_cast<const uint8_t*>(src) + first, n - first);
    }
    void read(uint64_t pos, void* dst, size_t n) const noexcept
    {
        if (n == 0)
            return;
        const size_t at = static_cast<size_t>(pos & mask_);
        const size_t first = n < cap_ - at ? n : cap_ - at;
        std::memcpy(dst, ring_.get() + at, first);
        std::memcpy(static_cast<uint8_t*>(dst) + first, ring_.get(), n - first);
    }

    const size_t cap_;
    const size_t mask_;
    const std::unique_ptr<uint8_t[]> ring_;
    const std::unique_ptr<uint8_t[]> scratch_; // the consumer's copy of a wrapped record
    // Positions count bytes from the start and never wrap (2^64 bytes is beyond any run); each
    // side keeps the other's last seen position so that it reads the shared one only when the
    // queue looks full or empty.
    alignas(64) std::atomic<uint64_t> head_{0}; // written by the producer
    uint64_t tailCache_ = 0;                    // the producer's view of tail_
    alignas(64) std::atomic<uint64_t> tail_{0}; // written by the consumer
    uint64_t headCache_ = 0;                    // the consumer's view of head_
};

} // namespace qvh
