// The least a host's editor offers a drawing GUI module: the editor host (pins sent go to
// onTransmit, nothing else is served) and the graphics host (redraw requests counted, pointer
// capture kept). Header-only and free of the test framework, for tests, benchmarks and fuzzers.
#pragma once

#include "mp_api.h"
#include "mp_gui_graphics_api.h"

#include <cstring>

namespace qvtest
{

class GuiHostStub : public gmpi::IMpGuiHost,
                    public gmpi_gui::IMpGraphicsHost,
                    public gmpi_gui::IMpSkinFonts
{
public:
    virtual ~GuiHostStub() = default;
    // A value the module sent on a pin.
    virtual void onTransmit(int32_t /*pin*/, int32_t /*size*/, const void* /*data*/) {}

    gmpi::IMpUnknown* asHost() { return static_cast<gmpi::IMpGuiHost*>(this); }

    gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** out) override
    {
        if (!out)
            return gmpi::MP_NOSUPPORT;
        *out = nullptr;
        if (iid == gmpi::MP_IID_UNKNOWN || iid == gmpi::MP_IID_GUI_HOST)
            *out = static_cast<gmpi::IMpGuiHost*>(this);
        else if (iid == gmpi_gui::MP_IID_GRAPHICS_HOST)
            *out = static_cast<gmpi_gui::IMpGraphicsHost*>(this);
        else if (iid == gmpi_gui::MP_IID_SKIN_FONTS && skinFonts)
            *out = static_cast<gmpi_gui::IMpSkinFonts*>(this);
        return *out ? gmpi::MP_OK : gmpi::MP_NOSUPPORT;
    }
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    gmpi::ReturnCode pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t) override
    {
        onTransmit(pinId, size, data);
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode sendMessageToAudio(int32_t, int32_t, const void*) override
    {
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode resolveFilename(const wchar_t*, int32_t maxChars, wchar_t* out) override
    {
        if (out && maxChars > 0)
            out[0] = L'\0';
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode startTimer(gmpi::IMpTimerClient*, int32_t) override { return gmpi::MP_OK; }
    gmpi::ReturnCode stopTimer(gmpi::IMpTimerClient*) override { return gmpi::MP_OK; }
    void invalidateRect(const GmpiDrawing_API::MP1_RECT*) override { ++invalidations; }
    gmpi::ReturnCode setCapture() override
    {
        captured = true;
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode getCapture(int32_t* returnValue) override
    {
        if (returnValue)
            *returnValue = captured ? 1 : 0;
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode releaseCapture() override
    {
        captured = false;
        return gmpi::MP_OK;
    }

    // With skinFonts, the host's skin defines one text style, `skinStyleName`, as `skinStyle`.
    gmpi::ReturnCode getTextStyle(const char* styleNameUtf8,
                                  gmpi_gui::TextStyle* returnStyle) override
    {
        if (!styleNameUtf8 || !returnStyle || std::strcmp(styleNameUtf8, skinStyleName) != 0)
            return gmpi::MP_FAIL;
        *returnStyle = skinStyle;
        return gmpi::MP_OK;
    }

    bool captured = false;
    int invalidations = 0; // redraw requests
    bool skinFonts = false;
    const char* skinStyleName = "";
    gmpi_gui::TextStyle skinStyle{};
};

// The editor and drawing interfaces of a GUI object just created by a factory; the creation's own
// reference is released (each interface found holds one). An interface the object lacks is null.
struct GuiInterfaces
{
    gmpi::IMpGuiPlugin* plugin = nullptr;
    gmpi_gui::IMpGraphics* graphics = nullptr;
};

inline GuiInterfaces guiInterfaces(gmpi::IMpUnknown* obj)
{
    GuiInterfaces out;
    void* p = nullptr;
    obj->queryInterface(gmpi::MP_IID_GUI_PLUGIN, &p);
    out.plugin = static_cast<gmpi::IMpGuiPlugin*>(p);
    p = nullptr;
    obj->queryInterface(gmpi_gui::MP_IID_GUI_GRAPHICS, &p);
    out.graphics = static_cast<gmpi_gui::IMpGraphics*>(p);
    obj->release();
    return out;
}

} // namespace qvtest
