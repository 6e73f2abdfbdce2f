/*
 * Runs a DSP module over host blocks, cutting each block at its event times so that pins, handlers
 * and the current block routine take turns. process picks one of three paths: return at once when
 * idle, run the routine over the whole block, or enter the event loop. Pins and module share
 * blockPos_, the default position of outgoing values, and streamingPins_, which together with
 * canSleep_ decides whether the module may wind down. A pin reaches the module only once
 * initializePin has attached it, so outputs must be declared before the first block for their
 * first values to be sent.
 */
#include "mp_sdk_audio.h"

#include <algorithm>

// --- pins ---

void MpPinBase::processEvent(const gmpi::MpEvent* e)
{
    MpBase2* plugin = plugin_;
    const MpBaseMemberPtr handler = handler_;
    // Without a handler the event is not lost: the pin took its value in preProcessEvent, and
    // onSetPins still follows.
    if (handler && plugin)
        (plugin->*handler)(e);
}

void AudioInPin::preProcessEvent(const gmpi::MpEvent* e)
{
    if (e->eventType == gmpi::EVENT_PIN_STREAMING_START ||
        e->eventType == gmpi::EVENT_PIN_STREAMING_STOP)
    {
        const bool streaming = e->eventType == gmpi::EVENT_PIN_STREAMING_START;
        // Only a flip is counted: two starts in a row must add 1, not 2, or a single stop would
        // not bring streamingPins_ back to 0.
        if (streaming != streaming_ && getPlugin())
            getPlugin()->countStreaming(streaming);
        streaming_ = streaming;
        updated_ = true;
    }
}

void AudioInPin::postProcessEvent(const gmpi::MpEvent* e)
{
    if (e->eventType == gmpi::EVENT_PIN_STREAMING_START ||
        e->eventType == gmpi::EVENT_PIN_STREAMING_STOP)
        updated_ = false;
}

float AudioInPin::getValue(int bufferPos) const
{
    if (!buffer_)
        return 0.0f;
    // An explicit position counts from the start of the block, whereas getBuffer starts at the
    // current block position.
    const int pos =
        bufferPos >= 0 ? bufferPos : (getPlugin() ? getPlugin()->getBlockPosition() : 0);
    return buffer_[pos];
}

void AudioOutPin::setStreaming(bool isStreaming, int blockPosition)
{
    const bool changed = isStreaming != streaming_;
    streaming_ = isStreaming;
    MpBase2* plugin = getPlugin();
    // An unattached pin just keeps its flag; initializePin adds it to the count later.
    if (!plugin)
        return;
    // Must come before onOutputStreamingChanged, which reads the count to decide whether pre-sleep
    // ends.
    if (changed)
        plugin->countStreaming(isStreaming);
    // The host is told even when nothing changed; sendFirstUpdate relies on this to report the
    // initial state at frame 0.
    if (auto* h = plugin->getHost())
        h->setPinStreaming(blockPosition >= 0 ? blockPosition : plugin->getBlockPosition(), getId(),
                           isStreaming ? 1 : 0);
    plugin->onOutputStreamingChanged();
}

void AudioOutPin::sendFirstUpdate()
{
    setStreaming(streaming_, 0);
}

// --- host wrapper ---

std::wstring GmpiSdk::ProcessorHost::resolveFilename_old(const std::wstring& name) const
{
    constexpr int32_t capacity = 500;
    wchar_t buffer[capacity] = {};
    if (host_)
        host_->resolveFilename(name.c_str(), capacity, buffer);
    // Bounds the string whatever the host wrote: at most 499 characters come back, and none when
    // there is no host.
    buffer[capacity - 1] = L'\0';
    return std::wstring(buffer);
}

float GmpiSdk::ProcessorHost::getSampleRate() const
{
    float rate = 44100.0f;
    if (host_)
        host_->getSampleRate(&rate);
    return rate;
}

int GmpiSdk::ProcessorHost::getBlockSize() const
{
    // Stands when there is no host. This size also sets the length of the pre-sleep stretch.
    int32_t size = 64;
    if (host_)
        host_->getBlockSize(&size);
    return size;
}

// --- plug-in base ---

MpPluginBase::~MpPluginBase()
{
    if (host.host_)
        host.host_->release();
}

gmpi::ReturnCode MpPluginBase::queryInterface(const gmpi::MpGuid& iid, void** returnInterface)
{
    // Both ids get the same pointer, through the same base as asUnknown, because the class has two
    // interface bases.
    if (iid == gmpi::MP_IID_UNKNOWN || iid == gmpi::MP_IID_AUDIO_PLUGIN)
        return gmpi_sdk::answerQuery(returnInterface, static_cast<gmpi::IMpAudioPlugin*>(this));
    if (iid == gmpi::MP_IID_LEGACY_INITIALIZATION)
        return gmpi_sdk::answerQuery(returnInterface,
                                     static_cast<gmpi::IMpLegacyInitialization*>(this));
    return gmpi_sdk::answerQuery<gmpi::IMpUnknown>(returnInterface, nullptr);
}

int32_t MpPluginBase::release()
{
    return refCount_.release(this);
}

gmpi::ReturnCode MpPluginBase::setHost(gmpi::IMpUnknown* unknown)
{
    return gmpi_sdk::attachHost(host.host_, unknown, gmpi::MP_IID_AUDIO_HOST);
}

// --- MpBase2 ---

MpBase2::MpBase2() : current_(&MpBase2::subProcessNothing) {}

gmpi::ReturnCode MpBase2::queryInterface(const gmpi::MpGuid& iid, void** returnInterface)
{
    if (iid != gmpi::MP_IID_PIN_DECLARATIONS)
        return MpPluginBase::queryInterface(iid, returnInterface);
    return gmpi_sdk::PinDeclarations::answer(
        returnInterface, pins_,
        [](const MpPinBase& pin) -> gmpi_sdk::PinDeclarations::Pin
        {
            return {true, pin.getDatatype(),
                    pin.getDirection() == gmpi::MP_OUT ? gmpi::MP_PIN_DECLARED_OUT
                                                       : gmpi::MP_PIN_DECLARED_IN};
        });
}

void MpBase2::initializePin(MpPinBase& pin, MpBaseMemberPtr handler)
{
    // The table supplies the id, so the order of these calls decides which pin gets which id.
    initializePin(pins_.nextId(), pin, handler);
}

void MpBase2::initializePin(int pinId, MpPinBase& pin, MpBaseMemberPtr handler)
{
    if (!pins_.place(pinId, pin))
        return;
    pin.plugin_ = this;
    pin.id_ = pinId;
    pin.handler_ = handler ? handler : pin.getDefaultEventHandler();
    // Covers an output that was set streaming before it was attached, when there was no module to
    // count it.
    if (isAudioStreaming(pin))
        countStreaming(true);
}

MpPinBase* MpBase2::pinAt(int pinId) const
{
    return pins_.at(pinId);
}

gmpi::ReturnCode MpBase2::open()
{
    return gmpi::MP_OK;
}

gmpi::ReturnCode MpBase2::setBuffer(int32_t pinId, float* buffer)
{
    MpPinBase* pin = pinAt(pinId);
    if (!pin)
        return gmpi::MP_FAIL;
    // Value pins ignore the buffer, and the call still succeeds for them.
    pin->setBuffer(buffer);
    return gmpi::MP_OK;
}

int MpBase2::getDeclaredPinCount() const
{
    gmpi::IMpAudioHost* h = getHost();
    if (!h)
        return 0;
    gmpi::IMpPinIterator* it = nullptr;
    if (h->createPinIterator(&it) != gmpi::MP_OK || !it)
        return 0;
    int32_t count = 0;
    if (it->getCount(&count) != gmpi::MP_OK)
        count = 0;
    // The iterator is released whether or not getCount succeeded; a failed or negative count ends
    // up as 0.
    it->release();
    return count < 0 ? 0 : count;
}

gmpi::ReturnCode MpBase2::sendMessageToGui(int32_t id, int32_t size, const void* messageData)
{
    gmpi::IMpAudioHost* h = getHost();
    return h ? h->sendMessageToGui(id, size, messageData) : gmpi::MP_FAIL;
}

gmpi::ReturnCode MpBase2::receiveMessageFromGui(int32_t id, int32_t size, const void* messageData)
{
    try
    {
        return onMessageFromGui(id, size, messageData);
    }
    catch (...)
    {
        return gmpi::MP_FAIL;
    }
}

void MpBase2::setSubProcessRaw(SubProcess_ptr routine)
{
    // During pre-sleep current_ must stay on subProcessPreSleep, or the countdown would stop; the
    // new routine runs through resume_ instead.
    if (preSleeping_)
        resume_ = routine;
    else
        current_ = routine;
    noteIdle();
}

void MpBase2::setSleep(bool canSleep)
{
    canSleep_ = canSleep;
    if (!canSleep && preSleeping_)
    {
        preSleeping_ = false;
        current_ = resume_;
    }
    // Allowing sleep starts nothing here, but it can clear idle_, so that the next block gets as
    // far as checkSleep.
    noteIdle();
}

bool MpBase2::isAudioStreaming(const MpPinBase& pin)
{
    if (pin.getDatatype() != gmpi::MP_AUDIO)
        return false;
    // The casts are unchecked: a pin class that reports MP_AUDIO must derive from AudioOutPin or
    // AudioInPin, according to its direction.
    return pin.getDirection() == gmpi::MP_OUT ? static_cast<const AudioOutPin&>(pin).isStreaming()
                                              : static_cast<const AudioInPin&>(pin).isStreaming();
}

bool MpBase2::anyAudioStreaming() const
{
    return streamingPins_ > 0;
}

void MpBase2::onOutputStreamingChanged()
{
    // An output that starts moving again ends the flush before sleep.
    if (preSleeping_ && anyAudioStreaming())
    {
        preSleeping_ = false;
        current_ = resume_;
    }
    noteIdle();
}

// A module sleeps only when it allows it and none of its audio streams: a sleeping module would
// miss every change of a streaming input, since those come without events.
void MpBase2::checkSleep()
{
    // Needed for inputs: a streaming start there only changes the count, while outputs end
    // pre-sleep through onOutputStreamingChanged.
    if (preSleeping_ && anyAudioStreaming())
    {
        preSleeping_ = false;
        current_ = resume_;
        noteIdle();
        return;
    }
    if (preSleeping_ || !canSleep_ || anyAudioStreaming())
        return;
    preSleeping_ = true;
    resume_ = current_;
    current_ = &MpBase2::subProcessPreSleep;
    noteIdle();
    // With blocks of 64, a module that settles at frame 16 runs 48 more frames, leaving 16; the
    // next block takes that to -48, and sleep is requested at its end.
    preSleepRemaining_ = host.getBlockSize();
}

void MpBase2::subProcessPreSleep(int sampleFrames)
{
    (this->*resume_)(sampleFrames);
    // The module's routine may have woken it (streaming again, or sleep refused).
    if (!preSleeping_)
        return;
    preSleepRemaining_ -= sampleFrames;
    if (preSleepRemaining_ <= 0)
    {
        // Hands the routine back; the checkSleep in runRoutine that follows starts a new stretch
        // if the module is still settled.
        preSleeping_ = false;
        current_ = resume_;
        noteIdle();
        // Asked of the host when the block ends: an event later in this block may still refuse
        // sleep, and a host that has been told cannot be told otherwise.
        sleepDue_ = true;
    }
}

void MpBase2::runRoutine(int frames)
{
    (this->*current_)(frames);
    blockPos_ += frames;
    checkSleep();
}

gmpi::ReturnCode MpBase2::process(int32_t count, int32_t eventCount, const gmpi::MpEvent* events)
{
    // Between blocks blockPos_ is 0, pre-sleep is off unless this block may end it, and a sleep
    // request is due only within a block: the routine and the sleep check are all there is.
    // An idle module (the empty routine, sleep refused or an audio pin streaming) costs no call.
    if (eventCount <= 0 || !events)
    {
        if (idle_)
            return gmpi::MP_OK;
        // The first block must take the event loop, which sends the first output values, and
        // pre-sleep needs runRoutine's bookkeeping.
        if (started_ && !preSleeping_)
            return count > 0 ? processQuiet(count) : gmpi::MP_OK;
    }
    return processEvents(count, eventCount, events);
}

gmpi::ReturnCode MpBase2::processQuiet(int32_t count)
{
    try
    {
        (this->*current_)(count);
        // blockPos_ stays 0 throughout, as the routine covers the whole block. If pre-sleep starts
        // here, the next block goes through the event loop.
        if (canSleep_ && !anyAudioStreaming())
            checkSleep();
        return gmpi::MP_OK;
    }
    catch (...)
    {
        blockPos_ = 0;
        return gmpi::MP_FAIL;
    }
}

gmpi::ReturnCode MpBase2::processEvents(int32_t count, int32_t eventCount,
                                        const gmpi::MpEvent* events)
{
    try
    {
        // std::clamp below needs its lower bound, blockPos_, not to exceed count.
        if (count < 0)
            count = 0;
        if (!events)
            eventCount = 0;
        blockPos_ = 0;
        if (!started_)
        {
            started_ = true;
            noteIdle();
            // Outputs announce their values before any event or routine runs. Ids can be chosen by
            // the caller, so entries may be null.
            for (MpPinBase* pin : pins_)
                if (pin && pin->getDirection() == gmpi::MP_OUT)
                    pin->sendFirstUpdate();
        }

        int32_t i = 0;
        while (true)
        {
            // Late or out-of-range times are pulled into the block. With count 64 and events at
            // 10, 5 and 100, the routine runs 10 frames, the first two events are handled together
            // at 10, it runs 54 more, and the last is handled at 64.
            const int next =
                i < eventCount ? std::clamp<int>(events[i].timeDelta, blockPos_, count) : count;
            if (next > blockPos_)
                runRoutine(next - blockPos_);
            if (i >= eventCount)
                break;

            int32_t j = i;
            while (j < eventCount && std::clamp<int>(events[j].timeDelta, blockPos_, count) == next)
                ++j;
            bool pinsChanged = false;
            // A separate pass, so that a handler reading another pin set at the same time already
            // sees its new value.
            for (int32_t k = i; k < j; ++k)
                if (MpPinBase* pin = pinAt(events[k].parm1))
                    pin->preProcessEvent(&events[k]);
            for (int32_t k = i; k < j; ++k)
            {
                const int32_t type = events[k].eventType;
                if (type == gmpi::EVENT_PIN_SET || type == gmpi::EVENT_PIN_STREAMING_START ||
                    type == gmpi::EVENT_PIN_STREAMING_STOP)
                    pinsChanged = true;
                if (MpPinBase* pin = pinAt(events[k].parm1))
                    pin->processEvent(&events[k]);
            }
            // Runs before the post-process pass, while isUpdated still tells which pins changed.
            if (pinsChanged)
                onSetPins();
            for (int32_t k = i; k < j; ++k)
                if (MpPinBase* pin = pinAt(events[k].parm1))
                    pin->postProcessEvent(&events[k]);
            checkSleep();
            i = j;
        }
        if (sleepDue_)
        {
            // Cleared before the conditions are checked again, so a refused request is dropped and
            // not carried into the next block.
            sleepDue_ = false;
            if (canSleep_ && !anyAudioStreaming())
                if (gmpi::IMpAudioHost* h = getHost())
                    h->sleep();
        }
        // Calls between blocks (messages from the GUI half) act at the start of the next block.
        blockPos_ = 0;
        return gmpi::MP_OK;
    }
    catch (...)
    {
        blockPos_ = 0;
        return gmpi::MP_FAIL;
    }
}
