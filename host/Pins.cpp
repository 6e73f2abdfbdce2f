// The pin naming and connection rules of the host.

#include "Pins.h"

#include <algorithm>
#include <charconv>

namespace qvh
{

const char* sideName(Side s)
{
    return s == Side::Dsp ? "dsp" : "gui";
}

bool isIndexText(const std::string& text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

PinLookup findPin(const std::vector<PinDesc>& pins, const std::string& key, int& index)
{
    if (isIndexText(key))
    {
        // Digits beyond what a size_t holds are out of range too, not a wrapped-around index.
        size_t v = 0;
        const auto r = std::from_chars(key.data(), key.data() + key.size(), v);
        if (r.ec != std::errc() || v >= pins.size())
            return PinLookup::IndexOutOfRange;
        index = static_cast<int>(v);
        return PinLookup::Found;
    }
    for (const PinDesc& p : pins)
        if (p.caption == key)
        {
            index = p.index;
            return PinLookup::Found;
        }
    return PinLookup::NoSuchCaption;
}

ConnectionProblem connectionProblem(Side fromSide, const PinDesc& from, Side toSide,
                                    const PinDesc& to)
{
    if (fromSide != toSide)
        return ConnectionProblem::DifferentSides;
    // An inout GUI pin is both: the module sends on it and takes values on it.
    if (from.direction != gmpi::MP_OUT && !from.inout)
        return ConnectionProblem::FromIsInput;
    if (to.direction != gmpi::MP_IN)
        return ConnectionProblem::ToIsOutput;
    const auto integral = [](gmpi::PinDatatype t)
    { return t == gmpi::MP_ENUM || t == gmpi::MP_INT32; };
    if (from.datatype != to.datatype && !(integral(from.datatype) && integral(to.datatype)))
        return ConnectionProblem::DifferentTypes;
    return ConnectionProblem::None;
}

} // namespace qvh
