// qvhost info: WAV files as the pack's reader reads them, from their headers and chunk walk
// (with every loop and cue point they hold), never their samples.

#include "RegularFile.h"
#include "WavDetails.h"
#include "WavFile32.h"
#include "WavTool.h"
#include "cli.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qvcli
{

namespace
{

// A JSON string: valid UTF-8 as it stands, any other byte as U+FFFD.
std::string jsonText(const std::string& s)
{
    // The default error handler throws on bytes that are not valid UTF-8, and a file name may hold
    // such bytes, so replacement keeps one odd name from ending the run. The result carries its
    // own quotes and is pasted into JSON as it is.
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Nine significant digits with trailing zeros dropped: 44100 frames at 44100 Hz print as "1", one
// third of a second as "0.333333333". Very large or small values take an exponent, which JSON also
// accepts; an infinity or NaN would not be valid there, so callers must pass finite values.
std::string number(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// Used for the text output only; the JSON gives the raw number, so a type shown here as "other"
// can still be told apart there.
const char* loopType(uint32_t type)
{
    return type == 0 ? "forward" : type == 1 ? "alternating" : type == 2 ? "backward" : "other";
}

std::string sampleFormat(const qv::WavInfo& w)
{
    // Float is tested first because bit depth alone can't show it. Integer PCM in WAV is unsigned
    // at 8 bits and signed above that.
    const std::string kind = w.isFloat         ? "float"
                             : w.bitDepth == 8 ? "unsigned integer"
                                               : "signed integer";
    return kind + ", " + std::to_string(w.bitDepth) + " bits" +
           (w.formatTag == 0xFFFE ? " (extensible)" : "");
}

// One fact of a file: its line in the text ("label: text") and its member in JSON ("key": json).
struct Fact
{
    // Null keeps the fact out of the text output, as for format_tag; the key must never be null,
    // since infoJson appends it unchecked.
    const char* label;
    const char* key;
    // The json member is a finished JSON value inserted verbatim, so a string needs its quotes
    // inside it, as in "\"float\"".
    std::string text, json;
};

// Both outputs loop over this one list, so a fact added here appears in text and JSON, in this
// order.
std::vector<Fact> factsOf(const qv::WavInfo& w, const qvh::WavDetails& d)
{
    const auto num = [](int64_t v) { return std::to_string(v); };
    // A sample rate of 0 would make the division below meaningless; the duration then becomes
    // "unknown" in text and null in JSON.
    const bool rate = w.sampleRate > 0;
    // The cast forces floating-point division: 22050 frames at 44100 Hz give 0.5, not 0.
    const double seconds = rate ? double(w.frames) / w.sampleRate : 0.0;
    return {
        {"sample rate", "sample_rate", num(w.sampleRate), num(w.sampleRate)},
        {"channels", "channels", num(w.channels), num(w.channels)},
        {"frames", "frames", num(w.frames), num(w.frames)},
        {"bit depth", "bit_depth", num(w.bitDepth), num(w.bitDepth)},
        {"loop start", "loop_start", num(w.loopStart), num(w.loopStart)},
        {"loop end", "loop_end", num(w.loopEnd), num(w.loopEnd)},
        {"duration", "duration", rate ? number(seconds) + " s" : "unknown (sample rate 0)",
         rate ? number(seconds) : "null"},
        {"sample format", "sample_format", sampleFormat(w),
         w.isFloat         ? "\"float\""
         : w.bitDepth == 8 ? "\"unsigned\""
                           : "\"signed\""},
        {nullptr, "format_tag", "", num(w.formatTag)},
        {"file size", "file_size", num(int64_t(d.fileSize)) + " bytes", num(int64_t(d.fileSize))},
    };
}

std::string infoText(const std::string& name, const qv::WavInfo& w, const qvh::WavDetails& d)
{
    std::string t = "file: " + name + "\n";
    for (const Fact& f : factsOf(w, d))
        if (f.label)
            t += std::string(f.label) + ": " + f.text + "\n";
    // The count and the list can differ: with a count of 20 and 16 entries held, this line reads
    // "loops: 20 (16 shown)". The cue points below follow the same rule.
    t += "loops: " + std::to_string(d.loopCount);
    if (d.loops.size() < d.loopCount)
        t += " (" + std::to_string(d.loops.size()) + " shown)";
    t += "\n";
    for (const qvh::WavLoop& l : d.loops)
        t += "  loop id " + std::to_string(l.id) + ": " + std::to_string(l.start) + " to " +
             std::to_string(l.end) + ", " + loopType(l.type) + ", play count " +
             std::to_string(l.playCount) + "\n";
    t += "cue points: " + std::to_string(d.cueCount);
    if (d.cues.size() < d.cueCount)
        t += " (" + std::to_string(d.cues.size()) + " shown)";
    t += "\n";
    for (const qvh::WavCue& c : d.cues)
        t += "  cue id " + std::to_string(c.id) + ": frame " + std::to_string(c.sampleOffset) +
             ", position " + std::to_string(c.position) + "\n";
    return t;
}

std::string infoJson(const std::string& name, const qv::WavInfo& w, const qvh::WavDetails& d)
{
    // The file member comes first and is always present, so every fact after it can begin with a
    // comma.
    std::string j = "{\"file\": " + jsonText(name);
    for (const Fact& f : factsOf(w, d))
        j += std::string(", \"") + f.key + "\": " + f.json;
    j += ", \"loop_count\": " + std::to_string(d.loopCount) + ", \"loops\": [";
    for (size_t i = 0; i < d.loops.size(); ++i)
    {
        const qvh::WavLoop& l = d.loops[i];
        // The std::string in the middle is needed, since two C string pointers can't be added. The
        // separator is empty for the first entry only, so the list has no trailing comma.
        j += (i ? ", " : "") + std::string("{\"id\": ") + std::to_string(l.id) +
             ", \"type\": " + std::to_string(l.type) + ", \"start\": " + std::to_string(l.start) +
             ", \"end\": " + std::to_string(l.end) +
             ", \"fraction\": " + std::to_string(l.fraction) +
             ", \"play_count\": " + std::to_string(l.playCount) + "}";
    }
    j += "], \"cue_count\": " + std::to_string(d.cueCount) + ", \"cues\": [";
    for (size_t i = 0; i < d.cues.size(); ++i)
    {
        const qvh::WavCue& c = d.cues[i];
        j += (i ? ", " : "") + std::string("{\"id\": ") + std::to_string(c.id) +
             ", \"position\": " + std::to_string(c.position) + ", \"chunk\": " + jsonText(c.chunk) +
             ", \"frame\": " + std::to_string(c.sampleOffset) + "}";
    }
    return j + "]}";
}

// One file of `info`: its text or JSON in `out`, or false and the message in `out`.
bool describeFile(const std::string& name, bool json, StandardInput& in, std::string& out)
{
    std::string error;
    const std::string path = name == "-" ? in.path(error) : name;
    if (path.empty())
    {
        // The caller cuts this "name: " prefix off again by its length, so both refusals here must
        // keep exactly this form.
        out = name + ": " + error;
        return false;
    }
    // The reader's verdict first, with exactly its rules; the details walk only reads a file the
    // reader opened, so a FIFO or a device is never opened.
    qv::WavInfo wav;
    const qv::WavError e = qv::readWavInfo(path, wav);
    int fd = -1;
    uint64_t size = 0;
    qvh::WavDetails d;
    // These errors mean there is no regular file to walk, and the details stay at their defaults.
    // Any other refusal still gets the walk, because refusalText takes the details as well.
    if (e != qv::WavError::EmptyName && e != qv::WavError::NoSuchFile &&
        e != qv::WavError::IsDirectory && e != qv::WavError::IsFifo &&
        e != qv::WavError::IsDevice && e != qv::WavError::NotRegularFile &&
        e != qv::WavError::CannotOpen &&
        qv::openRegularFile(path.c_str(), fd, size) == qv::FileRefusal::None)
    {
        d = qvh::readWavDetails(
            [fd](uint64_t at, void* to, size_t n) -> size_t
            {
                // pread may return fewer bytes than asked, so the loop goes on until the request
                // is filled. With 60 bytes left and 100 wanted, the first call gives 60, the next
                // gives 0, and the walk is told 60.
                size_t done = 0;
                while (done < n)
                {
                    const ssize_t k = pread(fd, static_cast<char*>(to) + done, n - done,
                                            static_cast<off_t>(at + done));
                    // A signal interrupted the call before it read anything; the same range is
                    // tried again.
                    if (k < 0 && errno == EINTR)
                        continue;
                    // End of file and read errors both end up as a short count.
                    if (k <= 0)
                        break;
                    done += size_t(k);
                }
                return done;
            },
            size);
        close(fd);
    }
    if (e != qv::WavError::None)
    {
        out = name + ": " + qvh::refusalText(e, d);
        return false;
    }
    out = json ? infoJson(name, wav, d) : infoText(name, wav, d);
    return true;
}

} // namespace

void addInfo(CLI::App& app, Action& action)
{
    auto* cmd = app.add_subcommand("info", "Show WAV files as the pack's reader reads them");
    // The parser fills these through references after addInfo has returned, so they live on the
    // heap and the lambdas below share ownership of them.
    auto files = std::make_shared<std::vector<std::string>>();
    auto json = std::make_shared<bool>(false);
    cmd->add_option("FILE", *files, "WAV files (- for standard input)")->required();
    cmd->add_flag("--json", *json, "JSON: an object for one file, an array for several");
    // Parsing only stores the work in action; nothing is read until that action runs. The action
    // is captured by reference and must outlive the parse.
    cmd->callback(
        [&action, files, json]
        {
            action = plain(
                [files, json]
                {
                    // The header and the chunk walk only: the samples are not read, whatever
                    // the size of the file. A file that fails does not stop the others.
                    StandardInput in;
                    // A single file gives a bare object even with --json, so a consumer must
                    // expect both shapes.
                    const bool array = *json && files->size() > 1;
                    int failed = 0, printed = 0;
                    std::string out = array ? "[" : "";
                    for (size_t i = 0; i < files->size(); ++i)
                    {
                        std::string text;
                        const bool ok = describeFile((*files)[i], *json, in, text);
                        if (!ok)
                        {
                            ++failed;
                            fail(kFailed, text);
                        }
                        // In an array a failed file keeps its place as an object with "error", so
                        // entries match the arguments in order. For "b.wav: message" the cut is at
                        // 5 + 2 = 7, leaving "message". Outside an array a failure adds nothing to
                        // stdout, and printed counts successes only, so the blank line falls
                        // between two printed files and never before the first.
                        if (array)
                            out += std::string(i ? ",\n " : "") +
                                   (ok ? text
                                       : "{\"file\": " + jsonText((*files)[i]) + ", \"error\": " +
                                             jsonText(text.substr((*files)[i].size() + 2)) + "}");
                        else if (ok)
                            out += (printed++ && !*json ? "\n" : "") + text + (*json ? "\n" : "");
                        // Each file's lines go out as it is done, beside its errors.
                        std::fputs(out.c_str(), stdout);
                        std::fflush(stdout);
                        // Without this, every later pass would print the earlier files again.
                        out.clear();
                    }
                    if (array)
                        std::fputs("]\n", stdout);
                    // One failed file is enough for the failure status, even if the others were
                    // printed.
                    return failed ? kFailed : 0;
                });
        });
}

} // namespace qvcli
