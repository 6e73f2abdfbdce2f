// Pin values: the byte encodings of mp_api.h and the reader of values written as text.

#include "PinValues.h"

#include "Descriptions.h"
#include "JsonCheck.h"
#include "mp_sdk_string.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace qvh
{

namespace
{

// Copies the object representation, so the bytes are in the machine's own order: on a
// little-endian one, int32 1 becomes 01 00 00 00.
template <typename T> Bytes bytesOfScalar(T v)
{
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// The whole text as a T (a finite one for floating point) into `out`.
template <typename T> bool readScalar(const std::string& text, Bytes& out)
{
    T v{};
    if (!parseWholeNumber(text, v))
        return false;
    if constexpr (std::is_floating_point_v<T>)
        if (!std::isfinite(v))
            return false;
    // Written only after the checks have passed, so a failed read leaves the caller's bytes as
    // they were.
    out = bytesOfScalar(v);
    return true;
}

// Gives 0 to 15, or -1 for any other character, so callers can test the sign. For 'c' the result
// is 2 + 10 = 12.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

Bytes bytesOf(float v)
{
    return bytesOfScalar(v);
}
Bytes bytesOf(int32_t v)
{
    return bytesOfScalar(v);
}
Bytes bytesOf(double v)
{
    return bytesOfScalar(v);
}
Bytes bytesOf(int64_t v)
{
    return bytesOfScalar(v);
}
Bytes bytesOfBool(bool v)
{
    // Built by hand so that the encoding is one byte holding exactly 0 or 1, whatever the size of
    // bool.
    return Bytes{static_cast<uint8_t>(v ? 1 : 0)};
}
// No terminator is stored, and the length follows wchar_t: "abc" takes 6 bytes where it is two
// bytes wide and 12 where it is four. Empty text gives no bytes.
Bytes bytesOfText(const std::wstring& text)
{
    Bytes b(text.size() * sizeof(wchar_t));
    if (!b.empty())
        std::memcpy(b.data(), text.data(), b.size());
    return b;
}
// Malformed UTF-8 is not reported here; a caller that must refuse it has to ask isUtf8 first.
Bytes bytesOfText(const std::string& utf8)
{
    return bytesOfText(gmpi::Utf8ToWstring(utf8));
}
bool isUtf8(const std::string& text)
{
    // The conversion turns every malformed sequence into U+FFFD, so only UTF-8 comes back the same.
    return gmpi::WStringToUtf8(gmpi::Utf8ToWstring(text)) == text;
}
Bytes bytesOfFloats(const std::vector<float>& values)
{
    Bytes b(values.size() * 4);
    if (!b.empty())
        std::memcpy(b.data(), values.data(), b.size());
    return b;
}
// The reverse of bytesOfFloats. A null pointer or a size of zero or less gives an empty vector,
// and bytes after the last whole float are dropped: 10 bytes give 2 floats. The memcpy also lets
// data be unaligned.
std::vector<float> floatsOf(const uint8_t* data, int32_t size)
{
    std::vector<float> v(size > 0 && data ? static_cast<size_t>(size) / 4 : 0);
    if (!v.empty())
        std::memcpy(v.data(), data, v.size() * 4);
    return v;
}

// Spaces may stand between bytes but not within one, so "0A ff" and "0Aff" both give two bytes,
// and empty text succeeds with none. On failure, out may hold the bytes read so far; error is set
// only then.
bool bytesOfHex(const std::string& text, Bytes& out, std::string& error)
{
    out.clear();
    out.reserve(text.size() / 2);
    // Everything before the first bad character is ASCII, so byte and character positions agree.
    int high = -1; // the first digit of a pair, while its second is awaited
    for (size_t i = 0; i < text.size(); ++i)
    {
        const int d = hexDigit(text[i]);
        if (d >= 0 && high < 0)
            high = d;
        else if (d >= 0)
        {
            // The second digit completes the pair: "3F" gives 3 * 16 + 15 = 63. Resetting high
            // makes the next digit start a new byte.
            out.push_back(static_cast<uint8_t>(high * 16 + d));
            high = -1;
        }
        else if (text[i] == ' ' && high < 0)
            continue;
        else if (text[i] == ' ')
        {
            // Positions in messages count from 1, so "3 F" is reported at position 2.
            error = "a space inside a byte at position " + std::to_string(i + 1) +
                    ": write each byte as two digits together";
            return false;
        }
        else
        {
            size_t end = i + 1; // the whole UTF-8 character, for the message
            // UTF-8 continuation bytes have 10 as their top two bits; taking them along keeps the
            // quoted character whole.
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
                ++end;
            error = "not a hex digit at position " + std::to_string(i + 1) + ": " +
                    inQuotes(text.substr(i, end - i));
            return false;
        }
    }
    if (high >= 0)
    {
        // Two digits for each finished byte plus the one left over: "ABC" reports 2 + 1 = 3.
        error = "an odd number of hex digits (" + std::to_string(out.size() * 2 + 1) +
                "): every byte is two digits";
        return false;
    }
    // A pin value's byte count is a 32-bit signed integer.
    if (out.size() > static_cast<size_t>(INT32_MAX))
    {
        error = "more than 2147483647 bytes";
        return false;
    }
    return true;
}

// Types of fixed size get a zero of their own width, with enum stored as int32 and audio as a
// float. The rest get no bytes.
Bytes zeroValue(gmpi::PinDatatype type)
{
    switch (type)
    {
    case gmpi::MP_FLOAT32:
    case gmpi::MP_AUDIO:
        return bytesOf(0.0f);
    case gmpi::MP_FLOAT64:
        return bytesOf(0.0);
    case gmpi::MP_ENUM:
    case gmpi::MP_INT32:
        return bytesOf(int32_t(0));
    case gmpi::MP_INT64:
        return bytesOf(int64_t(0));
    case gmpi::MP_BOOL:
        return bytesOfBool(false);
    default:
        return {};
    }
}

// Every failure sets error and leaves out unchanged. The float cases break to the shared message
// at the end; the others return their own.
bool valueFromText(gmpi::PinDatatype type, const std::string& text, Bytes& out, std::string& error)
{
    switch (type)
    {
    case gmpi::MP_FLOAT32:
    case gmpi::MP_AUDIO:
        if (readScalar<float>(text, out))
            return true;
        break;
    case gmpi::MP_FLOAT64:
        if (readScalar<double>(text, out))
            return true;
        break;
    case gmpi::MP_ENUM:
    case gmpi::MP_INT32:
        if (readScalar<int32_t>(text, out))
            return true;
        error = std::string("must be a 32-bit integer for an ") + datatypeName(type) +
                " pin, not " + inQuotes(text);
        return false;
    case gmpi::MP_INT64:
        if (readScalar<int64_t>(text, out))
            return true;
        error = "must be a 64-bit integer for an int64 pin, not " + inQuotes(text);
        return false;
    case gmpi::MP_BOOL:
        // The match is exact, so "True" or " 1" is refused.
        if (text == "true" || text == "false" || text == "1" || text == "0")
        {
            out = bytesOfBool(text == "true" || text == "1");
            return true;
        }
        error = "must be \"true\", \"false\", \"1\" or \"0\" for a bool pin, not " + inQuotes(text);
        return false;
    case gmpi::MP_STRING:
        out = bytesOfText(text);
        return true;
    case gmpi::MP_BLOB:
    case gmpi::MP_MIDI:
        // Only empty text is accepted for these two types, and it yields an empty value.
        if (text.empty())
        {
            out.clear();
            return true;
        }
        error = std::string(datatypeName(type)) + " pins have no default";
        return false;
    default:
        error = "unknown data type";
        return false;
    }
    // Only a failed float32, audio or float64 read arrives here.
    error = std::string("must be a finite number for a ") + datatypeName(type) + " pin, not " +
            inQuotes(text);
    return false;
}

} // namespace qvh
