// Conversions between the wide text of pins (32-bit wchar_t) and UTF-8. Invalid input never
// fails: malformed UTF-8 bytes and out-of-range code points become U+FFFD.
#pragma once

#include <string>

namespace gmpi
{

// Each character becomes one to four bytes, chosen by the size of its code point. The lead byte
// carries the length and the top bits; each following byte carries six more.
inline std::string WStringToUtf8(const std::wstring& w)
{
    std::string out;
    out.reserve(w.size());
    for (wchar_t wc : w)
    {
        uint32_t c = static_cast<uint32_t>(wc);
        // Surrogates are not characters on their own, so they are replaced like values above
        // 0x10FFFF. The replacement then takes the three-byte branch and gives EF BF BD.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800)
        {
            // U+00E9 gives C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            // U+20AC gives E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else
        {
            // U+1F600 gives F0 9F 98 80.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

inline std::wstring Utf8ToWstring(const std::string& s)
{
    std::wstring out;
    out.reserve(s.size());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n)
    {
        // Unsigned, because with a signed char bytes from 0x80 up would be negative and pass the
        // ASCII test.
        const unsigned char b = static_cast<unsigned char>(s[i]);
        uint32_t c;
        size_t len;
        if (b < 0x80)
        {
            c = b;
            len = 1;
        }
        else if ((b & 0xE0) == 0xC0)
        {
            c = b & 0x1F;
            len = 2;
        }
        else if ((b & 0xF0) == 0xE0)
        {
            c = b & 0x0F;
            len = 3;
        }
        else if ((b & 0xF8) == 0xF0)
        {
            c = b & 0x07;
            len = 4;
        }
        else
        {
            // A continuation byte without a lead, or a byte from 0xF8 up, cannot start a
            // character.
            out += static_cast<wchar_t>(0xFFFD);
            ++i;
            continue;
        }
        // A sequence cut off by the end of the text fails here, before the loop could read past
        // it.
        bool ok = i + len <= n;
        for (size_t k = 1; ok && k < len; ++k)
        {
            const unsigned char cb = static_cast<unsigned char>(s[i + k]);
            ok = (cb & 0xC0) == 0x80;
            c = (c << 6) | (cb & 0x3F);
        }
        // Smallest code point allowed for each length, which rejects overlong forms: C0 AF decodes
        // to 0x2F in two bytes, below 0x80.
        static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || c < minimum[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        {
            out += static_cast<wchar_t>(0xFFFD);
            // Only the lead byte is skipped, so a valid character after it survives: E2 41 gives
            // U+FFFD and then "A".
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i += len;
    }
    return out;
}

} // namespace gmpi
