// Writing a patch run's outputs: WAV files for audio pins and blob samples (through the pack's
// qv::WavFile32 writer), and pin logs as JSON lines, one per value, with their formatting.

#include "PatchOutputs.h"

#include "JsonCheck.h"
#include "WavFile32.h"
#include "mp_sdk_string.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace qvh
{

namespace fs = std::filesystem;

namespace
{

// A float or double as JSON: the shortest text that reads back the same, or a string for the
// values JSON has no number for.
template <typename T> std::string numberJson(T v)
{
    if (std::isnan(v))
        return "\"nan\"";
    if (std::isinf(v))
        return v > 0 ? "\"inf\"" : "\"-inf\"";
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}
std::string floatText(float v)
{
    return numberJson(v);
}
std::string doubleText(double v)
{
    return numberJson(v);
}

// The floats of a sample blob: a length below 5 bytes or not a multiple of 4 is the empty sample.
std::vector<float> sampleOf(const uint8_t* data, int32_t size)
{
    if (size < 5 || size % 4 != 0 || !data)
        return {};
    return floatsOf(data, size);
}

bool writeWav(const std::string& path, const std::vector<const std::vector<float>*>& channels,
              size_t frames, int rate, int bits, std::string& error)
{
    qv::WavFile32 wav;
    try
    {
        for (size_t c = 0; c < channels.size(); ++c)
            wav.setChannel(static_cast<int>(c), static_cast<int>(frames), channels[c]->data());
    }
    catch (const std::bad_alloc&)
    {
        error = path + ": out of memory";
        return false;
    }
    wav.sampleRate = rate;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (!wav._saveWav(gmpi::Utf8ToWstring(path), bits))
    {
        error = path + ": cannot write: " + qv::wavErrorText(wav.lastError());
        return false;
    }
    return true;
}

} // namespace

std::string valueJson(gmpi::PinDatatype type, const uint8_t* data, int32_t size)
{
    const auto raw = [&] { return "{\"bytes\":" + std::to_string(size) + "}"; };
    switch (type)
    {
    case gmpi::MP_FLOAT32:
    {
        float v;
        return scalarOf(data, size, v) ? floatText(v) : raw();
    }
    case gmpi::MP_FLOAT64:
    {
        double v;
        return scalarOf(data, size, v) ? doubleText(v) : raw();
    }
    case gmpi::MP_ENUM:
    case gmpi::MP_INT32:
    {
        int32_t v;
        return scalarOf(data, size, v) ? std::to_string(v) : raw();
    }
    case gmpi::MP_INT64:
    {
        int64_t v;
        return scalarOf(data, size, v) ? std::to_string(v) : raw();
    }
    case gmpi::MP_BOOL:
        if (size < 1)
            return raw();
        return data[0] ? "true" : "false";
    case gmpi::MP_AUDIO:
        return std::string("{\"streaming\":") + (size >= 1 && data[0] ? "true" : "false") + "}";
    case gmpi::MP_STRING:
    {
        std::wstring w(static_cast<size_t>(std::max(size, 0)) / sizeof(wchar_t), L'\0');
        if (!w.empty())
            std::memcpy(&w[0], data, w.size() * sizeof(wchar_t));
        return inQuotes(gmpi::WStringToUtf8(w));
    }
    case gmpi::MP_BLOB:
    {
        std::string out = "{\"bytes\":" + std::to_string(size) + ",\"floats\":[";
        const int32_t n = std::min<int32_t>(std::max(size, 0) / 4, 64);
        for (int32_t i = 0; i < n; ++i)
        {
            float v;
            std::memcpy(&v, data + 4 * i, 4);
            out += (i ? "," : "") + floatText(v);
        }
        return out + "]}";
    }
    case gmpi::MP_MIDI:
        return raw();
    }
    return raw();
}

std::string numberedFile(const std::string& file, int n)
{
    char num[16];
    std::snprintf(num, sizeof num, "-%04d", n);
    const fs::path p(file);
    const std::string ext = p.extension().string();
    return (p.parent_path() / (p.stem().string() + num + ext)).string();
}

// Every sample as it arrives, or the last one kept until the end.
struct PatchOutputs::BlobSink
{
    PatchOutput output;
    std::string path;
    int rate = 0;
    int written = 0;
    int empty = 0;
    bool any = false;
    std::vector<float> last;
    std::vector<std::string> files, errors;
};

struct PatchOutputs::LogSink
{
    std::string entry;
    std::string path;
    std::ofstream stream;
};

PatchOutputs::PatchOutputs(const Patch& patch, Engine& engine) : patch_(patch), engine_(engine)
{
    const fs::path out(patch.paths.outDir);
    const double rate = patch.sampleRate;
    std::error_code ec;
    for (const PatchOutput& o : patch.outputs)
    {
        const std::string path = (out / o.file).string();
        switch (o.kind)
        {
        case PatchOutput::Audio:
            for (const PinRef& p : o.pins)
                engine.recordAudio(p);
            break;
        case PatchOutput::Blob:
        {
            auto sink = std::make_shared<BlobSink>();
            sink->output = o;
            sink->path = path;
            sink->rate = o.sampleRate > 0 ? o.sampleRate : static_cast<int>(rate);
            engine.observe(
                o.pins[0],
                [sink](int64_t, const PinRef&, const uint8_t* data, int32_t size)
                {
                    std::vector<float> s = sampleOf(data, size);
                    sink->any = true;
                    if (sink->output.lastOnly)
                    {
                        sink->last = std::move(s);
                        return;
                    }
                    if (s.empty())
                    {
                        ++sink->empty;
                        return;
                    }
                    const std::string file = numberedFile(sink->path, sink->written + 1);
                    std::string error;
                    if (writeWav(file, {&s}, s.size(), sink->rate, sink->output.bits, error))
                    {
                        ++sink->written;
                        sink->files.push_back(file);
                    }
                    else
                        sink->errors.push_back(sink->output.entry + ": " + error);
                });
            blobs_.push_back(sink);
            break;
        }
        case PatchOutput::Log:
        {
            auto sink = std::make_shared<LogSink>();
            sink->entry = o.entry;
            sink->path = path;
            fs::create_directories(fs::path(path).parent_path(), ec);
            sink->stream.open(path, std::ios::binary | std::ios::trunc);
            if (!sink->stream)
                throw PatchError(patch.file + ": " + o.entry + ".file: cannot create " +
                                 inQuotes(path));
            for (const PinRef& p : o.pins)
            {
                const PatchInstance& in = patch.instances[static_cast<size_t>(p.instance)];
                const PinDesc& d =
                    (p.side == Side::Dsp ? in.dspPins : in.guiPins)[static_cast<size_t>(p.pin)];
                // Everything but the value and the time is the same on every line of this pin.
                const std::string fixed = ",\"side\":\"" + std::string(sideName(p.side)) +
                                          "\",\"instance\":" + inQuotes(in.name) +
                                          ",\"pin\":" + std::to_string(p.pin) +
                                          ",\"caption\":" + inQuotes(d.caption) + ",\"value\":";
                const gmpi::PinDatatype type = d.datatype;
                engine.observe(p,
                               [sink, fixed, type, rate](int64_t frame, const PinRef&,
                                                         const uint8_t* data, int32_t size)
                               {
                                   sink->stream << "{\"time\":"
                                                << doubleText(static_cast<double>(frame) / rate)
                                                << ",\"frame\":" << frame << fixed
                                                << valueJson(type, data, size) << "}\n";
                               });
            }
            logs_.push_back(sink);
            break;
        }
        case PatchOutput::Png:
        case PatchOutput::Draw:
        case PatchOutput::Editor:
            break; // PanelOutputs
        }
    }
    panel_ = PanelOutputs::attach(patch, engine);
}

PatchOutputs::~PatchOutputs() = default;

void PatchOutputs::finish(RunResult& result)
{
    const Patch& patch = patch_;
    const fs::path out(patch.paths.outDir);
    const double rate = patch.sampleRate;
    for (const PatchOutput& o : patch.outputs)
    {
        const std::string path = (out / o.file).string();
        std::string error;
        if (o.kind == PatchOutput::Audio)
        {
            std::vector<const std::vector<float>*> channels;
            size_t frames = static_cast<size_t>(patch.frames);
            for (const PinRef& p : o.pins)
            {
                channels.push_back(&engine_.recorded(p));
                frames = std::min(frames, channels.back()->size());
            }
            if (writeWav(path, channels, frames, static_cast<int>(rate), o.bits, error))
                result.written.push_back(path);
            else
                result.errors.push_back(o.entry + ": " + error);
        }
    }
    for (const auto& sink : blobs_)
    {
        const PatchOutput& o = sink->output;
        result.written.insert(result.written.end(), sink->files.begin(), sink->files.end());
        result.errors.insert(result.errors.end(), sink->errors.begin(), sink->errors.end());
        if (o.lastOnly)
        {
            std::string error;
            if (sink->last.empty())
                result.notes.push_back(
                    o.entry + ": " + pinText(patch, o.pins[0]) +
                    (sink->any ? " ended with the empty sample" : " received no sample") +
                    ": nothing written to " + sink->path);
            else if (writeWav(sink->path, {&sink->last}, sink->last.size(), sink->rate, o.bits,
                              error))
                result.written.push_back(sink->path);
            else
                result.errors.push_back(o.entry + ": " + error);
        }
        else if (sink->written == 0)
            result.notes.push_back(o.entry + ": " + pinText(patch, o.pins[0]) +
                                   " sent no sample that holds values (" +
                                   std::to_string(sink->empty) + " empty): nothing written");
    }
    panel_->finish(result);
    for (const auto& sink : logs_)
    {
        sink->stream.close();
        if (sink->stream.fail())
            result.errors.push_back(sink->entry + ": " + sink->path + ": write error");
        else
            result.written.push_back(sink->path);
    }
}

} // namespace qvh
