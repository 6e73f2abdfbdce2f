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

// The colours of `count` colour pins, each empty text giving its slot's default.
void colorsFromPins(const StringGuiPin* pins, const GmpiDrawing::Color* defaults,
                    GmpiDrawing::Color* colors, int count);

// Colours from 8-bit sRGB red, green, blue and alpha.
void colorsFromBytes(const uint8_t (*rgba)[4], GmpiDrawing::Color* colors, int count);

} // namespace qv
