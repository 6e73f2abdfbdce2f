// The outputs of a patch run: audio pins streamed to WAV files block by block, blob samples
// written as WAV files (each as it arrives, or the last one), and pin logs written as JSON
// lines while the run goes. Every file is written under a temporary name in its folder and
// renamed to its own name only when complete. Private to the run (PatchRun.cpp).
#pragma once

#include "Patch.h"

#include <memory>
#include <string>
#include <vector>

namespace qvh
{

// The outputs of the editor's panel: pictures, recorded renders, the editor log
// (PatchPanelOutputs.cpp).
class PanelOutputs
{
public:
    // Attaches the png, draw and editor outputs of `patch` to `engine` (which has not started);
    // throws PatchError naming the entry when one cannot be made (a file, an instance that does
    // not draw). Shares what it writes with the engine's observers, as PatchOutputs does.
    static std::shared_ptr<PanelOutputs> attach(const Patch& patch, Engine& engine);
    // What attach would refuse, found before anything is made: an output of an instance that
    // does not draw, and every picture the run would need (each png output's, and the picture
    // each drawing instance renders into from the start, at the finest png scale) of a size the
    // drawing back end cannot make. Throws PatchError naming the entry.
    static void check(const Patch& patch, const Engine& engine);
    virtual ~PanelOutputs() = default;
    // After the run: the pictures taken at the end, the files closed, and what was written,
    // notes and errors added to `result`.
    virtual void finish(RunResult& result) = 0;
};

class PatchOutputs
{
public:
    // Checks every output path first (each folder on the way a folder where it exists, each
    // file a regular file where it exists, folders writable), then makes the folders, opens
    // the audio writers and the logs under temporary names and attaches them to `engine`,
    // which has not started. A path that cannot be used throws OutputError; when the check
    // fails nothing has been created. The observers share what they write into with this
    // object, never refer to it or to the patch, and may outlive both.
    PatchOutputs(const Patch& patch, Engine& engine);
    ~PatchOutputs();
    PatchOutputs(const PatchOutputs&) = delete;
    PatchOutputs& operator=(const PatchOutputs&) = delete;

    // After the run: completes the audio files, writes the last samples, completes the logs,
    // and adds what was written (audio, then samples, then logs), notes and errors to `result`.
    // An output that failed leaves no file under its name (an older file there stays as it was).
    void finish(RunResult& result);

private:
    struct AudioSink;
    struct BlobSink;
    struct LogSink;
    const Patch& patch_;
    std::vector<std::shared_ptr<AudioSink>> audio_;
    std::vector<std::shared_ptr<BlobSink>> blobs_;
    std::vector<std::shared_ptr<LogSink>> logs_;
    std::shared_ptr<PanelOutputs> panel_;
};

// One log line's value: the JSON text of a pin value in the wire format of its type; a value of
// the wrong length shows only its length.
std::string valueJson(gmpi::PinDatatype type, const uint8_t* data, int32_t size);

} // namespace qvh
