// qvhost resample: every channel of a WAV file through the pack's resampling kernels
// (common/Resample.h, the code of the resampling modules), written at a new rate.
//
// The whole input is read before anything is written, and the output goes through the WAV
// writer's temporary file, so the input survives a failed write, also when it is the output.
// Everything that would make the output impossible (a length no blob or no WAV file holds) is
// found before the output is opened.

#include "Resample.h"
#include "PinValues.h"
#include "Progress.h"
#include "SamplePins.h"
#include "WavFile32.h"
#include "cli.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace qvcli
{

namespace
{

struct ResampleOptions
{
    std::string in, out, rate;
    int bits = 0; // 0: the input's depth (64-bit float input: 32)
};

// The loop points of the output: each point p becomes p × rate / file rate rounded to the nearest
// frame, halves up, computed exactly in 64-bit integers (2 p rate < 2^63); an end past the new
// length is put at the length. A loop that starts at or past the new length, or has a negative
// point, is dropped. Without a loop (a point -1) there is none. False when a loop was dropped.
bool scaleLoop(const qv::WavFile32& wav, int64_t rate, int32_t length, int32_t& start, int32_t& end)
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

int resampleFile(const ResampleOptions& o)
{
    int64_t rate = 0;
    if (!qvh::parseWholeNumber(o.rate, rate) || rate < 1 || rate > INT32_MAX)
        return fail(kUsage, "--rate " + o.rate +
                                ": must be a whole number of frames per second from 1 to "
                                "2147483647");

    qv::WavFile32 wav;
    if (!wav.loadFile(o.in))
        return fail(kFailed, o.in + ": " + qv::wavErrorText(wav.lastError()));
    if (wav.sampleRate <= 0)
        return fail(kFailed, o.in + ": its sample rate " + std::to_string(wav.sampleRate) +
                                 " is not a positive number; nothing to resample from");
    const int32_t n = wav.frameCount;
    if (n == 0)
        return fail(kFailed, o.in + ": no frames to resample");

    // The modules' ratio and length: c in float, trunc(n / c); equal rates copy the sample.
    const float c = static_cast<float>(wav.sampleRate) / static_cast<float>(rate);
    const int32_t length = c == 1.0f ? n : qv::resampledLength(n, c);
    const std::string what =
        o.in + " at " + std::to_string(wav.sampleRate) + " Hz to " + std::to_string(rate) + " Hz";
    if (length < 0)
        return fail(kFailed, what + ": more than " + std::to_string(qv::kMaxSampleFloats) +
                                 " frames, the most a sample blob holds; nothing written");
    if (length == 0)
        return fail(kFailed,
                    what + ": " + std::to_string(n) + " frame(s) become none; nothing written");

    const int bits = o.bits != 0 ? o.bits : (wav.bitDepth == 64 ? 32 : wav.bitDepth);
    int32_t loopStart = -1, loopEnd = -1;
    const bool loopKept = scaleLoop(wav, rate, length, loopStart, loopEnd);
    const qv::WavError capacity =
        qv::checkWavCapacity(static_cast<uint32_t>(rate), wav.channelCount, bits,
                             static_cast<uint64_t>(length), loopStart != -1);
    if (capacity != qv::WavError::None)
        return fail(kFailed, o.out + ": cannot write " + std::to_string(length) + " frames of " +
                                 std::to_string(wav.channelCount) + " channel(s) at " +
                                 std::to_string(bits) + " bits, " + std::to_string(rate) +
                                 " Hz: " + qv::wavErrorText(capacity) + "; nothing written");

    qvh::ProgressBar bar;
    const double steps = static_cast<double>(wav.channelCount) + 1.0; // each channel, the write
    std::vector<std::vector<float>> out;
    out.reserve(static_cast<size_t>(wav.channelCount));
    for (std::vector<float>& channel : wav.channels)
    {
        if (channel.empty())
            continue;
        std::vector<float> converted;
        if (c == 1.0f)
            converted.swap(channel);
        else if (!qv::resampleInto(channel.data(), n, c, converted))
            return fail(kFailed, what + ": not enough memory for the resampled channels");
        std::vector<float>().swap(channel); // its memory is not needed any more
        out.push_back(std::move(converted));
        bar.update(static_cast<double>(out.size()) / steps);
    }

    qv::WavWriteFormat format;
    format.sampleRate = static_cast<int32_t>(rate);
    format.channels = static_cast<int32_t>(out.size());
    format.bitDepth = bits;
    format.loopStart = loopStart;
    format.loopEnd = loopEnd;
    qv::WavStreamWriter writer;
    qv::WavError written = writer.open(o.out, format);
    std::vector<const float*> at(out.size());
    constexpr int32_t kChunk = 1 << 16; // frames per append, so that the bar moves
    for (int32_t done = 0; written == qv::WavError::None && done < length; done += kChunk)
    {
        const int32_t frames = std::min(kChunk, length - done);
        for (size_t i = 0; i < out.size(); ++i)
            at[i] = out[i].data() + done;
        written = writer.appendChannels(at.data(), static_cast<size_t>(frames));
        bar.update((static_cast<double>(out.size()) +
                    static_cast<double>(done + frames) / static_cast<double>(length)) /
                   steps);
    }
    if (written == qv::WavError::None)
        written = writer.finish();
    else
        writer.abort();
    bar.finish();
    if (written != qv::WavError::None)
        return fail(kFailed, o.out + ": cannot write: " + qv::wavErrorText(written));
    if (!loopKept)
        std::fprintf(stderr,
                     "qvhost: note: the loop %d-%d of %s falls outside the %d frames at %lld Hz; "
                     "written without a loop\n",
                     wav.loopStart, wav.loopEnd, o.in.c_str(), length,
                     static_cast<long long>(rate));
    std::printf("%s\n", o.out.c_str());
    return 0;
}

} // namespace

void addResample(CLI::App& app, Action& action)
{
    auto* cmd = app.add_subcommand(
        "resample", "Convert every channel of a WAV file to another sample rate, loop included");
    auto o = std::make_shared<ResampleOptions>();
    cmd->add_option("IN", o->in, "WAV file to read")->required();
    cmd->add_option("OUT", o->out, "WAV file to write (may be IN)")->required();
    cmd->add_option("--rate", o->rate, "The new sample rate, frames per second")->required();
    cmd->add_option("--bits", o->bits, "8, 16, 24 (integer) or 32 (float); default: the input's")
        ->check(CLI::IsMember({8, 16, 24, 32}));
    cmd->callback([&action, o] { action = plain([o] { return resampleFile(*o); }); });
}

} // namespace qvcli
