// Writing a patch run's outputs: WAV files for audio pins (streamed block by block through
// qv::WavStreamWriter) and for blob samples, and pin logs as JSON lines, one per value, with
// their formatting. Every path is checked before anything is created, and every file is
// written under a temporary name and renamed when complete.

#include "PatchOutputs.h"

#include "JsonCheck.h"
#include "OutputFile.h"
#include "RegularFile.h"
#include "WavFile32.h"
#include "mp_sdk_string.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace qvh
{

namespace fs = std::filesystem;

namespace
{

// A float or double as JSON: the shortest text that reads back the same, or a string for the
// values JSON has no number for.
template <typename T> std::string numberJson(T v)
{
    // Not-a-number and the infinities are handled first because std::to_chars would spell them as
    // bare words, which would break the JSON line.
    if (std::isnan(v))
        return "\"nan\"";
    if (std::isinf(v))
        return v > 0 ? "\"inf\"" : "\"-inf\"";
    // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
    // 32 hold either type and the result's error code needs no test. std::to_chars also ignores
    // the locale, so the decimal sign stays a point.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}
// Kept apart from the double version so that a float is not widened first: 0.1f gives 0.1, while
// the same value as a double would give 0.10000000149011612.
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
    // The shortest blob that counts is therefore 8 bytes, two floats. A lone float of 4 bytes, a
    // ragged 10 bytes and a null pointer all give an empty vector, which the callers treat as
    // nothing to write.
    if (size < 5 || size % 4 != 0 || !data)
        return {};
    return floatsOf(data, size);
}

// Writes a whole mono file in one go. Each step runs only if the one before succeeded, so `e`
// holds the first failure. Both callers filter out the empty sample beforehand.
bool writeSample(const std::string& path, const std::vector<float>& sample, int rate, int bits,
                 std::string& error)
{
    qv::WavWriteFormat f;
    f.sampleRate = rate;
    f.channels = 1;
    f.bitDepth = bits;
    qv::WavStreamWriter w;
    // appendChannels takes an array with one pointer per channel; the address of this single
    // pointer serves as an array of one.
    const float* channel = sample.data();
    qv::WavError e = w.open(path, f);
    if (e == qv::WavError::None)
        e = w.appendChannels(&channel, sample.size());
    if (e == qv::WavError::None)
        e = w.finish();
    if (e == qv::WavError::None)
        return true;
    w.abort();
    error = path + ": cannot write: " + qv::wavErrorText(e);
    return false;
}

// Why `dir` cannot hold output files, or empty: every folder on the way that exists must be a
// folder (what is missing is made later), and the deepest existing one writable.
std::string folderProblem(const fs::path& dir)
{
    // The path is rebuilt one part at a time, so /a/b/c is tested as /, /a, /a/b and /a/b/c, and
    // the message names the first part that is in the way.
    fs::path p;
    std::string deepest;
    for (const fs::path& part : dir)
    {
        p /= part;
        struct stat st;
        // stat follows symbolic links, so a link to a folder passes as a folder.
        if (::stat(p.c_str(), &st) != 0)
        {
            // Below a missing folder nothing can exist, so the walk ends here with `deepest` at
            // the last folder found. Other failures, such as a folder that may not be searched,
            // are reported.
            if (errno == ENOENT)
                break;
            return inQuotes(p.string()) + " cannot be examined: " + std::strerror(errno);
        }
        if (!S_ISDIR(st.st_mode))
        {
            // The part exists but is no folder. checkRegularFile is used here only to word the
            // message: None means an ordinary file, and another result brings its own text.
            const qv::FileRefusal r = qv::checkRegularFile(p.c_str());
            return "the folder " + inQuotes(p.string()) + " cannot be made: it " +
                   (r == qv::FileRefusal::None ? std::string("is a file")
                                               : std::string(qv::fileRefusalText(r)));
        }
        deepest = p.string();
    }
    // Making an entry in a folder needs both write and search permission on it. Only the deepest
    // existing folder matters, since that is where the first missing one would be made.
    if (!deepest.empty() && ::access(deepest.c_str(), W_OK | X_OK) != 0)
        return "no permission to write in " + inQuotes(deepest);
    return {};
}

// Why `path` cannot be written as an output file, or empty.
std::string fileProblem(const fs::path& path)
{
    // The folder is examined first, so an obstacle higher up is reported as such and not as a
    // problem of the file.
    const std::string folder = folderProblem(path.parent_path());
    if (!folder.empty())
        return folder;
    const qv::FileRefusal r = qv::checkRegularFile(path.c_str());
    // A missing file is the usual case. An existing regular file is accepted too, as the finished
    // output replaces it.
    if (r == qv::FileRefusal::None || r == qv::FileRefusal::Missing)
        return {};
    return inQuotes(path.string()) + " " + qv::fileRefusalText(r);
}

} // namespace

// Turns a pin's raw bytes into one JSON value according to its datatype. Bytes that do not fit the
// type give only their count, such as {"bytes":3}, so a log line stays valid JSON whatever a
// module sends.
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
        // Only the first byte is read, and any value but zero is true.
        if (size < 1)
            return raw();
        return data[0] ? "true" : "false";
    case gmpi::MP_AUDIO:
        // The value of an audio pin is its streaming flag, not samples. With no bytes it reads as
        // false and `data` is not touched.
        return std::string("{\"streaming\":") + (size >= 1 && data[0] ? "true" : "false") + "}";
    case gmpi::MP_STRING:
    {
        // The text's length comes from the byte count, not from a terminator. Where wchar_t has 4
        // bytes, 10 bytes give 2 characters and the rest is dropped. A negative size is raised to
        // 0 first, as the cast to size_t would make it huge.
        std::wstring w(static_cast<size_t>(std::max(size, 0)) / sizeof(wchar_t), L'\0');
        // An empty string may come with a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (!w.empty())
            std::memcpy(&w[0], data, w.size() * sizeof(wchar_t));
        return inQuotes(gmpi::WStringToUtf8(w));
    }
    case gmpi::MP_BLOB:
    {
        std::string out = "{\"bytes\":" + std::to_string(size) + ",\"floats\":[";
        // At most 64 floats are listed, to keep lines short for long samples. A blob of 1000 bytes
        // holds 250 floats: the first 64 appear, while "bytes" still says 1000.
        const int32_t n = std::min<int32_t>(std::max(size, 0) / 4, 64);
        for (int32_t i = 0; i < n; ++i)
        {
            float v;
            // Copied byte by byte because nothing promises that the blob is aligned for a float.
            std::memcpy(&v, data + 4 * i, 4);
            out += (i ? "," : "") + floatText(v);
        }
        return out + "]}";
    }
    case gmpi::MP_MIDI:
        return raw();
    }
    // Reached for a datatype that none of the cases names.
    return raw();
}

// Four digits are a minimum, not a limit: 7 gives take-0007.wav and 12345 gives take-12345.wav.
// Only the last extension is split off, so a.b.wav becomes a.b-0001.wav.
std::string numberedFile(const std::string& file, int n)
{
    char num[16];
    std::snprintf(num, sizeof num, "-%04d", n);
    const fs::path p(file);
    const std::string ext = p.extension().string();
    return (p.parent_path() / (p.stem().string() + num + ext)).string();
}

bool isNumberedFileOf(const std::string& file, const std::string& base)
{
    const fs::path f(file), b(base);
    // Folders are compared as written, without looking at the disk: "out/take.wav" and
    // "./out/take.wav" count as different folders.
    if (f.parent_path() != b.parent_path() || f.extension() != b.extension())
        return false;
    const std::string stem = f.stem().string(), prefix = b.stem().string() + "-";
    // For take.wav the prefix is "take-", 5 characters, so the stem needs at least 9: take-0001
    // passes and take-001 does not. The length test also ensures that the digit test below has
    // something to look at.
    if (stem.size() < prefix.size() + 4 || stem.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(stem.begin() + static_cast<ptrdiff_t>(prefix.size()), stem.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// An audio output: its pins' blocks appended to one file as the run goes.
struct PatchOutputs::AudioSink
{
    std::string entry, path;
    std::vector<PinRef> pins;
    // Holds the engine's own block pointers, fetched anew in each call, so none is relied on after
    // its block.
    std::vector<const float*> blocks; // one per pin, refilled every block
    qv::WavStreamWriter writer;
    int64_t frames = 0; // frames to write in all
    // The first failure. Once set, later blocks are ignored and finish() reports it instead of
    // completing the file.
    std::string error;
};

// Every sample as it arrives, or the last one kept until the end.
struct PatchOutputs::BlobSink
{
    PatchOutput output;
    std::string path;
    int rate = 0;
    // Files written so far; it also gives the next file's number.
    int written = 0;
    int empty = 0;
    // Set by any arrival, even an empty one, so that finish() can tell a pin that stayed silent
    // from one that ended with the empty sample.
    bool any = false;
    std::vector<float> last;
    std::vector<std::string> files, errors;
};

// One file shared by the observers of all the output's pins, so their lines stand in the order the
// engine reports the values.
struct PatchOutputs::LogSink
{
    std::string entry, path;
    OutputFile file;
};

// Works in passes whose order matters: check every output, make the folders, then open files and
// hook observers into the engine. Each sink is shared between its observer, which fills it during
// the run, and this object, whose finish() completes it.
PatchOutputs::PatchOutputs(const Patch& patch, Engine& engine) : patch_(patch)
{
    const fs::path out(patch.paths.outDir);
    const double rate = patch.sampleRate;

    // Every picture and every path first, so that a patch whose third output cannot be made
    // touches nothing.
    PanelOutputs::check(patch, engine);
    if (const std::string problem = folderProblem(out); !problem.empty())
        throw OutputError(patch.paths.outDir + ": cannot be the output folder: " + problem);
    for (const PatchOutput& o : patch.outputs)
    {
        const fs::path path = out / o.file;
        // A numbered output never writes the plain name itself, and how many files will come is
        // unknown, so only its folder can be checked.
        const bool numbered = o.kind == PatchOutput::Blob && !o.lastOnly;
        const std::string problem =
            numbered ? folderProblem(path.parent_path()) : fileProblem(path);
        if (!problem.empty())
            throw OutputError(patch.file + ": " + o.entry + ".file: " + problem);
    }
    // The output folder heads the list so that it is made even when the patch has no outputs.
    std::vector<fs::path> folders{out};
    for (const PatchOutput& o : patch.outputs)
        folders.push_back((out / o.file).parent_path());
    for (const fs::path& folder : folders)
    {
        // The error code keeps both calls from throwing. What counts is whether the folder is
        // there afterwards, be it new or old.
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (!fs::is_directory(folder, ec))
            throw OutputError(inQuotes(folder.string()) + ": cannot create the output folder");
    }

    for (const PatchOutput& o : patch.outputs)
    {
        const std::string path = (out / o.file).string();
        switch (o.kind)
        {
        case PatchOutput::Audio:
        {
            auto sink = std::make_shared<AudioSink>();
            sink->entry = o.entry;
            sink->path = path;
            sink->pins = o.pins;
            sink->blocks.resize(o.pins.size());
            sink->frames = patch.frames;
            qv::WavWriteFormat f;
            f.sampleRate = static_cast<int32_t>(rate);
            f.channels = static_cast<int32_t>(o.pins.size());
            f.bitDepth = o.bits;
            const qv::WavError e = sink->writer.open(path, f);
            if (e != qv::WavError::None)
                throw OutputError(patch.file + ": " + o.entry + ".file: " + path +
                                  ": cannot write: " + qv::wavErrorText(e));
            for (const PinRef& p : o.pins)
                engine.audioBlock(p); // checks the pin now, not in the middle of the run
            engine.observeBlocks(
                [sink, &engine](int64_t start, int32_t n)
                {
                    // Cuts the last block to the run's length. With 1000 frames and blocks of 64,
                    // the block at 960 gives 40 frames, and one at 1024 would give -24 and is
                    // skipped.
                    const int64_t count = std::min<int64_t>(n, sink->frames - start);
                    if (count <= 0 || !sink->error.empty())
                        return;
                    for (size_t k = 0; k < sink->pins.size(); ++k)
                        sink->blocks[k] = engine.audioBlock(sink->pins[k]);
                    const qv::WavError failed = sink->writer.appendChannels(
                        sink->blocks.data(), static_cast<size_t>(count));
                    if (failed != qv::WavError::None)
                    {
                        // The message is kept before the writer is abandoned; the run itself goes
                        // on for the other outputs.
                        sink->error = sink->path + ": cannot write: " + qv::wavErrorText(failed);
                        sink->writer.abort();
                    }
                });
            audio_.push_back(sink);
            break;
        }
        case PatchOutput::Blob:
        {
            auto sink = std::make_shared<BlobSink>();
            sink->output = o;
            sink->path = path;
            sink->rate = o.sampleRate > 0 ? o.sampleRate : static_cast<int>(rate);
            engine.observe(o.pins[0],
                           [sink](int64_t, const PinRef&, const uint8_t* data, int32_t size)
                           {
                               std::vector<float> s = sampleOf(data, size);
                               sink->any = true;
                               if (sink->output.lastOnly)
                               {
                                   // Replaces the earlier sample even when the new one is empty,
                                   // so a pin that ends with the empty sample leaves nothing to
                                   // write.
                                   sink->last = std::move(s);
                                   return;
                               }
                               if (s.empty())
                               {
                                   ++sink->empty;
                                   return;
                               }
                               // Numbered by files written, not by samples received: a full, an
                               // empty and a full sample give -0001 and -0002. After a failed
                               // write the next sample tries the same number.
                               const std::string file = numberedFile(sink->path, sink->written + 1);
                               std::string error;
                               if (writeSample(file, s, sink->rate, sink->output.bits, error))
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
            std::string error;
            if (!sink->file.open(path, error))
                throw OutputError(patch.file + ": " + o.entry + ".file: cannot create " +
                                  inQuotes(path) + ": " + error);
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
                // Copied, like `inout`, so that the observer below needs no reference to the pin's
                // description.
                const gmpi::PinDatatype type = d.datatype;
                // An inout pin carries values both ways: its lines say which way each went.
                const bool inout = d.inout;
                engine.observeFlow(
                    p,
                    [sink, fixed, type, rate, inout](int64_t frame, const PinRef&,
                                                     const uint8_t* data, int32_t size, bool sent)
                    {
                        // Time is in seconds from the frame: frame 24000 at a rate of 48000 is
                        // written as 0.5. A failed write is not noticed here but kept by the file
                        // until commit.
                        sink->file.write(
                            "{\"time\":" + doubleText(static_cast<double>(frame) / rate) +
                            ",\"frame\":" + std::to_string(frame) + fixed +
                            valueJson(type, data, size) +
                            (inout ? sent ? ",\"flow\":\"sent\"" : ",\"flow\":\"received\"" : "") +
                            "}\n");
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

// To be called once the run is over. Each output ends in one of three lists: written, errors, or
// notes for one that had nothing to write. One failure does not keep the remaining outputs from
// being completed.
void PatchOutputs::finish(RunResult& result)
{
    const Patch& patch = patch_;
    for (const auto& sink : audio_)
    {
        // A sink that failed during the run has already given up its writer, so only one without
        // an error is finished; finishing can still fail and then sets the error itself.
        if (sink->error.empty())
        {
            const qv::WavError e = sink->writer.finish();
            if (e != qv::WavError::None)
                sink->error = sink->path + ": cannot write: " + qv::wavErrorText(e);
        }
        if (sink->error.empty())
            result.written.push_back(sink->path);
        else
            result.errors.push_back(sink->entry + ": " + sink->error);
    }
    for (const auto& sink : blobs_)
    {
        const PatchOutput& o = sink->output;
        // Numbered files were completed during the run, so they are listed even if other samples
        // of the same output failed.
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
            else if (writeSample(sink->path, sink->last, sink->rate, o.bits, error))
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
        std::string error;
        // Also reports a write that failed earlier in the run, so a log is listed as written only
        // if all its lines reached the file.
        if (sink->file.commit(error))
            result.written.push_back(sink->path);
        else
            result.errors.push_back(sink->entry + ": " + sink->path + ": " + error);
    }
}

} // namespace qvh
