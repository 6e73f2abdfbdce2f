// The live session of `qvhost serve` (LiveSession.h): the patch's run on the threaded engine in
// real time, and the exchange with the server's thread.
//
// Where each thing happens:
// - a page's command is checked in accept() on the caller's thread and queued under the mutex;
//   the editor thread takes the queue at its next pass (woken at once) and delivers each input
//   and GUI set through the live link, exactly as the patch runner delivers timed ones, and
//   hands DSP sets to the audio thread through the link's lock-free queue;
// - the audio thread's observers copy DSP pin values and the streamed samples into lock-free
//   rings (dropped, and counted, when a ring is full), never taking the mutex;
// - after each editor step (its redraws done) the editor thread drains the values, writes a PNG
//   of each instance that rendered since, with the panel's own writer, and calls onChange.

#include "LiveSession.h"

#include "PatchOutputs.h"
#include "PinValues.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace qvh
{

namespace fs = std::filesystem;

namespace
{

constexpr size_t kValueKept = 4096; // bytes of a DSP value carried to the editor thread
constexpr int kSideShift = 20;

int pinKey(const PinRef& p)
{
    return (p.side == Side::Gui ? 1 << kSideShift : 0) + p.pin;
}

// A text pin whose caption says it names a file: set only through the file chooser.
bool namesFile(const PinDesc& d)
{
    if (d.datatype != gmpi::MP_STRING)
        return false;
    std::string c = d.caption;
    std::transform(c.begin(), c.end(), c.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return c.find("file") != std::string::npos;
}

// `inner` is `root` or below it, component by component (both canonical).
bool within(const fs::path& root, const fs::path& inner)
{
    auto r = root.begin(), i = inner.begin();
    for (; r != root.end(); ++r, ++i)
        if (i == inner.end() || *r != *i)
            return false;
    return true;
}

} // namespace

LiveSession::LiveSession(const Patch& patch, Engine& engine, Options options)
    : patch_(patch), engine_(engine), options_(std::move(options)), dspValues_(size_t(1) << 20),
      audio_(size_t(1) << 22)
{
    std::error_code ec;
    std::vector<std::string> dirs{patch.paths.patchDir};
    dirs.insert(dirs.end(), options_.searchPaths.begin(), options_.searchPaths.end());
    for (const std::string& d : dirs)
    {
        const fs::path c = fs::canonical(d.empty() ? "." : d, ec);
        if (!ec && fs::is_directory(c, ec))
            roots_.push_back(c.string());
    }

    // The patch's first audio output file is what it means to be heard; without one, the DSP
    // audio outputs that lead nowhere.
    for (const PatchOutput& o : patch.outputs)
        if (o.kind == PatchOutput::Audio && streamed_.empty())
            streamed_ = o.pins;
    if (streamed_.empty())
    {
        std::set<std::pair<int, int>> used;
        for (const PatchConnection& c : patch.connections)
            if (c.from.side == Side::Dsp)
                used.insert({c.from.instance, c.from.pin});
        for (int i = 0; i < engine.instanceCount(); ++i)
            for (const PinDesc& d : engine.info(i).dspPins)
                if (d.datatype == gmpi::MP_AUDIO && d.direction == gmpi::MP_OUT &&
                    !used.count({i, d.index}))
                    streamed_.push_back(PinRef{i, Side::Dsp, d.index});
    }
    if (streamed_.size() > static_cast<size_t>(options_.maxChannels))
        streamed_.resize(static_cast<size_t>(options_.maxChannels));

    for (int i = 0; i < engine.instanceCount(); ++i)
    {
        const InstanceInfo& info = engine.info(i);
        for (const PinDesc& d : info.dspPins)
            if (d.datatype != gmpi::MP_AUDIO)
                engine.observe(
                    PinRef{i, Side::Dsp, d.index},
                    [this](int64_t frame, const PinRef& p, const uint8_t* data, int32_t size)
                    {
                        // [audio] A copy of the value's first bytes, or nothing.
                        const int32_t kept =
                            std::min<int32_t>(std::max(size, 0), static_cast<int32_t>(kValueKept));
                        const ValueHeader h{p.instance, p.pin, size, kept, frame};
                        if (!dspValues_.push(&h, sizeof h, data, static_cast<size_t>(kept)))
                            droppedValues_.fetch_add(1, std::memory_order_relaxed);
                    });
        for (const PinDesc& d : info.guiPins)
            engine.observe(PinRef{i, Side::Gui, d.index},
                           [this](int64_t frame, const PinRef& p, const uint8_t* data, int32_t size)
                           { noteValue(p, frame, data, size); });
        if (info.gui && engine.isDrawing(i))
        {
            drawing_[i] = engine.rect(i); // read once: the panel's own copy is the editor's
            rendered_[i] = 0;
        }
    }

    if (!streamed_.empty())
    {
        auto scratch = std::make_shared<std::vector<float>>(
            static_cast<size_t>(engine.blockSize()) * streamed_.size());
        engine.observeBlocks(
            [this, scratch](int64_t start, int32_t frames)
            {
                // [audio] One record a block: its first frame, then the frames interleaved.
                const size_t n = streamed_.size();
                float* out = scratch->data();
                for (size_t c = 0; c < n; ++c)
                {
                    const float* b = engine_.audioBlock(streamed_[c]);
                    for (int32_t f = 0; f < frames; ++f)
                        out[static_cast<size_t>(f) * n + c] = b[f];
                }
                if (!audio_.push(&start, sizeof start, out,
                                 static_cast<size_t>(frames) * n * sizeof(float)))
                    droppedAudio_.fetch_add(1, std::memory_order_relaxed);
            });
    }

    engine.observeEditor(
        [this](const EditorOutcome& o)
        {
            nlohmann::json m = {{"t", o.input.kind == EditorInput::Menu      ? "menu"
                                      : o.input.kind == EditorInput::ToolTip ? "tip"
                                      : o.input.kind == EditorInput::Wheel   ? "wheel"
                                                                             : "pointer"},
                                {"i", o.input.instance},
                                {"x", o.input.x},
                                {"y", o.input.y},
                                {"target", o.target},
                                {"result", o.result}};
            if (o.input.kind == EditorInput::Menu)
            {
                m["items"] = o.items;
                m["item"] = o.input.item;
                m["chosen"] = o.chosen;
            }
            if (o.input.kind == EditorInput::ToolTip)
                m["text"] = o.text;
            if (o.input.kind == EditorInput::Wheel)
                m["d"] = o.input.delta;
            // Only the page that acted learns what its menu or tooltip said.
            std::lock_guard<std::mutex> lock(mutex_);
            changes_.push_back(
                Change{Change::Message, o.input.tag, -1,
                       m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), nullptr});
        });
    engine.observeEditorSteps(
        [this](int64_t)
        {
            drainDspValues();
            takePictures();
            bool any;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                any = !changes_.empty();
            }
            if (any && onChange)
                onChange();
        });
    link_.onEditorPass = [this](LiveEditor& e) { editorPass(e); };
}

LiveSession::~LiveSession()
{
    stop();
}

void LiveSession::start()
{
    if (running_)
        return;
    running_ = true;
    thread_ = std::thread(
        [this]
        {
            try
            {
                engine_.runLive(link_);
            }
            catch (const std::exception& e)
            {
                std::lock_guard<std::mutex> lock(mutex_);
                faults_.push_back(e.what());
            }
        });
}

void LiveSession::stop()
{
    if (!running_)
        return;
    link_.stop();
    thread_.join();
    running_ = false;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& f : engine_.faults())
        faults_.push_back(f);
}

std::vector<std::string> LiveSession::faults() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

bool LiveSession::playable(const PinRef& audioInput) const
{
    for (const PatchConnection& c : patch_.connections)
        if (c.to == audioInput)
            return false;
    for (const PatchSignal& s : patch_.signals)
        if (s.pin == audioInput)
            return false;
    return true;
}

bool LiveSession::accept(const LiveCommand& c, int client, std::string& error)
{
    Pending p{c, {}, client};
    p.command.input.tag = client;
    if (c.kind == LiveCommand::Files || c.kind == LiveCommand::Sound)
        return true; // the server's own
    if (c.kind == LiveCommand::Input)
    {
        if (!drawing_.count(c.input.instance))
        {
            error = "instance " + std::to_string(c.input.instance) + " does not draw";
            return false;
        }
    }
    else
    {
        const PinRef& r = c.pin;
        if (r.instance < 0 || r.instance >= engine_.instanceCount())
        {
            error = "no instance " + std::to_string(r.instance);
            return false;
        }
        const InstanceInfo& info = engine_.info(r.instance);
        const std::vector<PinDesc>& pins = r.side == Side::Dsp ? info.dspPins : info.guiPins;
        if (r.pin < 0 || static_cast<size_t>(r.pin) >= pins.size())
        {
            error = info.name + " has no such pin";
            return false;
        }
        const PinDesc& d = pins[static_cast<size_t>(r.pin)];
        if (d.direction != gmpi::MP_IN || d.datatype == gmpi::MP_BLOB ||
            d.datatype == gmpi::MP_MIDI || (d.datatype == gmpi::MP_AUDIO && !playable(r)))
        {
            error = info.name + "." + d.caption + " cannot be set from the page";
            return false;
        }
        std::string text = c.value;
        if (c.kind == LiveCommand::File)
        {
            if (!namesFile(d))
            {
                error = info.name + "." + d.caption + " does not name a file";
                return false;
            }
            text = resolveFile(c.root, c.value, error);
            if (text.empty())
                return false;
        }
        else if (namesFile(d))
        {
            error = info.name + "." + d.caption + " names a file: choose one of the offered files";
            return false;
        }
        if (!valueFromText(d.datatype, text, p.value, error))
            return false;
        if (r.side == Side::Dsp && p.value.size() > LiveLink::kDspValueMax)
        {
            error = info.name + "." + d.caption + ": a value longer than " +
                    std::to_string(LiveLink::kDspValueMax) + " bytes cannot be set live";
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_.size() >= 4096)
        {
            error = "too many commands waiting";
            return false;
        }
        pending_.push_back(std::move(p));
    }
    link_.wake();
    return true;
}

// [editor]
void LiveSession::editorPass(LiveEditor& editor)
{
    std::vector<Pending> todo;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        todo.swap(pending_);
    }
    for (Pending& p : todo)
    {
        if (p.command.kind == LiveCommand::Input)
            editor.input(p.command.input);
        else if (p.command.pin.side == Side::Gui)
            editor.setGui(p.command.pin, p.value.data(), static_cast<int32_t>(p.value.size()));
        else if (link_.setDsp(p.command.pin, p.value.data(), static_cast<int32_t>(p.value.size())))
        {
            // An audio input's constant is not an event the engine observes: shown from here.
            if (engine_.pinDesc(p.command.pin).datatype == gmpi::MP_AUDIO)
                noteValue(p.command.pin, editor.boundary(), p.value.data(),
                          static_cast<int32_t>(p.value.size()), gmpi::MP_FLOAT32);
        }
        else
        {
            std::lock_guard<std::mutex> lock(mutex_);
            changes_.push_back(
                Change{Change::Message, p.client, -1,
                       R"({"t":"error","text":"the audio thread is busy: set again"})", nullptr});
        }
    }
}

// [editor, or the audio thread's start on the control thread]
void LiveSession::noteValue(const PinRef& pin, int64_t, const uint8_t* data, int32_t size, int type)
{
    const PinDesc& d = engine_.pinDesc(pin);
    std::string v =
        valueJson(type >= 0 ? static_cast<gmpi::PinDatatype>(type) : d.datatype, data, size);
    std::lock_guard<std::mutex> lock(mutex_);
    values_[{pin.instance, pinKey(pin)}] = v;
    changes_.push_back(Change{Change::Message, -2, pin.instance, std::to_string(pinKey(pin)),
                              std::make_shared<const std::string>(std::move(v))});
}

// [editor]
void LiveSession::drainDspValues()
{
    size_t size = 0;
    while (const uint8_t* record = dspValues_.front(size))
    {
        ValueHeader h;
        std::memcpy(&h, record, sizeof h);
        const PinRef pin{h.instance, Side::Dsp, h.pin};
        const PinDesc& d = engine_.pinDesc(pin);
        if (h.kept == h.size || d.datatype == gmpi::MP_BLOB)
            noteValue(pin, h.frame, record + sizeof h, h.kept == h.size ? h.size : h.kept);
        else // too long to carry: shown by its size
            noteValue(pin, h.frame, nullptr, h.size, gmpi::MP_MIDI);
        dspValues_.pop();
    }
}

// [editor] A new PNG of every drawing instance that rendered since the last one sent.
void LiveSession::takePictures()
{
    for (auto& [instance, sent] : rendered_)
    {
        const int64_t n = engine_.renders(instance);
        if (n == sent)
            continue;
        sent = n;
        auto png = std::make_shared<std::string>();
        std::string error;
        if (!engine_.encodePng(instance, options_.scale, *png, error))
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (faults_.size() < 100)
                faults_.push_back(error);
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        pictures_[instance] = png;
        changes_.push_back(Change{Change::Picture, -1, instance, {}, png});
    }
}

std::vector<LiveSession::Change> LiveSession::take()
{
    std::vector<Change> raw;
    std::vector<Change> out;
    std::lock_guard<std::mutex> lock(mutex_);
    raw.swap(changes_);
    // Pictures are sent as they stand now, once each however often they were drawn. Values go in
    // the order they came, each one: a module may set a pin and set it back at once (a menu
    // choice), and the page is to see both; only a pin that changed very often since the last
    // call keeps just its latest changes.
    constexpr int kKeptPerPin = 8;
    std::set<int> pictures;
    std::map<std::pair<int, int>, int> count;
    for (const Change& c : raw)
        if (c.kind == Change::Message && c.client == -2)
            ++count[{c.instance, std::stoi(c.text)}];
    std::string m;
    for (Change& c : raw)
        if (c.kind == Change::Picture)
            pictures.insert(c.instance);
        else if (c.client == -2)
        {
            const int k = std::stoi(c.text);
            if (count[{c.instance, k}]-- > kKeptPerPin)
                continue;
            m += (m.empty() ? R"({"t":"values","v":[[)" : ",[") + std::to_string(c.instance) + "," +
                 ((k >> kSideShift) ? "\"gui\"," : "\"dsp\",") +
                 std::to_string(k & ((1 << kSideShift) - 1)) + "," + *c.bytes + "]";
        }
        else
            out.push_back(std::move(c));
    for (int i : pictures)
        out.push_back(Change{Change::Picture, -1, i, {}, pictures_[i]});
    if (!m.empty())
        out.push_back(Change{Change::Message, -1, -1, m + "]}", nullptr});
    return out;
}

std::vector<LiveSession::Change> LiveSession::hello() const
{
    nlohmann::json instances = nlohmann::json::array();
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < engine_.instanceCount(); ++i)
    {
        const InstanceInfo& info = engine_.info(i);
        nlohmann::json pins = nlohmann::json::array();
        for (int side = 0; side < 2; ++side)
            for (const PinDesc& d : side ? info.guiPins : info.dspPins)
            {
                const PinRef r{i, side ? Side::Gui : Side::Dsp, d.index};
                nlohmann::json p = {{"side", side ? "gui" : "dsp"},
                                    {"pin", d.index},
                                    {"caption", d.caption},
                                    {"dir", d.direction == gmpi::MP_OUT ? "out"
                                            : d.inout                   ? "inout"
                                                                        : "in"},
                                    {"type", datatypeName(d.datatype)},
                                    {"choices", d.choices},
                                    {"default", d.defaultText},
                                    {"file", namesFile(d)}};
                if (!side && d.datatype == gmpi::MP_AUDIO && d.direction == gmpi::MP_IN)
                    p["playable"] = playable(r);
                auto v = values_.find({i, pinKey(r)});
                p["value"] = v == values_.end() ? nlohmann::json(nullptr)
                                                : nlohmann::json::parse(v->second, nullptr, false);
                pins.push_back(std::move(p));
            }
        nlohmann::json in = {{"i", i}, {"name", info.name}, {"id", info.id}, {"pins", pins}};
        if (drawing_.count(i))
        {
            const auto& r = drawing_.at(i);
            in["rect"] = {r.left, r.top, r.right - r.left, r.bottom - r.top};
        }
        instances.push_back(std::move(in));
    }
    nlohmann::json channels = nlohmann::json::array();
    for (const PinRef& p : streamed_)
        channels.push_back(engine_.info(p.instance).name + "." + engine_.pinDesc(p).caption);
    const nlohmann::json h = {{"t", "hello"},
                              {"patch", fs::path(patch_.file).filename().string()},
                              {"rate", engine_.sampleRate()},
                              {"block", engine_.blockSize()},
                              {"scale", options_.scale},
                              {"channels", channels},
                              {"instances", instances}};
    std::vector<Change> out{Change{Change::Message, -1, -1,
                                   h.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                   nullptr}};
    for (const auto& [i, png] : pictures_)
        out.push_back(Change{Change::Picture, -1, i, {}, png});
    return out;
}

std::string LiveSession::files() const
{
    // WAV files a few folders deep below each allowed folder, at most a thousand in all.
    nlohmann::json list = nlohmann::json::array();
    size_t count = 0;
    for (size_t r = 0; r < roots_.size(); ++r)
    {
        std::error_code ec;
        fs::recursive_directory_iterator it(roots_[r],
                                            fs::directory_options::skip_permission_denied, ec),
            end;
        for (; !ec && it != end && count < 1000; it.increment(ec))
        {
            if (it.depth() >= 3)
                it.disable_recursion_pending();
            std::error_code e2;
            if (!it->is_regular_file(e2))
                continue;
            std::string ext = it->path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            // As the folder holds it: a link is offered under its own name.
            const std::string rel = it->path().lexically_relative(roots_[r]).generic_string();
            // A link that leads out of the folder is not offered (nor taken: resolveFile).
            const fs::path real = fs::canonical(it->path(), e2);
            if (ext != ".wav" || e2 || !isUtf8(rel) || !within(fs::path(roots_[r]), real))
                continue;
            list.push_back({r, rel});
            ++count;
        }
    }
    nlohmann::json roots = nlohmann::json::array();
    for (const std::string& r : roots_)
        roots.push_back(isUtf8(r) ? r : fs::path(r).filename().string());
    return nlohmann::json{{"t", "files"}, {"roots", roots}, {"files", list}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string LiveSession::resolveFile(int root, const std::string& name, std::string& error) const
{
    if (root < 0 || static_cast<size_t>(root) >= roots_.size())
    {
        error = "no folder " + std::to_string(root);
        return {};
    }
    const fs::path rel(name);
    bool plain = !name.empty() && rel.is_relative() && !rel.has_root_name();
    for (const fs::path& part : rel)
        plain = plain && !part.empty() && part != ".." && part != ".";
    if (!plain || name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
    {
        error = "a file name from the page is a plain path below its folder";
        return {};
    }
    std::error_code ec;
    const fs::path full = fs::canonical(fs::path(roots_[static_cast<size_t>(root)]) / rel, ec);
    if (ec || !within(fs::path(roots_[static_cast<size_t>(root)]), full) ||
        !fs::is_regular_file(full, ec))
    {
        error = "no such file in the allowed folders: " + name;
        return {};
    }
    return full.string();
}

bool LiveSession::takeAudio(int64_t& frame, std::vector<float>& samples)
{
    size_t size = 0;
    const uint8_t* record = audio_.front(size);
    if (!record)
        return false;
    std::memcpy(&frame, record, sizeof frame);
    samples.resize((size - sizeof frame) / sizeof(float));
    std::memcpy(samples.data(), record + sizeof frame, samples.size() * sizeof(float));
    audio_.pop();
    return true;
}

} // namespace qvh
