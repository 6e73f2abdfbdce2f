// Pin values in the wire format of mp_api.h: encoding host-side values into the bytes a pin
// receives, decoding them back, and the one reader of values written as text (the defaults of
// module descriptions).
#pragma once

#include "mp_api.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qvh
{

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(float v);
Bytes bytesOf(int32_t v);
Bytes bytesOfBool(bool v);
Bytes bytesOf(double v);
Bytes bytesOf(int64_t v);
Bytes bytesOfText(const std::wstring& text);
Bytes bytesOfText(const std::string& utf8);
// Whether the bytes are UTF-8 that a text pin carries exactly (bytesOfText loses nothing).
bool isUtf8(const std::string& text);
Bytes bytesOfFloats(const std::vector<float>& values);
std::vector<float> floatsOf(const uint8_t* data, int32_t size); // whole floats only

// The bytes written as hexadecimal text: pairs of digits (either case), each pair one byte in
// order, with any number of spaces between pairs (none inside one); "" is no bytes. False with
// `error` (the problem: a character that is not a hex digit or a space, or a space inside a
// pair, at its position counted from 1; an odd number of digits; more bytes than
// a pin value holds) otherwise.
bool bytesOfHex(const std::string& text, Bytes& out, std::string& error);

// The whole text as one number of type T, in the C locale's form whatever the process's locale:
// no blanks, no sign "+", nothing after the number.
template <typename T> bool parseWholeNumber(const std::string& text, T& out)
{
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, out);
    return r.ec == std::errc() && r.ptr == end;
}

// A value of type T in the wire format: false unless `size` is exactly its length.
template <typename T> bool scalarOf(const uint8_t* data, int32_t size, T& out)
{
    if (!data || size != static_cast<int32_t>(sizeof(T)))
        return false;
    std::memcpy(&out, data, sizeof(T));
    return true;
}

// The value a pin of `type` holds before anything is set: zero, false, the empty text or blob.
Bytes zeroValue(gmpi::PinDatatype type);

// Reads a value written as text for a pin of `type`. Accepted: a finite decimal number that fits
// the type for float, double and audio pins; a decimal integer in range for enum, int and int64
// pins; "true", "false", "1" or "0" for bool; any text for text pins; nothing (the empty text) for
// blob and MIDI pins. No blanks around, no locale. False with `error` (the problem, naming the
// text) otherwise.
bool valueFromText(gmpi::PinDatatype type, const std::string& text, Bytes& out, std::string& error);

} // namespace qvh
