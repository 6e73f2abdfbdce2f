/*
 * Decodes handoff messages for the receiver, manages the sender's copies and drives retries in the
 * DSP half. A send frees taken copies, fills a node, then announces it if the ring has room; a
 * flush does the same without the filling. After either, the DSP half picks its next block's work.
 */
#include "BlobHandoff.h"

namespace qv
{

bool readHandoffMessage(int32_t size, const void* data, HandoffMessage& out) noexcept
{
    out = HandoffMessage{};
    if (size == 0)
        return true;
    if (size != kHandoffMessageSize || !data)
        return false;
    const auto* p = static_cast<const uint8_t*>(data);
    HandoffMessage m;
    std::memcpy(&m.size, p, sizeof m.size);
    std::memcpy(&m.bytes, p + 8, sizeof m.bytes);
    std::memcpy(&m.consumed, p + 16, sizeof m.consumed);
    if (m.size < 0 || (m.size > 0 && !m.bytes) || !m.consumed)
        return false;
    // Written only after every check, so a rejected message leaves the empty value.
    out = m;
    return true;
}

void HandoffSender::releaseTaken() noexcept
{
    // Searching from the newest back, the first set flag settles all older copies: with three
    // pending and only the middle taken, k = 1 moves the head by 2 and leaves one.
    for (int k = pendingCount_ - 1; k >= 0; --k)
    {
        const VecNode& n = nodes_[pending_[(pendingHead_ + k) % kMaxPending]];
        if (n.consumed.load(std::memory_order_acquire))
        {
            pendingHead_ = (pendingHead_ + k + 1) % kMaxPending;
            pendingCount_ -= k + 1;
            return;
        }
    }
}

int HandoffSender::prepare(const void* data, int32_t size) noexcept
{
    int node = waiting_ >= 0 ? waiting_ : kNone;
    if (node < 0)
    {
        // Nodes outnumber ring slots by one, so a free one exists even when the ring is full.
        bool busy[kNodes] = {};
        for (int k = 0; k < pendingCount_; ++k)
            busy[pending_[(pendingHead_ + k) % kMaxPending]] = true;
        for (int i = 0; i < kNodes && node < 0; ++i)
            if (!busy[i])
                node = i;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    try
    {
        nodes_[node].bytes.assign(p, p + size);
    }
    catch (...)
    {
        return kNone; // a value that was already waiting (if any) stays as it was
    }
    waiting_ = node;
    return node;
}

void HandoffDspBase::sendToGui(const void* data, int32_t size)
{
    toGui_.send(data, size, MessageToGui{this});
    waitWhileHeld();
}

void HandoffDspBase::flushToGui()
{
    toGui_.flush(MessageToGui{this});
    waitWhileHeld();
}

void HandoffDspBase::subProcessFlush(int /*sampleFrames*/)
{
    flushToGui();
}

void HandoffDspBase::waitWhileHeld()
{
    const bool held = toGui_.hasWaiting();
    if (held)
        setSubProcess(&HandoffDspBase::subProcessFlush);
    else
        setSubProcess(&HandoffDspBase::subProcessNothing);
    setSleep(!held);
}

} // namespace qv
