// qvhost demo: the sample oscillator end to end, with nothing needed from outside (demo.h).

#include "demo.h"
#include "cli.h"

#include "Bundle.h"
#include "Descriptions.h"
#include "Engine.h"
#include "Patch.h"
#include "WavFile32.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

constexpr int kRate = 48000;
const char* const kSampleFile = "sample-osc-demo-sample.wav";
const char* const kPitchFile = "sample-osc-demo-pitch.wav";
const char* const kPatchFile = "sample-osc-demo.json";

// The sample: half a second of a harmonic tone whose period is exactly 218 frames (220.18 Hz).
// It starts at 0, settles by the loop start and holds still through the loop, so the loop (whole
// periods; the loop end is the frame the loop start follows) joins at matching values; after the
// loop a short release fades it to exactly 0 at its last frame. The waveform is a sum of cosines,
// even about the start of each period, where both loop points lie: a ping-pong turn there plays
// on as if it had not turned.
constexpr int kSampleFrames = kRate / 2;
constexpr int kPeriod = 218;
constexpr int kLoopStart = 57 * kPeriod;            // 12426
constexpr int kLoopEnd = kLoopStart + 50 * kPeriod; // 23326

// The score, in seconds and semitones above the sample's pitch; it must agree with the gates of
// the patch below. The pitch holds through each release until the next note starts. After a key
// is let go the note runs out from the loop to the end of the sample (at most
// kSampleFrames - kLoopStart frames, 0.24 s at the sample's pitch), so every gap leaves a note
// time to end at 0 before the next one starts: a note that is cut off would click.
struct Note
{
    double on, off;
    double semitones;
    bool vibrato;
};
const Note kScore[] = {
    {0.00, 0.50, 0, false},   {0.75, 1.25, 3, false},  {1.50, 2.00, 7, false},
    {2.25, 2.75, 12, false},  {3.00, 3.50, 10, false}, {3.75, 4.25, 7, false},
    {4.50, 5.00, 3, false},   {5.25, 5.75, 5, false},  {6.00, 8.50, 0, true},
    {9.00, 11.30, -5, false},
};
constexpr double kDuration = 12.5;

// The patch, also examples/sample-osc-demo.json. Its input files lie beside it.
const char* const kPatchText = R"json({
  "comment": "The sample oscillator demo (qvhost demo writes this patch and its two input files into its output folder). A sample with a sampler loop is loaded by the DSP WAV loader and played by QV_SampleOsc2: a melody of short notes through a sustain loop with a crossfade, a long note with vibrato, then a ping-pong passage.",
  "sample_rate": 48000,
  "block_size": 64,
  "duration": 12.5,
  "instances": [
    {
      "name": "loader",
      "id": "QV_WavLoaderDSP3",
      "channels": 1,
      "dsp": { "File Name": "${patch}/sample-osc-demo-sample.wav", "Load Mode": "On Name Change" }
    },
    {
      "name": "osc",
      "id": "QV_SampleOsc2",
      "comment": "Loop While Gate Held: the loop from the file repeats while a key is down, then the note runs out to the end of the sample. Crossfade 0.3: the last 30% of the loop fades into its start.",
      "dsp": { "Loop Mode": "Loop While Gate Held", "Crossfade": 0.3 }
    }
  ],
  "connections": [
    { "from": "loader.dsp.Channel 1", "to": "osc.dsp.Sample" },
    { "from": "loader.dsp.Sample Rate", "to": "osc.dsp.Sample Rate" },
    { "from": "loader.dsp.Loop Start", "to": "osc.dsp.Loop Start" },
    { "from": "loader.dsp.Loop End", "to": "osc.dsp.Loop End" }
  ],
  "signals": [
    {
      "pin": "osc.dsp.Gate",
      "kind": "gate",
      "gates": [[0.0, 0.5], [0.75, 1.25], [1.5, 2.0], [2.25, 2.75], [3.0, 3.5], [3.75, 4.25], [4.5, 5.0], [5.25, 5.75],
                [6.0, 8.5], [9.0, 11.3]],
      "comment": "Each gap lets the note before it run out to the end of the sample, so no note is cut off."
    },
    {
      "pin": "osc.dsp.Pitch",
      "kind": "wav",
      "file": "sample-osc-demo-pitch.wav",
      "comment": "One value per frame, 0.1 per volt (1 V per octave): the notes' semitones / 120, with vibrato on the long note."
    }
  ],
  "sets": [
    { "time": 8.75, "pin": "osc.dsp.Ping-Pong", "value": true, "comment": "the last note runs back and forth through the loop" }
  ],
  "outputs": [
    { "kind": "audio", "pin": "osc.dsp.Output", "file": "sample-osc-demo.wav", "bits": 16 }
  ]
}
)json";

constexpr double kPi = 3.14159265358979323846;

std::vector<float> makeSample()
{
    const double settled = static_cast<double>(kLoopStart) / kRate;
    double peak = 0.0;
    std::vector<double> v(kSampleFrames);
    for (int n = 0; n < kSampleFrames; ++n)
    {
        const double t = static_cast<double>(n) / kRate;
        // From the loop start on, the tone's shape no longer changes: the loop is whole periods
        // of one waveform.
        const double te = std::min(t, settled);
        const double phase = 2.0 * kPi * static_cast<double>(n % kPeriod) / kPeriod;
        double x = 0.0;
        for (int k = 1; k <= 10; ++k)
        {
            // Upper harmonics are weaker and fade sooner: a bright attack that mellows.
            const double amplitude = (k % 2 ? 1.0 : 0.55) / std::pow(static_cast<double>(k), 1.2);
            x += amplitude * std::exp(-te * 0.6 * (k - 1)) * std::cos(k * phase);
        }
        const double attack = t < 0.008 ? 0.5 - 0.5 * std::cos(kPi * t / 0.008) : 1.0;
        const double body = 0.6 + 0.4 * std::exp(-te / 0.08); // a struck start settling
        const double release =
            n <= kLoopEnd
                ? 1.0
                : 0.5 + 0.5 * std::cos(kPi * (n - kLoopEnd) / (kSampleFrames - 1 - kLoopEnd));
        v[static_cast<size_t>(n)] = x * attack * body * release;
        peak = std::max(peak, std::fabs(v[static_cast<size_t>(n)]));
    }
    std::vector<float> s(kSampleFrames); // peak 0.6
    for (int n = 0; n < kSampleFrames; ++n)
        s[static_cast<size_t>(n)] = static_cast<float>(0.6 * v[static_cast<size_t>(n)] / peak);
    return s;
}

std::vector<float> makePitch()
{
    const int frames = static_cast<int>(std::lround(kDuration * kRate));
    std::vector<float> p(static_cast<size_t>(frames), 0.0f);
    for (const Note& note : kScore)
    {
        const int from = static_cast<int>(std::lround(note.on * kRate));
        for (int n = from; n < frames; ++n)
        {
            double semis = note.semitones;
            const double t = static_cast<double>(n) / kRate - note.on;
            if (note.vibrato && t > 0.5)
                semis += 0.2 * std::min(1.0, (t - 0.5) / 0.5) * std::sin(2.0 * kPi * 5.5 * t);
            p[static_cast<size_t>(n)] =
                static_cast<float>(semis / 120.0); // 1 V per octave, 1.0 = 10 V
        }
    }
    return p;
}

bool writeWav(const fs::path& path, const std::vector<float>& values, int loopStart, int loopEnd)
{
    qv::WavFile32 wav;
    wav.setChannel(0, static_cast<int>(values.size()), values.data());
    wav.sampleRate = kRate;
    wav.loopStart = loopStart;
    wav.loopEnd = loopEnd;
    if (wav.saveFile(path.string(), 32))
        return true;
    std::fprintf(stderr, "qvhost: %s: cannot write: %s\n", path.string().c_str(),
                 qv::wavErrorText(wav.lastError()));
    return false;
}

int problem(int status, const std::string& message)
{
    std::fprintf(stderr, "qvhost: %s\n", message.c_str());
    return status;
}

} // namespace

int runDemo(const std::string& outDir, const std::string& bundlePath,
            const std::string& descriptionsDir)
{
    try
    {
        const fs::path out = outDir.empty() ? fs::path("qvhost-demo") : fs::path(outDir);
        // The demo's patch gives the loader a name in this folder as wide text.
        if (!qvh::isUtf8(fs::absolute(out).string()))
            return problem(2, out.string() +
                                  ": the demo's folder must have a UTF-8 name (its patch gives a "
                                  "file in it to a module)");
        std::error_code ec;
        fs::create_directories(out, ec);
        if (!fs::is_directory(out, ec))
            return problem(1, out.string() + ": cannot create the output folder");

        const fs::path samplePath = out / kSampleFile, pitchPath = out / kPitchFile,
                       patchPath = out / kPatchFile;
        if (!writeWav(samplePath, makeSample(), kLoopStart, kLoopEnd) ||
            !writeWav(pitchPath, makePitch(), -1, -1))
            return 1;
        {
            std::ofstream f(patchPath, std::ios::binary | std::ios::trunc);
            f << kPatchText;
            f.close();
            if (!f)
                return problem(1, patchPath.string() + ": cannot write");
        }

        const std::string bundleFile = bundlePath.empty() ? qvh::Bundle::defaultPath() : bundlePath;
        const std::string descriptionsFolder =
            descriptionsDir.empty()
                ? (fs::path(qvh::Bundle::defaultPath()).parent_path() / "descriptions").string()
                : descriptionsDir;
        qvh::Descriptions descriptions;
        std::string error;
        if (!descriptions.loadDirectory(descriptionsFolder, error))
            return problem(2, error);
        const auto bundle = qvh::Bundle::load(bundleFile, error);
        if (!bundle)
            return problem(2, error);

        const qvh::Patch patch = qvh::readPatchFile(patchPath.string(), descriptions, out.string());
        qvh::Engine engine(*bundle, descriptions, qvh::engineConfig(patch, {}));
        qvh::loadPatch(patch, engine);
        const qvh::RunResult r = qvh::runPatch(patch, engine);

        std::printf("%s  the sample: %.2f s, loop %d-%d\n", samplePath.string().c_str(),
                    static_cast<double>(kSampleFrames) / kRate, kLoopStart, kLoopEnd);
        std::printf("%s  the pitch sequence, 1 V per octave\n", pitchPath.string().c_str());
        std::printf("%s  the patch: change it and render again with qvhost run %s --out %s\n",
                    patchPath.string().c_str(), patchPath.string().c_str(), out.string().c_str());
        for (const std::string& f : r.written)
            std::printf("%s  the rendered audio: %.1f s, %zu notes\n", f.c_str(), kDuration,
                        std::size(kScore));
        return qvcli::reportRunProblems(r, engine) && !r.written.empty() ? 0 : 1;
    }
    catch (const qvh::PatchError& e)
    {
        return problem(2, e.what());
    }
    catch (const std::exception& e)
    {
        return problem(1, std::string("demo: ") + e.what());
    }
}

namespace qvcli
{

void addDemo(CLI::App& app, Action& action)
{
    auto* cmd = app.add_subcommand(
        "demo", "Write a sample, play it through QV_SampleOsc2 and render the audio");
    auto out = std::make_shared<std::string>("qvhost-demo");
    auto host = std::make_shared<HostOptions>();
    cmd->add_option("--out", *out, "Output folder (default: ./qvhost-demo)");
    addHostOptions(cmd, *host, true);
    cmd->callback(
        [&action, out, host] {
            action = plain([out, host] { return runDemo(*out, host->bundle, host->descriptions); });
        });
}

} // namespace qvcli
