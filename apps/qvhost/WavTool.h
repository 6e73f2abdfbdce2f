// What convert, resample and plot share: their files ("-" for standard input or output, several
// inputs with --out DIR), and the tools' own sample conversions, which round where the modules'
// writer truncates.
//
// Standard input is read through a temporary file when it is a pipe (the reader's rules need
// the file's size), or opened again when it is a regular file; standard output is written as a
// temporary file, complete and checked, then copied out. Both temporary files live in $TMPDIR
// (else /tmp), so memory stays flat whatever the size; the input's has no name once created, the
// output's loses it before the copy.
#pragma once

#include "WavFile32.h"
#include "WavStreamReader.h"

#include <CLI/CLI.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvcli
{

// One input and its output, as the user named them ("-": a standard stream).
struct ToolJob
{
    std::string in, out;
};

// The jobs of FILES...: with `outDir` every file is an input, written into that folder under
// its own name (with `extension`, when given, in place of the input's); without it, exactly IN
// and OUT. Throws Stop (usage) otherwise.
std::vector<ToolJob> toolJobs(const std::vector<std::string>& files, const std::string& outDir,
                              const std::string& extension = "");

// FILES... and --out DIR, as the three tools take them.
void addToolFiles(CLI::App* cmd, std::vector<std::string>& files, std::string& outDir,
                  const std::string& filesHelp);

// Runs every job, also after one failed (each failure prints its own line); 0 when all
// succeeded, 1 when any failed, 2 when one was a usage error.
int runToolJobs(const std::vector<ToolJob>& jobs, const std::function<int(const ToolJob&)>& run);

// Standard input under a name the reader can open: a file redirected with "<" where it is; a pipe
// kept in a temporary file that has no name from the start (nothing is left behind, however the
// process ends), and only as far as the reader could take it.
class StandardInput
{
public:
    StandardInput() = default;
    StandardInput(const StandardInput&) = delete;
    StandardInput& operator=(const StandardInput&) = delete;
    ~StandardInput();
    // The name to read it under, the same on every call; "" and the reason (without a file
    // name) when it cannot be had.
    std::string path(std::string& error);

private:
    bool spool(std::string& error);

    std::string path_, error_;
    int spool_ = -1;
};

// "OUT: cannot write: REASON", the reason the writer's and, where the system gave one, the
// system's ("write failed: No space left on device").
std::string writeFailure(const std::string& out, const qv::WavStreamWriter& writer, qv::WavError e);

// Frames per block of a tool that reads the reader's floats: 64 Ki values, at least one frame, so
// that a block is as large for 65535 channels as for one.
size_t blockFramesOf(const qv::WavInfo& info);

// A WAV file opened for reading block by block under an input name: the name itself, or for "-"
// standard input.
class ToolInput
{
public:
    ~ToolInput();
    // False with `error` ("NAME: reason") when standard input cannot be had or the reader
    // refuses the file.
    bool open(const std::string& name, std::string& error);
    const std::string& path() const { return path_; }
    qv::WavStreamReader& reader() { return reader_; }
    const qv::WavInfo& info() const { return reader_.info(); }

private:
    qv::WavStreamReader reader_;
    StandardInput stdin_;
    std::string path_;
};

// A file to write for an output name: the name itself, or for "-" a temporary file that
// deliver() copies to standard output.
class ToolOutput
{
public:
    ~ToolOutput();
    bool open(const std::string& name, std::string& error);
    const std::string& path() const { return path_; }
    // After the file was written: copies it out for "-"; true for a named file.
    bool deliver(std::string& error);
    // deliver, then a note of the values clipped (if any) and the file's name (not for "-"):
    // the end of a job that wrote `job.out`. 0, or the failure's status.
    int complete(const ToolJob& job, uint64_t clipped);

private:
    std::string path_;
    bool toStdout_ = false;
};

// Values beyond full scale met while converting (clipped to it).
struct ClipCount
{
    uint64_t clipped = 0;
};

enum class Dither
{
    None, // round to nearest
    Tpdf, // triangular noise of ±1 step of the new depth before rounding
};

// Converts `values` values of a file's data (frames × channels, as `from` describes them) to
// the file layout of `toBits` (8, 16, 24 integer, 32 float), into dst (values × toBits / 8
// bytes):
// integer to integer of the same depth bit for bit, to more bits by a shift, to fewer rounded
// (with `dither`); float to integer rounded to nearest (x × 2^(bits-1)), values beyond full
// scale clipped and counted, NaN as 0; integer to float exact for 8 to 24 bits (32-bit integers
// as the reader converts them); 64-bit float rounded to the nearest float.
class SampleTranscoder
{
public:
    SampleTranscoder(const qv::WavInfo& from, int toBits, Dither dither);
    void convert(const uint8_t* src, size_t values, uint8_t* dst, ClipCount& clips);
    // Floats (interleaved) to the file layout of toBits, as float data is converted above.
    void encodeFloats(const float* values, size_t count, uint8_t* dst, ClipCount& clips);

private:
    uint64_t nextRandom();
    int32_t dithered(int64_t value, int shift);
    void putInt(uint8_t*& d, int32_t v) const;
    void putFloatAsInt(uint8_t*& d, double x, ClipCount& clips);

    bool fromFloat_;
    int fromBits_, toBits_;
    Dither dither_;
    uint64_t rng_ = 0x9E3779B97F4A7C15ull;
};

} // namespace qvcli
