// The patch reader: JSON text to a checked Patch. Every entry is checked against the module
// descriptions before anything runs (identifiers, sides, pins, types, values, connections,
// signals, outputs), and every problem is one PatchError naming the file, the entry and what is
// wrong. readPatchFile also reads the WAV files the signals name.

#include "Patch.h"

#include "JsonCheck.h"
#include "Suggest.h"
#include "WavFile32.h"
#include "mp_sdk_string.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

namespace qvh
{

namespace fs = std::filesystem;

namespace
{

// Reads a patch in a single pass whose order matters: the globals fix the rate and length that
// times are checked against, the instances supply the pins that all references are resolved with,
// and connections come before the signals that must not share an input with them. Reader appends
// each checked entry to the Patch it refers to, keeping the entry's path so that later messages
// can point to it. The first problem ends the reading, and parsePatch turns it into a PatchError
// with the file's name. parsePatch opens no WAV file; readPatchFile does that afterwards, once the
// run's length and block size are known.
const char* sideTitle(Side s)
{
    return s == Side::Dsp ? "DSP" : "GUI";
}

// Replaces ${out} and ${patch}; any other ${...} is a mistake worth reporting.
std::string expandPaths(const std::string& text, const PatchPaths& paths, const JsonEntry& where)
{
    std::string out;
    size_t i = 0;
    // Each turn copies the plain text up to the next "${" and then one substitution. With an
    // output folder of /tmp/x, "${out}/a.wav" becomes "/tmp/x/a.wav".
    while (i < text.size())
    {
        const size_t p = text.find("${", i);
        if (p == std::string::npos)
        {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, p - i);
        const size_t close = text.find('}', p);
        // An unclosed "${" leaves the name empty, which sends it to the error branch below.
        const std::string name =
            close == std::string::npos ? "" : text.substr(p + 2, close - p - 2);
        if (name == "out" || name == "patch")
        {
            const std::string& dir = name == "out" ? paths.outDir : paths.patchDir;
            // A module receives wide text: a folder name that is not UTF-8 would reach it as
            // another name, and it would read or write somewhere else.
            if (!isUtf8(dir))
                where.fail("${" + name + "} stands for " + inQuotes(dir) +
                           ", a name that is not UTF-8 and cannot be given to a module exactly");
            out += dir;
        }
        else
            where.fail("unknown substitution " +
                       inQuotes(text.substr(p, close == std::string::npos ? 2 : close - p + 1)) +
                       " (known: ${out}, ${patch})");
        // close is a real position here, because an unclosed substitution has failed above. The
        // inserted folder is not scanned again, so a "${" inside its name stays as it is.
        i = close + 1;
    }
    return out;
}

// A float or double value: a JSON number in range, or "nan", "inf", "-inf".
double realValue(const JsonEntry& e, double limit, const char* typeName)
{
    // JSON has no number for these three values, so they are written as strings; they skip the
    // range test below.
    if (e.json().is_string())
    {
        const std::string s = e.str();
        if (s == "nan")
            return NAN;
        if (s == "inf" || s == "+inf")
            return INFINITY;
        if (s == "-inf")
            return -INFINITY;
        e.fail(std::string("must be a number (or \"nan\", \"inf\", \"-inf\") for a ") + typeName +
               " pin, not " + inQuotes(s));
    }
    if (!e.json().is_number())
        e.fail(std::string("must be a number for a ") + typeName + " pin");
    const double v = e.json().get<double>();
    // The limit applies to both signs: 1e39 is refused for a float, whose largest value is about
    // 3.4e38.
    if (std::fabs(v) > limit)
        e.fail(std::string("is out of the range of a ") + typeName + " pin");
    return v;
}

// The range test has to come before the cast, because converting a double beyond the float range
// is undefined. Also used for signal levels and blob samples, which therefore accept "nan" and
// "inf" too.
float floatValue(const JsonEntry& e)
{
    return static_cast<float>(realValue(e, FLT_MAX, "float"));
}

// The bytes a pin receives for a value written in the patch.
Bytes valueFor(const PinDesc& pin, const JsonEntry& e, const PatchPaths& paths)
{
    // Tested before the type is looked at, so that {"hex": ...} on another kind of pin gets this
    // message instead of a general one about numbers or strings.
    if (pin.datatype != gmpi::MP_BLOB && e.has("hex"))
        e.fail("{\"hex\": ...} gives the bytes of a blob, and " + inQuotes(pin.caption) +
               " is not a blob pin (" + datatypeName(pin.datatype) + ")");
    switch (pin.datatype)
    {
    case gmpi::MP_FLOAT32:
        return bytesOf(floatValue(e));
    case gmpi::MP_FLOAT64:
        return bytesOf(realValue(e, DBL_MAX, "double"));
    case gmpi::MP_ENUM:
    case gmpi::MP_INT32:
    {
        // A string names one of the pin's choices. The text must match exactly, and the first
        // match gives the number that the pin receives.
        if (e.json().is_string())
        {
            std::vector<Choice> choices;
            std::string ignored;
            parseChoices(pin.choices, choices, ignored); // checked when the description was read
            const std::string s = e.str();
            for (const Choice& c : choices)
                if (c.text == s)
                    return bytesOf(static_cast<int32_t>(c.value));
            // Without choices there is no list to offer, so the message asks for an integer
            // instead.
            if (choices.empty())
                e.fail("must be an integer for " + std::string(datatypeName(pin.datatype)) +
                       " pin " + inQuotes(pin.caption) + ", not " + inQuotes(s));
            std::string list;
            for (const Choice& c : choices)
                list += (list.empty() ? "" : ", ") + inQuotes(c.text);
            e.fail(inQuotes(s) + " is not a choice of pin " + inQuotes(pin.caption) + " (" + list +
                   ")");
        }
        // A number is held to the 32-bit range and is not compared with the pin's choices.
        return bytesOf(static_cast<int32_t>(e.integer(INT32_MIN, INT32_MAX)));
    }
    case gmpi::MP_INT64:
        return bytesOf(static_cast<int64_t>(e.integer(INT64_MIN, INT64_MAX)));
    case gmpi::MP_BOOL:
        return bytesOfBool(e.boolean());
    case gmpi::MP_STRING:
        // Pin values have ${out} and ${patch} expanded here, for string pins alone; other types
        // take their text literally.
        return bytesOfText(expandPaths(e.str(), paths, e));
    case gmpi::MP_BLOB:
    {
        // An object can hold nothing but "hex"; problems with the digits are reported at that
        // member, not at the pin.
        if (e.json().is_object())
        {
            e.allowOnly({"hex"});
            const JsonEntry hex = e.at("hex");
            Bytes bytes;
            std::string problem;
            if (!bytesOfHex(hex.str(), bytes, problem))
                hex.fail(problem);
            return bytes;
        }
        if (!e.json().is_array())
            e.fail("must be an array of numbers (the floats of a sample) or {\"hex\": \"...\"} "
                   "(its bytes) for a blob pin");
        // Each element is checked by itself, so an error names its index in the array.
        std::vector<float> values;
        for (size_t i = 0; i < e.arraySize(); ++i)
            values.push_back(floatValue(e[i]));
        return bytesOfFloats(values);
    }
    case gmpi::MP_AUDIO:
        // fail does not return, so these cases need no break and the function needs no value after
        // the switch.
        e.fail("audio inputs take a signal (see \"signals\"), not a value");
    case gmpi::MP_MIDI:
        e.fail("MIDI pins take no value in a patch");
    }
    e.fail("pin of an unknown type");
}

// Everything a check needs while a patch is being read.
struct Reader
{
    // The three references must outlive the Reader. parsePatch initialises the fields by position,
    // so their order here matters.
    const Descriptions& descriptions;
    const PatchPaths& paths;
    Patch& patch;
    std::set<std::tuple<int, int, int>> initialised; // pins given an initial value
    // Running total over the instances read so far, both sides together.
    size_t pinCount = 0;
    // Far beyond any real patch; keeps a hostile file from making the host allocate without end.
    static constexpr size_t kMaxPins = 1 << 16;

    // The reference must hold a valid instance number, as those made by pinRef, readInstances and
    // readSetOfPins do; nothing is checked here.
    const PatchInstance& inst(const PinRef& p) const
    {
        return patch.instances[static_cast<size_t>(p.instance)];
    }
    const PinDesc& desc(const PinRef& p) const
    {
        const PatchInstance& in = inst(p);
        // The side chooses the list and the pin number indexes it, so a number taken from the DSP
        // list is meaningless with Side::Gui.
        return (p.side == Side::Dsp ? in.dspPins : in.guiPins)[static_cast<size_t>(p.pin)];
    }
    // The form used in messages: the reference by index, then caption, direction and type, so that
    // a pin named by number can be recognised.
    std::string described(const PinRef& p) const
    {
        const PinDesc& d = desc(p);
        return inQuotes(pinText(patch, p)) + " (" + inQuotes(d.caption) + ", " + directionName(d) +
               " " + datatypeName(d.datatype) + ")";
    }

    // A pin of one side of an instance, by index ("3") or caption ("File Name").
    int pinIndex(const PatchInstance& in, Side side, const std::string& key,
                 const JsonEntry& where) const
    {
        const std::vector<PinDesc>& pins = side == Side::Dsp ? in.dspPins : in.guiPins;
        // Gives the module identifier beside the instance name, since the pins come from the
        // module.
        const std::string whose = inQuotes(in.name) + " (" + in.id + ")";
        int index = -1;
        switch (findPin(pins, key, index))
        {
        case PinLookup::Found:
            break;
        // An instance without pins on this side gets its own wording; "pins 0 to" would otherwise
        // be followed by the size 0 minus 1, a huge unsigned number.
        case PinLookup::IndexOutOfRange:
            where.fail(std::string(sideTitle(side)) + " pin " + key + " is out of range: " + whose +
                       (pins.empty() ? " has no " + std::string(sideTitle(side)) + " pins"
                                     : " has pins 0 to " + std::to_string(pins.size() - 1)));
        case PinLookup::NoSuchCaption:
            where.fail("no " + std::string(sideTitle(side)) + " pin " + inQuotes(key) + " on " +
                       whose);
        }
        return index;
    }

    // "instance.side.pin", split at the first two dots (captions may hold dots).
    PinRef pinRef(const JsonEntry& e) const
    {
        const std::string text = e.str();
        const size_t a = text.find('.');
        // Without a first dot, b takes the same npos as a, and one test covers both missing dots.
        // "osc.dsp.File.Name" splits into "osc", "dsp" and "File.Name".
        const size_t b = a == std::string::npos ? a : text.find('.', a + 1);
        if (b == std::string::npos)
            e.fail(inQuotes(text) +
                   " is not a pin reference: write \"instance.dsp.pin\" or \"instance.gui.pin\"");
        const std::string name = text.substr(0, a), side = text.substr(a + 1, b - a - 1),
                          pin = text.substr(b + 1);
        PinRef ref;
        // Names are unique once readInstances has accepted them, so the first match is the
        // instance meant.
        auto it = std::find_if(patch.instances.begin(), patch.instances.end(),
                               [&](const PatchInstance& in) { return in.name == name; });
        if (it == patch.instances.end())
            e.fail("no instance named " + inQuotes(name) + " (in " + inQuotes(text) + ")");
        ref.instance = static_cast<int>(it - patch.instances.begin());
        if (side == "dsp")
            ref.side = Side::Dsp;
        else if (side == "gui")
            ref.side = Side::Gui;
        else
            e.fail("side " + inQuotes(side) + " in " + inQuotes(text) +
                   " must be \"dsp\" or \"gui\"");
        // The module may have this side while the instance leaves it out through its "side" entry;
        // the flags of the instance decide.
        if (!(ref.side == Side::Dsp ? it->dsp : it->gui))
            e.fail(inQuotes(name) + " has no " + sideTitle(ref.side) + " side in this patch (in " +
                   inQuotes(text) + ")");
        ref.pin = pinIndex(*it, ref.side, pin, e);
        return ref;
    }

    // A value that a pin may be given (initially or at a time): DSP value inputs, any GUI pin.
    void requireSettable(const PinRef& p, const JsonEntry& where) const
    {
        // On the GUI side the direction is not looked at, so an output pin there may be given a
        // value.
        const PinDesc& d = desc(p);
        if (p.side == Side::Dsp && d.direction != gmpi::MP_IN)
            where.fail(described(p) + " is an output: on the DSP side only inputs take values");
    }

    // Must run first: times of sets, inputs and pictures are checked against the duration and
    // turned into frames with the rate. A key that is absent leaves the value Patch starts with.
    void readGlobals(const JsonEntry& root)
    {
        if (auto e = root.get("sample_rate"))
            patch.sampleRate = static_cast<double>(e->integer(1000, 768000));
        if (auto e = root.get("block_size"))
            patch.blockSize = static_cast<int>(e->integer(1, 65536));
        if (auto e = root.get("duration"))
        {
            patch.duration = e->number();
            // Written as a negated comparison so that a NaN would be refused as well.
            if (!(patch.duration > 0.0) || patch.duration > 86400.0)
                e->fail("must be more than 0 and at most 86400 seconds");
        }
        // Rounded to the nearest frame: 0.5 seconds at 44100 gives 22050. Done outside the test
        // above so that a default duration is converted too.
        patch.frames = std::llround(patch.duration * patch.sampleRate);
        // A very short run rounds to nothing: 0.0001 s at 1000 Hz is 0.1 frames. At least one
        // frame keeps frames - 1, the last frame a time may map to, from going negative.
        if (patch.frames < 1)
            patch.frames = 1;
        // At 48000 Hz, 12 hours are 2073600000 frames and pass, while 13 hours are 2246400000 and
        // are refused.
        if (patch.frames > INT32_MAX)
            root.fail("duration × sample_rate is " + std::to_string(patch.frames) +
                      " frames, more than a WAV file holds (2147483647)");
    }

    // Works in two passes over the list. The first settles sides, channels and pins of each
    // instance; the second reads initial values, which need those pins.
    void readInstances(const JsonEntry& list)
    {
        const size_t n = list.arraySize();
        if (n == 0)
            list.fail("a patch needs at least one instance");
        for (size_t i = 0; i < n; ++i)
        {
            const JsonEntry e = list[i];
            e.allowOnly({"name", "id", "side", "channels", "dsp", "gui", "rect", "comment"});
            PatchInstance in;
            in.name = e.at("name").str();
            // A dot in the name would make pinRef split a reference in the wrong place.
            if (in.name.empty() || in.name.find('.') != std::string::npos)
                e.at("name").fail(
                    "must be a non-empty name without dots (pins are named \"instance.side.pin\")");
            // Names are how the other entries find an instance, so a second one with the same name
            // could not be addressed.
            for (size_t k = 0; k < patch.instances.size(); ++k)
                if (patch.instances[k].name == in.name)
                    e.at("name").fail(inQuotes(in.name) + " is already the name of instances[" +
                                      std::to_string(k) + "]");
            in.id = e.at("id").str();
            const ModuleDesc* d = descriptions.find(in.id);
            if (!d)
                e.at("id").fail("unknown module identifier " + inQuotes(in.id) +
                                " (no description of it)" + didYouMeanId(in.id, descriptions));
            if (auto s = e.get("side"))
            {
                const std::string side = s->str();
                if (side == "dsp" || side == "both")
                    in.dsp = true;
                if (side == "gui" || side == "both")
                    in.gui = true;
                // Neither flag is set when the word was none of the three. This test comes before
                // those for missing sides, which would let an unknown word pass.
                if (!in.dsp && !in.gui)
                    s->fail("must be \"dsp\", \"gui\" or \"both\", not " + inQuotes(side));
                if (in.dsp && !d->dsp)
                    s->fail(in.id + " has no DSP side");
                if (in.gui && !d->gui)
                    s->fail(in.id + " has no GUI side");
            }
            else
            {
                // Without "side" the instance gets whatever sides the module's description has.
                in.dsp = d->dsp.has_value();
                in.gui = d->gui.has_value();
            }
            // Null marks a side this instance does not use, even if the module has it, so the
            // channel tests and the pin lists below follow the instance.
            const SideDesc* dsp = in.dsp ? &*d->dsp : nullptr;
            const SideDesc* gui = in.gui ? &*d->gui : nullptr;
            if (auto c = e.get("channels"))
            {
                // A channel count needs a repeated pin on at least one side in use; a channel pin
                // on a side left out does not count.
                if (!(dsp && dsp->channelPin) && !(gui && gui->channelPin))
                    c->fail(in.id + " has no channel pins");
                in.channels = static_cast<int>(c->integer(0, 4096));
            }
            // A negative count means none was given. The DSP side's default then serves both
            // sides, and the GUI side's is taken when no DSP side is used, so both halves are
            // expanded with the same number.
            const int channels =
                in.channels >= 0 ? in.channels : (dsp ? dsp : gui)->defaultChannels;
            if (dsp)
                in.dspPins = dsp->expand(channels);
            if (gui)
                in.guiPins = gui->expand(channels);
            // Read after the sides are settled, because readRect refuses an instance without a GUI
            // side.
            if (auto r = e.get("rect"))
                readRect(*r, in);
            pinCount += in.dspPins.size() + in.guiPins.size();
            // The limit is on the whole patch, not on one instance: many instances with 4096
            // channels each would add up. With 1 << 16 the last accepted total is 65536.
            if (pinCount > kMaxPins)
                e.fail("the patch has more than " + std::to_string(kMaxPins) + " pins");
            patch.instances.push_back(std::move(in));
        }
        // Initial values once every instance is known (their pins are all that is needed).
        for (size_t i = 0; i < n; ++i)
            for (Side side : {Side::Dsp, Side::Gui})
            {
                const auto values = list[i].get(side == Side::Dsp ? "dsp" : "gui");
                if (!values)
                    continue;
                values->requireObject();
                // This reference stays valid because no instance is added during the second pass.
                const PatchInstance& in = patch.instances[i];
                // Values for a side not in use are an error rather than being dropped silently.
                if (!(side == Side::Dsp ? in.dsp : in.gui))
                    values->fail(inQuotes(in.name) + " has no " + sideTitle(side) +
                                 " side in this patch");
                // Goes through the JSON object itself to get at the keys, then wraps each value
                // with its path so that messages name the exact member.
                for (auto it = values->json().begin(); it != values->json().end(); ++it)
                {
                    const JsonEntry v(*it, values->memberPath(it.key()));
                    const PinRef ref{static_cast<int>(i), side, pinIndex(in, side, it.key(), v)};
                    requireSettable(ref, v);
                    // One pin can appear under two keys, its index and its caption, which JSON
                    // sees as different. The set holds resolved numbers, so the second insertion
                    // fails.
                    if (!initialised.insert({ref.instance, int(ref.side), ref.pin}).second)
                        v.fail(described(ref) + " is given a value twice");
                    patch.initial.push_back(
                        PatchValue{v.path(), ref, valueFor(desc(ref), v, paths)});
                }
            }
    }

    // Needs the instances, since both ends are resolved to their pins here.
    void readConnections(const JsonEntry& list)
    {
        for (size_t i = 0; i < list.arraySize(); ++i)
        {
            const JsonEntry e = list[i];
            e.allowOnly({"from", "to", "comment"});
            // Braced initialisation runs from left to right, so a bad "from" is reported before a
            // bad "to".
            PatchConnection c{e.path(), pinRef(e.at("from")), pinRef(e.at("to"))};
            switch (connectionProblem(c.from.side, desc(c.from), c.to.side, desc(c.to)))
            {
            case ConnectionProblem::None:
                break;
            case ConnectionProblem::DifferentSides:
                e.fail("cannot connect " + described(c.from) + " to " + described(c.to) +
                       ": DSP pins connect to DSP pins and GUI pins to GUI pins");
            case ConnectionProblem::FromIsInput:
                // The hint about inout pins is added for the GUI side, where such a pin may stand
                // at either end.
                e.at("from").fail(described(c.from) + " is an input: \"from\" must be an output" +
                                  (c.from.side == Side::Gui ? " (or an inout GUI pin)" : ""));
            case ConnectionProblem::ToIsOutput:
                e.at("to").fail(described(c.to) + " is an output: \"to\" must be an input" +
                                (c.to.side == Side::Gui ? " (or an inout GUI pin)" : ""));
            case ConnectionProblem::DifferentTypes:
                e.fail("cannot connect " + described(c.from) + " to " + described(c.to) +
                       ": different types");
            }
            // Both ends must match for a duplicate. Two different outputs into one input are not
            // refused here.
            for (const PatchConnection& o : patch.connections)
                if (o.from == c.from && o.to == c.to)
                    e.fail("the same connection as " + o.entry);
            patch.connections.push_back(std::move(c));
        }
    }

    // Runs after readConnections, whose list it searches for inputs that already have a source.
    void readSignals(const JsonEntry& list)
    {
        for (size_t i = 0; i < list.arraySize(); ++i)
        {
            const JsonEntry e = list[i];
            // The keys allowed depend on the kind, so the object test and the kind come first and
            // each branch then limits its own keys.
            e.requireObject();
            PatchSignal s;
            s.entry = e.path();
            const std::string kind = e.at("kind").str();
            Signal& g = s.signal;
            // Reads an optional level. An absent key leaves the field at its default, and the cast
            // adapts the float to the field's own type.
            const auto num = [&](const char* key, auto& field)
            {
                if (auto v = e.get(key))
                    field = static_cast<std::decay_t<decltype(field)>>(floatValue(*v));
            };
            if (kind == "constant")
            {
                e.allowOnly({"pin", "kind", "value", "comment"});
                g.kind = Signal::Constant;
                g.value = floatValue(e.at("value"));
            }
            else if (kind == "gate")
            {
                e.allowOnly({"pin", "kind", "gates", "low", "high", "comment"});
                g.kind = Signal::Gate;
                num("low", g.low);
                num("high", g.high);
                const JsonEntry gates = e.at("gates");
                // Starting at 0 allows a first gate at time 0 and refuses a negative one.
                double last = 0.0;
                for (size_t k = 0; k < gates.arraySize(); ++k)
                {
                    const JsonEntry pair = gates[k];
                    if (pair.arraySize() != 2)
                        pair.fail("must be a pair [on, off] of times in seconds");
                    const double on = pair[0].number(), off = pair[1].number();
                    // A gate may start exactly where the previous one ended: [0, 0.5] then [0.5,
                    // 1] passes. [0.5, 0.5] has no length and is refused.
                    if (!(on >= last) || !(off > on))
                        pair.fail("gate times must rise: each [on, off] with on < off, after the "
                                  "previous pair");
                    g.gates.emplace_back(on, off);
                    last = off;
                }
            }
            else if (kind == "ramp")
            {
                e.allowOnly({"pin", "kind", "from", "to", "start", "end", "comment"});
                g.kind = Signal::Ramp;
                num("from", g.from);
                num("to", g.to);
                if (auto v = e.get("start"))
                    g.start = v->number();
                if (auto v = e.get("end"))
                    g.end = v->number();
                // Tested after both keys are read, so giving just one of them is checked against
                // the default of the other.
                if (!(g.start >= 0.0) || !(g.end > g.start))
                    e.fail("a ramp needs 0 <= start < end (seconds)");
            }
            else if (kind == "sine")
            {
                e.allowOnly(
                    {"pin", "kind", "frequency", "amplitude", "offset", "phase", "comment"});
                g.kind = Signal::Sine;
                g.frequency = e.at("frequency").number();
                // A frequency of 0 is accepted; a negative one is not.
                if (!(g.frequency >= 0.0) || g.frequency > 1e9)
                    e.at("frequency").fail("must be from 0 to 1e9 Hz");
                num("amplitude", g.amplitude);
                num("offset", g.offset);
                if (auto v = e.get("phase"))
                    g.phase = realValue(*v, 1e9, "phase");
            }
            else if (kind == "wav")
            {
                e.allowOnly({"pin", "kind", "file", "channel", "comment"});
                g.kind = Signal::Samples;
                // Placeholders are expanded before the path is judged absolute or relative,
                // because ${out} and ${patch} usually stand for absolute folders.
                const std::string file = expandPaths(e.at("file").str(), paths, e.at("file"));
                if (file.empty())
                    e.at("file").fail("must name a WAV file");
                const fs::path p(file);
                // A relative name is taken from the patch's own folder, not from the current one:
                // "a.wav" beside /p/run.json means /p/a.wav.
                s.wavFile = p.is_absolute() ? file : (fs::path(paths.patchDir) / p).string();
                // Whether the file has this channel is known once it is opened, so readPatchFile
                // makes that test.
                if (auto c = e.get("channel"))
                    s.wavChannel = static_cast<int>(c->integer(0, 65535));
            }
            else
                e.at("kind").fail("unknown signal kind " + inQuotes(kind) +
                                  " (constant, gate, ramp, sine, wav)");

            s.pin = pinRef(e.at("pin"));
            const PinDesc& d = desc(s.pin);
            // All three must hold, since a signal is fed to the module as an audio stream.
            if (s.pin.side != Side::Dsp || d.datatype != gmpi::MP_AUDIO ||
                d.direction != gmpi::MP_IN)
                e.at("pin").fail(described(s.pin) + " is not a DSP audio input");
            // An audio input takes its samples from one source, either a connection or a signal.
            // The message names the connection in the way.
            for (const PatchConnection& c : patch.connections)
                if (c.to == s.pin)
                    e.at("pin").fail(described(s.pin) + " is connected (" + c.entry +
                                     "); it cannot also take a signal");
            // Likewise a second signal for the same pin is refused instead of replacing the first.
            for (const PatchSignal& o : patch.signals)
                if (o.pin == s.pin)
                    e.at("pin").fail(described(s.pin) + " already has a signal (" + o.entry + ")");
            patch.signals.push_back(std::move(s));
        }
    }

    // Handles both forms of a set: one pin with "pin" and "value", or several pins of an instance
    // through readSetOfPins.
    void readSets(const JsonEntry& list)
    {
        for (size_t i = 0; i < list.arraySize(); ++i)
        {
            const JsonEntry e = list[i];
            e.allowOnly({"time", "pin", "value", "instance", "dsp", "gui", "comment"});
            const double t = e.at("time").number();
            if (!(t >= 0.0) || !(t < patch.duration))
                e.at("time").fail("must be from 0 to before the end of the run (" +
                                  numberText(patch.duration) + " s)");
            // Rounding can land on the end of the run: in a run of 1 s at 48000 Hz, a time of
            // 0.99999 s gives 48000, and is held at the last frame, 47999.
            const int64_t frame =
                std::min<int64_t>(std::llround(t * patch.sampleRate), patch.frames - 1);
            if (!e.has("instance"))
            {
                // Without "instance" these keys belong to the other form; the message explains
                // both.
                for (const char* k : {"dsp", "gui"})
                    if (e.has(k))
                        e.at(k).fail("sets several pins of one instance with \"instance\"; "
                                     "one pin is set with \"pin\" and \"value\"");
                PatchSet s;
                s.entry = e.path();
                s.frame = frame;
                s.pin = pinRef(e.at("pin"));
                // The direction is tested before the value is converted, so a DSP output is
                // reported as such and not as a bad value.
                requireSettable(s.pin, e.at("pin"));
                s.value = valueFor(desc(s.pin), e.at("value"), paths);
                patch.sets.push_back(std::move(s));
                continue;
            }
            readSetOfPins(e, frame);
        }
    }

    // {"time", "instance", "dsp" or "gui": {pin: value, ...}}: several pins of one side of an
    // instance set as one change, written as an instance's initial values are.
    void readSetOfPins(const JsonEntry& e, int64_t frame)
    {
        // The two forms must not be mixed; the value of a misplaced key would otherwise be
        // ignored.
        for (const char* k : {"pin", "value"})
            if (e.has(k))
                e.at(k).fail("a set of several pins gives them under \"dsp\" or \"gui\", "
                             "not \"pin\" and \"value\"");
        // Equal answers mean that both sides are given or neither is, and exactly one is needed.
        if (e.has("dsp") == e.has("gui"))
            e.fail("a set with \"instance\" gives its pins under \"dsp\" or under \"gui\" "
                   "(one side)");
        const Side side = e.has("dsp") ? Side::Dsp : Side::Gui;
        const int index = instanceIndex(e.at("instance"));
        const PatchInstance& in = patch.instances[static_cast<size_t>(index)];
        const JsonEntry values = e.at(side == Side::Dsp ? "dsp" : "gui");
        values.requireObject();
        if (!(side == Side::Dsp ? in.dsp : in.gui))
            values.fail(inQuotes(in.name) + " has no " + sideTitle(side) + " side in this patch");
        // An empty object would add no set, so the entry would have no effect.
        if (values.json().empty())
            values.fail("names no pin: give at least one");
        // Marks where this group begins in patch.sets, so that the sorting and linking below leave
        // earlier sets alone.
        const size_t first = patch.sets.size();
        // Pins named in this group alone: the same pin may be set again by another entry.
        std::set<int> seen;
        for (auto it = values.json().begin(); it != values.json().end(); ++it)
        {
            const JsonEntry v(*it, values.memberPath(it.key()));
            const PinRef ref{index, side, pinIndex(in, side, it.key(), v)};
            requireSettable(ref, v);
            if (!seen.insert(ref.pin).second)
                v.fail(described(ref) + " is named twice (by index and by caption)");
            PatchSet s;
            s.entry = v.path();
            s.pin = ref;
            s.frame = frame;
            s.value = valueFor(desc(ref), v, paths);
            patch.sets.push_back(std::move(s));
        }
        // JSON objects come sorted by their keys; the module gets the pins in index order, on the
        // DSP side as the GUI side notifies them, however they were named.
        std::sort(patch.sets.begin() + static_cast<ptrdiff_t>(first), patch.sets.end(),
                  [](const PatchSet& a, const PatchSet& b) { return a.pin.pin < b.pin.pin; });
        // Links each set but the last to its successor. Three pins give true, true, and the last
        // keeps its default, which ends the group. The sets must already be sorted and next to
        // each other.
        for (size_t k = first; k + 1 < patch.sets.size(); ++k)
            patch.sets[k].withNext = true;
    }

    // [x, y, width, height] on the editor's panel, in points.
    static void readRect(const JsonEntry& r, PatchInstance& in)
    {
        // in.gui must be settled before this is called.
        if (!in.gui)
            r.fail(inQuotes(in.name) + " has no GUI side in this patch: only drawing GUI "
                                       "instances are placed on the panel");
        // Fixed at four so that the loop below stays within in.rect.
        if (r.arraySize() != 4)
            r.fail("must be [x, y, width, height] (points)");
        for (size_t k = 0; k < 4; ++k)
        {
            const double v = r[k].number();
            // A size need only be above 0, as a float too: a display's rules say what a width
            // below 1 draws.
            if (k < 2 ? !(v >= 0.0) || v > kMaxPoints
                      : !(static_cast<float>(v) > 0.0f) || v > kMaxPoints)
                r[k].fail(k < 2 ? "x and y must be from 0 to " + numberText(kMaxPoints)
                                : "width and height must be more than 0 and at most " +
                                      numberText(kMaxPoints));
            // Stored as position and size, in the order written, not as the edges of a rectangle.
            in.rect[k] = static_cast<float>(v);
        }
        // Tells a rectangle that was given from the values in.rect starts with.
        in.hasRect = true;
    }
    // Far beyond any panel; the pictures themselves stop at 16384 pixels a side.
    static constexpr double kMaxPoints = 16384.0;

    // A time from 0 to the end of the run (included when `end` is allowed), as a frame.
    int64_t timeFrame(const JsonEntry& e, bool end) const
    {
        // The end itself is accepted when `end` is set, as for a picture of the finished run;
        // otherwise the time must lie before it.
        const double t = e.number();
        if (!(t >= 0.0) || !(end ? t <= patch.duration : t < patch.duration))
            e.fail("must be from 0 to " + std::string(end ? "" : "before ") +
                   "the end of the run (" + numberText(patch.duration) + " s)");
        // Holds the rounded frame within the same bound. For 1 s at 48000 Hz, the time 1.0 gives
        // 48000 with `end` set, and 0.99999 gives 47999 without it.
        return std::min<int64_t>(std::llround(t * patch.sampleRate),
                                 end ? patch.frames : patch.frames - 1);
    }

    // The instance an entry names.
    int instanceIndex(const JsonEntry& e) const
    {
        // An exact comparison with the names in patch.instances, so the result is a valid index
        // into them; an unknown name does not return.
        const std::string name = e.str();
        for (size_t k = 0; k < patch.instances.size(); ++k)
            if (patch.instances[k].name == name)
                return static_cast<int>(k);
        e.fail("no instance named " + inQuotes(name));
    }

    // The instance an editor entry names: one with a GUI side.
    int guiInstance(const JsonEntry& e) const
    {
        // Used for pointer, menu, tooltip, png and draw entries. Having a GUI side does not yet
        // mean that the instance draws; PanelOutputs::check tests that against the engine.
        const int k = instanceIndex(e);
        if (!patch.instances[static_cast<size_t>(k)].gui)
            e.fail(inQuotes(e.str()) + " has no GUI side in this patch");
        return k;
    }

    // "pointer", "menu" and "tooltip": inputs on the panel at times, in an instance's
    // coordinates.
    void readInputs(const JsonEntry& list, EditorInput::Kind kind)
    {
        for (size_t i = 0; i < list.arraySize(); ++i)
        {
            const JsonEntry e = list[i];
            PatchInput in;
            in.entry = e.path();
            in.input.kind = kind;
            if (kind == EditorInput::Menu)
            {
                e.allowOnly({"time", "instance", "x", "y", "item", "comment"});
                in.input.item = e.at("item").str();
            }
            else if (kind == EditorInput::ToolTip)
                e.allowOnly({"time", "instance", "x", "y", "comment"});
            else
            {
                e.allowOnly({"time", "instance", "kind", "x", "y", "buttons", "keys", "comment"});
                const JsonEntry k = e.at("kind");
                const std::string what = k.str();
                if (what == "down")
                    in.input.kind = EditorInput::Down;
                else if (what == "move")
                    in.input.kind = EditorInput::Move;
                else if (what == "up")
                    in.input.kind = EditorInput::Up;
                else
                    k.fail("must be \"down\", \"move\" or \"up\", not " + inQuotes(what));
                // The bits of the two lists do not overlap, so they can be joined: "first" with
                // "shift" gives 0x10 | 0x10000 = 0x10010. Both lists may be left out.
                in.input.flags =
                    flagsOf(e, "buttons", {{"first", 0x10}}) |
                    flagsOf(e, "keys",
                            {{"shift", 0x10000}, {"control", 0x20000}, {"alt", 0x40000}});
            }
            // The end of the run is excluded, so an input falls on a frame that is still
            // processed.
            in.frame = timeFrame(e.at("time"), false);
            in.input.instance = guiInstance(e.at("instance"));
            for (const char* key : {"x", "y"})
            {
                const JsonEntry c = e.at(key);
                const double v = c.number();
                // Unlike a rectangle's position, a point may be negative, which places it left of
                // or above the instance's corner.
                if (!(std::fabs(v) <= kMaxPoints))
                    c.fail("must be from -" + numberText(kMaxPoints) + " to " +
                           numberText(kMaxPoints) + " (points)");
                (key[0] == 'x' ? in.input.x : in.input.y) = static_cast<float>(v);
            }
            // Appended in the order the lists are read, pointer, menu, then tooltip entries, so
            // patch.inputs is not sorted by time.
            patch.inputs.push_back(std::move(in));
        }
    }

    // The flag bits of the names listed under `key`, each name once.
    static int32_t flagsOf(const JsonEntry& e, const char* key,
                           std::initializer_list<std::pair<const char*, int32_t>> names)
    {
        const auto list = e.get(key);
        if (!list)
            return 0;
        int32_t flags = 0;
        for (size_t k = 0; k < list->arraySize(); ++k)
        {
            const std::string name = (*list)[k].str();
            // Zero means that no name matched, so each bit in the table must be different from
            // zero.
            int32_t bit = 0;
            std::string known;
            // Runs through the whole table even after a match, because the list of known names for
            // the message is built on the way.
            for (const auto& [n, b] : names)
            {
                if (name == n)
                    bit = b;
                known += (known.empty() ? "" : ", ") + inQuotes(n);
            }
            if (!bit)
                (*list)[k].fail("unknown name " + inQuotes(name) + " (" + known + ")");
            // A repeated name would not change the flags, so it is reported as a mistake.
            if (flags & bit)
                (*list)[k].fail(inQuotes(name) + " is listed twice");
            flags |= bit;
        }
        return flags;
    }

    // Each turn reads what is special to the kind, then the bits and file name, and compares the
    // result with the outputs accepted before it. Recordings and pictures are compared after the
    // loop, when both are known in whatever order they came.
    void readOutputs(const JsonEntry& list)
    {
        std::map<std::string, std::string> files; // normal form -> entry
        for (size_t i = 0; i < list.arraySize(); ++i)
        {
            const JsonEntry e = list[i];
            e.requireObject();
            PatchOutput o;
            o.entry = e.path();
            const std::string kind = e.at("kind").str();
            if (kind == "audio")
            {
                e.allowOnly({"kind", "pin", "pins", "file", "bits", "comment"});
                o.kind = PatchOutput::Audio;
                readPins(e, o, true);
                for (const PinRef& p : o.pins)
                    if (p.side != Side::Dsp || desc(p).datatype != gmpi::MP_AUDIO)
                        e.fail(described(p) + " is not a DSP audio pin");
            }
            else if (kind == "blob")
            {
                e.allowOnly({"kind", "pin", "file", "bits", "blobs", "sample_rate", "comment"});
                o.kind = PatchOutput::Blob;
                // Passing false allows "pin" alone, so o.pins holds exactly one pin when the next
                // line uses it.
                readPins(e, o, false);
                if (desc(o.pins[0]).datatype != gmpi::MP_BLOB)
                    e.at("pin").fail(described(o.pins[0]) + " is not a blob pin");
                if (auto b = e.get("blobs"))
                {
                    const std::string which = b->str();
                    if (which != "every" && which != "last")
                        b->fail("must be \"every\" or \"last\", not " + inQuotes(which));
                    o.lastOnly = which == "last";
                }
                // Without this key the sample rate of the patch applies, as checkCapacity assumes.
                if (auto r = e.get("sample_rate"))
                    o.sampleRate = static_cast<int>(r->integer(1, INT32_MAX));
            }
            else if (kind == "log")
            {
                e.allowOnly({"kind", "pins", "file", "comment"});
                o.kind = PatchOutput::Log;
                const JsonEntry pins = e.at("pins");
                if (pins.arraySize() == 0)
                    pins.fail("a log needs at least one pin");
                for (size_t k = 0; k < pins.arraySize(); ++k)
                {
                    const PinRef p = pinRef(pins[k]);
                    // Compares resolved pins, so one pin named by index and by caption is found as
                    // well.
                    if (std::find(o.pins.begin(), o.pins.end(), p) != o.pins.end())
                        pins[k].fail(described(p) + " is already in this log");
                    o.pins.push_back(p);
                }
            }
            else if (kind == "png")
            {
                e.allowOnly({"kind", "instance", "file", "times", "scale", "comment"});
                o.kind = PatchOutput::Png;
                const JsonEntry who = e.at("instance");
                // "*" stands for the whole panel, kept as -1. That equals no instance's index, so
                // a panel picture passes the test against recordings at the end.
                o.instance = who.json().is_string() && who.str() == "*" ? -1 : guiInstance(who);
                if (auto t = e.get("times"))
                {
                    // An empty list would look the same as no list, which means a single picture
                    // at the end.
                    if (t->arraySize() == 0)
                        t->fail("give at least one time, or leave \"times\" out for the end");
                    for (size_t k = 0; k < t->arraySize(); ++k)
                    {
                        const int64_t f = timeFrame((*t)[k], true);
                        // Compares the written times and not the frames, because rising times may
                        // round to one frame: at 1000 Hz, 0.0101 and 0.0102 both become frame 10
                        // and are still two pictures.
                        if (!o.frames.empty() && (*t)[k].number() <= (*t)[k - 1].number())
                            (*t)[k].fail("times must rise");
                        o.frames.push_back(f);
                    }
                }
                if (auto sc = e.get("scale"))
                {
                    o.scale = sc->number();
                    if (!(o.scale >= 0.25) || o.scale > 8.0)
                        sc->fail("must be from 0.25 to 8 (pixels per point)");
                }
            }
            else if (kind == "draw")
            {
                e.allowOnly({"kind", "instance", "file", "comment"});
                o.kind = PatchOutput::Draw;
                o.instance = guiInstance(e.at("instance"));
                // An instance has one recording at most; the earlier entry is named so that either
                // can be removed.
                for (const PatchOutput& other : patch.outputs)
                    if (other.kind == PatchOutput::Draw && other.instance == o.instance)
                        e.at("instance")
                            .fail(inQuotes(patch.instances[static_cast<size_t>(o.instance)].name) +
                                  " is already recorded by " + other.entry);
            }
            else if (kind == "editor")
            {
                e.allowOnly({"kind", "file", "comment"});
                o.kind = PatchOutput::Editor;
            }
            else
                e.at("kind").fail("unknown output kind " + inQuotes(kind) +
                                  " (audio, blob, log, png, draw, editor)");

            // Common to the kinds, but the key lists above let it through for audio and blob
            // outputs alone.
            if (auto b = e.get("bits"))
            {
                o.bits = static_cast<int>(b->integer(8, 32));
                // Within 8 to 32 this leaves the four sizes of whole bytes.
                if (o.bits % 8 != 0)
                    b->fail("must be 8, 16, 24 or 32");
            }
            const JsonEntry file = e.at("file");
            o.file = file.str();
            const fs::path p(o.file);
            // has_filename refuses a path that ends in a slash, such as "takes/", which names a
            // folder and no file.
            if (o.file.empty() || p.is_absolute() || !p.has_filename())
                file.fail("must be a file name relative to the output folder");
            // Looks at whole components, so "a..b.wav" is fine. It must come before the normal
            // form is made, which would turn "a/../b.wav" into "b.wav" and hide the step up.
            for (const auto& part : p)
                if (part == "..")
                    file.fail("must stay inside the output folder (no \"..\")");
            // Different spellings of one path become equal here: "a/./b.wav" and "a//b.wav" both
            // give "a/b.wav".
            const std::string normal = p.lexically_normal().string();
            if (files.count(normal))
                file.fail(inQuotes(o.file) + " is already written by " + files[normal]);
            files[normal] = o.entry;
            // From here on the normal form is used, which the comparison of path components in
            // checkNoClash relies on.
            o.file = normal;
            // Needs the pins, bits and rate, so it follows all the reading above.
            checkCapacity(o, e);
            for (const PatchOutput& earlier : patch.outputs)
                checkNoClash(earlier, o, file);
            patch.outputs.push_back(std::move(o));
        }
        // A recorded instance draws into the recording, not into a picture.
        for (const PatchOutput& png : patch.outputs)
            for (const PatchOutput& draw : patch.outputs)
                if (png.kind == PatchOutput::Png && draw.kind == PatchOutput::Draw &&
                    png.instance == draw.instance)
                    throw JsonProblem(
                        png.entry + ".instance",
                        inQuotes(patch.instances[static_cast<size_t>(png.instance)].name) +
                            " is recorded by " + draw.entry + ", so its renders make no picture");
    }

    // What the WAV format cannot hold is refused now rather than after a long run: an audio
    // output's shape and length, a blob output's rate.
    void checkCapacity(const PatchOutput& o, const JsonEntry& e) const
    {
        if (o.kind == PatchOutput::Log)
            return;
        const bool audio = o.kind == PatchOutput::Audio;
        // An output without a rate of its own, marked by a value not above 0, uses the patch's.
        const uint32_t rate =
            static_cast<uint32_t>(o.sampleRate > 0 ? o.sampleRate : patch.sampleRate);
        // The length of a blob is not known before the run, so it is tested as one channel with 0
        // frames; that leaves the rate and bits to be judged.
        const qv::WavError why =
            qv::checkWavCapacity(rate, audio ? static_cast<int64_t>(o.pins.size()) : 1, o.bits,
                                 audio ? static_cast<uint64_t>(patch.frames) : 0, false);
        if (why == qv::WavError::None)
            return;
        if (audio)
            e.fail("a WAV file cannot hold " + std::to_string(o.pins.size()) + " channel(s) of " +
                   std::to_string(patch.frames) + " frames at " + std::to_string(o.bits) +
                   " bits and " + std::to_string(rate) + " Hz: " + qv::wavErrorText(why));
        e.fail("a WAV file cannot hold a sample at " + std::to_string(o.bits) + " bits and " +
               std::to_string(rate) + " Hz: " + qv::wavErrorText(why));
    }

    // Two outputs must not write one file, nor one write a file where the other needs a folder.
    // A blob output of every sample writes numbered files beside its name (take-0001.wav), and so
    // does a png output at times (shot-0001.png).
    static void checkNoClash(const PatchOutput& a, const PatchOutput& b, const JsonEntry& where)
    {
        // True for an output that writes a series of numbered files and none under its own name.
        const auto numbered = [](const PatchOutput& o)
        {
            return (o.kind == PatchOutput::Blob && !o.lastOnly) ||
                   (o.kind == PatchOutput::Png && !o.frames.empty());
        };
        const auto what = [](const PatchOutput& o)
        { return o.kind == PatchOutput::Png ? "pictures" : "samples"; };
        // Looks for a plain output named like a member of the other's series: "take-0001.wav"
        // beside a blob output "take.wav" that writes every sample. Two series with the same name
        // are already refused by the map of files.
        const auto writesAs = [&](const PatchOutput& o, const PatchOutput& other)
        { return numbered(o) && !numbered(other) && isNumberedFileOf(other.file, o.file); };
        const auto series = [](const PatchOutput& o)
        {
            return "(" + inQuotes(numberedFile(o.file, 1)) + ", " +
                   inQuotes(numberedFile(o.file, 2)) + ", ...)";
        };
        // Tested in both directions, because either the series or the plain file may come first in
        // the patch. The wording differs so that the message fits the entry being read.
        if (writesAs(a, b))
            where.fail(inQuotes(b.file) + " is one of the files " + a.entry + " writes its " +
                       what(a) + " to " + series(a));
        if (writesAs(b, a))
            where.fail("the files this output writes its " + std::string(what(b)) + " to " +
                       series(b) + " include " + inQuotes(a.file) + ", written by " + a.entry);
        // Compares component by component: "a/b.wav" is inside "a", but "ab/c.wav" is not, as a
        // comparison of characters would claim. Equal paths are not inside each other.
        const auto inside = [](const fs::path& file, const fs::path& folder)
        {
            auto f = file.begin();
            for (auto d = folder.begin(); d != folder.end(); ++d, ++f)
                if (f == file.end() || *f != *d)
                    return false;
            return f != file.end();
        };
        const fs::path fa(a.file), fb(b.file);
        // A numbered output makes no file of its own name, so a folder of that name does no harm
        // and that direction is skipped.
        if ((!numbered(a) && inside(fb, fa)) || (!numbered(b) && inside(fa, fb)))
            where.fail(inQuotes(b.file) + " and " + inQuotes(a.file) + " of " + a.entry +
                       " need one name as a file and as a folder");
    }

    // "pin" (one) or, where allowed, "pins" (several) of an output.
    void readPins(const JsonEntry& e, PatchOutput& o, bool several)
    {
        // Reads "pin" and "pins" into one list, so the rest of the program need not know which was
        // written.
        const auto one = e.get("pin");
        const auto many = several ? e.get("pins") : std::nullopt;
        if (one && many)
            e.fail("give \"pin\" or \"pins\", not both");
        if (one)
            o.pins.push_back(pinRef(*one));
        else if (many)
        {
            // An empty "pins" would leave o.pins without an entry, and an audio file without
            // channels.
            if (many->arraySize() == 0)
                many->fail("needs at least one pin");
            for (size_t k = 0; k < many->arraySize(); ++k)
                o.pins.push_back(pinRef((*many)[k]));
        }
        else
            e.fail(several ? "missing \"pin\" (or \"pins\")" : "missing \"pin\"");
    }

    // The shortest text that reads back as the same double, for messages: 86400.0 becomes "86400".
    // It is cut at r.ptr because to_chars adds no terminating zero.
    static std::string numberText(double v)
    {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        return std::string(buf, r.ptr);
    }
};

std::string absoluteDir(const std::string& dir)
{
    std::error_code ec;
    // An empty folder means the current one; that is what a patch path without a folder, such as
    // "run.json", leads to.
    fs::path p = fs::absolute(dir.empty() ? "." : dir, ec);
    // If the current folder cannot be found, the name is used as it was given.
    if (ec)
        p = dir;
    std::string s = p.lexically_normal().string();
    // Normalising keeps a final slash, so "/a/b/" is cut to "/a/b" and "${out}/x" gets no double
    // slash. The size test keeps the root "/" from becoming empty.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

} // namespace

std::string pinText(const Patch& patch, const PinRef& pin)
{
    // Does not fail on an invalid instance number, which shows as "?", so it can be used in
    // messages. The pin is given by index: "osc.dsp.3".
    const std::string name =
        pin.instance >= 0 && static_cast<size_t>(pin.instance) < patch.instances.size()
            ? patch.instances[static_cast<size_t>(pin.instance)].name
            : "?";
    return name + "." + sideName(pin.side) + "." + std::to_string(pin.pin);
}

// Gives a complete Patch or throws PatchError. Wav signals leave here with their path and channel,
// but without samples.
Patch parsePatch(const std::string& text, const std::string& fileName,
                 const Descriptions& descriptions, const PatchPaths& paths)
{
    nlohmann::json doc;
    std::string error;
    if (!parseJsonStrict(text, doc, error))
        throw PatchError(fileName + ": " + error);
    Patch patch;
    patch.file = fileName;
    patch.paths = paths;
    try
    {
        const JsonEntry root(doc, "");
        // Refuses unknown top-level keys, so a misspelt "conections" is an error and not a patch
        // without connections.
        root.allowOnly({"sample_rate", "block_size", "duration", "instances", "connections",
                        "signals", "sets", "pointer", "menu", "tooltip", "outputs", "comment"});
        Reader r{descriptions, paths, patch, {}, 0};
        r.readGlobals(root);
        // The one required section. The calls from here to the last depend on the ones before
        // them, so their order is fixed.
        r.readInstances(root.at("instances"));
        if (auto e = root.get("connections"))
            r.readConnections(*e);
        if (auto e = root.get("signals"))
            r.readSignals(*e);
        if (auto e = root.get("sets"))
            r.readSets(*e);
        // The kind given here is replaced by the one each pointer entry names.
        if (auto e = root.get("pointer"))
            r.readInputs(*e, EditorInput::Down);
        if (auto e = root.get("menu"))
            r.readInputs(*e, EditorInput::Menu);
        if (auto e = root.get("tooltip"))
            r.readInputs(*e, EditorInput::ToolTip);
        if (auto e = root.get("outputs"))
            r.readOutputs(*e);
    }
    catch (const JsonProblem& e)
    {
        throw PatchError(fileName + ": " + e.what());
    }
    catch (const std::exception& e) // a value the JSON library refused to convert, memory
    {
        throw PatchError(fileName + ": " + e.what());
    }
    return patch;
}

Patch readPatchFile(const std::string& path, const Descriptions& descriptions,
                    const std::string& outDir, int64_t signalFrames)
{
    std::string text, reason;
    if (!readJsonFile(path, text, reason))
        throw PatchError(path + ": cannot read the patch file: " + reason);
    PatchPaths paths;
    // Made absolute so that the substituted paths do not depend on the folder a module happens to
    // work from.
    paths.patchDir = absoluteDir(fs::path(path).parent_path().string());
    paths.outDir = absoluteDir(outDir);
    Patch patch = parsePatch(text, path, descriptions, paths);
    for (PatchSignal& s : patch.signals)
    {
        // The other kinds are computed from their parameters and have no file.
        if (s.signal.kind != Signal::Samples)
            continue;
        // Only the channel used, and only the frames the run's blocks reach (the last block runs
        // past the end), and one more: a file longer than the run then announces its end after
        // the run, as the whole file would.
        const int64_t bs = patch.blockSize;
        // Rounds up to whole blocks: 1000 frames in blocks of 256 reach 1024, so 1025 are kept.
        const int64_t reached = (patch.frames + bs - 1) / bs * bs;
        // A signalFrames of 0 or more overrides the computed length; a negative one leaves it to
        // the run.
        const int64_t keep = signalFrames >= 0 ? signalFrames : reached + 1;
        qv::WavInfo info;
        const qv::WavError e =
            qv::readWavChannel(s.wavFile, s.wavChannel, keep, info, s.signal.samples);
        if (e != qv::WavError::None)
            throw PatchError(path + ": " + s.entry + ".file: cannot read " + inQuotes(s.wavFile) +
                             ": " + qv::wavErrorText(e));
        // Channels count from 0, so channel 1 needs a file with at least two. The number is in
        // info once the file has been read.
        if (s.wavChannel >= info.channels)
            throw PatchError(path + ": " + s.entry + ".channel: " + inQuotes(s.wavFile) + " has " +
                             std::to_string(info.channels) + " channel(s), counted from 0");
    }
    return patch;
}

} // namespace qvh
