// Colour text arrives on pins from anywhere: any wide text must read as a colour (or the default
// for the empty text) whose components all lie in 0 .. 1, without reading past the text.
#include "ColorText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Alternately bytes as characters (hex text, blanks, signs) and whole 32-bit wchar_t values.
    std::wstring text;
    if (size > 0 && data[0] % 2 == 0)
    {
        for (size_t i = 1; i < size; ++i)
            text += static_cast<wchar_t>(data[i]);
    }
    else
    {
        for (size_t i = 1; i + 4 <= size; i += 4)
        {
            int32_t c;
            std::memcpy(&c, data + i, 4);
            text += static_cast<wchar_t>(c);
        }
    }
    const GmpiDrawing::Color fallback(0.5f, 0.5f, 0.5f, 0.5f);
    const GmpiDrawing::Color c = qv::colorFromText(text, fallback);
    for (float v : {c.r, c.g, c.b, c.a})
        if (!(v >= 0.0f && v <= 1.0f))
            std::abort();
    if (text.empty() && !(c == fallback))
        std::abort();
    return 0;
}
