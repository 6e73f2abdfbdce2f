#include "ColorText.h"

#include <cwchar>

namespace qv
{

GmpiDrawing::Color colorFromText(const std::wstring& text, const GmpiDrawing::Color& fallback)
{
    if (text.empty())
        return fallback;
    // Text past an embedded NUL is not read: wcstoul stops there as at any other non-digit.
    const unsigned long bits = std::wcstoul(text.c_str(), nullptr, 16);
    return GmpiDrawing::Color::FromArgb(static_cast<uint32_t>(bits));
}

void colorsFromBytes(const uint8_t (*rgba)[4], GmpiDrawing::Color* colors, int count)
{
    for (int i = 0; i < count; ++i)
        colors[i] = GmpiDrawing::Color::FromBytes(rgba[i][0], rgba[i][1], rgba[i][2], rgba[i][3]);
}

} // namespace qv
