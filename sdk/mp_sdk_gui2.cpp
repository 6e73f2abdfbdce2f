#include "mp_sdk_gui2.h"

std::wstring GmpiSdk::UiHost::resolveFilename(const std::wstring& name) const
{
    constexpr int32_t capacity = 500;
    wchar_t buffer[capacity] = {};
    if (host_)
        host_->resolveFilename(name.c_str(), capacity, buffer);
    // Ends the text inside the buffer even if the host filled all 500 characters, so at most 499
    // are returned. With no host the zeroed buffer gives an empty string.
    buffer[capacity - 1] = L'\0';
    return std::wstring(buffer);
}

void MpGuiPinBase::transmitRaw(int32_t size, const void* data)
{
    // A pin that was never registered has no owner: assigning to it changes its value but sends
    // nothing.
    if (owner_)
        owner_->pinTransmit(id_, size, data, 0);
}

MpGuiBase2::~MpGuiBase2()
{
    if (uiHost.host_)
        uiHost.host_->release();
}

gmpi::ReturnCode MpGuiBase2::queryInterface(const gmpi::MpGuid& iid, void** returnInterface)
{
    if (iid == gmpi::MP_IID_PIN_DECLARATIONS)
        return pinDeclarations(returnInterface);
    const bool mine = iid == gmpi::MP_IID_UNKNOWN || iid == gmpi::MP_IID_GUI_PLUGIN;
    return gmpi_sdk::answerQuery(returnInterface,
                                 mine ? static_cast<gmpi::IMpGuiPlugin*>(this) : nullptr);
}

// A GUI pin declares its data type; it counts as an input when the module handles its changes.
gmpi::ReturnCode MpGuiBase2::pinDeclarations(void** returnInterface) const
{
    return gmpi_sdk::PinDeclarations::answer(
        returnInterface, pins_,
        [](const MpGuiPinBase& pin) -> gmpi_sdk::PinDeclarations::Pin {
            return {true, pin.getDatatype(), pin.handler_ ? gmpi::MP_PIN_DECLARED_IN : 0};
        });
}

int32_t MpGuiBase2::release()
{
    return refCount_.release(this);
}

gmpi::ReturnCode MpGuiBase2::setHost(gmpi::IMpUnknown* unknown)
{
    // The previous host is released before the new one is queried, so a null or unsuitable host
    // leaves host_ null and later sends return MP_FAIL.
    return gmpi_sdk::attachHost(uiHost.host_, unknown, gmpi::MP_IID_GUI_HOST);
}

gmpi::ReturnCode MpGuiBase2::initialize()
{
    try
    {
        return onInitialize();
    }
    catch (...)
    {
        return gmpi::MP_FAIL;
    }
}

void MpGuiBase2::initializePin(MpGuiPinBase& pin, MpGuiBaseMemberPtr handler)
{
    // Numbering continues after the highest id, not in the first gap: after pins 0 and 5 the next
    // is 6.
    initializePin(pins_.nextId(), pin, handler);
}

void MpGuiBase2::initializePin(int pinId, MpGuiPinBase& pin, MpGuiBaseMemberPtr handler)
{
    // A negative id leaves the pin untouched, without owner or handler.
    if (!pins_.place(pinId, pin))
        return;
    pin.owner_ = this;
    pin.id_ = pinId;
    pin.handler_ = handler;
}

MpGuiPinBase* MpGuiBase2::pinAt(int pinId) const
{
    return pins_.at(pinId);
}

gmpi::ReturnCode MpGuiBase2::setPin(int32_t pinId, int32_t voice, int32_t size, const void* data)
{
    try
    {
        MpGuiPinBase* pin = pinAt(pinId);
        if (!pin)
            return gmpi::MP_OK;
        pin->set(voice, size, data);
        return gmpi::MP_OK;
    }
    catch (...)
    {
        return gmpi::MP_FAIL;
    }
}

gmpi::ReturnCode MpGuiBase2::notifyPin(int32_t pinId, int32_t)
{
    try
    {
        const MpGuiPinBase* pin = pinAt(pinId);
        // An unknown pin and a pin without a handler are both normal and still answer MP_OK.
        const MpGuiBaseMemberPtr handler = pin ? pin->handler_ : nullptr;
        if (handler)
            (this->*handler)();
        return gmpi::MP_OK;
    }
    catch (...)
    {
        return gmpi::MP_FAIL;
    }
}

gmpi::ReturnCode MpGuiBase2::receiveMessageFromAudio(int32_t id, int32_t size,
                                                     const void* messageData)
{
    try
    {
        return onMessageFromAudio(id, size, messageData);
    }
    catch (...)
    {
        return gmpi::MP_FAIL;
    }
}

int32_t MpGuiBase2::pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t voice)
{
    return uiHost.host_ ? uiHost.host_->pinTransmit(pinId, size, data, voice) : gmpi::MP_FAIL;
}

int32_t MpGuiBase2::sendMessageToAudio(int32_t id, int32_t size, const void* messageData)
{
    return uiHost.host_ ? uiHost.host_->sendMessageToAudio(id, size, messageData) : gmpi::MP_FAIL;
}

// --- timers ---

TimerClient::~TimerClient()
{
    // The host was given a pointer to this client, so the timer must stop before the object is
    // gone.
    StopTimer();
}

void TimerClient::StartTimer(int periodMilliseconds)
{
    // The timer service is the editor host of the module this client is part of.
    auto* module = dynamic_cast<MpGuiBase2*>(this);
    gmpi::IMpGuiHost* h = module ? module->getGuiHost() : nullptr;
    if (!h)
        return;
    // Changing hosts stops the old timer first, or the old host would go on calling this client.
    // With the same host, startTimer is simply called again with the new period.
    if (timerHost_ && timerHost_ != h)
        StopTimer();
    timerHost_ = h;
    h->startTimer(this, periodMilliseconds);
}

void TimerClient::StopTimer()
{
    if (timerHost_)
        timerHost_->stopTimer(this);
    timerHost_ = nullptr;
}

int32_t TimerClient::onTimer()
{
    try
    {
        return OnTimer() ? 1 : 0;
    }
    catch (...)
    {
        // An exception gives the same answer as OnTimer returning false.
        return 0;
    }
}
