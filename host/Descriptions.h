// Module descriptions: what a host knows of each module beside the bundle (pins by index with
// direction, data type, caption, default and choice list; which pin repeats as channel pins).
// One JSON file per identifier in descriptions/, read once at start. See docs/descriptions.md.
#pragma once

#include "PinValues.h"
#include "mp_api.h"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvh
{

struct PinDesc
{
    int index = 0;
    gmpi::PinDirection direction = gmpi::MP_IN;
    // A GUI pin the module both receives (direction MP_IN: it takes values like an input) and
    // sends on, as an output: "inout" in a description. Never set on a DSP pin.
    bool inout = false;
    gmpi::PinDatatype datatype = gmpi::MP_FLOAT32;
    std::string caption;
    std::string defaultText; // default as written: "0.5", "1", "true", a file name; empty for blobs
    Bytes defaultValue;      // the default decoded once (the type's zero when none is written)
    std::string choices;     // choice list text ("16,24,32", "Off=0,On=1"), enum and int pins
};

struct SideDesc
{
    std::vector<PinDesc> fixedPins;    // indices 0 .. n-1
    std::optional<PinDesc> channelPin; // repeats after the fixed pins, when present
    int defaultChannels = 0;           // channel pins when a patch does not choose

    // The pins of an instance with `channels` channel pins (indices renumbered, captions "Name 1",
    // ...).
    std::vector<PinDesc> expand(int channels) const;
};

struct ModuleDesc
{
    std::string id;
    std::string name;
    std::string summary;
    std::optional<SideDesc> dsp;
    std::optional<SideDesc> gui;
    std::string file; // where it was read from, for messages
};

class Descriptions
{
public:
    // Reads every *.json in `dir`. Returns false and fills `error` (file and problem) on the first
    // bad file. Each file must be named after the identifier it describes.
    bool loadDirectory(const std::string& dir, std::string& error);
    // Parses one description; used by loadDirectory and by the fuzz target.
    static bool parse(const std::string& text, const std::string& fileName, ModuleDesc& out,
                      std::string& error);
    // Adds a parsed description; false (and `error`) when its identifier is already known.
    bool add(ModuleDesc desc, std::string& error);

    const ModuleDesc* find(const std::string& id) const;
    const std::map<std::string, ModuleDesc>& all() const { return modules_; }

private:
    std::map<std::string, ModuleDesc> modules_;
};

// "in", "out" or "inout", as a description writes the pin's direction.
const char* directionName(const PinDesc& p);

// "enum", "text", "bool", "audio", "float", "double", "int", "int64", "blob", "midi".
const char* datatypeName(gmpi::PinDatatype t);
bool datatypeFromName(const std::string& name, gmpi::PinDatatype& out);

// One item of a choice list text, with the value the SDK's it_enum_list gives it: its own
// "=value", else the previous value plus one (the first 0). Blanks around text and value ignored.
struct Choice
{
    std::string text;
    int value = 0;
};
// Strict reading of a choice list: every item has a text, every "=value" is a 32-bit integer,
// no text repeats. False with `error` otherwise.
bool parseChoices(const std::string& list, std::vector<Choice>& out, std::string& error);

// Checks a value written as text for a pin of `type` (descriptions' defaults), in the forms
// qvh::valueFromText reads.
bool checkValueText(gmpi::PinDatatype type, const std::string& text, std::string& error);

// Parses JSON text strictly: a repeated key in an object is an error, nesting is limited to 64
// levels. The error reads "line L, column C: problem" or "ENTRY: duplicate key "K"".
bool parseJsonStrict(const std::string& text, nlohmann::json& out, std::string& error);

// Reads a whole JSON file (a description, a patch) of at most 1 GiB. Only a regular file is
// opened: a FIFO would block the read until a writer came, and a device might never end. False
// with the reason ("is a FIFO (named pipe), not a regular file") otherwise.
bool readJsonFile(const std::string& path, std::string& text, std::string& reason);

} // namespace qvh
