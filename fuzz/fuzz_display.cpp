// Everything a host hands a drawing module is outside input: pin values of any length (sample
// blobs, colour and menu texts, numbers such as NaN or huge views), rectangles, pointer positions.
// The input is a script of such calls on one instance of each drawing module of the pack's bundle
// (found beside this executable); each module must survive it without reading or writing out of
// bounds, and every call must return.
#include "Bundle.h"
#include "DrawRecorder.h"
#include "mp_gui_graphics_api.h"

#include "../tests/GuiHostStub.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{

// Touches every byte a module sends, so that a send past the module's buffer is caught.
struct Host final : qvtest::GuiHostStub
{
    void onTransmit(int32_t, int32_t size, const void* data) override
    {
        volatile uint8_t sink = 0;
        for (int32_t i = 0; data && i < size; ++i)
            sink = sink ^ static_cast<const uint8_t*>(data)[i];
    }
};

const qvh::Bundle* bundle()
{
    static std::unique_ptr<qvh::Bundle> b = []
    {
        std::string error;
        auto l = qvh::Bundle::load(qvh::Bundle::defaultPath(), error);
        if (!l)
            std::abort();
        return l;
    }();
    return b.get();
}

struct Reader
{
    const uint8_t* p;
    size_t n;
    bool empty() const { return n == 0; }
    uint8_t byte()
    {
        if (!n)
            return 0;
        --n;
        return *p++;
    }
    float number()
    {
        // Mostly small whole coordinates, sometimes any 32-bit pattern (NaN, infinities, huge).
        const uint8_t k = byte();
        if (k < 200)
            return static_cast<float>(static_cast<int8_t>(byte())) * (k % 4 + 1);
        uint8_t b[4] = {byte(), byte(), byte(), byte()};
        float f;
        std::memcpy(&f, b, 4);
        return f;
    }
};

const wchar_t* const kIds[] = {L"QV_SampleDisplayEdit", L"QV_SampleDisplay", L"QV_WavMarker"};
constexpr int kPins[] = {32, 24, 10};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    const int which = in.byte() % 3;
    gmpi::IMpUnknown* obj = nullptr;
    if (bundle()->create(kIds[which], gmpi::MP_SUB_TYPE_GUI2, nullptr, &obj) != gmpi::MP_OK)
        std::abort();
    const qvtest::GuiInterfaces gui = qvtest::guiInterfaces(obj);
    gmpi::IMpGuiPlugin* const plugin = gui.plugin;
    gmpi_gui::IMpGraphics* const graphics = gui.graphics;
    Host host;
    plugin->setHost(host.asHost());
    qvh::DrawRecorder recorder;
    graphics->arrange({0.0f, 0.0f, 64.0f, 32.0f});

    for (int step = 0; step < 64 && !in.empty(); ++step)
    {
        const uint8_t op = in.byte() % 8;
        const GmpiDrawing_API::MP1_POINT pt{in.number(), in.number()};
        switch (op)
        {
        case 0:
        case 1: // a pin value of any length, up to 256 bytes
        {
            const int pin = in.byte() % (kPins[which] + 2);
            const size_t len = in.byte();
            uint8_t value[256];
            size_t got = 0;
            for (; got < len && !in.empty(); ++got)
                value[got] = in.byte();
            plugin->setPin(pin, 0, static_cast<int32_t>(got), got ? value : nullptr);
            plugin->notifyPin(pin, 0);
            break;
        }
        case 2:
        {
            // Widths stay below a few thousand pixels: the host arranges no larger displays.
            const float w = static_cast<float>(in.byte()) * 8.0f, h = static_cast<float>(in.byte());
            graphics->arrange({pt.x, pt.y, pt.x + w, pt.y + h});
            break;
        }
        case 3:
            recorder.clearCalls();
            graphics->render(recorder.context());
            break;
        case 4:
            graphics->pointerDown(in.byte() % 2 ? 0x10 : 0x20010, pt);
            break;
        case 5:
            graphics->pointerMove(0x10, pt);
            break;
        case 6:
            graphics->pointerUp(0, pt);
            break;
        case 7:
            graphics->hitTestPoint(pt);
            break;
        }
    }
    recorder.clearCalls();
    graphics->render(recorder.context());
    graphics->release();
    plugin->release();
    return 0;
}
