/*
 * Turns JSON module descriptions into checked ModuleDesc values and keeps them by identifier.
 * loadDirectory takes each file through readJsonFile, parse and add, and stops at the first that
 * fails. Inside parse, parseJsonStrict builds the document with StrictSax, then readSide and
 * readPin check it entry by entry. Those two report a problem by exception, which parse catches
 * and turns into a false result with the file name in front of the message. The name tables and
 * the choice parser at the end serve the pin checks and are open to other callers too.
 */
#include "Descriptions.h"

#include "JsonCheck.h"
#include "Pins.h"
#include "RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <unistd.h>

namespace qvh
{

namespace
{

// Searched in both directions, by datatypeName and datatypeFromName. The message for an unknown
// type in readPin repeats these names by hand, so a new type has to be added there as well.
const struct
{
    gmpi::PinDatatype type;
    const char* name;
} kTypes[] = {
    {gmpi::MP_ENUM, "enum"},   {gmpi::MP_STRING, "text"},   {gmpi::MP_BOOL, "bool"},
    {gmpi::MP_AUDIO, "audio"}, {gmpi::MP_FLOAT32, "float"}, {gmpi::MP_FLOAT64, "double"},
    {gmpi::MP_INT32, "int"},   {gmpi::MP_INT64, "int64"},   {gmpi::MP_BLOB, "blob"},
    {gmpi::MP_MIDI, "midi"},
};

// More channel pins than this is a typing mistake, not a module.
constexpr int kMaxChannels = 256;

// Strips spaces and tabs only; line breaks stay. Text made of blanks alone comes out empty,
// because the second loop stops where the first one ended.
std::string trimBlanks(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t'))
        --b;
    return s.substr(a, b - a);
}

// Builds a JSON document from the parser's events, refusing repeated keys and deep nesting, and
// keeping the path of the entry being read for the message.
class StrictSax : public nlohmann::json_sax<nlohmann::json>
{
public:
    using json = nlohmann::json;
    // The open frames point into this value, so it must stay in place until parsing ends.
    json root;
    std::string error;

    bool null() override { return place(json(nullptr)); }
    bool boolean(bool v) override { return place(json(v)); }
    bool number_integer(number_integer_t v) override { return place(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return place(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return place(json(v)); }
    bool string(string_t& v) override { return place(json(std::move(v))); }
    // JSON text has no binary values; the interface demands the method, and a null would be
    // stored.
    bool binary(binary_t&) override { return place(json()); }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override
    {
        Frame& f = stack_.back();
        // slot() writes members with operator[], which would silently let a second value replace
        // the first, so the repeat has to be caught here, before its value arrives.
        if (!f.keys.insert(k).second)
        {
            // path() leaves out the innermost object's own key, so this names the object that
            // holds the repeated key, and is empty at the top level.
            const std::string where = path();
            error = (where.empty() ? "" : where + ": ") + "duplicate key " + inQuotes(k);
            return false;
        }
        // Kept for the value that follows: slot() stores it under this key, and path() uses it
        // while that value is open.
        f.key = k;
        return true;
    }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& ex) override
    {
        // "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error ..."
        std::string what = ex.what();
        const std::string at = "parse error at ";
        size_t p = what.find(at);
        if (p != std::string::npos)
            error = what.substr(p + at.size());
        else if (ex.id == 406) // a number too large for a double, told without a place
        {
            error = "the number " + token + " is beyond the range of a double";
            // The position lies just behind the number: a 5-byte token ending at position 15 began
            // at offset 10. The comparison keeps the unsigned subtraction from wrapping.
            errorAt = position >= token.size() ? position - token.size() : 0;
        }
        else
        {
            // Other messages lose only their bracketed exception name.
            p = what.find("] ");
            error = p == std::string::npos ? what : what.substr(p + 2);
        }
        // False makes the parser stop at the first problem.
        return false;
    }
    // The byte offset of the problem, where the message does not already say it.
    std::optional<size_t> errorAt;

private:
    // One open object or array. The set of keys is filled for objects only.
    struct Frame
    {
        // Not owned: points into root or into the parent container. A parent array may move its
        // elements when it grows, but it grows only after this child is closed and its frame is
        // gone.
        json* container;
        std::string key;
        std::set<std::string> keys;
    };
    std::vector<Frame> stack_;

    // Stores a value where the parser now stands (the root, the end of an array, or the member
    // named by the last key) and returns its final address, which open() needs for the new frame.
    json* slot(json v)
    {
        if (stack_.empty())
        {
            root = std::move(v);
            return &root;
        }
        Frame& f = stack_.back();
        if (f.container->is_array())
        {
            f.container->push_back(std::move(v));
            return &f.container->back();
        }
        json& member = (*f.container)[f.key];
        member = std::move(v);
        return &member;
    }
    bool place(json v)
    {
        slot(std::move(v));
        return true;
    }
    bool open(json v)
    {
        // Tested before the push, so 64 open containers are accepted and the 65th is refused.
        if (stack_.size() >= 64)
        {
            error = (path().empty() ? std::string() : path() + ": ") +
                    "nested more than 64 levels deep";
            return false;
        }
        // The value must be stored before its frame is pushed, since slot() takes the top frame as
        // the parent.
        json* p = slot(std::move(v));
        stack_.push_back(Frame{p, {}, {}});
        return true;
    }
    bool close()
    {
        stack_.pop_back();
        return true;
    }
    // The entry being read: the key or index at every open level but the innermost object.
    std::string path() const
    {
        // An outer array already holds the child being read, so its size minus one is that child's
        // index: inside the second pin it adds "[1]". The innermost container is skipped, as it
        // may still be empty.
        std::string out;
        for (size_t i = 0; i + 1 < stack_.size(); ++i)
        {
            const Frame& f = stack_[i];
            if (f.container->is_array())
                out += "[" + std::to_string(f.container->size() - 1) + "]";
            else
                out = JsonEntry(*f.container, out).memberPath(f.key);
        }
        return out;
    }
};

// Reads one pin, fixed or channel. `count` is written only for a channel pin, and the key "count"
// is refused on a fixed one.
PinDesc readPin(const JsonEntry& e, bool channel, bool gui, int& count)
{
    if (channel)
        e.allowOnly({"direction", "type", "caption", "default", "choices", "count"});
    else
        e.allowOnly({"direction", "type", "caption", "default", "choices"});
    PinDesc p;
    const std::string dir = e.at("direction").str();
    if (dir == "in")
        p.direction = gmpi::MP_IN;
    else if (dir == "out")
        p.direction = gmpi::MP_OUT;
    else if (dir == "inout" && gui)
    {
        // An inout pin is stored as an input with a flag, so code that tells the two apart must
        // look at `inout` first, as directionName does.
        p.direction = gmpi::MP_IN;
        p.inout = true;
    }
    else if (dir == "inout")
        e.at("direction").fail("\"inout\" is for GUI pins only: a DSP pin is \"in\" or \"out\"");
    else
        e.at("direction")
            .fail(gui ? "must be \"in\", \"out\" or \"inout\", not " + inQuotes(dir)
                      : "must be \"in\" or \"out\", not " + inQuotes(dir));
    const std::string type = e.at("type").str();
    if (!datatypeFromName(type, p.datatype))
        e.at("type").fail("unknown type " + inQuotes(type) +
                          " (enum, text, bool, audio, float, double, int, int64, blob, midi)");
    p.caption = e.at("caption").str();
    if (trimBlanks(p.caption).empty())
        e.at("caption").fail("must not be empty");
    if (isIndexText(p.caption))
        e.at("caption").fail("must not be a number (a pin is named by index or caption)");
    // Set before "default" is looked at, so a pin without one still has a value of its type.
    p.defaultValue = zeroValue(p.datatype);
    if (auto d = e.get("default"))
    {
        p.defaultText = d->str();
        std::string why;
        if (!valueFromText(p.datatype, p.defaultText, p.defaultValue, why))
            d->fail(why);
    }
    if (auto c = e.get("choices"))
    {
        if (p.datatype != gmpi::MP_ENUM && p.datatype != gmpi::MP_INT32)
            c->fail("only enum and int pins have choices");
        p.choices = c->str();
        // Parsed only to refuse a bad list now; the pin keeps the text, and the items are dropped.
        std::vector<Choice> items;
        std::string why;
        if (!parseChoices(p.choices, items, why))
            c->fail(why);
    }
    // Zero is allowed: expand() then adds no channel pins for the default count.
    if (channel)
        count = static_cast<int>(e.at("count").integer(0, kMaxChannels));
    return p;
}

SideDesc readSide(const JsonEntry& e, bool gui)
{
    e.allowOnly({"pins", "channel_pins"});
    SideDesc side;
    JsonEntry pins = e.at("pins");
    std::set<std::string> captions;
    // Only fills readPin's last parameter, which fixed pins leave alone.
    int unused = 0;
    for (size_t i = 0; i < pins.arraySize(); ++i)
    {
        PinDesc p = readPin(pins[i], false, gui, unused);
        // The place in the file is the pin's index, so reordering the entries renumbers the pins.
        p.index = static_cast<int>(i);
        if (!captions.insert(p.caption).second)
            pins[i].at("caption").fail("caption " + inQuotes(p.caption) +
                                       " used by an earlier pin");
        side.fixedPins.push_back(std::move(p));
    }
    if (auto c = e.get("channel_pins"))
    {
        side.channelPin = readPin(*c, true, gui, side.defaultChannels);
        // Expanded captions are "Caption 1", "Caption 2", ...: none may hide a fixed pin.
        const std::string prefix = side.channelPin->caption + " ";
        // With the channel caption "Channel", a fixed pin "Channel 3" is refused even when the
        // default count is 2, because expand() may be asked for more channels.
        for (const PinDesc& p : side.fixedPins)
            if (p.caption.compare(0, prefix.size(), prefix) == 0 &&
                isIndexText(p.caption.substr(prefix.size())))
                c->at("caption").fail("channel pin captions would repeat the caption " +
                                      inQuotes(p.caption) + " of pin " + std::to_string(p.index));
    }
    return side;
}

} // namespace

// Appends the channel pins behind the fixed ones. With 9 fixed pins and 2 channels captioned
// "Channel", the new pins are 9 "Channel 1" and 10 "Channel 2": indices continue from the fixed
// pins, caption numbers start at 1. A count of zero or less adds nothing.
std::vector<PinDesc> SideDesc::expand(int channels) const
{
    std::vector<PinDesc> pins = fixedPins;
    if (!channelPin)
        return pins;
    for (int i = 0; i < channels; ++i)
    {
        PinDesc p = *channelPin;
        p.index = static_cast<int>(fixedPins.size()) + i;
        p.caption = channelPin->caption + " " + std::to_string(i + 1);
        pins.push_back(std::move(p));
    }
    return pins;
}

bool Descriptions::parse(const std::string& text, const std::string& fileName, ModuleDesc& out,
                         std::string& error)
{
    nlohmann::json doc;
    if (!parseJsonStrict(text, doc, error))
    {
        error = fileName + ": " + error;
        return false;
    }
    try
    {
        JsonEntry root(doc, "");
        root.allowOnly({"id", "name", "summary", "dsp", "gui"});
        ModuleDesc d;
        d.file = fileName;
        d.id = root.at("id").str();
        if (d.id.empty() || d.id.find_first_of(" \t\r\n") != std::string::npos)
            root.at("id").fail("must be a non-empty identifier without blanks");
        d.name = root.at("name").str();
        d.summary = root.at("summary").str();
        if (auto s = root.get("dsp"))
            d.dsp = readSide(*s, false);
        if (auto s = root.get("gui"))
            d.gui = readSide(*s, true);
        if (!d.dsp && !d.gui)
            root.fail("describes neither side: give \"dsp\", \"gui\" or both");
        // Assigned last, so a refused description leaves the caller's `out` as it was.
        out = std::move(d);
        return true;
    }
    catch (const std::exception& e)
    {
        error = fileName + ": " + e.what();
        return false;
    }
}

// The first description of an identifier stays; a second is refused with a message naming both
// files.
bool Descriptions::add(ModuleDesc desc, std::string& error)
{
    auto it = modules_.find(desc.id);
    if (it != modules_.end())
    {
        error = desc.file + ": identifier " + inQuotes(desc.id) + " is already described by " +
                it->second.file;
        return false;
    }
    // A separate copy for the key, so that it does not depend on `desc`, which is moved from in
    // the same call.
    std::string id = desc.id;
    modules_.emplace(std::move(id), std::move(desc));
    return true;
}

// Takes the files directly in the folder whose extension is exactly ".json". On failure the
// descriptions added before the bad file remain; a folder without such files succeeds.
bool Descriptions::loadDirectory(const std::string& dir, std::string& error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> files;
    // The error_code forms do not throw for a folder that cannot be read. A failure ends the loop
    // and is told apart from a normal end by `ec` below.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".json")
            files.push_back(it->path());
    if (ec)
    {
        error = dir + ": cannot read the descriptions folder: " + ec.message();
        return false;
    }
    std::sort(files.begin(), files.end()); // messages do not depend on the directory's order
    for (const fs::path& f : files)
    {
        std::string text, reason;
        if (!readJsonFile(f.string(), text, reason))
        {
            error = f.string() + ": cannot read: " + reason;
            return false;
        }
        ModuleDesc d;
        if (!parse(text, f.string(), d, error))
            return false;
        if (f.stem().string() != d.id)
        {
            error = f.string() + ": id: " + inQuotes(d.id) +
                    " differs from the file name (name it " + d.id + ".json)";
            return false;
        }
        if (!add(std::move(d), error))
            return false;
    }
    return true;
}

// Returns null for an unknown identifier. The result points into this object's own storage and
// must not be used after it is gone.
const ModuleDesc* Descriptions::find(const std::string& id) const
{
    auto it = modules_.find(id);
    return it == modules_.end() ? nullptr : &it->second;
}

const char* directionName(const PinDesc& p)
{
    if (p.inout)
        return "inout";
    return p.direction == gmpi::MP_IN ? "in" : "out";
}

const char* datatypeName(gmpi::PinDatatype t)
{
    for (const auto& k : kTypes)
        if (k.type == t)
            return k.name;
    return "unknown";
}

// Names must match exactly, case included; `out` is untouched when none does.
bool datatypeFromName(const std::string& name, gmpi::PinDatatype& out)
{
    for (const auto& k : kTypes)
        if (name == k.name)
        {
            out = k.type;
            return true;
        }
    return false;
}

// Reads "text=value" items separated by commas. An item without a value gets the previous one plus
// 1, starting at 0: "A,B=5,C" gives 0, 5 and 6. Texts must differ, but values may repeat. A blank
// list is valid and empty; after a failure `out` holds the items read so far.
bool parseChoices(const std::string& list, std::vector<Choice>& out, std::string& error)
{
    out.clear();
    if (trimBlanks(list).empty())
        return true;
    std::set<std::string> texts;
    // Wider than int, so that counting on from 2147483647 gives a number that can be refused below
    // instead of overflowing.
    int64_t next = 0;
    size_t start = 0;
    // "<=" lets a trailing comma yield one last empty item: "A," fails with "choice 2 has no
    // text". After the real last item, start is size + 1 and the loop ends.
    while (start <= list.size())
    {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        const std::string item = list.substr(start, comma - start);
        const size_t eq = item.find('=');
        Choice c;
        c.text = trimBlanks(item.substr(0, eq));
        int64_t value = next;
        if (eq != std::string::npos)
        {
            int v = 0;
            if (!parseWholeNumber(trimBlanks(item.substr(eq + 1)), v))
            {
                error = "choice " + inQuotes(trimBlanks(item)) +
                        ": the value after \"=\" must be an integer";
                return false;
            }
            value = v;
        }
        if (c.text.empty())
        {
            error = "choice " + std::to_string(out.size() + 1) + " has no text";
            return false;
        }
        if (value > INT_MAX)
        {
            error = "choice " + inQuotes(c.text) + ": value above 2147483647";
            return false;
        }
        if (!texts.insert(c.text).second)
        {
            error = "choice " + inQuotes(c.text) + " appears twice";
            return false;
        }
        c.value = static_cast<int>(value);
        next = value + 1;
        out.push_back(std::move(c));
        start = comma + 1;
    }
    return true;
}

// Applies the same conversion as a pin's "default" and keeps only the verdict.
bool checkValueText(gmpi::PinDatatype type, const std::string& text, std::string& error)
{
    Bytes ignored;
    return valueFromText(type, text, ignored, error);
}

bool readJsonFile(const std::string& path, std::string& text, std::string& reason)
{
    int fd = -1;
    uint64_t size = 0;
    const qv::FileRefusal r = qv::openRegularFile(path.c_str(), fd, size);
    if (r != qv::FileRefusal::None)
    {
        reason = qv::fileRefusalText(r);
        return false;
    }
    // Closes the descriptor on every return from here on.
    const struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Text a person writes: far beyond any real file, and keeps a mistaken name (a disk image)
    // from being read into memory.
    if (size > (uint64_t(1) << 30))
    {
        reason = "larger than 1 GiB";
        return false;
    }
    text.clear();
    // The size only saves reallocations; the loop below reads until the end of the file, whatever
    // length it had when opened.
    text.reserve(static_cast<size_t>(size));
    char buf[65536];
    ssize_t n = 0;
    // A read interrupted by a signal returns -1 with EINTR and is tried again; another error
    // leaves n negative for the check below.
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
    if (n < 0)
    {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

// On failure `out` is left unchanged and `error` carries the place where it is known; the caller
// adds the file name.
bool parseJsonStrict(const std::string& text, nlohmann::json& out, std::string& error)
{
    // The JSON library takes a NUL byte for the end of the input and would report that.
    const auto where = [&text](size_t at)
    {
        at = std::min(at, text.size());
        const size_t lineStart = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
        const size_t column = lineStart == std::string::npos ? at + 1 : at - lineStart;
        const auto line = std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(at), '\n');
        return "line " + std::to_string(line + 1) + ", column " + std::to_string(column) + ": ";
    };
    const size_t nul = text.find('\0');
    if (nul != std::string::npos)
    {
        error = where(nul) + "a NUL byte, which JSON text cannot hold";
        return false;
    }
    StrictSax sax;
    bool ok = false;
    try
    {
        ok = nlohmann::json::sax_parse(text, &sax);
    }
    catch (const std::exception& e)
    {
        // `ok` is still false here, so an exception is reported like any other refusal.
        sax.error = e.what();
    }
    if (!ok)
    {
        error = sax.error.empty() ? "not valid JSON" : sax.error;
        if (sax.errorAt)
            error = where(*sax.errorAt) + error;
        return false;
    }
    out = std::move(sax.root);
    return true;
}

} // namespace qvh
