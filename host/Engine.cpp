// The engine's public face: construction and destruction, the run loop that alternates the
// editor side and the DSP side block by block, and inspection. The work itself is done in the
// files listed in EngineImpl.h.

#include "EngineImpl.h"
#include "HostObjects.h"
#include "ThreadedRun.h"

#include <cmath>

namespace qvh
{

Engine::Impl::Impl(const Bundle& b, const Descriptions& d, EngineConfig c)
    : bundle(b), descriptions(d), config(std::move(c))
{
    // The runner is handed this object, so it is made in the body, once the members named in the
    // initialiser list are in place.
    if (config.threaded)
        threaded = std::make_unique<ThreadedRunner>(*this);
}

Engine::Impl::~Impl()
{
    // Every half goes before any host object, so that a module that calls its host (or, through
    // it, another module) while it is released finds them there; a half already released is null.
    timers.clear();
    if (threaded)
        threaded->dropMessages();
    for (auto& in : instances)
    {
        in->gui.reset();
        in->dsp.reset();
    }
}

void Engine::Impl::fault(const std::string& what)
{
    // A true answer means the threaded runner has taken the message; otherwise it falls through to
    // the plain list.
    if (threaded && threaded->keepFault(what))
        return;
    // The list stops at 1000 entries and later faults are dropped, so a module that fails in every
    // block cannot fill the memory.
    if (faults.size() < 1000)
        faults.push_back(what);
}

void Engine::Impl::notifyObservers(const PinRef& pin, int64_t frame, const uint8_t* data,
                                   int32_t size, bool sent)
{
    // Looked up with find, so that a pin nobody observes gains no entry.
    auto it = observers.find(keyOf(pin));
    if (it != observers.end())
        for (auto& o : it->second)
            o(frame, pin, data, size, sent);
}

const SignalState* Engine::Impl::signalOn(const Instance& in, int pin) const
{
    // The first match is the only one, because addSignal refuses a second signal on the same pin.
    for (const auto& s : in.signals)
        if (s.pin == pin)
            return &s;
    return nullptr;
}

Engine::Engine(const Bundle& bundle, const Descriptions& descriptions, EngineConfig config)
{
    if (config.blockSize < 1)
        throw EngineError("block size must be at least 1");
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too; isfinite then refuses infinity. A rate of 0.5 fails as well, since the lower
    // bound is 1.
    if (!(config.sampleRate >= 1.0) || !std::isfinite(config.sampleRate))
        throw EngineError("sample rate must be a positive number");
    if (!(config.editorPeriodMs >= 0.0) || !std::isfinite(config.editorPeriodMs))
        throw EngineError("the editor period must be a number of milliseconds, 0 or more");
    // Infinity passes here, unlike in the two checks above, because it stands for a closed editor;
    // NaN is still refused.
    if (!(config.editorLagMs >= 0.0))
        throw EngineError("the editor lag must be a number of milliseconds, 0 or more");
    if (config.messageQueueBytes < 64)
        throw EngineError("the message queues need at least 64 bytes");
    impl_ = std::make_unique<Impl>(bundle, descriptions, std::move(config));
}

Engine::~Engine() = default;

void Engine::run(int64_t frames)
{
    start();
    Impl& m = *impl_;
    if (m.threaded)
    {
        m.threaded->run(frames);
        return;
    }
    const int bs = m.config.blockSize;
    int64_t done = 0;
    // Only whole blocks run: 100 frames with a block size of 64 take two blocks and move the clock
    // by 128. With 0 frames no block runs, but the editor pass below still does.
    while (done < frames)
    {
        m.blockStart = m.clock;
        m.runEditor(m.clock);
        m.runBlock();
        m.clock += bs;
        done += bs;
    }
    // The closing pass lets the editor side see what the last block sent. The next run begins with
    // another pass at this same clock, so two runs of 64 frames visit 0, 64, 64 and 128.
    m.blockStart = m.clock;
    m.runEditor(m.clock);
}

int64_t Engine::now() const
{
    return impl_->clock;
}
void Engine::setEditorLag(double milliseconds)
{
    if (impl_->threaded)
        impl_->threaded->setEditorLag(milliseconds);
}
double Engine::sampleRate() const
{
    return impl_->config.sampleRate;
}
int Engine::blockSize() const
{
    return impl_->config.blockSize;
}
const EngineConfig& Engine::config() const
{
    return impl_->config;
}

bool Engine::isSleeping(int instance) const
{
    return impl_->inst(instance).sleeping;
}
int64_t Engine::processCalls(int instance) const
{
    return impl_->inst(instance).calls;
}
gmpi::IMpUnknown* Engine::dspObject(int instance) const
{
    return impl_->inst(instance).dsp.get();
}
gmpi::IMpUnknown* Engine::guiObject(int instance) const
{
    return impl_->inst(instance).gui.get();
}
const std::vector<std::string>& Engine::faults() const
{
    return impl_->faults;
}

std::wstring Engine::resolve(const std::wstring& name) const
{
    return impl_->resolve(name);
}

Bytes Engine::valueFromText(gmpi::PinDatatype type, const std::string& text)
{
    if (text.empty())
        return zeroValue(type);
    Bytes out;
    std::string error;
    // The qualifier is needed: inside the class the bare name means this member, not the free
    // function.
    if (!qvh::valueFromText(type, text, out, error))
        throw EngineError(error);
    return out;
}

} // namespace qvh
