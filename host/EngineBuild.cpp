// Building the engine's graph (instances created through the bundle, pins, connections, initial
// values, timed sets, signals, observers) and starting it: the DSP halves opened and given their
// inputs' first values, the GUI halves initialised and given theirs.

#include "EngineImpl.h"
#include "HostObjects.h"

#include "mp_sdk_string.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace qvh
{

namespace
{

// What an input holds before anything arrives: its initial value from the patch, else its
// description's default.
Bytes firstValue(const std::map<int, Bytes>& initial, int pin, const PinDesc& d)
{
    // Only a missing entry falls through to the description. An initial value that was set to
    // empty bytes is returned as it stands.
    const auto it = initial.find(pin);
    if (it != initial.end())
        return it->second;
    return d.defaultValue.empty() ? zeroValue(d.datatype) : d.defaultValue;
}

std::string trimmed(const std::string& s)
{
    // For two spaces, "File Name" and a newline, a is 2 and b is 10, so 9 characters are kept, the
    // inner space among them. A text of blanks alone has no first character and gives the empty
    // string before substr could throw on npos.
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return "";
    const size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

std::string pinName(const Engine& e, const PinRef& p)
{
    return e.info(p.instance).name + "." + sideName(p.side) + "." + std::to_string(p.pin);
}

// One half of a module, created through the bundle's factory with its host object and asked for
// its plug-in interface. Every reference taken here is released once, on every path.
template <class Plugin>
gmpi_sdk::RefPtr<Plugin> createHalf(const Bundle& bundle, const std::string& id, int32_t subType,
                                    gmpi::IMpUnknown* host, const gmpi::MpGuid& iid,
                                    const char* sideTitle, const char* pluginKind)
{
    // The raw pointer goes into a RefPtr before the return code is looked at, so an object that
    // comes back together with a failure code is still released.
    gmpi::IMpUnknown* made = nullptr;
    const gmpi::ReturnCode r = bundle.create(gmpi::Utf8ToWstring(id), subType, host, &made);
    const gmpi_sdk::RefPtr<gmpi::IMpUnknown> object(made);
    // Success needs both a good code and an object; a factory that reports MP_OK but hands over
    // nothing is refused here as well.
    if (r != gmpi::MP_OK || !object)
        throw EngineError("the bundle cannot create the " + std::string(sideTitle) + " side of '" +
                          id + "' (" + std::to_string(r) + ")");
    // The plug-in interface is held by a reference of its own, so the half lives on when `object`
    // lets go at the end of this function.
    gmpi_sdk::RefPtr<Plugin> plugin = object.template query<Plugin>(iid);
    if (!plugin)
        throw EngineError("the " + std::string(sideTitle) + " side of '" + id + "' is not a " +
                          pluginKind);
    return plugin;
}

} // namespace

// --- the graph ---

int Engine::addInstance(const std::string& name, const std::string& id, bool dsp, bool gui,
                        int channels)
{
    // The graph is frozen at start, because the processing order, the audio buffers and the first
    // values are worked out there once for the instances that exist.
    if (impl_->started)
        throw EngineError("instances are added before start");
    if (findInstance(name) >= 0)
        throw EngineError("instance name '" + name + "' is used twice");
    const ModuleDesc* desc = impl_->descriptions.find(id);
    if (!desc)
        throw EngineError("unknown module identifier '" + id + "'");
    if (!dsp && !gui)
        throw EngineError("instance '" + name + "' has neither a DSP nor a GUI side");
    if (dsp && !desc->dsp)
        throw EngineError("'" + id + "' has no DSP side");
    if (gui && !desc->gui)
        throw EngineError("'" + id + "' has no GUI side");
    if (channels > 4096)
        throw EngineError("instance '" + name + "': at most 4096 channel pins");

    // The index is fixed before the instance is stored, because the host objects below need it. If
    // creating a half throws, nothing has been added to the list and the next instance gets the
    // same index.
    const int index = static_cast<int>(impl_->instances.size());
    auto in = std::make_unique<Impl::Instance>();
    in->info.name = name;
    in->info.id = id;
    in->info.dsp = dsp;
    in->info.gui = gui;
    // The checks above leave at least one side to read. With both sides present the DSP side's
    // default count serves for both, so the two pin lists are expanded with the same number of
    // channels.
    const SideDesc* anySide = dsp ? &*desc->dsp : &*desc->gui;
    // A negative count asks for the default, while 0 is a real request for no channel pins.
    in->info.channels = channels >= 0 ? channels : anySide->defaultChannels;
    if (dsp)
    {
        in->info.dspPins = desc->dsp->expand(in->info.channels);
        // The host object comes first because the factory hands it to the half while creating it.
        in->dspHost = std::make_unique<DspHost>(*impl_, index);
        in->dsp = createHalf<gmpi::IMpAudioPlugin>(impl_->bundle, id, gmpi::MP_SUB_TYPE_AUDIO,
                                                   in->dspHost.get(), gmpi::MP_IID_AUDIO_PLUGIN,
                                                   "DSP", "DSP plug-in");
        // There is one slot for every DSP pin, whatever its type, so that a pin index is also a
        // buffer index. The slots stay empty until openDsp sizes those of the audio pins.
        in->buffers.resize(in->info.dspPins.size());
    }
    if (gui)
    {
        in->info.guiPins = desc->gui->expand(in->info.channels);
        in->guiHost = std::make_unique<GuiHost>(*impl_, index);
        in->gui = createHalf<gmpi::IMpGuiPlugin>(impl_->bundle, id, gmpi::MP_SUB_TYPE_GUI2,
                                                 in->guiHost.get(), gmpi::MP_IID_GUI_PLUGIN, "GUI",
                                                 "GUI plug-in");
        // The GUI half is given its host once more through its own interface, after the factory
        // has already received it.
        in->gui->setHost(in->guiHost.get());
    }
    impl_->instances.push_back(std::move(in));
    return index;
}

int Engine::findInstance(const std::string& name) const
{
    for (size_t i = 0; i < impl_->instances.size(); ++i)
        if (impl_->instances[i]->info.name == name)
            return static_cast<int>(i);
    return -1;
}

const InstanceInfo& Engine::info(int instance) const
{
    // Instances are held by pointer, so this reference stays valid while more of them are added.
    return impl_->inst(instance).info;
}

int Engine::instanceCount() const
{
    return static_cast<int>(impl_->instances.size());
}

PinRef Engine::pin(int instance, Side side, const std::string& indexOrCaption) const
{
    const InstanceInfo& in = info(instance);
    const bool has = side == Side::Dsp ? in.dsp : in.gui;
    if (!has)
        throw EngineError("instance '" + in.name + "' has no " + sideName(side) + " side");
    const std::vector<PinDesc>& pins = side == Side::Dsp ? in.dspPins : in.guiPins;
    // Blanks around the text are dropped before the lookup, so " 3 " finds pin 3 and a caption may
    // carry stray spaces at its ends.
    const std::string t = trimmed(indexOrCaption);
    int index = -1;
    switch (findPin(pins, t, index))
    {
    case PinLookup::Found:
        break;
    case PinLookup::IndexOutOfRange:
        throw EngineError("instance '" + in.name + "' has no " + sideName(side) + " pin " + t +
                          " (it has " + std::to_string(pins.size()) + ")");
    case PinLookup::NoSuchCaption:
        throw EngineError("instance '" + in.name + "' has no " + sideName(side) + " pin called '" +
                          t + "'");
    }
    return PinRef{instance, side, index};
}

const PinDesc& Engine::pinDesc(const PinRef& p) const
{
    const InstanceInfo& in = info(p.instance);
    const std::vector<PinDesc>& pins = p.side == Side::Dsp ? in.dspPins : in.guiPins;
    // This is the bounds check that the other building calls lean on, some of them calling pinDesc
    // for the throw alone. A side the instance lacks has an empty pin list, so every index on it
    // fails here.
    if (p.pin < 0 || static_cast<size_t>(p.pin) >= pins.size())
        throw EngineError("instance '" + in.name + "' has no " + sideName(p.side) + " pin " +
                          std::to_string(p.pin));
    return pins[static_cast<size_t>(p.pin)];
}

void Engine::connect(const PinRef& from, const PinRef& to)
{
    if (impl_->started)
        throw EngineError("connections are made before start");
    // Both ends are checked before either map is touched, so a refused connection leaves the graph
    // as it was.
    const PinDesc& a = pinDesc(from);
    const PinDesc& b = pinDesc(to);
    switch (connectionProblem(from.side, a, to.side, b))
    {
    case ConnectionProblem::None:
        break;
    case ConnectionProblem::DifferentSides:
        throw EngineError("cannot connect " + pinName(*this, from) + " to " + pinName(*this, to) +
                          ": DSP pins connect to DSP pins and GUI pins to GUI pins");
    case ConnectionProblem::FromIsInput:
        throw EngineError(pinName(*this, from) + " ('" + a.caption +
                          "') is an input, not an output");
    case ConnectionProblem::ToIsOutput:
        throw EngineError(pinName(*this, to) + " ('" + b.caption + "') is an output, not an input");
    case ConnectionProblem::DifferentTypes:
        throw EngineError("cannot connect " + pinName(*this, from) + " (" +
                          datatypeName(a.datatype) + ") to " + pinName(*this, to) + " (" +
                          datatypeName(b.datatype) + ")");
    }
    auto& outs = impl_->fanOut[keyOf(from)];
    // Making the same connection again is accepted and ignored. A second entry would list the
    // target twice and count a GUI connection twice.
    if (std::find(outs.begin(), outs.end(), to) != outs.end())
        return;
    outs.push_back(to);
    // The reverse map mirrors fanOut and must change together with it: addSignal and
    // queueFirstDspValues look there to learn whether an input is already driven.
    impl_->fanIn[keyOf(to)].push_back(from);
    if (from.side == Side::Gui)
        ++impl_->guiConnections;
}

void Engine::setInitial(const PinRef& input, Bytes value)
{
    pinDesc(input); // checks the pin
    auto& in = impl_->inst(input.instance);
    (input.side == Side::Dsp ? in.initialDsp : in.initialGui)[input.pin] = std::move(value);
}

void Engine::scheduleSet(const PinRef& pin, int64_t frame, Bytes value, bool withNext)
{
    const PinDesc& d = pinDesc(pin);
    if (frame < 0)
        throw EngineError("a pin set needs a time of 0 or later");
    if (pin.side == Side::Dsp)
    {
        if (d.direction != gmpi::MP_IN || d.datatype == gmpi::MP_AUDIO)
            throw EngineError(pinName(*this, pin) + " is not a DSP value input");
        // The running number records the order of the calls, which settles the order of sets that
        // share a frame. Sets queued before start are placed behind the pin's first value by
        // queueFirstDspValues.
        impl_->inst(pin.instance)
            .queue.push_back(Impl::Pending{frame, impl_->seq++, gmpi::EVENT_PIN_SET, pin.pin,
                                           std::move(value), true});
    }
    else
    {
        // Kept in time order once started (start sorts what came before), so that the editor
        // side takes them in order from a cursor.
        Impl::GuiSet s{frame, impl_->seq++, pin, std::move(value), withNext};
        // Once started, the search begins at the cursor, so entries already taken are never
        // disturbed. With frames 0, 64, 128 and 256 and the cursor at index 2, a new set for 128
        // goes in at index 3, behind its equal, while one for frame 10 goes in at index 2 and is
        // the next to be taken.
        auto& sets = impl_->guiSets;
        const auto at =
            impl_->started ? std::upper_bound(sets.begin() + static_cast<ptrdiff_t>(impl_->guiNext),
                                              sets.end(), s, Impl::earlier<Impl::GuiSet>)
                           : sets.end();
        sets.insert(at, std::move(s));
    }
}

void Engine::addSignal(const PinRef& audioInput, Signal signal)
{
    const PinDesc& d = pinDesc(audioInput);
    if (audioInput.side != Side::Dsp || d.datatype != gmpi::MP_AUDIO || d.direction != gmpi::MP_IN)
        throw EngineError(pinName(*this, audioInput) + " is not a DSP audio input");
    if (impl_->fanIn.count(keyOf(audioInput)))
        throw EngineError(pinName(*this, audioInput) +
                          " is connected; it cannot also take a signal");
    auto& in = impl_->inst(audioInput.instance);
    // One signal per pin is the rule that signalOn depends on when it returns its first match.
    for (const auto& s : in.signals)
        if (s.pin == audioInput.pin)
            throw EngineError(pinName(*this, audioInput) + " has two signals");
    // The sample rate is passed along because a signal's times are given in seconds, while the
    // engine counts frames.
    in.signals.push_back(signalState(audioInput.pin, std::move(signal), impl_->config.sampleRate));
}

void Engine::observe(const PinRef& pin, PinObserver observer)
{
    // Both kinds of observer share one list per pin. This wrapper only drops the `sent` flag, so
    // they are called in the order they were registered, whichever kind they are.
    observeFlow(pin, [o = std::move(observer)](int64_t frame, const PinRef& p, const uint8_t* data,
                                               int32_t size, bool) { o(frame, p, data, size); });
}

void Engine::observeFlow(const PinRef& pin, PinFlowObserver observer)
{
    pinDesc(pin);
    impl_->observers[keyOf(pin)].push_back(std::move(observer));
}

void Engine::observeBlocks(BlockObserver observer)
{
    impl_->blockObservers.push_back(std::move(observer));
}

const float* Engine::audioBlock(const PinRef& audioPin) const
{
    const PinDesc& d = pinDesc(audioPin);
    if (audioPin.side != Side::Dsp || d.datatype != gmpi::MP_AUDIO)
        throw EngineError(pinName(*this, audioPin) + " is not a DSP audio pin");
    // Until openDsp has sized the buffer it is empty, so before start the pointer leads to no
    // samples and a call is good only for checking the pin.
    return impl_->inst(audioPin.instance).buffers[static_cast<size_t>(audioPin.pin)].data();
}

void Engine::recordAudio(const PinRef& audioPin)
{
    audioBlock(audioPin); // checks the pin
    // A second request for the same pin finds its entry and stops, since another block observer
    // would append every block twice.
    auto [it, fresh] = impl_->recordings.try_emplace(keyOf(audioPin));
    if (!fresh)
        return;
    // The observer keeps this address for as long as the engine runs. That works because the
    // elements of a map stay where they are when more recordings are added.
    std::vector<float>* rec = &it->second;
    observeBlocks(
        [this, audioPin, rec](int64_t, int32_t frames)
        {
            const float* b = audioBlock(audioPin);
            // Whole blocks are appended: recording from the start, run(100) with a block size of
            // 64 leaves 128 samples.
            rec->insert(rec->end(), b, b + frames);
        });
}

const std::vector<float>& Engine::recorded(const PinRef& audioPin) const
{
    // The function returns a reference, so a pin that was never recorded needs an empty vector
    // that outlives the call.
    static const std::vector<float> none;
    auto it = impl_->recordings.find(keyOf(audioPin));
    return it == impl_->recordings.end() ? none : it->second;
}

// --- start-up ---

void Engine::start()
{
    Impl& m = *impl_;
    // Run calls start every time, so only the first call may do the work.
    if (m.started)
        return;
    // Raised before any module is opened, so that whatever module code or an observer does from
    // here on finds the graph closed to addInstance and connect.
    m.started = true;
    // The order is needed before the first block and depends on the connections alone, so it can
    // be settled before any half is opened.
    m.computeOrder();
    for (int i = 0; i < instanceCount(); ++i)
        if (m.inst(i).dsp)
        {
            m.openDsp(i);
            m.queueFirstDspValues(i);
        }
    // Sets made before start were simply appended. From here on the list has to be in time order,
    // because scheduleSet then inserts by binary search.
    std::stable_sort(m.guiSets.begin(), m.guiSets.end(), Impl::earlier<Impl::GuiSet>);
    // All GUI halves are initialised before the first of them gets a value, so that a value one of
    // them transmits in answer does not reach a half that has not been initialised.
    m.initialiseGuis();
    // Downstream instances first, so that what an upstream module transmits at once is not
    // overwritten by a default.
    for (int i : m.guiDownstreamFirst())
        if (m.inst(i).gui)
            m.giveFirstGuiValues(i);
}

void Engine::Impl::computeOrder()
{
    // Kahn's algorithm over DSP connections, lowest index first among the ready; a cycle is
    // broken at its lowest-numbered instance, whose inputs from the cycle become feedback.
    const int n = static_cast<int>(instances.size());
    std::vector<std::vector<int>> succ(static_cast<size_t>(n));
    std::vector<int> indegree(static_cast<size_t>(n), 0);
    for (const auto& [key, targets] : fanOut)
    {
        // The key holds instance, side and pin, and side 0 is the DSP side; GUI connections have
        // no say in this order.
        if (std::get<1>(key) != 0)
            continue;
        const int from = std::get<0>(key);
        for (const PinRef& to : targets)
            if (to.instance != from)
            {
                // Two connections between the same pair are entered twice and counted twice. The
                // loop below also takes them off twice, so the count still comes down to 0.
                succ[static_cast<size_t>(from)].push_back(to.instance);
                ++indegree[static_cast<size_t>(to.instance)];
            }
    }
    std::vector<bool> done(static_cast<size_t>(n), false);
    dspOrder.clear();
    // Every pass places exactly one instance, ready or not, so the loop ends after n passes even
    // when the graph has cycles.
    while (static_cast<int>(dspOrder.size()) < n)
    {
        int pick = -1;
        for (int i = 0; i < n && pick < 0; ++i)
            if (!done[static_cast<size_t>(i)] && indegree[static_cast<size_t>(i)] == 0)
                pick = i;
        // Nothing is ready, so the lowest index left is taken. With 0 to 1, 1 to 2 and 2 back to
        // 1, instance 0 goes first, then 1 still waits for 2 and is taken here, which frees 2. The
        // order is 0, 1, 2 and the connection from 2 to 1 is the feedback.
        for (int i = 0; i < n && pick < 0; ++i)
            if (!done[static_cast<size_t>(i)])
                pick = i;
        done[static_cast<size_t>(pick)] = true;
        dspOrder.push_back(pick);
        for (int s : succ[static_cast<size_t>(pick)])
            --indegree[static_cast<size_t>(s)];
    }
    // Each instance also keeps its own position, the inverse of dspOrder: for the order 2, 0, 1,
    // instance 2 gets position 0, instance 0 gets 1 and instance 1 gets 2.
    for (size_t k = 0; k < dspOrder.size(); ++k)
        inst(dspOrder[k]).order = static_cast<int>(k);
}

// Opens a DSP half (which may declare pins) and gives it its audio buffers, the inputs' filled
// with their first level.
void Engine::Impl::openDsp(int index)
{
    Instance& in = inst(index);
    const gmpi::ReturnCode r = in.dsp->open();
    // A failed open is noted but does not stop the start; the half still gets its buffers and its
    // first events.
    if (r != gmpi::MP_OK)
        fault(in.info.name + ": open failed (" + std::to_string(r) + ")");
    for (size_t p = 0; p < in.info.dspPins.size(); ++p)
    {
        const PinDesc& d = in.info.dspPins[p];
        if (d.datatype != gmpi::MP_AUDIO)
            continue;
        float level = 0.0f;
        if (d.direction == gmpi::MP_IN)
        {
            const Bytes v = firstValue(in.initialDsp, static_cast<int>(p), d);
            // A value shorter than a float leaves the level at 0. The bytes are copied because a
            // byte vector is not a float object to be read in place.
            if (v.size() >= 4)
                std::memcpy(&level, v.data(), 4);
        }
        // The buffer takes its full size before its address is handed over. Resizing it later
        // could move the samples and leave the module with a stale pointer.
        in.buffers[p].assign(static_cast<size_t>(config.blockSize), level);
        in.dsp->setBuffer(static_cast<int32_t>(p), in.buffers[p].data());
    }
}

// Every input's first event at frame 0, ahead of what was queued before start: a value input's
// first value, an audio input's streaming state (a signal's changes, or settled when nothing
// drives it; a connected one hears from its upstream output instead).
void Engine::Impl::queueFirstDspValues(int index)
{
    Instance& in = inst(index);
    // Collected apart from the queue, because these events have to end up ahead of sets that were
    // queued earlier and carry lower numbers.
    std::vector<Pending> first;
    for (size_t p = 0; p < in.info.dspPins.size(); ++p)
    {
        const PinDesc& d = in.info.dspPins[p];
        if (d.direction != gmpi::MP_IN)
            continue;
        const PinRef me{index, Side::Dsp, static_cast<int>(p)};
        if (d.datatype == gmpi::MP_AUDIO)
        {
            if (fanIn.count(keyOf(me)))
                continue;
            const SignalState* sig = signalOn(in, me.pin);
            if (!sig)
            {
                first.push_back({0, seq++, gmpi::EVENT_PIN_STREAMING_STOP, me.pin, {}});
                continue;
            }
            // These changes may lie at later frames too, so the list is not in time order until
            // the sort at the end.
            for (const auto& [frame, streaming] : signalChanges(*sig, config.sampleRate))
                first.push_back(
                    {frame,
                     seq++,
                     streaming ? gmpi::EVENT_PIN_STREAMING_START : gmpi::EVENT_PIN_STREAMING_STOP,
                     me.pin,
                     {}});
            continue;
        }
        Bytes v = firstValue(in.initialDsp, me.pin, d);
        // Observers are told before the bytes are moved into the event on the next line, after
        // which `v` no longer holds them.
        notifyObservers(me, 0, v.data(), static_cast<int32_t>(v.size()), false);
        first.push_back({0, seq++, gmpi::EVENT_PIN_SET, me.pin, std::move(v)});
    }
    // Only the order within one instance's queue matters, so it is renumbered: the first values,
    // then what was queued (timed sets) in the order it was.
    std::stable_sort(in.queue.begin(), in.queue.end(),
                     [](const Pending& a, const Pending& b) { return a.seq < b.seq; });
    first.insert(first.end(), std::make_move_iterator(in.queue.begin()),
                 std::make_move_iterator(in.queue.end()));
    in.queue = std::move(first);
    // Suppose a set for frame 0 was queued with number 0 and the two first values then drew 5 and
    // 6. Sorted by those numbers, the first value would come last and overwrite the set.
    // Renumbered by position, the first values get 0 and 1 and the set gets 2, so the set wins.
    for (size_t k = 0; k < in.queue.size(); ++k)
        in.queue[k].seq = k;
    // The shared counter must stay above every number just given out, so that later events sort
    // behind these: with 3 entries numbered 0 to 2 it becomes at least 4. It is never lowered,
    // because the other instances draw from it too.
    seq = std::max<uint64_t>(seq, in.queue.size() + 1);
    in.timed = std::move(in.queue);
    // A vector that has been moved from is only in some valid state, so it is emptied explicitly
    // before new events are queued in it.
    in.queue.clear();
    // The renumbering gave every entry its own number, so entries of one frame are still told
    // apart and the sort need not be a stable one.
    std::sort(in.timed.begin(), in.timed.end(), Impl::earlier<Pending>);
    in.timedNext = 0;
}

void Engine::Impl::initialiseGuis()
{
    for (auto& ip : instances)
        if (ip->gui)
        {
            const gmpi::ReturnCode r = ip->gui->initialize();
            // As with open, a failure is recorded and the half still receives its first values.
            if (r != gmpi::MP_OK)
                fault(ip->info.name + ": initialize failed (" + std::to_string(r) + ")");
        }
}

// Every instance, those downstream over GUI connections before those upstream (a depth-first
// post-order).
std::vector<int> Engine::Impl::guiDownstreamFirst() const
{
    const int n = static_cast<int>(instances.size());
    std::vector<int> order;
    std::vector<bool> seen(static_cast<size_t>(n), false);
    // A std::function, because the lambda has to call itself by name.
    std::function<void(int)> visit = [&](int i)
    {
        if (seen[static_cast<size_t>(i)])
            return;
        // Marked before going deeper, so that a loop of GUI connections comes to an end: with 0
        // and 1 connected both ways, visiting 0 goes on to 1, finds 0 already seen, and gives the
        // order 1, 0.
        seen[static_cast<size_t>(i)] = true;
        for (const auto& [key, targets] : fanOut)
            if (std::get<0>(key) == i && std::get<1>(key) == 1)
                for (const PinRef& t : targets)
                    visit(t.instance);
        // Added only after everything downstream of it, so a chain from 0 to 1 to 2 gives 2, 1, 0.
        order.push_back(i);
    };
    for (int i = 0; i < n; ++i)
        visit(i);
    return order;
}

// Sets every GUI pin of an instance to its first value, then notifies each.
void Engine::Impl::giveFirstGuiValues(int index)
{
    Instance& in = inst(index);
    std::vector<Bytes> values;
    // No test of direction here: outputs get a first value as well, and their observers hear of
    // it.
    for (size_t p = 0; p < in.info.guiPins.size(); ++p)
        values.push_back(firstValue(in.initialGui, static_cast<int>(p), in.info.guiPins[p]));
    for (size_t p = 0; p < values.size(); ++p)
    {
        // An empty value goes over as size 0 with a null pointer, as the data address of an empty
        // vector means nothing.
        const gmpi::ReturnCode r =
            in.gui->setPin(static_cast<int32_t>(p), 0, static_cast<int32_t>(values[p].size()),
                           values[p].empty() ? nullptr : values[p].data());
        if (r != gmpi::MP_OK)
            fault(in.info.name + ": setPin " + std::to_string(p) + " failed (" + std::to_string(r) +
                  ")");
        // Observers are told of the value even when the module refused it; the refusal shows up
        // among the faults.
        notifyObservers(PinRef{index, Side::Gui, static_cast<int>(p)}, 0, values[p].data(),
                        static_cast<int32_t>(values[p].size()), false);
    }
    // A second loop, so that a module that reads its other pins while handling its first
    // notification already finds their first values there.
    for (size_t p = 0; p < values.size(); ++p)
    {
        const gmpi::ReturnCode r = in.gui->notifyPin(static_cast<int32_t>(p), 0);
        if (r != gmpi::MP_OK)
            fault(in.info.name + ": notifyPin " + std::to_string(p) + " failed (" +
                  std::to_string(r) + ")");
    }
}

} // namespace qvh
