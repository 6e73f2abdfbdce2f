// Naming pins: the two sides of a module, a reference to one pin of an instance, and the rules
// every part of the host applies the same way: a pin named by index ("3") or caption
// ("File Name"), and which outputs may feed which inputs (an "inout" GUI pin is both).
#pragma once

#include "Descriptions.h"

#include <string>
#include <vector>

namespace qvh
{

enum class Side
{
    Dsp,
    Gui
};
const char* sideName(Side s); // "dsp", "gui"

struct PinRef
{
    int instance = -1;
    Side side = Side::Dsp;
    int pin = -1;
    bool operator==(const PinRef& o) const
    {
        return instance == o.instance && side == o.side && pin == o.pin;
    }
};

// True for a text of decimal digits only: such a text names a pin by index, so no caption may be
// one.
bool isIndexText(const std::string& text);

enum class PinLookup
{
    Found,
    IndexOutOfRange, // digits, but no pin of that index
    NoSuchCaption,
};
// Finds a pin of `pins` by index (digits) or exact caption; `index` is set when Found.
PinLookup findPin(const std::vector<PinDesc>& pins, const std::string& key, int& index);

enum class ConnectionProblem
{
    None,
    DifferentSides, // DSP pins connect to DSP pins, GUI pins to GUI pins
    FromIsInput,    // an "in" pin; an "inout" GUI pin is a source
    ToIsOutput,     // an "out" pin; an "inout" GUI pin is a target
    DifferentTypes, // the same data type, or enum and int, which share their wire format
};
ConnectionProblem connectionProblem(Side fromSide, const PinDesc& from, Side toSide,
                                    const PinDesc& to);

} // namespace qvh
