// The messages between a module's halves carry addresses, so what must hold whatever the bytes is
// twofold: the message readers accept only well-formed messages (any bytes, any size), and the
// handoffs never let a receiver read memory that was freed or changed after it was announced,
// whatever the order of sends, deliveries, refusals, flushes and returns.
//
// The input is a program: each byte picks an operation, the next bytes its argument. A bridge
// sender and a recorder's take buffers run against queues of the fuzzer's own; each message
// delivered is checked against a copy of what was announced in it.

#include "BlobHandoff.h"
#include "TakeHandoff.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Input
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    Bytes bytes(size_t n)
    {
        n = n < size - at ? n : size - at;
        Bytes b(data + at, data + at + n);
        at += n;
        return b;
    }
};

struct Announced
{
    Bytes message;
    Bytes expected; // the bytes the message names, as they were when it was sent
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    qv::HandoffSender sender;
    std::deque<Announced> toReceiver;
    bool refuse = false;
    auto channel = [&](int32_t n, const void* m)
    {
        if (refuse)
            return -1;
        Announced a;
        const auto* p = static_cast<const uint8_t*>(m);
        a.message.assign(p, p + n);
        qv::HandoffMessage h;
        check(qv::readHandoffMessage(n, m, h));
        if (h.size > 0)
            a.expected.assign(h.bytes, h.bytes + h.size);
        toReceiver.push_back(std::move(a));
        return 0;
    };

    qv::TakeBuffers takes;
    std::deque<Announced> takeMessages;
    std::vector<const float*> read; // takes the GUI side has read, not yet returned
    bool refuseTakes = false;
    auto announceTake = [&](const float* frames, int32_t count)
    {
        if (refuseTakes)
            return -1;
        Announced a;
        uint8_t m[qv::kTakeMessageSize];
        qv::writeTakeMessage(m, count, frames);
        a.message.assign(m, m + sizeof m);
        const auto* p = reinterpret_cast<const uint8_t*>(frames);
        if (count > 0)
            a.expected.assign(p, p + static_cast<size_t>(count) * sizeof(float));
        takeMessages.push_back(std::move(a));
        return 0;
    };
    int32_t recorded = 0;

    while (in.more())
    {
        const uint8_t op = in.byte();
        switch (op % 12)
        {
        case 0: // a new value of 0 to 63 bytes
        {
            const Bytes v = in.bytes(in.byte() % 64);
            sender.send(v.empty() ? nullptr : v.data(), static_cast<int32_t>(v.size()), channel);
            break;
        }
        case 1: // the receiver takes up to n messages
        {
            for (int n = in.byte() % 8; n > 0 && !toReceiver.empty(); --n)
            {
                const Announced a = toReceiver.front();
                toReceiver.pop_front();
                qv::receiveHandoff(static_cast<int32_t>(a.message.size()), a.message.data(),
                                   [&](int32_t count, const void* bytes)
                                   {
                                       check(count == static_cast<int32_t>(a.expected.size()));
                                       check(count == 0 || std::memcmp(bytes, a.expected.data(),
                                                                       a.expected.size()) == 0);
                                   });
            }
            break;
        }
        case 2:
            sender.flush(channel);
            break;
        case 3:
            refuse = !refuse;
            break;
        case 4: // a message of any bytes: only well-formed ones are taken, none is read here
        {
            const Bytes m = in.bytes(in.byte() % 32);
            const void* p = m.empty() ? nullptr : m.data();
            const auto n = static_cast<int32_t>(m.size());
            qv::HandoffMessage h;
            if (qv::readHandoffMessage(n, p, h))
                check(n == 0 || (n == qv::kHandoffMessageSize && h.size >= 0 && h.consumed));
            qv::TakeMessage t;
            if (qv::readTakeMessage(n, p, t))
                check(n == qv::kTakeMessageSize && t.frames >= 0 && (t.frames == 0 || t.data));
            qv::TakeBytesMessage b;
            if (qv::readTakeBytesMessage(n, p, b))
                check(n == qv::kTakeMessageSize && b.bytes >= 0 && (b.bytes == 0 || b.data));
            const float* r = nullptr;
            if (qv::readTakeReturn(n, p, r))
                takes.returned(r); // an unknown address is ignored, never followed
            break;
        }
        case 5: // a take starts, sized 1 to 4096 frames
            check(takes.start(1 + in.byte() * 16) || true);
            recorded = 0;
            break;
        case 6: // frames arrive: the buffer grows by a step of 1 to 256 as needed
        {
            const int n = in.byte();
            const int64_t step = 1 + in.byte();
            const bool fits = takes.grow(static_cast<int64_t>(recorded) + n, step);
            const int64_t room = takes.length() - recorded;
            const int64_t copy = fits ? n : room;
            for (int64_t k = 0; k < copy; ++k)
                takes.frames()[recorded + k] = static_cast<float>(op * 7 + k);
            recorded += static_cast<int32_t>(copy);
            break;
        }
        case 7: // the take ends
            takes.publish(recorded, announceTake);
            recorded = 0;
            takes.start(0);
            break;
        case 8: // the GUI side reads up to n takes
            for (int n = in.byte() % 4; n > 0 && !takeMessages.empty(); --n)
            {
                const Announced a = takeMessages.front();
                takeMessages.pop_front();
                qv::TakeMessage t;
                check(qv::readTakeMessage(static_cast<int32_t>(a.message.size()), a.message.data(),
                                          t));
                check(static_cast<size_t>(t.frames) * sizeof(float) == a.expected.size());
                check(t.frames == 0 ||
                      std::memcmp(t.data, a.expected.data(), a.expected.size()) == 0);
                if (t.data)
                    read.push_back(t.data);
            }
            break;
        case 9: // returns arrive at the DSP side, in order
            for (int n = in.byte() % 4; n > 0 && !read.empty(); --n)
            {
                uint8_t m[qv::kTakeReturnSize];
                std::memcpy(m, &read.front(), sizeof m);
                read.erase(read.begin());
                takes.receive(qv::kTakeReturnId, qv::kTakeReturnSize, m, announceTake);
            }
            break;
        case 10:
            refuseTakes = !refuseTakes;
            takes.flush(announceTake);
            break;
        default:
            break;
        }
        check(sender.pendingCount() <= qv::HandoffSender::kMaxPending);
        size_t copies = 0; // messages with a copy; empty ones carry none
        for (const Announced& a : toReceiver)
            copies += a.message.empty() ? 0 : 1;
        check(copies <= static_cast<size_t>(qv::HandoffSender::kMaxPending));
        size_t takesOut = 0; // announced takes with frames; empty ones need no buffer
        for (const Announced& a : takeMessages)
            takesOut += a.expected.empty() ? 0 : 1;
        check(takesOut <= static_cast<size_t>(qv::TakeBuffers::kMaxAnnounced));
        check(takes.announcedCount() <= qv::TakeBuffers::kMaxAnnounced);
        check(recorded <= takes.length());
    }
    return 0;
}
