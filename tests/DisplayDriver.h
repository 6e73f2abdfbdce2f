// Drives one drawing GUI module of the pack's bundle the way a host's editor does: created
// through MP_GetFactory, given a host that answers the editor interface and the graphics host
// (redraw requests, pointer capture), its pins set and notified, arranged, rendered into a
// recording context, and handed pointer events, hit tests, tooltip and context-menu requests.
// What the module sends on its pins is kept per pin, in order.
#pragma once

#include "DrawRecorder.h"
#include "Engine.h"
#include "GuiHostStub.h"
#include "HostFixture.h"
#include "mp_gui_graphics_api.h"
#include "mp_sdk_string.h"

#include <map>
#include <string>
#include <vector>

namespace qvtest
{

class DisplayDriver final : public GuiHostStub
{
public:
    struct MenuItem
    {
        std::string text;
        int32_t id;
        int32_t flags;
    };

    // Creates `id` (type 2) and, unless told otherwise, delivers every pin's description default,
    // set then notified in index order, as the host does at start.
    explicit DisplayDriver(const std::string& id, bool deliverDefaults = true) : id_(id)
    {
        const auto& b = pack();
        if (!b.bundle)
            return;
        gmpi::IMpUnknown* obj = nullptr;
        if (b.bundle->create(gmpi::Utf8ToWstring(id), gmpi::MP_SUB_TYPE_GUI2, nullptr, &obj) !=
                gmpi::MP_OK ||
            !obj)
            return;
        const GuiInterfaces gui = guiInterfaces(obj);
        plugin_ = gui.plugin;
        graphics_ = gui.graphics;
        if (!plugin_ || !graphics_)
            return;
        plugin_->setHost(asHost());
        plugin_->initialize();
        const qvh::ModuleDesc* d = deliverDefaults ? b.descriptions.find(id) : nullptr;
        if (d && d->gui)
        {
            const auto& pins = d->gui->fixedPins;
            for (size_t i = 0; i < pins.size(); ++i)
            {
                const qvh::Bytes v =
                    qvh::Engine::valueFromText(pins[i].datatype, pins[i].defaultText);
                plugin_->setPin(static_cast<int32_t>(i), 0, static_cast<int32_t>(v.size()),
                                v.empty() ? nullptr : v.data());
            }
            for (size_t i = 0; i < pins.size(); ++i)
                plugin_->notifyPin(static_cast<int32_t>(i), 0);
        }
        sent.clear();
        invalidations = 0;
    }
    ~DisplayDriver()
    {
        if (graphics_)
            graphics_->release();
        if (plugin_)
            plugin_->release();
    }
    DisplayDriver(const DisplayDriver&) = delete;
    DisplayDriver& operator=(const DisplayDriver&) = delete;

    bool ok() const { return plugin_ && graphics_; }
    gmpi_gui::IMpGraphics* graphics() const { return graphics_; }

    // --- pins ---
    void set(int pin, const qvh::Bytes& v)
    {
        current[pin] = v;
        plugin_->setPin(pin, 0, static_cast<int32_t>(v.size()), v.empty() ? nullptr : v.data());
        plugin_->notifyPin(pin, 0);
    }
    // Sets every pin first, then notifies each in order, as a host delivers simultaneous values.
    void setAll(const std::vector<std::pair<int, qvh::Bytes>>& values)
    {
        for (const auto& [pin, v] : values)
            current[pin] = v;
        for (const auto& [pin, v] : values)
            plugin_->setPin(pin, 0, static_cast<int32_t>(v.size()), v.empty() ? nullptr : v.data());
        for (const auto& pv : values)
            plugin_->notifyPin(pv.first, 0);
    }
    void setInt(int pin, int32_t v) { set(pin, qvh::bytesOf(v)); }
    void setFloat(int pin, float v) { set(pin, qvh::bytesOf(v)); }
    void setBool(int pin, bool v) { set(pin, qvh::bytesOfBool(v)); }
    void setText(int pin, const std::wstring& v) { set(pin, qvh::bytesOfText(v)); }
    void setFloats(int pin, const std::vector<float>& v) { set(pin, qvh::bytesOfFloats(v)); }
    // A command pin: true, then false.
    void pulse(int pin)
    {
        setBool(pin, true);
        setBool(pin, false);
    }

    // Everything the module sent, in order.
    struct Sent
    {
        int pin;
        qvh::Bytes data;
    };
    std::vector<Sent> sent;
    std::vector<qvh::Bytes> sentOn(int pin) const
    {
        std::vector<qvh::Bytes> out;
        for (const auto& s : sent)
            if (s.pin == pin)
                out.push_back(s.data);
        return out;
    }
    std::vector<int32_t> intsSentOn(int pin) const
    {
        std::vector<int32_t> out;
        for (const auto& b : sentOn(pin))
            out.push_back(valueOf<int32_t>(b));
        return out;
    }
    // What a pin holds now: the last value the host set or the module sent.
    std::map<int, qvh::Bytes> current;
    template <typename T> T now(int pin) const
    {
        const auto it = current.find(pin);
        return it == current.end() ? T{} : valueOf<T>(it->second);
    }
    // When set, a value the module sends on pin `echoPin` comes straight back to it (set and
    // notified) inside the send, as a host does for a pin connected back to the module.
    int echoPin = -1;

    // --- drawing ---
    void arrange(float left, float top, float right, float bottom)
    {
        graphics_->arrange(GmpiDrawing_API::MP1_RECT{left, top, right, bottom});
    }
    // Renders into the recorder, which then holds this render's calls only.
    qvh::DrawRecorder& render()
    {
        recorder.clearCalls();
        renderResult = graphics_->render(recorder.context());
        invalidations = 0;
        return recorder;
    }
    qvh::DrawRecorder recorder;
    int32_t renderResult = 0;

    // --- pointer ---
    static constexpr int32_t kFirst = gmpi_gui::GG_POINTER_FLAG_FIRSTBUTTON;
    static constexpr int32_t kControl = gmpi_gui::GG_POINTER_KEY_CONTROL;
    int32_t down(float x, float y, int32_t flags = kFirst)
    {
        return graphics_->pointerDown(flags, {x, y});
    }
    int32_t move(float x, float y, int32_t flags = kFirst)
    {
        return graphics_->pointerMove(flags, {x, y});
    }
    int32_t up(float x, float y, int32_t flags = 0) { return graphics_->pointerUp(flags, {x, y}); }
    int32_t hit(float x, float y) { return graphics_->hitTestPoint({x, y}); }

    // --- tooltip and menu ---
    std::string toolTip(float x = 0.0f, float y = 0.0f)
    {
        ReturnString s;
        lastToolTipResult = graphics_->toolTip({x, y}, &s);
        return s.text;
    }
    int32_t lastToolTipResult = 0;
    std::vector<MenuItem> menu(float x = 0.0f, float y = 0.0f)
    {
        MenuSink sink;
        graphics_->contextMenuPopulate(x, y, &sink);
        return sink.items;
    }
    int32_t choose(int32_t id) { return graphics_->contextMenuChoose(id); }

    // The module sent a value; it is kept, and echoed back when asked to.
    void onTransmit(int32_t pinId, int32_t size, const void* data) override
    {
        const auto* p = static_cast<const uint8_t*>(data);
        sent.push_back({pinId, qvh::Bytes(p, p + (size > 0 && p ? size : 0))});
        current[pinId] = sent.back().data;
        if (pinId == echoPin)
        {
            const qvh::Bytes copy = sent.back().data;
            set(pinId, copy);
        }
    }

private:
    struct ReturnString final : gmpi::IString
    {
        std::string text;
        gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** out) override
        {
            *out =
                (iid == gmpi::MP_IID_UNKNOWN || iid == gmpi::MP_IID_RETURNSTRING) ? this : nullptr;
            return *out ? gmpi::MP_OK : gmpi::MP_NOSUPPORT;
        }
        int32_t addRef() override { return 1; }
        int32_t release() override { return 1; }
        gmpi::ReturnCode setData(const char* d, int32_t size) override
        {
            text.assign(d && size > 0 ? std::string(d, static_cast<size_t>(size)) : std::string());
            return gmpi::MP_OK;
        }
        int32_t getSize() override { return static_cast<int32_t>(text.size()); }
        const char* getData() override { return text.c_str(); }
    };
    struct MenuSink final : gmpi::IMpContextItemSink
    {
        std::vector<MenuItem> items;
        gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** out) override
        {
            *out = (iid == gmpi::MP_IID_UNKNOWN || iid == gmpi::MP_IID_CONTEXT_ITEMS_SINK)
                       ? this
                       : nullptr;
            return *out ? gmpi::MP_OK : gmpi::MP_NOSUPPORT;
        }
        int32_t addRef() override { return 1; }
        int32_t release() override { return 1; }
        gmpi::ReturnCode AddItem(const char* text, int32_t id, int32_t flags) override
        {
            items.push_back({text ? text : "", id, flags});
            return gmpi::MP_OK;
        }
    };

    std::string id_;
    gmpi::IMpGuiPlugin* plugin_ = nullptr;
    gmpi_gui::IMpGraphics* graphics_ = nullptr;
};

// The calls a render made on one surface (0: the display itself).
inline std::vector<qvh::DrawCall> onTarget(const qvh::DrawRecorder& r, int target)
{
    std::vector<qvh::DrawCall> out;
    for (const auto& c : r.calls())
        if (c.target == target)
            out.push_back(c);
    return out;
}

inline void expectRect(const GmpiDrawing_API::MP1_RECT& got, float l, float t, float r, float b)
{
    EXPECT_EQ(got.left, l);
    EXPECT_EQ(got.top, t);
    EXPECT_EQ(got.right, r);
    EXPECT_EQ(got.bottom, b);
}

} // namespace qvtest
