// The take buffers of the audio recorders and the handoff of a finished take to the GUI half.
//
// A take is announced to the GUI half in a 16-byte message that carries the address of its first
// frame. The buffer is handed over: the announced take moves out of the recording buffer and stays
// allocated and unchanged, and the next take records into another buffer, until the GUI half
// returns it with a message of its own (id kTakeReturnId, 8 bytes: the address it read), sent once
// it has copied the frames. A return also releases every take announced before it, since messages
// are handled in the order sent.
//
// Bound: at most kMaxAnnounced takes wait for the GUI half. A take that finishes while they all
// wait is kept unannounced as the one waiting take (a newer take replaces it; an empty take drops
// it) and is announced as soon as a take comes back, so an editor that runs late or never costs at
// most kMaxAnnounced + 3 buffers (waiting, recording, one spare) and still gets the newest take.
// The DSP output pins are not affected: they carry every take.
//
// Lifetime: the buffers live as long as the DSP half; the host must deliver no message of a
// destroyed DSP half (the offline host does not: a half is destroyed only with its engine).
//
// Memory: a buffer is never filled in advance (TakeStorage), so a take's pages are touched only as
// frames are recorded into it, and a take costs the memory of what it holds, however large the
// growth step that sized its buffer.
//
// Audio thread only, apart from the message readers, which the GUI half uses. Buffers are
// allocated while recording (the recorders' own description says so); a buffer that cannot be had
// is reported, never thrown.
#pragma once

#include "SamplePins.h"

#include <cstdint>
#include <cstring>

namespace qv
{

constexpr int32_t kTakeMessageSize = 16;
constexpr int32_t kTakeReturnId = 1;
constexpr int32_t kTakeReturnSize = 8;

// The current recorder's message: int32 frame count at 0, the frame address at 8.
struct TakeMessage
{
    int32_t frames = 0;
    const float* data = nullptr;
};
// False for anything but 16 bytes with a count >= 0 and an address when the count is not 0.
bool readTakeMessage(int32_t size, const void* message, TakeMessage& out) noexcept;
void writeTakeMessage(uint8_t (&message)[kTakeMessageSize], int32_t frames, const float* data);

// The older recorder's message: unsigned 64-bit byte count at 0, the frame address at 8. Byte
// counts beyond the int32 length of a pin value are refused as well.
struct TakeBytesMessage
{
    int32_t bytes = 0;
    const float* data = nullptr;
};
bool readTakeBytesMessage(int32_t size, const void* message, TakeBytesMessage& out) noexcept;
void writeTakeBytesMessage(uint8_t (&message)[kTakeMessageSize], int32_t frames, const float* data);

// The GUI half's return of a take it has read, through sendToAudio(id, size, message); a take
// of no frames has no buffer to return.
template <class SendToAudio> void returnTake(const float* data, SendToAudio&& sendToAudio)
{
    if (!data)
        return;
    uint8_t message[kTakeReturnSize];
    std::memcpy(message, &data, sizeof data);
    sendToAudio(kTakeReturnId, kTakeReturnSize, static_cast<const void*>(message));
}
bool readTakeReturn(int32_t size, const void* message, const float*& data) noexcept;

// A float array whose frames beyond those written are unspecified: it is sized without being
// filled, so the pages of a large buffer are touched only where frames are written (a growth
// copies the frames it held). Its capacity grows geometrically, and only until it is released.
class TakeStorage
{
public:
    TakeStorage() = default;
    ~TakeStorage() { release(); }
    TakeStorage(const TakeStorage&) = delete;
    TakeStorage& operator=(const TakeStorage&) = delete;

    float* data() const { return data_; }
    int64_t size() const { return size_; }
    int64_t capacity() const { return capacity_; }
    // False, with the storage unchanged, when the memory cannot be had.
    bool resize(int64_t frames) noexcept;
    void swap(TakeStorage& other) noexcept;
    void release() noexcept;

private:
    float* data_ = nullptr;
    int64_t size_ = 0, capacity_ = 0;
};

class TakeBuffers
{
public:
    static constexpr int kMaxAnnounced = 4;
    // The longest take: its bytes fit the int32 length of a pin value and of a message count.
    static constexpr int64_t kMaxFrames = kMaxSampleFloats;

    // The recording buffer, frames [0, length()).
    float* frames() { return rec_.data(); }
    const float* frames() const { return rec_.data(); }
    int64_t length() const { return rec_.size(); }

    // Sizes the recording buffer to `frames` (at most kMaxFrames) for a new take; its contents
    // are irrelevant. False when the memory cannot be had (the buffer is then empty).
    bool start(int64_t frames) noexcept;
    // Lengthens the recording buffer by whole steps (new frames unspecified) until `needed` fit,
    // or to kMaxFrames; true when they fit. A buffer that cannot grow keeps its length.
    bool grow(int64_t needed, int64_t step) noexcept;

    // Hands the first `count` frames of the recording buffer to the GUI half through
    // send(data, count), which returns 0 when the host took the message. A take of no frames is
    // announced with a null address and needs no buffer.
    template <class Send> void publish(int32_t count, Send&& send)
    {
        if (count <= 0)
        {
            hasWaiting_ = false;
            send(static_cast<const float*>(nullptr), 0);
            return;
        }
        // The old waiting take is dropped; its storage records the next take.
        rec_.swap(waiting_);
        waitingCount_ = count;
        hasWaiting_ = true;
        if (rec_.capacity() == 0)
            rec_.swap(spare_);
        flush(send);
    }

    // Announces the waiting take if fewer than kMaxAnnounced wait; true while a take still waits.
    template <class Send> bool flush(Send&& send)
    {
        if (!hasWaiting_ || announcedCount_ >= kMaxAnnounced)
            return hasWaiting_;
        const int slot = freeSlot();
        slots_[slot].swap(waiting_);
        if (send(static_cast<const float*>(slots_[slot].data()), waitingCount_) != 0)
        {
            slots_[slot].swap(waiting_); // refused: it will never be read, so it keeps waiting
            return true;
        }
        announced_[(announcedHead_ + announcedCount_) % kMaxAnnounced] = slot;
        ++announcedCount_;
        hasWaiting_ = false;
        return false;
    }

    // The GUI half returned the take at `data`; unknown addresses are ignored.
    void returned(const float* data) noexcept;

    // A message from the GUI half: a return releases its take and lets the waiting one go out
    // through send. Anything else is ignored.
    template <class Send> void receive(int32_t id, int32_t size, const void* message, Send&& send)
    {
        const float* data = nullptr;
        if (id != kTakeReturnId || !readTakeReturn(size, message, data))
            return;
        returned(data);
        flush(send);
    }

    int announcedCount() const { return announcedCount_; }
    bool hasWaiting() const { return hasWaiting_; }

private:
    int freeSlot() const noexcept;

    TakeStorage rec_;     // the take being recorded, or the last one not handed over
    TakeStorage waiting_; // the newest finished take not yet announced
    TakeStorage spare_;   // a returned buffer kept for the next take
    TakeStorage slots_[kMaxAnnounced];
    int announced_[kMaxAnnounced] = {}; // slots in the order announced, a ring from announcedHead_
    int announcedHead_ = 0;
    int announcedCount_ = 0;
    int32_t waitingCount_ = 0;
    bool hasWaiting_ = false;
};

} // namespace qv
