// The editor scheduler: the GUI side, run between DSP blocks. At each block boundary it delivers
// the messages the DSP halves sent during the block, then every timed GUI pin set and timer due
// by then, earliest first (the sets in time order from a cursor, so their cost is linear). A GUI
// pin is set, then notified; a module's transmit reaches every connected GUI pin at once, and may
// be answered synchronously (chains are cut at a depth). The panel's inputs (pointer, menus,
// tooltips) take their turn among the sets, from a cursor of their own, and the drawing instances
// that asked for a redraw are rendered at the end of each step (EditorPanel.cpp).

#include "EngineImpl.h"

#include <algorithm>

namespace qvh
{

void Engine::Impl::deliverGui(const PinRef& to, const uint8_t* data, int32_t size)
{
    setGui(to, data, size);
    notifyGui(to);
}

void Engine::Impl::setGui(const PinRef& to, const uint8_t* data, int32_t size)
{
    Instance& dst = inst(to.instance);
    if (!dst.gui)
        return;
    notifyObservers(to, static_cast<int64_t>(editorNow), data, size, false);
    const gmpi::ReturnCode r = dst.gui->setPin(to.pin, 0, size, data);
    if (r != gmpi::MP_OK)
        fault(dst.info.name + ": setPin " + std::to_string(to.pin) + " failed (" +
              std::to_string(r) + ")");
}

void Engine::Impl::notifyGui(const PinRef& to)
{
    Instance& dst = inst(to.instance);
    if (!dst.gui)
        return;
    const gmpi::ReturnCode r = dst.gui->notifyPin(to.pin, 0);
    if (r != gmpi::MP_OK)
        fault(dst.info.name + ": notifyPin " + std::to_string(to.pin) + " failed (" +
              std::to_string(r) + ")");
}

void Engine::Impl::guiTransmit(int from, int32_t pinId, const uint8_t* data, int32_t size)
{
    const PinRef out{from, Side::Gui, pinId};
    if (transmitDepth == 0)
    {
        transmitDeliveries = 0;
        transmitCut = false;
    }
    else if (transmitCut)
        return; // the rest of a chain already cut is dropped, unlogged
    notifyObservers(out, static_cast<int64_t>(editorNow), data, size, true);
    auto it = fanOut.find(keyOf(out));
    if (it == fanOut.end())
        return;
    // Receivers may transmit in turn, synchronously; a ring of modules that always answer would
    // never end. Deep chains are cut; and since a ring that fans out (one transmit reaching two
    // pins that both answer back) multiplies its deliveries at every step, so that a depth
    // alone would allow 2^64 of them, the chain as a whole is also cut after a number of
    // deliveries no acyclic chain needs. Either cut ends the whole chain, reported once.
    const auto cut = [&](const std::string& why)
    {
        transmitCut = true;
        fault(inst(from).info.name + ": " + why + " at pin " + std::to_string(pinId));
    };
    if (transmitDepth >= kTransmitDepth)
    {
        cut("transmit chain deeper than " + std::to_string(kTransmitDepth) + " cut");
        return;
    }
    const std::vector<PinRef> targets = it->second;
    const int64_t budget = std::max<int64_t>(kTransmitDepth * static_cast<int64_t>(guiConnections),
                                             kTransmitDepth * kTransmitDepth);
    // A receiver's answer may reuse the sender's buffer before every target has it, so deliver
    // from a copy.
    const Bytes copy(data, data + (size > 0 && data ? size : 0));
    ++transmitDepth;
    for (const PinRef& to : targets)
    {
        if (transmitCut)
            break;
        if (++transmitDeliveries > budget)
        {
            cut("transmit chain of more than " + std::to_string(budget) +
                " deliveries (a ring of pins that answer each other) cut");
            break;
        }
        deliverGui(to, copy.empty() ? nullptr : copy.data(), static_cast<int32_t>(copy.size()));
    }
    --transmitDepth;
}

void Engine::Impl::startTimer(int instance, gmpi::IMpTimerClient* client,
                              int32_t periodMilliseconds)
{
    stopTimer(client);
    const double period = std::max(1.0, periodMilliseconds * config.sampleRate / 1000.0);
    timers.push_back(Timer{instance, client, period, editorNow + period, timerSeq++});
}

void Engine::Impl::stopTimer(gmpi::IMpTimerClient* client)
{
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const Timer& t) { return t.client == client; }),
                 timers.end());
}

void Engine::Impl::messageToGui(int index, int32_t id, const uint8_t* data, int32_t size)
{
    Instance& in = inst(index);
    if (!in.gui)
        return;
    const gmpi::ReturnCode r = in.gui->receiveMessageFromAudio(id, size, data);
    if (r != gmpi::MP_OK)
        fault(in.info.name + ": receiveMessageFromAudio failed (" + std::to_string(r) + ")");
}

void Engine::Impl::runEditor(int64_t boundary)
{
    // Messages from the DSP halves, sent during the block that just ended.
    for (size_t i = 0; i < instances.size(); ++i)
    {
        Instance& in = *instances[i];
        while (!in.toGui.empty() && in.gui)
        {
            Message m = std::move(in.toGui.front());
            in.toGui.pop_front();
            editorNow = static_cast<double>(boundary);
            messageToGui(static_cast<int>(i), m.id, m.data.empty() ? nullptr : m.data.data(),
                         static_cast<int32_t>(m.data.size()));
        }
    }
    runEditorActions(boundary);
}

void Engine::Impl::runEditorActions(int64_t boundary)
{
    EditorPanel& drawing = editorPanel();
    drawing.begin(boundary);
    // Timed sets, panel inputs and timers due by now, earliest first; sets and inputs in the order
    // they were scheduled, both before a timer due at the same time.
    while (true)
    {
        const GuiSet* set = guiNext < guiSets.size() && guiSets[guiNext].frame <= boundary
                                ? &guiSets[guiNext]
                                : nullptr;
        const Timer* timer = nullptr;
        for (const auto& t : timers)
            if (t.due <= static_cast<double>(boundary) &&
                (!timer || t.due < timer->due || (t.due == timer->due && t.seq < timer->seq)))
                timer = &t;
        const EditorPanel::Input* input = drawing.due(boundary);
        if (input && (!set || input->frame < set->frame ||
                      (input->frame == set->frame && input->seq < set->seq)))
            set = nullptr; // the input goes first
        else
            input = nullptr;
        if (!set && !timer && !input)
            break;
        if (input && (!timer || static_cast<double>(input->frame) <= timer->due))
        {
            editorNow = static_cast<double>(input->frame);
            drawing.deliverNext();
            continue;
        }
        if (set && (!timer || static_cast<double>(set->frame) <= timer->due))
        {
            // Taken out before delivery: the module's answer may schedule further sets.
            const auto take = [&]
            {
                GuiSet s = std::move(guiSets[guiNext++]);
                if (guiNext == guiSets.size())
                {
                    guiSets.clear();
                    guiNext = 0;
                }
                return s;
            };
            std::vector<GuiSet> change{take()};
            while (change.back().withNext && guiNext < guiSets.size() &&
                   guiSets[guiNext].frame == change.front().frame &&
                   guiSets[guiNext].pin.instance == change.front().pin.instance)
                change.push_back(take());
            editorNow = static_cast<double>(change.front().frame);
            // Several pins as one change: each handler sees every new value.
            std::stable_sort(change.begin(), change.end(),
                             [](const GuiSet& a, const GuiSet& b)
                             { return a.pin.pin < b.pin.pin; });
            for (const GuiSet& s : change)
                setGui(s.pin, s.data.empty() ? nullptr : s.data.data(),
                       static_cast<int32_t>(s.data.size()));
            for (const GuiSet& s : change)
                notifyGui(s.pin);
            continue;
        }
        Timer t = *timer;
        editorNow = t.due;
        const uint64_t id = t.seq;
        const int32_t again = t.client->onTimer();
        // The call-back may have stopped or restarted its timer; only the same timer repeats.
        auto it =
            std::find_if(timers.begin(), timers.end(), [&](const Timer& x) { return x.seq == id; });
        if (it != timers.end())
        {
            if (again)
                it->due += it->period;
            else
                timers.erase(it);
        }
    }
    editorNow = static_cast<double>(boundary);
    drawing.endStep(boundary);
}

} // namespace qvh
