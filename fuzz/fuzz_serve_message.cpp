// What a page sends qvhost serve is untrusted: any bytes must either be refused with a reason or
// read as one of the forms, with every member in range and every text bounded and UTF-8.
#include "LiveMessage.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    qvh::LiveCommand c;
    std::string error;
    if (!qvh::parseLiveCommand(text, c, error))
    {
        if (error.empty())
            std::abort();
        return 0;
    }
    if (size > qvh::kLiveMessageMax || c.value.size() > qvh::kLiveTextMax ||
        c.input.item.size() > qvh::kLiveTextMax)
        std::abort();
    if (c.kind == qvh::LiveCommand::Input &&
        (!std::isfinite(c.input.x) || !std::isfinite(c.input.y) || c.input.instance < 0))
        std::abort();
    if ((c.kind == qvh::LiveCommand::Set || c.kind == qvh::LiveCommand::File) &&
        (c.pin.instance < 0 || c.pin.pin < 0))
        std::abort();
    return 0;
}
