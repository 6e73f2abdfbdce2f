// qvhost resample: WAV files converted to another sample rate, loop included.
//
// Two methods. The default is libsoxr, the band-limited resampler sox itself uses (a well-kept
// Debian library, LGPL, fed block by block so that memory does not grow with the file; its
// quality presets are sox's), at `--quality` quick, medium, high (the default, sox's own) or
// very-high. `--method cubic` runs the pack's kernels instead (common/Resample.h, what the
// resampling modules do), in their streamed form.
// Output samples are rounded to the output depth (WavTool.h), values beyond full scale clipped
// and counted.
//
// The output goes through the WAV writer's temporary file, so the input survives a failed
// write, also when it is the output. Everything that would make the output impossible (a length
// no WAV file holds) is found before the output is opened.

#include "Resample.h"
#include "PinValues.h"
#include "Progress.h"
#include "SamplePins.h"
#include "WavFile32.h"
#include "WavStreamReader.h"
#include "WavTool.h"
#include "cli.h"

#include <soxr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qvcli
{

namespace
{

struct ResampleOptions
{
    std::vector<std::string> files;
    std::string outDir, rate;
    int bits = 0; // 0: the input's depth (64-bit float and 32-bit integer input: 32)
    std::string method = "soxr";
    std::string quality = "high";
};

// The loop points of the output: each point p becomes p × rate / file rate rounded to the nearest
// frame, halves up, computed exactly in 64-bit integers (2 p rate < 2^63); an end past the new
// length is put at the length. A loop that starts at or past the new length, or has a negative
// point, is dropped. Without a loop (a point -1) there is none. False when a loop was dropped.
bool scaleLoop(const qv::WavInfo& wav, int64_t rate, int64_t length, int32_t& start, int32_t& end)
{
    start = end = -1;
    if (wav.loopStart == -1 || wav.loopEnd == -1)
        return true;
    if (wav.loopStart < 0 || wav.loopEnd < 0)
        return false;
    const int64_t from = wav.sampleRate;
    const auto scaled = [&](int32_t p) { return (2 * int64_t{p} * rate + from) / (2 * from); };
    const int64_t s = scaled(wav.loopStart), e = scaled(wav.loopEnd);
    if (s >= length)
        return false;
    start = static_cast<int32_t>(s);
    end = static_cast<int32_t>(std::min<int64_t>(e, length));
    return true;
}

unsigned long soxrRecipe(const std::string& quality)
{
    return quality == "quick"    ? SOXR_QQ
           : quality == "medium" ? SOXR_MQ
           : quality == "high"   ? SOXR_HQ
                                 : SOXR_VHQ;
}

// Where the converted frames go: rounded to the output depth and written.
struct Sink
{
    qv::WavStreamWriter& writer;
    SampleTranscoder encoder;
    size_t channels;
    int bits;
    ClipCount clips;
    std::vector<uint8_t> bytes;

    qv::WavError put(const float* interleaved, size_t frames)
    {
        bytes.resize(frames * channels * size_t(bits / 8));
        encoder.encodeFloats(interleaved, frames * channels, bytes.data(), clips);
        return writer.appendFileBytes(bytes.data(), frames);
    }
};

// The rest of the file as floats, one block of `block` frames after the other, each given to
// take(channels, frames, progress), which returns None to go on. ReadFailed, with `error`, when
// the file cannot be read.
template <class Take>
qv::WavError eachBlock(qv::WavStreamReader& reader, size_t block, std::string& error,
                       const Take& take)
{
    std::vector<std::vector<float>> in;
    while (reader.framesLeft() > 0)
    {
        size_t got = 0;
        const qv::WavError r = reader.readFloats(block, in, got);
        if (r != qv::WavError::None)
        {
            error = qv::wavErrorText(r);
            return qv::WavError::ReadFailed;
        }
        const qv::WavError w =
            take(in, got, double(reader.position()) / double(reader.info().frames));
        if (w != qv::WavError::None)
            return w;
    }
    return qv::WavError::None;
}

// Input frames per block: 64 Ki values, or fewer where the rate goes up far (ratio = source
// rate / new rate), so that a block's output stays about as large.
size_t inputBlock(const qv::WavInfo& info, double ratio)
{
    const double upTo = 65536.0 * ratio;
    return std::max<size_t>(1, std::min(blockFramesOf(info), size_t(std::min(upTo, 65536.0))));
}

qv::WavInfo floatInfo()
{
    qv::WavInfo f;
    f.isFloat = true;
    f.bitDepth = 32;
    return f;
}

// The file through libsoxr, block by block; exactly `length` frames go out (what the filter
// still holds is flushed at the end; a shortfall of rounding is padded with silence).
qv::WavError bySoxr(qv::WavStreamReader& reader, int64_t rate, const std::string& quality,
                    int64_t length, Sink& sink, qvh::ProgressBar& bar, std::string& error)
{
    const qv::WavInfo& info = reader.info();
    const size_t k = size_t(info.channels);
    soxr_error_t e = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(soxrRecipe(quality), 0);
    const std::unique_ptr<soxr, void (*)(soxr_t)> s(
        soxr_create(double(info.sampleRate), double(rate), unsigned(k), &e, &io, &q, nullptr),
        soxr_delete);
    if (!s || e)
    {
        error = std::string("libsoxr: ") + (e ? e : "cannot start");
        return qv::WavError::OutOfMemory;
    }
    const size_t block = inputBlock(info, double(info.sampleRate) / double(rate));
    // Room for one block's output, at most 64 Ki frames (a high ratio makes millions a block;
    // libsoxr then hands them out over several calls).
    const size_t outBlock =
        size_t(std::min(double(block) * double(rate) / info.sampleRate + 64, 65536.0));
    std::vector<const float*> at(k);
    std::vector<float> out(outBlock * k);
    int64_t written = 0;
    const auto drain = [&](const float* const* from, size_t frames, bool last) -> qv::WavError
    {
        size_t used = 0;
        do
        {
            std::vector<const float*> cursor(k);
            for (size_t c = 0; c < k && from; ++c)
                cursor[c] = from[c] + used;
            size_t consumed = 0, made = 0;
            e = soxr_process(s.get(), from ? cursor.data() : nullptr, frames - used, &consumed,
                             out.data(), outBlock, &made);
            if (e)
            {
                error = std::string("libsoxr: ") + e;
                return qv::WavError::WriteFailed;
            }
            used += consumed;
            const size_t keep = size_t(std::min<int64_t>(int64_t(made), length - written));
            if (keep > 0)
            {
                const qv::WavError w = sink.put(out.data(), keep);
                if (w != qv::WavError::None)
                    return w;
                written += int64_t(keep);
            }
            if (last && made == 0)
                break;
        } while (used < frames || (last && written < length));
        return qv::WavError::None;
    };
    const qv::WavError read =
        eachBlock(reader, block, error,
                  [&](std::vector<std::vector<float>>& in, size_t got, double done)
                  {
                      for (size_t c = 0; c < k; ++c)
                          at[c] = in[c].data();
                      bar.update(done);
                      return drain(at.data(), got, false);
                  });
    if (read != qv::WavError::None)
        return read;
    const qv::WavError w = drain(nullptr, 0, true);
    if (w != qv::WavError::None)
        return w;
    std::fill(out.begin(), out.end(), 0.0f);
    while (written < length)
    {
        const size_t n = size_t(std::min<int64_t>(int64_t(outBlock), length - written));
        const qv::WavError p = sink.put(out.data(), n);
        if (p != qv::WavError::None)
            return p;
        written += int64_t(n);
    }
    return qv::WavError::None;
}

// The pack's kernels, streamed (qv::CubicStream: the modules' values bit for bit), block by
// block; equal rates copy the values.
qv::WavError byCubic(qv::WavStreamReader& reader, float c, int64_t length, Sink& sink,
                     qvh::ProgressBar& bar, std::string& error)
{
    const qv::WavInfo& info = reader.info();
    const size_t k = size_t(info.channels);
    std::vector<qv::CubicStream> streams(k, qv::CubicStream(info.frames, c));
    std::vector<std::vector<float>> out(k);
    std::vector<float> frames;
    int64_t written = 0;
    const auto put = [&]() -> qv::WavError
    {
        const size_t m = out[0].size();
        frames.resize(m * k);
        for (size_t f = 0; f < m; ++f)
            for (size_t ch = 0; ch < k; ++ch)
                frames[f * k + ch] = out[ch][f];
        for (std::vector<float>& o : out)
            o.clear();
        written += int64_t(m);
        return m > 0 ? sink.put(frames.data(), m) : qv::WavError::None;
    };
    const size_t block = inputBlock(info, double(c));
    const qv::WavError read =
        eachBlock(reader, block, error,
                  [&](std::vector<std::vector<float>>& in, size_t got, double done)
                  {
                      for (size_t ch = 0; ch < k; ++ch)
                          if (c == 1.0f)
                              out[ch].swap(in[ch]);
                          else
                              streams[ch].push(in[ch].data(), got, out[ch]);
                      bar.update(done);
                      return put();
                  });
    if (read != qv::WavError::None)
        return read;
    if (c != 1.0f)
        for (size_t ch = 0; ch < k; ++ch)
            streams[ch].finish(out[ch]);
    const qv::WavError w = put();
    if (w == qv::WavError::None && written != length)
    {
        error = "the kernels gave " + std::to_string(written) + " frames, not " +
                std::to_string(length);
        return qv::WavError::WriteFailed;
    }
    return w;
}

int resampleFile(const ToolJob& job, const ResampleOptions& o, int64_t rate)
{
    std::string error;
    ToolInput input;
    if (!input.open(job.in, error))
        return fail(kFailed, error);
    qv::WavStreamReader& reader = input.reader();
    const qv::WavInfo& info = input.info();
    if (info.sampleRate <= 0)
        return fail(kFailed, job.in + ": its sample rate " + std::to_string(info.sampleRate) +
                                 " is not a positive number; nothing to resample from");
    const int64_t n = info.frames;
    if (n == 0)
        return fail(kFailed, job.in + ": no frames to resample");

    const bool cubic = o.method == "cubic";
    // The modules' ratio and length for the cubic kernels: c in float, trunc(n / c); equal
    // rates copy the sample. libsoxr: n × rate / file rate, rounded to the nearest frame.
    const float c = static_cast<float>(info.sampleRate) / static_cast<float>(rate);
    const int64_t length = cubic
                               ? (c == 1.0f ? n : qv::resampledLength(int32_t(n), c))
                               : (2 * n * rate + info.sampleRate) / (2 * int64_t{info.sampleRate});
    const std::string what = job.in + " at " + std::to_string(info.sampleRate) + " Hz to " +
                             std::to_string(rate) + " Hz";
    if (length < 0)
        return fail(kFailed, what + ": more than " + std::to_string(qv::kMaxSampleFloats) +
                                 " frames, the most a sample blob holds; nothing written");
    if (length == 0)
        return fail(kFailed,
                    what + ": " + std::to_string(n) + " frame(s) become none; nothing written");

    const int bits =
        o.bits != 0 ? o.bits : (info.bitDepth == 64 || info.bitDepth == 32 ? 32 : info.bitDepth);
    int32_t loopStart = -1, loopEnd = -1;
    const bool loopKept = scaleLoop(info, rate, length, loopStart, loopEnd);
    const qv::WavError capacity =
        qv::checkWavCapacity(static_cast<uint32_t>(rate), info.channels, bits,
                             static_cast<uint64_t>(length), loopStart != -1);
    if (capacity != qv::WavError::None)
        return fail(kFailed, job.out + ": cannot write " + std::to_string(length) + " frames of " +
                                 std::to_string(info.channels) + " channel(s) at " +
                                 std::to_string(bits) + " bits, " + std::to_string(rate) +
                                 " Hz: " + qv::wavErrorText(capacity) + "; nothing written");

    ToolOutput output;
    if (!output.open(job.out, error))
        return fail(kFailed, error);
    qv::WavWriteFormat format;
    format.sampleRate = static_cast<int32_t>(rate);
    format.channels = info.channels;
    format.bitDepth = bits;
    format.loopStart = loopStart;
    format.loopEnd = loopEnd;
    qv::WavStreamWriter writer;
    qv::WavError w = writer.open(output.path(), format);
    Sink sink{
        writer, SampleTranscoder(floatInfo(), bits, Dither::None), size_t(info.channels), bits, {},
        {}};
    qvh::ProgressBar bar;
    if (w == qv::WavError::None)
        w = cubic ? byCubic(reader, c, length, sink, bar, error)
                  : bySoxr(reader, rate, o.quality, length, sink, bar, error);
    if (w == qv::WavError::None)
        w = writer.finish();
    else
        writer.abort();
    bar.finish();
    if (w == qv::WavError::ReadFailed)
        return fail(kFailed, job.in + ": " + error);
    if (!error.empty())
        return fail(kFailed, what + ": " + error);
    if (w != qv::WavError::None)
        return fail(kFailed, writeFailure(job.out, writer, w));
    if (!loopKept)
        std::fprintf(stderr,
                     "qvhost: note: the loop %d-%d of %s falls outside the %lld frames at %lld "
                     "Hz; written without a loop\n",
                     info.loopStart, info.loopEnd, job.in.c_str(), static_cast<long long>(length),
                     static_cast<long long>(rate));
    return output.complete(job, sink.clips.clipped);
}

} // namespace

void addResample(CLI::App& app, Action& action)
{
    auto* cmd = app.add_subcommand(
        "resample", "Convert WAV files to another sample rate, loop included (libsoxr by "
                    "default, or the modules' cubic kernels)");
    auto o = std::make_shared<ResampleOptions>();
    addToolFiles(cmd, o->files, o->outDir,
                 "IN OUT (OUT may be IN), or several inputs with --out DIR ('-': stdin/out)");
    cmd->add_option("--rate", o->rate, "The new sample rate, frames per second")->required();
    cmd->add_option("--bits", o->bits, "8, 16, 24 (integer) or 32 (float); default: the input's")
        ->check(CLI::IsMember({8, 16, 24, 32}));
    cmd->add_option("--method", o->method,
                    "soxr (band-limited, the default) or cubic (the resampling modules' kernels)")
        ->check(CLI::IsMember({"soxr", "cubic"}));
    cmd->add_option("--quality", o->quality,
                    "libsoxr's preset: quick, medium, high (the default) or very-high")
        ->check(CLI::IsMember({"quick", "medium", "high", "very-high"}));
    cmd->callback(
        [&action, o]
        {
            action = plain(
                [o]
                {
                    int64_t rate = 0;
                    if (!qvh::parseWholeNumber(o->rate, rate) || rate < 1 || rate > INT32_MAX)
                        return fail(kUsage, "--rate " + o->rate +
                                                ": must be a whole number of frames per second "
                                                "from 1 to 2147483647");
                    return runToolJobs(toolJobs(o->files, o->outDir), [&](const ToolJob& job)
                                       { return resampleFile(job, *o, rate); });
                });
        });
}

} // namespace qvcli
