// The page's messages to `qvhost serve`, read strictly (LiveMessage.h states the forms).
//
// The forms, by "t":
//   down, move, up  {"t", "i": instance, "x", "y": points in the instance, "f": pointer flags}
//   menu            {"t", "i", "x", "y", "item": text chosen, or "" to ask for the items}
//   tip             {"t", "i", "x", "y"}
//   set             {"t", "i", "side": "dsp"|"gui", "pin": index, "v": the value as text}
//   file            {"t", "i", "side", "pin", "root": folder index, "name": path below it}
//   files           {"t"}
//   sound           {"t", "on": true|false}

#include "LiveMessage.h"

#include "JsonCheck.h"
#include "PinValues.h"
#include "mp_gui_graphics_api.h"

#include <cmath>

namespace qvh
{

namespace
{

// Turns one JSON text from the page into a LiveCommand, or into a reason for refusing it.
// parseLiveCommand bounds and parses the text, then read() picks the form by "t" and fills just
// the fields that form uses, through small helpers shared between forms. The helpers report a bad
// member by throwing JsonProblem with its path, and parseLiveCommand turns that into false and an
// error text. Nothing here keeps state between messages.
constexpr int32_t kFlags = gmpi_gui::GG_POINTER_FLAG_FIRSTBUTTON | 0x20 | 0x40 |
                           gmpi_gui::GG_POINTER_KEY_SHIFT | gmpi_gui::GG_POINTER_KEY_CONTROL |
                           gmpi_gui::GG_POINTER_KEY_ALT;
constexpr double kCoordinateMax = 1.0e6;
constexpr int64_t kWheelMax = 1000000; // a wheel turn, 120 a notch

float coordinate(const JsonEntry& e)
{
    // Checked as a double, before narrowing. The finite test is needed because a NaN would pass
    // the magnitude comparison.
    const double v = e.number();
    if (!std::isfinite(v) || std::fabs(v) > kCoordinateMax)
        throw JsonProblem(e.path(), "must be a number from -1000000 to 1000000");
    return static_cast<float>(v);
}

std::string text(const JsonEntry& e)
{
    // The length counts decoded UTF-8 bytes, not characters: 2048 two-byte letters just fit in
    // 4096, one more is refused. An empty text passes, which the menu form relies on.
    std::string s = e.str();
    if (s.size() > kLiveTextMax)
        throw JsonProblem(e.path(), "is longer than " + std::to_string(kLiveTextMax) + " bytes");
    if (!isUtf8(s))
        throw JsonProblem(e.path(), "is not UTF-8");
    return s;
}

void point(const JsonEntry& m, LiveCommand& out)
{
    // The upper bound keeps the cast to int lossless; whether the instance exists is checked
    // later, in LiveSession::accept.
    out.input.instance = static_cast<int>(m.at("i").integer(0, 1 << 20));
    out.input.x = coordinate(m.at("x"));
    out.input.y = coordinate(m.at("y"));
}

void pin(const JsonEntry& m, LiveCommand& out)
{
    out.pin.instance = static_cast<int>(m.at("i").integer(0, 1 << 20));
    // Any other spelling is refused here, so the choice below can take everything but "dsp" as the
    // GUI side.
    const std::string side = m.at("side").str();
    if (side != "dsp" && side != "gui")
        throw JsonProblem(m.at("side").path(), "must be \"dsp\" or \"gui\"");
    out.pin.side = side == "dsp" ? Side::Dsp : Side::Gui;
    out.pin.pin = static_cast<int>(m.at("pin").integer(0, 1 << 20));
}

void pointerFlags(const JsonEntry& m, LiveCommand& out)
{
    // The range alone is not enough: a number below kFlags can still carry a bit outside the mask,
    // so the bits are tested as well.
    const int64_t f = m.at("f").integer(0, kFlags);
    if ((f & ~int64_t(kFlags)) != 0)
        throw JsonProblem(m.at("f").path(), "has flags that are not pointer flags");
    out.input.flags = static_cast<int32_t>(f);
}

void read(const JsonEntry& m, LiveCommand& out)
{
    m.requireObject();
    const std::string t = m.at("t").str();
    if (t == "down" || t == "move" || t == "up")
    {
        // Each form lists its members before reading them, so a stray member refuses the whole
        // message rather than being ignored.
        m.allowOnly({"t", "i", "x", "y", "f"});
        out.kind = LiveCommand::Input;
        out.input.kind = t == "down"   ? EditorInput::Down
                         : t == "move" ? EditorInput::Move
                                       : EditorInput::Up;
        point(m, out);
        pointerFlags(m, out);
    }
    else if (t == "wheel")
    {
        m.allowOnly({"t", "i", "x", "y", "f", "d"});
        out.kind = LiveCommand::Input;
        out.input.kind = EditorInput::Wheel;
        point(m, out);
        pointerFlags(m, out);
        // Signed, so the direction of the turn survives: three notches one way are 360, the other
        // way -360.
        out.input.delta = static_cast<int32_t>(m.at("d").integer(-kWheelMax, kWheelMax));
    }
    else if (t == "menu")
    {
        m.allowOnly({"t", "i", "x", "y", "item"});
        out.kind = LiveCommand::Input;
        out.input.kind = EditorInput::Menu;
        point(m, out);
        out.input.item = text(m.at("item"));
    }
    else if (t == "tip")
    {
        m.allowOnly({"t", "i", "x", "y"});
        out.kind = LiveCommand::Input;
        out.input.kind = EditorInput::ToolTip;
        point(m, out);
    }
    else if (t == "set")
    {
        m.allowOnly({"t", "i", "side", "pin", "v"});
        out.kind = LiveCommand::Set;
        pin(m, out);
        // Kept as text because its meaning depends on the pin's datatype, which accept() looks up
        // before converting it.
        out.value = text(m.at("v"));
    }
    else if (t == "file")
    {
        m.allowOnly({"t", "i", "side", "pin", "root", "name"});
        out.kind = LiveCommand::File;
        pin(m, out);
        out.root = static_cast<int>(m.at("root").integer(0, 1000));
        // Only length and encoding are checked here; LiveSession::resolveFile decides whether the
        // path stays inside the folder.
        out.value = text(m.at("name"));
    }
    else if (t == "files")
    {
        m.allowOnly({"t"});
        out.kind = LiveCommand::Files;
    }
    else if (t == "sound")
    {
        m.allowOnly({"t", "on"});
        out.kind = LiveCommand::Sound;
        out.on = m.at("on").boolean();
    }
    else
        throw JsonProblem(m.at("t").path(), "is not a kind of message");
}

} // namespace

bool parseLiveCommand(const std::string& text, LiveCommand& out, std::string& error)
{
    // Tested before parsing, so an oversized message costs no parse.
    if (text.size() > kLiveMessageMax)
    {
        error = "message longer than " + std::to_string(kLiveMessageMax) + " bytes";
        return false;
    }
    // With exceptions off, malformed JSON comes back as a discarded value, tested next.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded())
    {
        error = "message is not JSON";
        return false;
    }
    try
    {
        // Clears what an earlier message left in a reused `out`, since read() sets only the fields
        // of its own form.
        out = LiveCommand{};
        read(JsonEntry(j, "message"), out);
        return true;
    }
    catch (const JsonProblem& e)
    {
        error = e.what();
        return false;
    }
    catch (const nlohmann::json::exception& e)
    {
        // The library's own exceptions are caught too, so they become a refusal instead of
        // reaching the caller.
        error = std::string("message: ") + e.what();
        return false;
    }
}

} // namespace qvh
