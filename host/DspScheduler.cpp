// The DSP scheduler: one block of the DSP side. Each instance, upstream first, gets its events
// of the block in time order and its audio inputs (signals, or the sum of connected outputs);
// what it sends becomes events for the connected inputs. Sleeping instances are skipped until an
// event or a message arrives. In a steady patch nothing here allocates: the vectors keep their
// storage from block to block.

#include "EngineImpl.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qvh
{

void Engine::Impl::dspSend(int from, int32_t pos, int32_t pinId, int32_t type, const uint8_t* data,
                           int32_t size)
{
    Instance& src = inst(from);
    if (pinId < 0 || static_cast<size_t>(pinId) >= src.info.dspPins.size() ||
        src.info.dspPins[static_cast<size_t>(pinId)].direction != gmpi::MP_OUT)
    {
        fault(src.info.name + ": sent on pin " + std::to_string(pinId) +
              ", which is not a declared output");
        return;
    }
    const int bs = config.blockSize;
    // A position just past the block's last frame (a state that holds from the next block on)
    // is the first frame of the next block.
    pos = std::clamp(pos, 0, bs);
    const int64_t frame = blockStart + pos;
    const PinRef out{from, Side::Dsp, pinId};
    uint8_t flag = type == gmpi::EVENT_PIN_STREAMING_START ? 1 : 0;
    const uint8_t* shown = type == gmpi::EVENT_PIN_SET ? data : &flag;
    const int32_t shownSize = type == gmpi::EVENT_PIN_SET ? size : 1;
    notifyObservers(out, frame, shown, shownSize, true);
    auto it = fanOut.find(keyOf(out));
    if (it == fanOut.end())
        return;
    for (const PinRef& to : it->second)
    {
        Instance& dst = inst(to.instance);
        // Downstream instances not yet processed in this block get the value in this block;
        // the others (a feedback connection) at the same frame of the next block.
        const bool later = currentDsp >= 0 && dst.order > src.order;
        const int64_t at = later || currentDsp < 0 || pos == bs ? frame : frame + bs;
        Pending p{at, seq++, type, to.pin, Bytes()};
        if (size > 0 && data)
            p.data.assign(data, data + size);
        dst.queue.push_back(std::move(p));
        notifyObservers(to, at, shown, shownSize, false);
    }
}

void Engine::Impl::fillInputs(Instance& in, int index)
{
    const int bs = config.blockSize;
    for (size_t p = 0; p < in.info.dspPins.size(); ++p)
    {
        const PinDesc& d = in.info.dspPins[p];
        if (d.datatype != gmpi::MP_AUDIO || d.direction != gmpi::MP_IN)
            continue;
        std::vector<float>& buf = in.buffers[p];
        const PinRef me{index, Side::Dsp, static_cast<int>(p)};
        if (const SignalState* sig = signalOn(in, static_cast<int>(p)))
        {
            for (int f = 0; f < bs; ++f)
                buf[static_cast<size_t>(f)] = signalValue(*sig, config.sampleRate, blockStart + f);
            continue;
        }
        auto it = fanIn.find(keyOf(me));
        if (it == fanIn.end())
            continue; // holds its default, filled at start
        std::fill(buf.begin(), buf.end(), 0.0f);
        for (const PinRef& from : it->second)
        {
            const std::vector<float>& src =
                inst(from.instance).buffers[static_cast<size_t>(from.pin)];
            for (int f = 0; f < bs; ++f)
                buf[static_cast<size_t>(f)] += src[static_cast<size_t>(f)];
        }
    }
}

void Engine::Impl::processDsp(int index)
{
    Instance& in = inst(index);
    const int bs = config.blockSize;
    const int64_t end = blockStart + bs;

    // Events of this block, in time order, then order of sending. The vectors keep their
    // storage from block to block, so a steady patch allocates nothing here.
    std::vector<Pending>& now = in.now;
    now.clear();
    while (in.timedNext < in.timed.size() && in.timed[in.timedNext].frame < end)
        now.push_back(std::move(in.timed[in.timedNext++]));
    if (in.timedNext == in.timed.size() && in.timedNext > 0)
    {
        in.timed.clear();
        in.timedNext = 0;
    }
    size_t kept = 0;
    for (size_t k = 0; k < in.queue.size(); ++k)
    {
        if (in.queue[k].frame < end)
            now.push_back(std::move(in.queue[k]));
        else if (kept++ != k)
            in.queue[kept - 1] = std::move(in.queue[k]);
    }
    in.queue.resize(kept);
    std::sort(now.begin(), now.end(), earlier<Pending>);

    const bool messages = !in.toDsp.empty() || std::exchange(in.messaged, false);
    while (!in.toDsp.empty())
    {
        Message m = std::move(in.toDsp.front());
        in.toDsp.pop_front();
        messageToDsp(index, m.id, m.data.empty() ? nullptr : m.data.data(),
                     static_cast<int32_t>(m.data.size()));
    }

    if (in.sleeping && now.empty() && !messages)
        return;
    in.sleeping = false;
    in.sleepRequested = false;

    fillInputs(in, index);
    std::vector<gmpi::MpEvent>& events = in.events;
    events.clear();
    for (const Pending& p : now)
    {
        if (p.timedSet)
            notifyObservers(PinRef{index, Side::Dsp, p.pin}, p.frame, p.data.data(),
                            static_cast<int32_t>(p.data.size()), false);
        gmpi::MpEvent e{};
        e.timeDelta = static_cast<int32_t>(std::max<int64_t>(0, p.frame - blockStart));
        e.eventType = p.type;
        e.parm1 = p.pin;
        e.parm2 = static_cast<int32_t>(p.data.size());
        if (p.data.size() <= 4)
        {
            if (!p.data.empty())
                std::memcpy(&e.parm3, p.data.data(), p.data.size());
        }
        else
            e.extraData = reinterpret_cast<const char*>(p.data.data());
        events.push_back(e);
    }
    currentDsp = index;
    const gmpi::ReturnCode r = in.dsp->process(bs, static_cast<int32_t>(events.size()),
                                               events.empty() ? nullptr : events.data());
    currentDsp = -1;
    ++in.calls;
    if (r != gmpi::MP_OK)
        fault(in.info.name + ": process failed (" + std::to_string(r) + ")");
    if (in.sleepRequested)
        in.sleeping = true;
}

void Engine::Impl::messageToDsp(int index, int32_t id, const uint8_t* data, int32_t size)
{
    Instance& in = inst(index);
    if (!in.dsp)
        return;
    currentDsp = index;
    const gmpi::ReturnCode r = in.dsp->receiveMessageFromGui(id, size, data);
    currentDsp = -1;
    if (r != gmpi::MP_OK)
        fault(in.info.name + ": receiveMessageFromGui failed (" + std::to_string(r) + ")");
}

void Engine::Impl::runBlock()
{
    for (int i : dspOrder)
        if (inst(i).dsp)
            processDsp(i);
    for (auto& observer : blockObservers)
        observer(blockStart, config.blockSize);
}

} // namespace qvh
