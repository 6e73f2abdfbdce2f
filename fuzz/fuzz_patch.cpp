// Patch files and module descriptions are outside input: any bytes must be either accepted or
// refused with one PatchError (or a false result with a message), never crash, hang or read out
// of bounds. The first byte chooses the parser: even bytes go to the patch reader, checked
// against a fixed set of descriptions shaped like the pack's modules; odd bytes go to
// Descriptions::parse. Nothing is run and no file is read (parsePatch touches no file).

#include "Descriptions.h"
#include "Patch.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

const char* const kDescriptions[] = {
    R"({"id": "QV_WavLoaderDSP3", "name": "Loader", "summary": "s", "dsp": {"pins": [
        {"direction": "in", "type": "text", "caption": "File Name", "default": ""},
        {"direction": "in", "type": "bool", "caption": "Load Trigger", "default": "false"},
        {"direction": "in", "type": "enum", "caption": "Load Mode", "default": "1", "choices": "On Trigger=0,On Name Change=1"},
        {"direction": "in", "type": "bool", "caption": "Mono To All", "default": "false"},
        {"direction": "out", "type": "float", "caption": "Sample Rate"},
        {"direction": "out", "type": "int", "caption": "Length"},
        {"direction": "out", "type": "int", "caption": "Loop Start"},
        {"direction": "out", "type": "int", "caption": "Loop End"},
        {"direction": "out", "type": "int", "caption": "Bit Depth"}],
        "channel_pins": {"direction": "out", "type": "blob", "caption": "Channel", "count": 2}}})",
    R"({"id": "QV_SampleOsc2", "name": "Osc", "summary": "s", "dsp": {"pins": [
        {"direction": "in", "type": "blob", "caption": "Sample"},
        {"direction": "in", "type": "audio", "caption": "Gate", "default": "0"},
        {"direction": "in", "type": "audio", "caption": "Pitch", "default": "0"},
        {"direction": "in", "type": "float", "caption": "Sample Rate", "default": "0"},
        {"direction": "in", "type": "int", "caption": "Start", "default": "0"},
        {"direction": "in", "type": "double", "caption": "Fine", "default": "0"},
        {"direction": "in", "type": "int64", "caption": "Big", "default": "0"},
        {"direction": "in", "type": "midi", "caption": "Midi"},
        {"direction": "out", "type": "audio", "caption": "Output"}]}})",
    R"({"id": "QV_WavSaverGUI2", "name": "Saver", "summary": "s", "gui": {"pins": [
        {"direction": "in", "type": "text", "caption": "File Name", "default": ""},
        {"direction": "in", "type": "int", "caption": "Bit Depth", "default": "0", "choices": "16 Bit=0,24 Bit=1,32 Bit Float=2"},
        {"direction": "out", "type": "text", "caption": "Bit Depth Choices"},
        {"direction": "in", "type": "bool", "caption": "Save Trigger", "default": "false"}],
        "channel_pins": {"direction": "in", "type": "blob", "caption": "Channel", "count": 2}}})",
    R"({"id": "QV_Both", "name": "Both", "summary": "s",
        "dsp": {"pins": [{"direction": "in", "type": "float", "caption": "Level"}, {"direction": "out", "type": "blob", "caption": "Out"}]},
        "gui": {"pins": [{"direction": "in", "type": "blob", "caption": "In"}, {"direction": "out", "type": "blob", "caption": "Out"}]}})",
};

const qvh::Descriptions& descriptions()
{
    static const qvh::Descriptions d = []
    {
        qvh::Descriptions out;
        for (const char* text : kDescriptions)
        {
            qvh::ModuleDesc m;
            std::string error;
            if (!qvh::Descriptions::parse(text, "fixed.json", m, error) ||
                !out.add(std::move(m), error))
                std::abort();
        }
        return out;
    }();
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 64 * 1024)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
    {
        try
        {
            // Every other even input with an output folder whose name is not UTF-8.
            const qvh::PatchPaths paths{"/patch", data[0] % 4 == 0 ? "/out" : "/out_\xE9"};
            const qvh::Patch p = qvh::parsePatch(text, "fuzz.json", descriptions(), paths);
            // Whatever is accepted must refer only to pins that exist.
            for (const qvh::PatchConnection& c : p.connections)
                if (c.from.instance < 0 ||
                    static_cast<size_t>(c.from.instance) >= p.instances.size() ||
                    c.to.instance < 0 || static_cast<size_t>(c.to.instance) >= p.instances.size())
                    std::abort();
            // And only to instances that exist, in the panel's entries.
            for (const qvh::PatchInput& in : p.inputs)
                if (in.input.instance < 0 ||
                    static_cast<size_t>(in.input.instance) >= p.instances.size())
                    std::abort();
            for (const qvh::PatchOutput& o : p.outputs)
                if (o.instance < -1 || o.instance >= static_cast<int>(p.instances.size()))
                    std::abort();
            // No two accepted outputs write one file, numbered files of blob outputs included.
            for (size_t i = 0; i < p.outputs.size(); ++i)
                for (size_t k = 0; k < p.outputs.size(); ++k)
                {
                    const qvh::PatchOutput &a = p.outputs[i], &b = p.outputs[k];
                    const auto isNumbered = [](const qvh::PatchOutput& o)
                    {
                        return (o.kind == qvh::PatchOutput::Blob && !o.lastOnly) ||
                               (o.kind == qvh::PatchOutput::Png && !o.frames.empty());
                    };
                    const bool numbered = isNumbered(a), bNumbered = isNumbered(b);
                    if (i != k && (a.file == b.file || (numbered && !bNumbered &&
                                                        qvh::isNumberedFileOf(b.file, a.file))))
                        std::abort();
                }
        }
        catch (const qvh::PatchError& e)
        {
            if (std::string(e.what()).rfind("fuzz.json: ", 0) != 0)
                std::abort();
        }
    }
    else
    {
        qvh::ModuleDesc m;
        std::string error;
        if (qvh::Descriptions::parse(text, "fuzz.json", m, error))
            m.dsp ? (void)m.dsp->expand(m.dsp->defaultChannels) : (void)0;
        else if (error.rfind("fuzz.json: ", 0) != 0)
            std::abort();
    }
    return 0;
}
