// Colour text of the colour pins: hexadecimal AARRGGBB read with the C library's wcstoul in base
// 16 (leading blanks, a sign and a "0x" prefix accepted; reading stops at the first character
// that is not a hexadecimal digit; text without digits reads 0). The low 32 bits are the colour:
// red, green and blue convert from sRGB to linear light, alpha is byte / 255. So "FF008000" is
// opaque green, six digits give alpha 0 (invisible), and an empty text gives the pin's default.
#pragma once

#include "Drawing.h"
#include "mp_sdk_gui2.h"

#include <cstdint>
#include <string>

namespace qv
{

GmpiDrawing::Color colorFromText(const std::wstring& text, const GmpiDrawing::Color& fallback);

// Colours from 8-bit sRGB red, green, blue and alpha.
void colorsFromBytes(const uint8_t (*rgba)[4], GmpiDrawing::Color* colors, int count);

// A drawing module's colour pins and the colours they give: each slot's colour is read from its
// pin's text, its default (8-bit sRGB red, green, blue, alpha) while the text is empty.
template <int N> struct ColorSlots
{
    StringGuiPin pins[N];
    GmpiDrawing::Color defaults[N];
    GmpiDrawing::Color colors[N];

    explicit ColorSlots(const uint8_t (&rgba)[N][4])
    {
        colorsFromBytes(rgba, defaults, N);
        colorsFromBytes(rgba, colors, N);
    }
    // After a pin changed.
    void update()
    {
        for (int i = 0; i < N; ++i)
            colors[i] = colorFromText(pins[i].getValue(), defaults[i]);
    }
    const GmpiDrawing::Color& operator[](int slot) const { return colors[slot]; }
};

} // namespace qv
