// qvhost convert: WAV files rewritten at another bit depth, keeping rate and loop, losslessly
// where the depths allow (WavTool.h's SampleTranscoder), block by block: memory does not grow
// with the file.

#include "WavStreamReader.h"
#include "WavTool.h"
#include "cli.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace qvcli
{

namespace
{

// The parser fills these fields. The 0 in bits is a placeholder that a successful parse replaces,
// since --bits is required.
struct ConvertOptions
{
    std::vector<std::string> files;
    std::string outDir;
    int bits = 0;
    std::string dither = "none";
};

// About 1 MiB of input per block, at least one frame.
size_t blockFrames(size_t frameBytes)
{
    // A 24-bit stereo frame has 6 bytes, giving 174762 frames. The floor of 1 keeps the read loop
    // advancing when one frame exceeds 1 MiB; frameBytes must not be 0.
    return std::max<size_t>(1, (size_t(1) << 20) / frameBytes);
}

int convertFile(const ToolJob& job, int bits, Dither dither)
{
    std::string error;
    ToolInput input;
    if (!input.open(job.in, error))
        return fail(kFailed, error);
    qv::WavStreamReader& reader = input.reader();
    const qv::WavInfo& info = input.info();

    // Checked before writer.open, so a refused conversion leaves an existing output file as it
    // was. The loop counts when both of its points are set.
    const qv::WavError capacity = qv::checkWavCapacity(
        static_cast<uint32_t>(info.sampleRate), info.channels, bits,
        static_cast<uint64_t>(info.frames), info.loopStart != -1 && info.loopEnd != -1);
    if (capacity != qv::WavError::None)
        return fail(kFailed, job.out + ": cannot write " + std::to_string(info.frames) +
                                 " frames at " + std::to_string(bits) +
                                 " bits: " + qv::wavErrorText(capacity) + "; nothing written");
    ToolOutput output;
    if (!output.open(job.out, error))
        return fail(kFailed, error);
    qv::WavWriteFormat format;
    format.sampleRate = info.sampleRate;
    format.channels = info.channels;
    format.bitDepth = bits;
    format.loopStart = info.loopStart;
    format.loopEnd = info.loopEnd;
    qv::WavStreamWriter writer;
    qv::WavError w = writer.open(output.path(), format);
    SampleTranscoder transcoder(info, bits, dither);
    ClipCount clips;
    std::vector<uint8_t> in, out;
    const size_t frames = blockFrames(reader.frameBytes());
    // w carries the first writer error, from open or from an append, and ends the loop.
    while (w == qv::WavError::None && reader.framesLeft() > 0)
    {
        size_t got = 0;
        const qv::WavError r = reader.readBytes(frames, in, got);
        if (r != qv::WavError::None)
        {
            writer.abort();
            return fail(kFailed, job.in + ": " + qv::wavErrorText(r));
        }
        // The last block may hold fewer frames than asked for, so sizes follow got: 1000 stereo
        // frames make 2000 values, or 6000 bytes at 24 bits.
        const size_t values = got * size_t(info.channels);
        out.resize(values * size_t(bits / 8));
        // One transcoder and one counter serve the whole file: the dither noise runs on across
        // blocks instead of restarting, and clips adds up to the file's total.
        transcoder.convert(in.data(), values, out.data(), clips);
        w = writer.appendFileBytes(out.data(), got);
    }
    // finish can fail too, so w is tested again below before the output is delivered.
    if (w == qv::WavError::None)
        w = writer.finish();
    else
        writer.abort();
    if (w != qv::WavError::None)
        return fail(kFailed, writeFailure(job.out, writer, w));
    // For "-" the finished temporary file is copied out here, so standard output receives nothing
    // from a conversion that failed earlier.
    return output.complete(job, clips.clipped);
}

} // namespace

void addConvert(CLI::App& app, Action& action)
{
    auto* cmd = app.add_subcommand(
        "convert", "Rewrite WAV files at another bit depth, keeping rate and loop, losslessly "
                   "where the depths allow");
    // The callbacks run after this function has returned; their shared copies of o keep the
    // options alive.
    auto o = std::make_shared<ConvertOptions>();
    addToolFiles(cmd, o->files, o->outDir,
                 "IN OUT, or several inputs with --out DIR ('-': stdin/out)");
    cmd->add_option("--bits", o->bits, "8, 16, 24 (integer) or 32 (float)")
        ->required()
        ->check(CLI::IsMember({8, 16, 24, 32}));
    cmd->add_option("--dither", o->dither,
                    "none (round to nearest, the default) or tpdf, where bits are lost")
        ->check(CLI::IsMember({"none", "tpdf"}));
    // Parsing just stores the action; the files are converted when it is called later.
    cmd->callback(
        [&action, o]
        {
            action = plain(
                [o]
                {
                    const Dither dither = o->dither == "tpdf" ? Dither::Tpdf : Dither::None;
                    // toolJobs checks the whole list first and throws Stop on a usage error, so no
                    // file is converted then. Each job builds its own transcoder, so a file's
                    // dither does not depend on its place in the list.
                    return runToolJobs(toolJobs(o->files, o->outDir), [&](const ToolJob& job)
                                       { return convertFile(job, o->bits, dither); });
                });
        });
}

} // namespace qvcli
