// The patch run: a checked patch built into an engine (instances, values, connections, signals,
// timed sets, panel rectangles and inputs), run for its duration in whole blocks, and its outputs
// written (PatchOutputs.cpp). Afterwards, what the modules could not do with files is told as
// notes: the modules have no error pin, but the host saw the names they asked it to resolve.

#include "Patch.h"
#include "PatchOutputs.h"
#include "RegularFile.h"

#include <algorithm>
#include <filesystem>

namespace qvh
{

// The sample rate, block size and base directory come from the patch, while the search paths are
// the caller's own.
EngineConfig engineConfig(const Patch& patch, const std::vector<std::string>& searchPaths)
{
    EngineConfig c;
    c.sampleRate = patch.sampleRate;
    c.blockSize = patch.blockSize;
    c.baseDir = patch.paths.patchDir;
    c.searchPaths = searchPaths;
    return c;
}

void loadPatch(const Patch& patch, Engine& engine)
{
    std::string entry;
    try
    {
        for (size_t i = 0; i < patch.instances.size(); ++i)
        {
            const PatchInstance& in = patch.instances[i];
            entry = "instances[" + std::to_string(i) + "]";
            const int index = engine.addInstance(in.name, in.id, in.dsp, in.gui, in.channels);
            if (index != static_cast<int>(i))
                throw EngineError("the engine already held instances");
        }
        for (const PatchValue& v : patch.initial)
        {
            entry = v.entry;
            engine.setInitial(v.pin, v.value);
        }
        for (const PatchConnection& c : patch.connections)
        {
            entry = c.entry;
            engine.connect(c.from, c.to);
        }
        for (const PatchSignal& s : patch.signals)
        {
            entry = s.entry;
            engine.addSignal(s.pin, s.signal);
        }
        for (const PatchSet& s : patch.sets)
        {
            entry = s.entry;
            engine.scheduleSet(s.pin, s.frame, s.value, s.withNext);
        }
        for (size_t i = 0; i < patch.instances.size(); ++i)
        {
            const PatchInstance& in = patch.instances[i];
            entry = "instances[" + std::to_string(i) + "].rect";
            if (in.hasRect)
                engine.setRect(static_cast<int>(i), in.rect[0], in.rect[1], in.rect[2], in.rect[3]);
        }
        for (size_t i = 0; i < patch.inputs.size(); ++i)
        {
            entry = patch.inputs[i].entry;
            EditorInput in = patch.inputs[i].input;
            in.tag = static_cast<int>(i);
            engine.scheduleInput(patch.inputs[i].frame, in);
        }
    }
    catch (const EngineError& e)
    {
        throw PatchError(patch.file + ": " + entry + ": " + e.what());
    }
}

namespace
{

// One note per file a module asked for that does not exist: a short name found in none of the
// folders (a loader reads nothing, a saver cannot make a file under a short name), or a full
// name that is not there after the run (a file to read that is missing, or one a saver did not
// write), or is there as no file (a folder, a FIFO: nothing was read or written).
void noteMissingFiles(const Engine& engine, RunResult& result)
{
    namespace fs = std::filesystem;
    const EngineConfig& c = engine.config();
    std::string folders = c.baseDir;
    for (const std::string& d : c.searchPaths)
        folders += (folders.empty() ? "" : ", ") + d;
    for (const FileRequest& r : engine.fileRequests())
    {
        const InstanceInfo& in = engine.info(r.instance);
        const std::string who = "instance \"" + in.name + "\" (" + in.id +
                                (r.side == Side::Dsp ? ", dsp" : ", gui") + ") ";
        std::error_code ec;
        const bool absolute = fs::path(r.name).is_absolute();
        if (!absolute && !r.found)
            result.notes.push_back(who + "asked for the file \"" + r.name + "\": not found in " +
                                   (folders.empty() ? "any folder (none to look in)" : folders));
        else if (absolute && !fs::exists(fs::path(r.name), ec))
            result.notes.push_back(who + "named the file \"" + r.name +
                                   "\": it is not there after the run");
        else if (absolute)
        {
            // There, but no file a module could have read or written (a folder, a FIFO).
            const qv::FileRefusal kind = qv::checkRegularFile(r.name.c_str());
            if (kind != qv::FileRefusal::None && kind != qv::FileRefusal::CannotOpen)
                result.notes.push_back(who + "named the file \"" + r.name +
                                       "\": after the run it " + qv::fileRefusalText(kind));
        }
    }
}

} // namespace

RunResult runPatch(const Patch& patch, Engine& engine, const ProgressFn& progress)
{
    RunResult result;
    PatchOutputs outputs(patch, engine);

    // Whole blocks, in steps of about a hundredth of the run for the progress report.
    engine.start();
    const int64_t bs = patch.blockSize;
    const int64_t step = std::max<int64_t>(bs, (patch.frames / 100 + bs - 1) / bs * bs);
    while (engine.now() < patch.frames)
    {
        engine.run(std::min(step, patch.frames - engine.now()));
        if (progress)
            progress(std::min(1.0, static_cast<double>(engine.now()) /
                                       static_cast<double>(patch.frames)));
    }

    outputs.finish(result);
    noteMissingFiles(engine, result);
    return result;
}

} // namespace qvh
