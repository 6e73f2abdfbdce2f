// The copy-and-flag handoff that carries a blob from one half of a module to the other (the blob
// bridges, in either direction).
//
// The sending half keeps a copy of each value in a VecNode and announces it in a 24-byte message
// (id 0, native byte order):
//
//     offset 0   int32   number of bytes
//     offset 4           not written
//     offset 8   8 bytes address of the first byte of the copy
//     offset 16  8 bytes address of the copy's consumed flag
//
// and an empty value as a message of size 0. The receiving half takes the bytes, then sets the
// flag (release); the sender reads the flags (acquire) and releases the most recent taken copy
// together with every copy sent before it: messages are handled in the order sent, so those were
// either taken or will never be read.
//
// Bound: at most kMaxPending announced copies wait to be taken. A value that arrives while they
// all wait (an empty one too) is kept, unannounced, as the one waiting value, replaced by any
// newer value, and is announced by a later send or flush once a copy has been taken; so is a
// value whose message the host refused. A receiver that stops taking thus costs at most
// kMaxPending + 1 copies and still gets the newest value when it takes messages again. A sender
// that holds a waiting value must call flush now and then. Empty messages carry no copy and
// count for nothing: while the list has room they go out at once.
//
// Lifetime: the copies live as long as the sender; destroying it frees every copy, taken or not.
// The host must therefore deliver no message of a destroyed half (the offline host does not: a
// half is destroyed only with its engine).
//
// Threads: a HandoffSender is used on the sending half's thread only; the receiving half touches
// nothing but the bytes and the flag a message names. No lock, no wait. A send allocates only
// when the value is longer than the node it reuses ever held.
#pragma once

#include "mp_sdk_audio.h"
#include "mp_sdk_gui2.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qv
{

// One copy, owned by the sending half.
struct VecNode
{
    std::vector<uint8_t> bytes;
    std::atomic<bool> consumed{false}; // set by the receiver once it has taken the bytes
};

constexpr int32_t kHandoffMessageId = 0;
constexpr int32_t kHandoffMessageSize = 24;

// A decoded handoff message: the bytes to take and the flag to set afterwards. The empty message
// decodes to size 0 with no bytes and no flag.
struct HandoffMessage
{
    int32_t size = 0;
    const uint8_t* bytes = nullptr;
    std::atomic<bool>* consumed = nullptr;
};

// False for anything but the empty message or a 24-byte message with a count >= 0, an address
// for its bytes when it has any, and a flag address.
bool readHandoffMessage(int32_t size, const void* data, HandoffMessage& out) noexcept;

// The receiving half's whole part: passes the bytes of a handoff message to take(size, bytes)
// (0 and null for the empty message), then sets the copy's flag. Ignores any other message.
template <class Take> void receiveHandoff(int32_t size, const void* data, Take&& take)
{
    HandoffMessage m;
    if (!readHandoffMessage(size, data, m))
        return;
    take(m.size, m.size > 0 ? m.bytes : nullptr);
    if (m.consumed)
        m.consumed->store(true, std::memory_order_release);
}

class HandoffSender
{
public:
    static constexpr int kMaxPending = 8;

    HandoffSender() = default;
    HandoffSender(const HandoffSender&) = delete;
    HandoffSender& operator=(const HandoffSender&) = delete;

    // Sends a new value through sendMessage(size, data), which returns 0 when the host took the
    // message. A value whose copy cannot be had is not carried.
    template <class Send> void send(const void* data, int32_t size, Send&& sendMessage)
    {
        releaseTaken();
        if (size <= 0 || !data)
            waiting_ = kEmpty;
        else if (prepare(data, size) < 0)
            return;
        if (pendingCount_ < kMaxPending)
            announce(sendMessage);
    }

    // Announces the waiting value if a copy has been taken since; true while a value still waits.
    template <class Send> bool flush(Send&& sendMessage)
    {
        if (waiting_ == kNone)
            return false;
        releaseTaken();
        if (pendingCount_ < kMaxPending)
            announce(sendMessage);
        return waiting_ != kNone;
    }

    bool hasWaiting() const { return waiting_ != kNone; }
    int pendingCount() const { return pendingCount_; } // announced, not known to be taken

private:
    static constexpr int kNodes = kMaxPending + 1;
    static constexpr int kNone = -1;  // nothing waits
    static constexpr int kEmpty = -2; // the empty value waits

    void releaseTaken() noexcept;
    // Copies the value into the waiting node (a free one when none waits) and makes it the
    // waiting value; kNone when it cannot.
    int prepare(const void* data, int32_t size) noexcept;

    // Sends the waiting value's message. One the host refused will never be read: the value
    // keeps waiting.
    template <class Send> void announce(Send& sendMessage)
    {
        if (waiting_ == kEmpty)
        {
            if (sendMessage(0, static_cast<const void*>(nullptr)) == 0)
                waiting_ = kNone;
            return;
        }
        const int node = waiting_;
        VecNode& n = nodes_[node];
        uint8_t message[kHandoffMessageSize] = {};
        const int32_t count = static_cast<int32_t>(n.bytes.size());
        const uint8_t* bytes = n.bytes.data();
        const std::atomic<bool>* flag = &n.consumed;
        std::memcpy(message, &count, sizeof count);
        std::memcpy(message + 8, &bytes, sizeof bytes);
        std::memcpy(message + 16, &flag, sizeof flag);
        n.consumed.store(false, std::memory_order_relaxed);
        if (sendMessage(kHandoffMessageSize, static_cast<const void*>(message)) != 0)
            return;
        waiting_ = kNone;
        pending_[(pendingHead_ + pendingCount_) % kMaxPending] = node;
        ++pendingCount_;
    }

    VecNode nodes_[kNodes];
    int pending_[kMaxPending] = {}; // node indices in the order sent, a ring from pendingHead_
    int pendingHead_ = 0;
    int pendingCount_ = 0;
    int waiting_ = kNone; // the node of the unannounced newest value, kNone or kEmpty
};

// The two halves' ways of sending a handoff message, for HandoffSender.
struct MessageToGui
{
    MpBase2* dsp;
    int32_t operator()(int32_t size, const void* message) const
    {
        return dsp->sendMessageToGui(kHandoffMessageId, size, message);
    }
};
struct MessageToAudio
{
    MpGuiBase2* gui;
    int32_t operator()(int32_t size, const void* message) const
    {
        return gui->sendMessageToAudio(kHandoffMessageId, size, message);
    }
};

// The DSP half of a bridge that sends to its GUI half. It sleeps as a module without audio does,
// except while a value is held back for the editor: then it stays awake and tries to announce
// it every block.
class HandoffDspBase : public MpBase2
{
protected:
    void sendToGui(const void* data, int32_t size);
    void flushToGui();

private:
    void subProcessFlush(int sampleFrames);
    void waitWhileHeld();

    HandoffSender toGui_;
};

} // namespace qv
