// Patch files: a patch of module instances with their connections, test signals, timed pin sets
// and outputs, in JSON (docs/patch-format.md).
//
// Reading is strict and happens entirely before anything runs: parsePatch checks every entry
// against the module descriptions (identifiers, sides, pins, types, values, connections) and
// readPatchFile also reads the WAV files the signals name. Any problem is one PatchError whose
// text names the file, the entry and the problem:
//     song.json: connections[0]: cannot connect "osc.dsp.12" (audio) to "saver.dsp.7" (blob)
// loadPatch then builds the patch in an Engine, and runPatch runs it and writes the outputs.
// The reader is PatchReader.cpp, the run PatchRun.cpp, the outputs PatchOutputs.cpp
// (docs/host-design.md). A Patch refers to its Descriptions' pins by copy, not by address.
#pragma once

#include "Descriptions.h"
#include "Engine.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvh
{

class PatchError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An output that cannot be written: its folder cannot be made, its name is taken by something
// that is not a regular file, its temporary file cannot be created. Thrown before the run
// starts, before any output file is created; qvhost ends with status 1 (the patch is sound,
// the setup around it is not).
class OutputError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What "${patch}" and "${out}" stand for in text values, and where relative names point.
struct PatchPaths
{
    std::string patchDir; // folder of the patch file; relative WAV signal files are found here
    std::string outDir;   // output folder; output file names are relative to it
};

struct PatchInstance
{
    std::string name;
    std::string id;
    bool dsp = false, gui = false;
    int channels = -1;                     // -1: the description's default
    std::vector<PinDesc> dspPins, guiPins; // expanded with the instance's channel pins
    bool hasRect = false;
    float rect[4] = {0, 0, 0, 0}; // x, y, width, height on the editor's panel (drawing modules)
};

// Every entry below keeps `entry` ("connections[3]") for messages. Pin references use the
// patch's instance indices, which are also the engine's (loadPatch adds them in order).
struct PatchValue
{
    std::string entry;
    PinRef pin;
    Bytes value;
};

struct PatchSet
{
    std::string entry;
    PinRef pin;
    int64_t frame = 0;
    Bytes value;
    bool withNext = false; // one change with the next set: pins of one entry (Engine::scheduleSet)
};

struct PatchConnection
{
    std::string entry;
    PinRef from, to;
};

struct PatchSignal
{
    std::string entry;
    PinRef pin;
    Signal signal;
    std::string
        wavFile; // kind "wav": the file (absolute), read into signal.samples by readPatchFile
    int wavChannel = 0;
};

// A pointer event, a context-menu choice or a tooltip request on the editor's panel.
struct PatchInput
{
    std::string entry;
    int64_t frame = 0;
    EditorInput input;
};

struct PatchOutput
{
    enum Kind
    {
        Audio,  // DSP audio pins, one channel each, to one WAV file
        Blob,   // a blob pin's samples to WAV files
        Log,    // pins' values as JSON lines
        Png,    // pictures of a drawing instance or of the whole panel
        Draw,   // a drawing instance's renders as JSON lines, one per drawing call
        Editor, // what became of the pointer, menu and tooltip entries, as JSON lines
    } kind = Audio;
    std::string entry;
    std::vector<PinRef> pins;
    std::string file;            // relative to the output folder
    int bits = 32;               // WAV outputs: 8, 16, 24 or 32 (float)
    bool lastOnly = false;       // Blob: only the last sample, else every sample as a numbered file
    int sampleRate = 0;          // Blob: rate written in the files; 0 takes the patch's
    int instance = -1;           // Png, Draw: the drawing instance; Png: -1 the whole panel
    std::vector<int64_t> frames; // Png: when (rising); empty: at the end, else numbered files
    double scale = 1.0;          // Png: pixels per point
};

struct Patch
{
    std::string file; // as named by the user, first in every message
    PatchPaths paths;
    double sampleRate = 48000.0;
    int blockSize = 64;
    double duration = 1.0;  // seconds
    int64_t frames = 48000; // duration * sampleRate, rounded; the length of audio outputs
    std::vector<PatchInstance> instances;
    std::vector<PatchValue> initial;
    std::vector<PatchConnection> connections;
    std::vector<PatchSignal> signals;
    std::vector<PatchSet> sets;
    std::vector<PatchInput> inputs; // "pointer", then "menu", then "tooltip" entries
    std::vector<PatchOutput> outputs;
};

// Parses and checks a patch. Touches no file: WAV signals are read by readPatchFile.
// `fileName` is only used in messages. Throws PatchError.
Patch parsePatch(const std::string& text, const std::string& fileName,
                 const Descriptions& descriptions, const PatchPaths& paths);

// Reads the patch file at `path` (its folder becomes ${patch}), checks it and reads the WAV files
// of its signals. `outDir` becomes ${out}. Throws PatchError.
Patch readPatchFile(const std::string& path, const Descriptions& descriptions,
                    const std::string& outDir);

// The engine configuration for the patch: its rate and block size, its folder first for names.
EngineConfig engineConfig(const Patch& patch, const std::vector<std::string>& searchPaths);

// Adds the instances, initial values, connections, signals and timed sets to a new engine (made
// with engineConfig). Throws PatchError naming the entry when the engine refuses one (a module
// the bundle cannot create).
void loadPatch(const Patch& patch, Engine& engine);

struct RunResult
{
    std::vector<std::string> written; // output files: audio, then samples, then logs
    std::vector<std::string> notes;   // things worth telling that are not errors
    std::vector<std::string> errors;  // outputs that could not be written
};

// Fraction of the run done, 0 to 1; called a hundred times or so per run.
using ProgressFn = std::function<void(double fraction)>;

// Prepares the outputs, runs the loaded engine for the patch's duration and completes them.
// Every output path is checked before any file or folder is made (OutputError); every file is
// written under a temporary name in its folder and takes its own name only when complete, so
// a failed or interrupted run never leaves a partial file under an output's name. Audio
// outputs are streamed to their files block by block: memory does not grow with the duration.
// Outputs that fail during the run are in RunResult::errors; the engine's faults are left in
// engine.faults().
RunResult runPatch(const Patch& patch, Engine& engine, const ProgressFn& progress = {});

// "name.dsp.3" for messages and logs.
std::string pinText(const Patch& patch, const PinRef& pin);

// The file name of the n-th (from 1) sample of a blob output: "take.wav" gives "take-0001.wav".
std::string numberedFile(const std::string& file, int n);

// Whether `file` has the form of a numbered file of a blob output of `base` (numberedFile for
// some n): same folder and extension, the stem followed by "-" and four or more digits.
bool isNumberedFileOf(const std::string& file, const std::string& base);

} // namespace qvh
