// The two handoffs of common/ driven directly, with a message queue of the test's own between
// sender and receiver: qv::HandoffSender (the blob bridges' copies, their release rule, the bound
// on waiting copies and the newest value kept past it), the handoff message reader, qv::TakeBuffers
// (the recorders' growth steps, takes handed over until returned, the bound on waiting takes) and
// the take message readers.
#include "BlobHandoff.h"
#include "TakeHandoff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// Takes the characters without a terminating zero, so a comparison with a received message covers
// exactly the text's own length.
Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// The host between the halves: queues messages until the receiver takes them.
struct Channel
{
    // Holds the messages, not the values: a handoff message carries a count, the address of the
    // bytes and the address of a flag. The sender that owns the copies must therefore still exist
    // when deliver() runs.
    std::deque<Bytes> queue;
    bool refuse = false;
    std::vector<Bytes> received; // what the receiver took, in order

    // Stands in for the host's send call as the sender sees it: 0 means queued, -1 means refused
    // with nothing kept.
    int32_t operator()(int32_t size, const void* data)
    {
        if (refuse)
            return -1;
        const auto* p = static_cast<const uint8_t*>(data);
        // An empty message still takes a place in the queue, so its order among the other values
        // is kept. The address is not read when size is 0.
        queue.push_back(size > 0 ? Bytes(p, p + size) : Bytes());
        return 0;
    }
    // The default count drains the queue. With deliver(2) the loop runs for 2 and 1 and stops at
    // 0; the last decrement wraps only the local count, after the loop has ended.
    void deliver(size_t count = SIZE_MAX)
    {
        while (count-- > 0 && !queue.empty())
        {
            // Copied out before the pop, because a reference to the front element would dangle
            // while receiveHandoff reads the message.
            const Bytes m = queue.front();
            queue.pop_front();
            qv::receiveHandoff(static_cast<int32_t>(m.size()), m.empty() ? nullptr : m.data(),
                               [this](int32_t n, const void* b)
                               {
                                   const auto* p = static_cast<const uint8_t*>(b);
                                   // The bytes are copied inside the callback: once a value is
                                   // taken, the sender may release its copy at its next send.
                                   received.push_back(n > 0 ? Bytes(p, p + n) : Bytes());
                               });
        }
    }
};

// An empty value goes in as a null address with length 0. The lambda holds the channel by
// reference, so messages land in the test's own queue.
void send(qv::HandoffSender& s, Channel& c, const Bytes& value)
{
    s.send(value.empty() ? nullptr : value.data(), static_cast<int32_t>(value.size()),
           [&c](int32_t n, const void* d) { return c(n, d); });
}

// Returns true as long as a value is still held back, and false once nothing waits.
bool flush(qv::HandoffSender& s, Channel& c)
{
    return s.flush([&c](int32_t n, const void* d) { return c(n, d); });
}

TEST(BlobHandoff, TakenCopiesAreReleasedByTheNextValue)
{
    qv::HandoffSender s;
    Channel c;
    for (const char* v : {"one", "two", "three"})
        send(s, c, bytesOf(v));
    EXPECT_EQ(s.pendingCount(), 3);
    c.deliver();
    ASSERT_EQ(c.received.size(), 3u);
    EXPECT_EQ(c.received[0], bytesOf("one"));
    EXPECT_EQ(c.received[2], bytesOf("three"));
    EXPECT_EQ(s.pendingCount(), 3); // the sender learns of it only at its next value
    // This send first drops the three taken copies and then adds its own: 3 - 3 + 1 = 1.
    send(s, c, bytesOf("four"));
    EXPECT_EQ(s.pendingCount(), 1);
}

TEST(BlobHandoff, CopiesSentAfterTheNewestTakenOneStay)
{
    qv::HandoffSender s;
    Channel c;
    for (const char* v : {"a", "bb", "ccc"})
        send(s, c, bytesOf(v));
    // Only "a" and "bb" are taken. "ccc" is still in the queue with its address, so the next send
    // must not release it along with them.
    c.deliver(2);
    send(s, c, bytesOf("dddd"));
    EXPECT_EQ(s.pendingCount(), 2); // "ccc" and "dddd"
    c.deliver();
    EXPECT_EQ(c.received.back(), bytesOf("dddd"));
    EXPECT_EQ(c.received[2], bytesOf("ccc"));
}

TEST(BlobHandoff, AnEditorThatTakesNothingCostsABoundedNumberOfCopiesAndGetsTheNewestValue)
{
    qv::HandoffSender s;
    Channel c;
    // The first kMaxPending values go out as messages. Each later one replaces the single waiting
    // value, so "value 999" is what remains and the ones between are never delivered.
    for (int i = 0; i < 1000; ++i)
        send(s, c, bytesOf("value " + std::to_string(i)));
    EXPECT_EQ(s.pendingCount(), qv::HandoffSender::kMaxPending);
    EXPECT_TRUE(s.hasWaiting());
    EXPECT_EQ(c.queue.size(), static_cast<size_t>(qv::HandoffSender::kMaxPending));
    EXPECT_TRUE(flush(s, c)); // nothing taken yet: it keeps waiting

    c.deliver();
    // Every copy has been taken by now, so this flush has room to queue the waiting value. That is
    // why a second deliver() follows and the total is kMaxPending + 1.
    EXPECT_FALSE(flush(s, c));
    c.deliver();
    ASSERT_EQ(c.received.size(), static_cast<size_t>(qv::HandoffSender::kMaxPending) + 1);
    EXPECT_EQ(c.received[0], bytesOf("value 0"));
    EXPECT_EQ(c.received.back(), bytesOf("value 999"));
    EXPECT_FALSE(s.hasWaiting());
}

TEST(BlobHandoff, AnEmptyValueReplacesTheWaitingOne)
{
    qv::HandoffSender s;
    Channel c;
    // The loop runs kMaxPending + 1 times, one value more than the bound, which leaves exactly the
    // last one waiting.
    for (int i = 0; i <= qv::HandoffSender::kMaxPending; ++i)
        send(s, c, bytesOf("x" + std::to_string(i)));
    ASSERT_TRUE(s.hasWaiting());
    send(s, c, Bytes());
    EXPECT_TRUE(s.hasWaiting());
    // The empty value needs no copy, yet it may not overtake the queued ones: it waits its turn,
    // and the queue does not grow.
    EXPECT_EQ(c.queue.size(), static_cast<size_t>(qv::HandoffSender::kMaxPending));
    c.deliver();
    EXPECT_FALSE(flush(s, c));
    c.deliver();
    ASSERT_EQ(c.received.size(), static_cast<size_t>(qv::HandoffSender::kMaxPending) + 1);
    EXPECT_TRUE(c.received.back().empty());
}

TEST(BlobHandoff, AMessageTheHostRefusesLeavesTheValueWaiting)
{
    // Both kinds of message are tried, since an empty value is sent without a copy and must
    // survive a refusal just the same.
    for (const Bytes& value : {bytesOf("abc"), Bytes()})
    {
        qv::HandoffSender s;
        Channel c;
        c.refuse = true;
        send(s, c, value);
        // A refused message leaves no copy counted as pending, since no receiver could ever mark
        // it as taken. The value moves to the waiting place instead.
        EXPECT_EQ(s.pendingCount(), 0);
        EXPECT_TRUE(s.hasWaiting());
        c.refuse = false;
        EXPECT_FALSE(flush(s, c));
        c.deliver();
        ASSERT_EQ(c.received.size(), 1u);
        EXPECT_EQ(c.received[0], value);
    }
}

TEST(BlobHandoff, MessageReaderTakesOnlyWellFormedMessages)
{
    std::atomic<bool> flag{false};
    const uint8_t bytes[3] = {1, 2, 3};
    struct Case
    {
        const char* name;
        int32_t size;
        int32_t count;
        const uint8_t* bytes;
        std::atomic<bool>* flag;
        bool taken;
    } cases[] = {
        {"three bytes", 24, 3, bytes, &flag, true},
        {"no bytes, with an address", 24, 0, bytes, &flag, true},
        {"no bytes, no address", 24, 0, nullptr, &flag, true},
        {"bytes without an address", 24, 3, nullptr, &flag, false},
        {"no flag", 24, 3, bytes, nullptr, false},
        {"negative count", 24, -1, bytes, &flag, false},
        {"23 bytes", 23, 3, bytes, &flag, false},
        {"25 bytes", 25, 3, bytes, &flag, false},
        {"16 bytes", 16, 3, bytes, &flag, false},
    };
    for (const Case& k : cases)
    {
        // Larger than any size in the table, so a reader told 25 bytes still stays inside the
        // array. The zeros also give bytes 4 to 7, between count and address, a fixed value.
        uint8_t m[32] = {};
        std::memcpy(m, &k.count, 4);
        // Copies the pointer itself, not the bytes it points to. The layout is count at 0, address
        // at 8 and flag address at 16, which assumes 8-byte pointers.
        std::memcpy(m + 8, &k.bytes, 8);
        std::memcpy(m + 16, &k.flag, 8);
        qv::HandoffMessage out;
        EXPECT_EQ(qv::readHandoffMessage(k.size, m, out), k.taken) << k.name;
        EXPECT_FALSE(qv::readHandoffMessage(k.size, nullptr, out)) << k.name;
    }
    qv::HandoffMessage out;
    EXPECT_TRUE(qv::readHandoffMessage(0, nullptr, out)); // the empty message
    EXPECT_EQ(out.size, 0);
}

// --- take buffers ---

struct TakeLog
{
    struct Entry
    {
        const float* data;
        int32_t count;
        std::vector<float> values; // as they were when announced
    };
    std::vector<Entry> announced;
    bool refuse = false;
    int32_t operator()(const float* data, int32_t count)
    {
        if (refuse)
            return -1;
        // A null address comes with an empty take; the inner test keeps the range at null to null,
        // which gives an empty vector.
        announced.push_back({data, count, std::vector<float>(data, data + (data ? count : 0))});
        return 0;
    }
};

// Records `count` frames of value `v` into a fresh take and publishes it.
void recordTake(qv::TakeBuffers& t, TakeLog& log, int32_t count, float v)
{
    // The ASSERT macros leave the enclosing function by a plain return, which is why this helper
    // returns void.
    ASSERT_TRUE(t.start(48000));
    ASSERT_TRUE(t.grow(count, 48000));
    for (int32_t i = 0; i < count; ++i)
        t.frames()[i] = v + static_cast<float>(i);
    t.publish(count, [&log](const float* d, int32_t n) { return log(d, n); });
}

TEST(TakeHandoff, BuffersGrowByWholeSteps)
{
    qv::TakeBuffers t;
    ASSERT_TRUE(t.start(48000));
    EXPECT_EQ(t.length(), 48000);
    // Grown frames are left unfilled, so only frames written are read back: every frame held
    // survives each growth, and the last grown frame can be written.
    for (int32_t i = 0; i < 48000; ++i)
        t.frames()[i] = static_cast<float>(i);
    // A request that already fits changes nothing. 48001 frames need two steps (96000), and 200000
    // need five (4 x 48000 = 192000 is too short, so 240000).
    EXPECT_TRUE(t.grow(48000, 48000));
    EXPECT_EQ(t.length(), 48000);
    EXPECT_TRUE(t.grow(48001, 48000));
    EXPECT_EQ(t.length(), 96000);
    t.frames()[95999] = -1.0f;
    EXPECT_TRUE(t.grow(200000, 48000));
    EXPECT_EQ(t.length(), 240000);
    t.frames()[239999] = -2.0f;
    for (int32_t i = 0; i < 48000; ++i)
        ASSERT_EQ(t.frames()[i], static_cast<float>(i)) << i;
    EXPECT_EQ(t.frames()[95999], -1.0f);
    EXPECT_EQ(t.frames()[239999], -2.0f);
    ASSERT_TRUE(t.start(1000)); // a new take starts at one step, whatever the last one grew to
    EXPECT_EQ(t.length(), 1000);
}

TEST(TakeHandoff, AnAnnouncedTakeStaysUnchangedUntilReturned)
{
    qv::TakeBuffers t;
    TakeLog log;
    recordTake(t, log, 1000, 1.0f);
    ASSERT_EQ(log.announced.size(), 1u);
    // A copy, not a reference: the next announcement appends to the vector and may move its
    // elements.
    const TakeLog::Entry first = log.announced[0];
    EXPECT_EQ(first.count, 1000);
    EXPECT_NE(t.frames(), first.data); // the next take records elsewhere
    recordTake(t, log, 2000, 5000.0f);
    // Reads the first take again at its original address after a second one was recorded, and
    // compares it with the snapshot made when it was announced.
    EXPECT_EQ(std::vector<float>(first.data, first.data + 1000), first.values);
    EXPECT_EQ(t.announcedCount(), 2);
    t.returned(log.announced[1].data); // returns the first one with it
    EXPECT_EQ(t.announcedCount(), 0);
    t.returned(first.data); // unknown by now: ignored
    EXPECT_EQ(t.announcedCount(), 0);
}

TEST(TakeHandoff, TakesBeyondTheBoundWaitAndTheNewestGoesOutOnAReturn)
{
    qv::TakeBuffers t;
    TakeLog log;
    auto announce = [&log](const float* d, int32_t n) { return log(d, n); };
    // The last three takes find the bound reached. Each replaces the one waiting before it, and
    // the differing lengths and start values show later which one survived.
    for (int k = 0; k < qv::TakeBuffers::kMaxAnnounced + 3; ++k)
        recordTake(t, log, 100 + k, static_cast<float>(1000 * k));
    EXPECT_EQ(log.announced.size(), static_cast<size_t>(qv::TakeBuffers::kMaxAnnounced));
    EXPECT_TRUE(t.hasWaiting());
    for (const TakeLog::Entry& e : log.announced)
        EXPECT_EQ(std::vector<float>(e.data, e.data + e.count), e.values);

    t.receive(qv::kTakeReturnId, 3, log.announced[0].data, announce); // not a return
    EXPECT_TRUE(t.hasWaiting());
    uint8_t message[8];
    // The return message is the 8-byte address of the frames, so the pointer value is copied and
    // not the samples.
    std::memcpy(message, &log.announced[0].data, 8);
    t.receive(qv::kTakeReturnId + 1, 8, message, announce); // another id
    EXPECT_TRUE(t.hasWaiting());
    // With the right id and size, receive() frees a place and announces the waiting take through
    // the same callback, with no separate flush.
    t.receive(qv::kTakeReturnId, 8, message, announce);
    EXPECT_FALSE(t.hasWaiting());
    ASSERT_EQ(log.announced.size(), static_cast<size_t>(qv::TakeBuffers::kMaxAnnounced) + 1);
    const int newest = qv::TakeBuffers::kMaxAnnounced + 2;
    EXPECT_EQ(log.announced.back().count, 100 + newest);
    EXPECT_EQ(log.announced.back().values[0], static_cast<float>(1000 * newest));
}

TEST(TakeHandoff, AnEmptyTakeNeedsNoBufferAndDropsTheWaitingOne)
{
    qv::TakeBuffers t;
    TakeLog log;
    for (int k = 0; k <= qv::TakeBuffers::kMaxAnnounced; ++k)
        recordTake(t, log, 10, 0.0f);
    ASSERT_TRUE(t.hasWaiting());
    // An empty take is announced at once even though the bound is reached, as a null address with
    // count 0. The older waiting take is dropped, or it would arrive after the newer empty one.
    t.publish(0, [&log](const float* d, int32_t n) { return log(d, n); });
    EXPECT_FALSE(t.hasWaiting());
    EXPECT_EQ(log.announced.back().data, nullptr);
    EXPECT_EQ(log.announced.back().count, 0);
}

TEST(TakeHandoff, ARefusedAnnouncementKeepsTheTakeWaiting)
{
    qv::TakeBuffers t;
    TakeLog log;
    log.refuse = true;
    recordTake(t, log, 10, 3.0f);
    EXPECT_TRUE(t.hasWaiting());
    EXPECT_EQ(t.announcedCount(), 0);
    log.refuse = false;
    EXPECT_FALSE(t.flush([&log](const float* d, int32_t n) { return log(d, n); }));
    ASSERT_EQ(log.announced.size(), 1u);
    // Frame 9 of a take that starts at 3 holds 3 + 9 = 12, so the samples survived the refusal.
    EXPECT_EQ(log.announced[0].values[9], 12.0f);
}

TEST(TakeHandoff, MessageReadersTakeOnlySixteenBytesWithAnAddressForTheirFrames)
{
    const float frames[2] = {1.0f, 2.0f};
    struct Case
    {
        const char* name;
        int32_t size;
        int32_t frames; // the older layout holds their bytes
        const float* data;
        bool current, older;
    } cases[] = {
        {"two frames", 16, 2, frames, true, true},
        {"empty, no address", 16, 0, nullptr, true, true},
        {"empty, an address", 16, 0, frames, true, true},
        {"frames without an address", 16, 2, nullptr, false, false},
        {"negative count", 16, -1, frames, false, false},
        // The longest take's bytes fit a pin value's int32 length; one frame more does not.
        {"the longest take", 16, static_cast<int32_t>(qv::TakeBuffers::kMaxFrames), frames, true,
         true},
        {"too long for a pin value", 16, static_cast<int32_t>(qv::TakeBuffers::kMaxFrames + 1),
         frames, false, false},
        {"15 bytes", 15, 2, frames, false, false},
        {"17 bytes", 17, 2, frames, false, false},
        {"24 bytes", 24, 2, frames, false, false},
        {"no bytes", 0, 0, nullptr, false, false},
    };
    for (const Case& k : cases)
    {
        // As long as the largest size in the table, so the 24-byte case reads nothing beyond the
        // array.
        uint8_t m[24] = {};
        std::memcpy(m, &k.frames, 4);
        std::memcpy(m + 8, &k.data, 8);
        qv::TakeMessage a;
        EXPECT_EQ(qv::readTakeMessage(k.size, m, a), k.current) << k.name;
        if (k.current)
        {
            EXPECT_EQ(a.frames, k.frames) << k.name;
        }
        // Widened before the multiplication, because kMaxFrames + 1 frames times 4 no longer fits
        // an int32. The result overwrites the first 8 bytes of the message, and the address at
        // offset 8 stays in place for the older layout.
        const int64_t bytes = int64_t{k.frames} * 4;
        std::memcpy(m, &bytes, 8);
        qv::TakeBytesMessage b;
        EXPECT_EQ(qv::readTakeBytesMessage(k.size, m, b), k.older) << k.name;
        if (k.older)
        {
            EXPECT_EQ(b.bytes, bytes) << k.name;
        }
        // Without a message both readers refuse every size, 0 included, unlike the handoff reader,
        // which accepts null with size 0 as the empty message.
        EXPECT_FALSE(qv::readTakeMessage(k.size, nullptr, a)) << k.name;
        EXPECT_FALSE(qv::readTakeBytesMessage(k.size, nullptr, b)) << k.name;
    }
}

} // namespace
