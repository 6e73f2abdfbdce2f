// The host objects handed to modules (DSP host, GUI host, the pin iterator), the resolution of
// short file names against the patch's folder and the search paths, and the record of the names
// each module asked for (Engine::fileRequests), from which a run tells what files were missing.

#include "HostObjects.h"

#include "ThreadedRun.h"
#include "mp_sdk_string.h"

#include <algorithm>
#include <filesystem>

namespace qvh
{

namespace
{

// Checks the bytes a module hands over: a negative length, or a length without data, is refused.
bool badBytes(int32_t size, const void* data)
{
    return size < 0 || (size > 0 && !data);
}

// Queues a copy of a message for a module's other half, when it has one to receive it: offline in
// the instance's queue, threaded in the engine's queue of that direction, which may be full.
gmpi::ReturnCode queueMessage(Engine::Impl& impl, int self, Side to, int32_t id, int32_t size,
                              const void* data)
{
    if (badBytes(size, data))
        return gmpi::MP_FAIL;
    Engine::Impl::Instance& in = impl.inst(self);
    if (!(to == Side::Gui ? in.gui.get() != nullptr : in.dsp.get() != nullptr))
        return gmpi::MP_OK;
    if (impl.threaded)
        return impl.threaded->send(self, to, id, size, data) ? gmpi::MP_OK : gmpi::MP_FAIL;
    const auto* p = static_cast<const uint8_t*>(data);
    (to == Side::Gui ? in.toGui : in.toDsp)
        .push_back(Engine::Impl::Message{id, Bytes(p, p + size)});
    return gmpi::MP_OK;
}

// The declared pins of a DSP instance, a copy its caller owns (created with one reference).
class PinIterator final : public gmpi::IMpPinIterator
{
public:
    explicit PinIterator(const std::vector<PinDesc>& pins) : pins_(pins) {}
    gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** out) override
    {
        const bool mine = iid == gmpi::MP_IID_UNKNOWN || iid == gmpi::MP_IID_PIN_ITERATOR;
        return gmpi_sdk::answerQuery(out,
                                     mine ? static_cast<gmpi::IMpPinIterator*>(this) : nullptr);
    }
    int32_t addRef() override { return refs_.add(); }
    int32_t release() override { return refs_.release(this); }
    gmpi::ReturnCode getCount(int32_t* out) override
    {
        if (out)
            *out = static_cast<int32_t>(pins_.size());
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode first() override
    {
        pos_ = 0;
        return pins_.empty() ? gmpi::MP_FAIL : gmpi::MP_OK;
    }
    gmpi::ReturnCode next() override
    {
        ++pos_;
        return pos_ < pins_.size() ? gmpi::MP_OK : gmpi::MP_FAIL;
    }
    gmpi::ReturnCode getPinId(int32_t* out) override
    {
        return get(out, [](const PinDesc& p) { return p.index; });
    }
    gmpi::ReturnCode getPinDirection(int32_t* out) override
    {
        return get(out, [](const PinDesc& p) { return static_cast<int>(p.direction); });
    }
    gmpi::ReturnCode getPinDatatype(int32_t* out) override
    {
        return get(out, [](const PinDesc& p) { return static_cast<int>(p.datatype); });
    }

private:
    template <class F> gmpi::ReturnCode get(int32_t* out, F f)
    {
        if (!out || pos_ >= pins_.size())
            return gmpi::MP_FAIL;
        *out = f(pins_[pos_]);
        return gmpi::MP_OK;
    }
    std::vector<PinDesc> pins_;
    size_t pos_ = 0;
    gmpi_sdk::RefCount refs_;
};

gmpi::ReturnCode writeResolved(const Engine::Impl& impl, AskedNames& asked, const wchar_t* name,
                               int32_t maxChars, wchar_t* out)
{
    if (!out || maxChars <= 0)
        return gmpi::MP_FAIL;
    out[0] = L'\0';
    if (!name)
        return gmpi::MP_OK;
    const std::wstring full = impl.resolve(name);
    asked.add(name, !full.empty());
    // A path that does not fit is no path: the caller gets the empty text, never a cut one.
    if (full.size() + 1 > static_cast<size_t>(maxChars))
        return gmpi::MP_OK;
    std::copy(full.begin(), full.end(), out);
    out[full.size()] = L'\0';
    return gmpi::MP_OK;
}

} // namespace

// --- the DSP host ---

gmpi::ReturnCode DspHost::queryInterface(const gmpi::MpGuid& iid, void** out)
{
    const bool mine = iid == gmpi::MP_IID_UNKNOWN || iid == gmpi::MP_IID_AUDIO_HOST;
    return gmpi_sdk::answerQuery(out, mine ? static_cast<gmpi::IMpAudioHost*>(this) : nullptr);
}

gmpi::ReturnCode DspHost::setPin(int32_t pos, int32_t pinId, int32_t size, const void* data)
{
    if (badBytes(size, data))
    {
        impl.fault(impl.inst(self).info.name + ": setPin with a bad length or no data on pin " +
                   std::to_string(pinId));
        return gmpi::MP_FAIL;
    }
    impl.dspSend(self, pos, pinId, gmpi::EVENT_PIN_SET, static_cast<const uint8_t*>(data), size);
    return gmpi::MP_OK;
}

gmpi::ReturnCode DspHost::setPinStreaming(int32_t pos, int32_t pinId, int32_t isStreaming)
{
    impl.dspSend(self, pos, pinId,
                 isStreaming ? gmpi::EVENT_PIN_STREAMING_START : gmpi::EVENT_PIN_STREAMING_STOP,
                 nullptr, 0);
    return gmpi::MP_OK;
}

gmpi::ReturnCode DspHost::sleep()
{
    impl.inst(self).sleepRequested = true;
    return gmpi::MP_OK;
}

gmpi::ReturnCode DspHost::getBlockSize(int32_t* out)
{
    if (out)
        *out = impl.config.blockSize;
    return gmpi::MP_OK;
}

gmpi::ReturnCode DspHost::getSampleRate(float* out)
{
    if (out)
        *out = static_cast<float>(impl.config.sampleRate);
    return gmpi::MP_OK;
}

gmpi::ReturnCode DspHost::createPinIterator(gmpi::IMpPinIterator** out)
{
    if (!out)
        return gmpi::MP_FAIL;
    *out = new PinIterator(impl.inst(self).info.dspPins);
    return gmpi::MP_OK;
}

gmpi::ReturnCode DspHost::sendMessageToGui(int32_t id, int32_t size, const void* data)
{
    return queueMessage(impl, self, Side::Gui, id, size, data);
}

gmpi::ReturnCode DspHost::resolveFilename(const wchar_t* name, int32_t maxChars, wchar_t* out)
{
    return writeResolved(impl, asked, name, maxChars, out);
}

// --- the GUI host ---

gmpi::ReturnCode GuiHost::queryInterface(const gmpi::MpGuid& iid, void** out)
{
    // A drawing module finds the panel's services beside the editor host.
    if (iid == gmpi_gui::MP_IID_GRAPHICS_HOST)
        return gmpi_sdk::answerQuery(out, impl.editorPanel().graphicsHost(self));
    if (iid == gmpi_gui::MP_IID_SKIN_FONTS)
        return impl.editorPanel().skinFonts()->queryInterface(iid, out);
    const bool mine = iid == gmpi::MP_IID_UNKNOWN || iid == gmpi::MP_IID_GUI_HOST;
    return gmpi_sdk::answerQuery(out, mine ? static_cast<gmpi::IMpGuiHost*>(this) : nullptr);
}

gmpi::ReturnCode GuiHost::pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t)
{
    if (badBytes(size, data))
    {
        impl.fault(impl.inst(self).info.name +
                   ": pinTransmit with a bad length or no data on pin " + std::to_string(pinId));
        return gmpi::MP_FAIL;
    }
    impl.guiTransmit(self, pinId, static_cast<const uint8_t*>(data), size);
    return gmpi::MP_OK;
}

gmpi::ReturnCode GuiHost::sendMessageToAudio(int32_t id, int32_t size, const void* data)
{
    return queueMessage(impl, self, Side::Dsp, id, size, data);
}

gmpi::ReturnCode GuiHost::resolveFilename(const wchar_t* name, int32_t maxChars, wchar_t* out)
{
    return writeResolved(impl, asked, name, maxChars, out);
}

gmpi::ReturnCode GuiHost::startTimer(gmpi::IMpTimerClient* client, int32_t periodMilliseconds)
{
    if (!client)
        return gmpi::MP_FAIL;
    impl.startTimer(self, client, periodMilliseconds);
    return gmpi::MP_OK;
}

gmpi::ReturnCode GuiHost::stopTimer(gmpi::IMpTimerClient* client)
{
    impl.stopTimer(client);
    return gmpi::MP_OK;
}

// --- file names ---

void AskedNames::add(const std::wstring& name, bool wasFound)
{
    if (name.empty())
        return;
    std::set<std::wstring>& to = wasFound ? found : missing;
    if (!to.count(name) && found.size() + missing.size() < kMax)
        to.insert(name);
}

std::vector<FileRequest> Engine::fileRequests() const
{
    std::vector<FileRequest> all;
    for (size_t i = 0; i < impl_->instances.size(); ++i)
    {
        const Impl::Instance& in = *impl_->instances[i];
        const std::pair<Side, const AskedNames*> halves[] = {
            {Side::Dsp, in.dspHost ? &in.dspHost->asked : nullptr},
            {Side::Gui, in.guiHost ? &in.guiHost->asked : nullptr}};
        for (const auto& [side, asked] : halves)
        {
            if (!asked)
                continue;
            // A name missing at any ask is reported missing.
            for (const std::wstring& n : asked->missing)
                all.push_back(
                    FileRequest{static_cast<int>(i), side, gmpi::WStringToUtf8(n), false});
            for (const std::wstring& n : asked->found)
                if (!asked->missing.count(n))
                    all.push_back(
                        FileRequest{static_cast<int>(i), side, gmpi::WStringToUtf8(n), true});
        }
    }
    return all;
}

std::wstring Engine::Impl::resolve(const std::wstring& name) const
{
    namespace fs = std::filesystem;
    if (name.empty())
        return L"";
    try
    {
        const fs::path p(gmpi::WStringToUtf8(name));
        // A full path is the user's own choice (a file to write may not exist yet).
        if (p.is_absolute())
            return name;
        std::vector<std::string> dirs;
        if (!config.baseDir.empty())
            dirs.push_back(config.baseDir);
        dirs.insert(dirs.end(), config.searchPaths.begin(), config.searchPaths.end());
        for (const std::string& d : dirs)
        {
            const fs::path candidate = fs::path(d) / p;
            std::error_code ec;
            if (!fs::exists(candidate, ec))
                continue;
            // A name that is not UTF-8 cannot reach a module as wide text exactly; another
            // name would, so it is no answer.
            const std::string full = fs::absolute(candidate, ec).lexically_normal().string();
            if (isUtf8(full))
                return gmpi::Utf8ToWstring(full);
        }
    }
    catch (...)
    {
    }
    return L"";
}

} // namespace qvh
