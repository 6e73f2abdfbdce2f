// The outputs of the editor's panel: PNG pictures of a drawing instance or of the whole panel (at
// chosen times or at the end), a drawing instance's renders recorded as JSON lines, and the
// editor log of what became of the pointer, menu and tooltip entries.

#include "OutputFile.h"
#include "PatchOutputs.h"

#include "DrawRecorder.h"
#include "DrawingBackEnd.h"
#include "JsonCheck.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <sstream>

namespace qvh
{

namespace fs = std::filesystem;

namespace
{

// Hooks observers into an engine that has not started, lets them write or collect while the run
// goes, and hands the outcome over in finish. The constructor of Outputs reads the patch's output
// list once and makes one shared Picture or LineFile per entry, which both the object and its
// observer hold. Editor outcomes go two ways: problems are gathered for the result with or without
// a log, and a JSON line is written when an editor output was asked for. The static check covers
// what can be refused earlier, such as instances that do not draw and pictures too large, so it
// belongs before attach.
const char* inputName(EditorInput::Kind k)
{
    switch (k)
    {
    case EditorInput::Down:
        return "down";
    case EditorInput::Move:
        return "move";
    case EditorInput::Up:
        return "up";
    case EditorInput::Menu:
        return "menu";
    case EditorInput::ToolTip:
        return "tooltip";
    case EditorInput::Wheel:
        return "wheel";
    }
    return "?";
}

// The shortest text that reads back as the same float.
std::string pointText(float v)
{
    char buf[32];
    // to_chars writes no terminating zero, so the string is cut at r.ptr; 0.5f gives the three
    // characters "0.5".
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// A file of JSON lines, created before the run so that one that cannot be written stops it, and
// written under a temporary name (OutputFile) so that a failed run leaves no partial file.
struct LineFile
{
    // Copies, because the observers that share this object may outlive the patch.
    std::string entry, path;
    std::ostringstream stream; // what a write gives; handed to the file after each
    OutputFile file;
    LineFile(const Patch& patch, const PatchOutput& o, const std::string& p)
        : entry(o.entry), path(p)
    {
        // A failure to make the folder is left in ec and not examined: the open below then fails
        // and reports the reason with the entry's name.
        std::error_code ec;
        fs::create_directories(fs::path(path).parent_path(), ec);
        std::string error;
        if (!file.open(path, error))
            throw PatchError(patch.file + ": " + o.entry + ".file: cannot create " +
                             inQuotes(path) + ": " + error);
    }
    void flush()
    {
        file.write(stream.str());
        // Empties the buffer once its text is handed over; without this the next flush would write
        // the earlier lines again.
        stream.str(std::string());
    }
    void close(RunResult& result)
    {
        // Anything still buffered must reach the file before commit, which gives it its own name.
        // The path counts as written only if that succeeds.
        flush();
        std::string error;
        if (file.commit(error))
            result.written.push_back(path);
        else
            result.errors.push_back(entry + ": " + path + ": " + error);
    }
};

// One png output during the run. Its observer and Outputs share it, and what it collects waits
// here because there is no RunResult until finish.
struct Picture
{
    PatchOutput output;
    std::string path;
    size_t next = 0; // the cursor into output.frames
    std::vector<std::string> files, errors;

    void take(const Engine& engine, const std::string& file)
    {
        std::string error;
        // A picture that fails is recorded as an error and does not stop the run or the pictures
        // after it.
        if (engine.writePng(output.instance, file, output.scale, error))
            files.push_back(file);
        else
            errors.push_back(output.entry + ": " + file + ": " + error);
    }
};

// The pictures are drawn as finely as the finest one asks; 0 without png outputs.
double drawingScale(const Patch& patch)
{
    // Starting at 0 lets callers tell "no png output" from a real scale, which the patch reader
    // keeps at 0.25 or more.
    double scale = 0.0;
    for (const PatchOutput& o : patch.outputs)
        if (o.kind == PatchOutput::Png)
            scale = std::max(scale, o.scale);
    return scale;
}

// Owns what the observers write into. The observers capture shared pointers and copies rather than
// this object; the picture observers also refer to the engine, which must outlive them.
class Outputs final : public PanelOutputs
{
public:
    Outputs(const Patch& patch, Engine& engine) : engine_(engine)
    {
        const fs::path folder(patch.paths.outDir);
        const double rate = patch.sampleRate;
        const double scale = drawingScale(patch);
        // Set before the run because pictures are drawn while it goes. With scales 1 and 2 asked
        // for, everything is drawn at 2.
        if (scale > 0.0)
            engine.setDrawingScale(scale);
        for (const PatchOutput& o : patch.outputs)
        {
            const std::string path = (folder / o.file).string();
            if (o.kind == PatchOutput::Png)
            {
                auto p = std::make_shared<Picture>();
                p->output = o;
                p->path = path;
                // Without times there is no observer; finish takes the one picture.
                if (!o.frames.empty())
                    engine.observeEditorSteps(
                        [p, &engine](int64_t boundary)
                        {
                            // Takes each picture whose frame has been reached, since one step may
                            // pass several. With frames 100, 200 and 900, a boundary of 512 takes
                            // numbers 1 and 2, and the cursor stays on 900 for a later step.
                            for (; p->next < p->output.frames.size() &&
                                   p->output.frames[p->next] <= boundary;
                                 ++p->next)
                                p->take(engine,
                                        numberedFile(p->path, static_cast<int>(p->next) + 1));
                        });
                pictures_.push_back(p);
            }
            else if (o.kind == PatchOutput::Draw)
            {
                // The constructor throws when the file cannot be created, which makes attach fail
                // before the run starts.
                auto f = std::make_shared<LineFile>(patch, o, path);
                engine.recordDrawing(o.instance,
                                     [f, rate](int64_t frame, const DrawRecorder& r)
                                     {
                                         // The time is in seconds: frame 24000 at a rate of 48000
                                         // is written as 0.5.
                                         r.writeJsonLines(f->stream,
                                                          static_cast<double>(frame) / rate);
                                         f->flush();
                                     });
                files_.push_back(f);
            }
            else if (o.kind == PatchOutput::Editor)
                editorLog_ = std::make_shared<LineFile>(patch, o, path);
        }
        // Every input's fate is checked (a menu item that is not there fails the run), logged or
        // not.
        auto log = editorLog_;
        auto problems = problems_;
        // Copied by value into the observer below, in patch order, so that instance numbers and
        // input tags can index them after the patch is gone.
        std::vector<std::string> names, entries;
        for (const PatchInstance& in : patch.instances)
            names.push_back(in.name);
        for (const PatchInput& in : patch.inputs)
            entries.push_back(in.entry);
        engine.observeEditor(
            [log, problems, names, entries, rate](const EditorOutcome& out)
            {
                const EditorInput& in = out.input;
                // The tag is an index into the patch's inputs. One outside that range falls back
                // to the kind's name, so messages still say what the input was.
                const std::string entry =
                    in.tag >= 0 && static_cast<size_t>(in.tag) < entries.size()
                        ? entries[static_cast<size_t>(in.tag)]
                        : std::string(inputName(in.kind));
                const std::string& addressed = names[static_cast<size_t>(in.instance)];
                // A point that hits nothing is a note, while a menu item that is not offered is an
                // error.
                if (out.target < 0)
                    problems->notes.push_back(entry + ": nothing on the panel takes the point (" +
                                              pointText(in.x) + ", " + pointText(in.y) + ") of " +
                                              inQuotes(addressed));
                else if (in.kind == EditorInput::Menu && !out.chosen)
                {
                    std::string offered;
                    for (const std::string& t : out.items)
                        offered += (offered.empty() ? "" : ", ") + inQuotes(t);
                    // Names the target, not the addressed instance: the point may have been taken
                    // by another instance.
                    problems->errors.push_back(
                        entry + ": the context menu of " +
                        inQuotes(names[static_cast<size_t>(out.target)]) + " has no item " +
                        inQuotes(in.item) +
                        (offered.empty() ? " (it offers none)" : " (it offers " + offered + ")"));
                }
                if (!log)
                    return;
                // The ordered variant keeps keys in the order they are added, so the lines share
                // one layout.
                nlohmann::ordered_json j;
                j["time"] = static_cast<double>(out.frame) / rate;
                j["frame"] = out.frame;
                j["input"] = inputName(in.kind);
                j["instance"] = addressed;
                j["x"] = in.x;
                j["y"] = in.y;
                // Depends on the order of EditorInput::Kind: a kind whose value is not above Up's
                // is logged with flags.
                if (in.kind <= EditorInput::Up)
                    j["flags"] = in.flags;
                if (out.target >= 0)
                {
                    j["target"] = names[static_cast<size_t>(out.target)];
                    j["target_x"] = out.x;
                    j["target_y"] = out.y;
                    j["result"] = out.result;
                }
                else
                    j["target"] = nullptr;
                if (in.kind == EditorInput::Menu)
                {
                    j["item"] = in.item;
                    j["items"] = out.items;
                    j["chosen"] = out.chosen;
                }
                if (in.kind == EditorInput::ToolTip && out.target >= 0)
                    j["text"] = out.text;
                // An indent of -1 keeps the object on one line. The replace handler puts a
                // substitute character for bytes that are not valid UTF-8, where the default would
                // throw out of the observer.
                log->stream << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                            << "\n";
                log->flush();
            });
    }

    void finish(RunResult& result) override
    {
        for (const auto& p : pictures_)
        {
            // Drawn now, so the engine must still exist when finish is called.
            if (p->output.frames.empty())
                p->take(engine_, p->path);
            result.written.insert(result.written.end(), p->files.begin(), p->files.end());
            result.errors.insert(result.errors.end(), p->errors.begin(), p->errors.end());
        }
        for (const auto& f : files_)
            f->close(result);
        if (editorLog_)
            editorLog_->close(result);
        result.notes.insert(result.notes.end(), problems_->notes.begin(), problems_->notes.end());
        result.errors.insert(result.errors.end(), problems_->errors.begin(),
                             problems_->errors.end());
    }

private:
    // Held through its own shared pointer so that the editor observer can add to it without
    // referring to Outputs.
    struct Problems
    {
        std::vector<std::string> notes, errors;
    };
    Engine& engine_;
    std::vector<std::shared_ptr<Picture>> pictures_;
    std::vector<std::shared_ptr<LineFile>> files_;
    // Null when the patch has no editor output.
    std::shared_ptr<LineFile> editorLog_;
    std::shared_ptr<Problems> problems_ = std::make_shared<Problems>();
};

} // namespace

void PanelOutputs::check(const Patch& patch, const Engine& engine)
{
    const auto nameOf = [&](int i)
    { return inQuotes(patch.instances[static_cast<size_t>(i)].name); };
    // Filled completely before the pictures are counted, because a recorded instance draws into
    // its recording and needs no picture, whatever the order of the outputs.
    std::vector<bool> recorded(patch.instances.size(), false);
    for (const PatchOutput& o : patch.outputs)
        if (o.kind == PatchOutput::Png || o.kind == PatchOutput::Draw)
        {
            // An instance of -1 stands for the whole panel, so there is no single instance to
            // test.
            if (o.instance >= 0 && !engine.isDrawing(o.instance))
                throw PatchError(patch.file + ": " + o.entry + ".instance: " + nameOf(o.instance) +
                                 " does not draw (its GUI half has no drawing interface)");
            if (o.kind == PatchOutput::Draw && o.instance >= 0)
                recorded[static_cast<size_t>(o.instance)] = true;
        }
    // The pictures: one per drawing instance that is not recorded, at its rectangle.
    std::vector<int> pictured;
    for (int i = 0; i < static_cast<int>(patch.instances.size()); ++i)
        if (!recorded[static_cast<size_t>(i)] && engine.isDrawing(i))
            pictured.push_back(i);
    std::string error;
    // pictureSize fills these in; here only its success matters.
    int w = 0, h = 0;
    const double scale = drawingScale(patch);
    for (int i : pictured)
    {
        const GmpiDrawing_API::MP1_RECT r = engine.rect(i);
        if (scale > 0.0 && !pictureSize(r.right - r.left, r.bottom - r.top, scale, w, h, error))
            throw PatchError(patch.file + ": instances[" + std::to_string(i) +
                             "].rect: " + nameOf(i) + ", drawn at scale " +
                             pointText(float(scale)) + " (the finest png output's): " + error);
    }
    for (const PatchOutput& o : patch.outputs)
    {
        if (o.kind != PatchOutput::Png || o.instance >= 0)
            continue; // an instance's picture was checked above, at this scale or a finer one
        // The panel reaches from the origin to the furthest right and bottom edges. Right edges of
        // 200 and 350 give a width of 350, even if nothing starts at 0.
        float right = 0.0f, bottom = 0.0f;
        for (int i : pictured)
        {
            right = std::max(right, engine.rect(i).right);
            bottom = std::max(bottom, engine.rect(i).bottom);
        }
        // With no pictured instance there is no extent to measure, and the size test is skipped.
        if (!pictured.empty() && !pictureSize(right, bottom, o.scale, w, h, error))
            throw PatchError(patch.file + ": " + o.entry + ": the whole panel: " + error);
    }
}

std::shared_ptr<PanelOutputs> PanelOutputs::attach(const Patch& patch, Engine& engine)
{
    return std::make_shared<Outputs>(patch, engine);
}

} // namespace qvh
