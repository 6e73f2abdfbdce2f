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

} // namespace qv
