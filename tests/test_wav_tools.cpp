// qvhost convert, resample and plot as a user meets them, through the real binary on real WAV
// files from Debian packages: lossless conversions compared byte for byte (and with sox where it
// is installed), a null test, standard input and output, several inputs with --out DIR, the
// band-limited resampler's quality on a tone, and memory that does not grow with the file.
#include "WavFile32.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

const char* const kRealFiles[] = {
    "/usr/share/sounds/alsa/Front_Center.wav",       // 16-bit mono, 48 kHz
    "/usr/share/sounds/alsa/Noise.wav",              // 16-bit mono
    "/usr/share/sounds/sound-icons/canary-long.wav", // 16-bit mono, 16 kHz
    "/usr/share/sounds/sound-icons/cembalo-1.wav",   // 16-bit mono, 16 kHz
};

struct ShellRun
{
    int status = -1;
    std::string err;
};

// A shell command line with qvhost; stderr kept.
ShellRun sh(const std::string& command, const wavfx::TempDir& dir)
{
    const std::string err = dir.path("stderr");
    const int s = std::system((command + " 2>" + err).c_str());
    ShellRun r;
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    const wavfx::Bytes e = wavfx::readFile(err);
    r.err.assign(e.begin(), e.end());
    return r;
}

std::string q(const std::string& s)
{
    return "'" + s + "'";
}

const std::string kQvhost = q(QVHOST_PATH);

std::vector<std::string> realFiles()
{
    std::vector<std::string> v;
    for (const char* f : kRealFiles)
        if (wavfx::fileExists(f))
            v.push_back(f);
    return v;
}

bool haveSox()
{
    return std::system("command -v sox >/dev/null 2>&1") == 0;
}

qv::WavFile32 load(const std::string& path)
{
    qv::WavFile32 w;
    EXPECT_TRUE(w.loadFile(path)) << path;
    return w;
}

// The data chunk's bytes.
wavfx::Bytes dataOf(const std::string& path)
{
    qv::WavInfo info;
    EXPECT_EQ(qv::readWavInfo(path, info), qv::WavError::None) << path;
    const wavfx::Bytes all = wavfx::readFile(path);
    return wavfx::Bytes(all.begin() + long(info.dataOffset),
                        all.begin() + long(info.dataOffset + info.dataBytes));
}

// Same depth is the file again byte for byte; up and back down is the file again; through
// float and back is the file again; up to 24 bits matches sox's samples.
TEST(WavTools, ConvertIsLosslessOnRealFiles)
{
    const std::vector<std::string> files = realFiles();
    if (files.empty())
        GTEST_SKIP() << "no WAV files of the Debian packages here";
    wavfx::TempDir dir;
    for (const std::string& f : files)
    {
        SCOPED_TRACE(f);
        qv::WavInfo info;
        ASSERT_EQ(qv::readWavInfo(f, info), qv::WavError::None);
        if (info.isFloat)
            continue;
        const std::string bits = std::to_string(info.bitDepth);
        const std::string same = dir.path("same.wav"), up = dir.path("up.wav"),
                          back = dir.path("back.wav"), fl = dir.path("float.wav"),
                          again = dir.path("again.wav");
        ASSERT_EQ(
            sh(kQvhost + " convert " + q(f) + " " + same + " --bits " + bits + " >/dev/null", dir)
                .status,
            0);
        EXPECT_EQ(dataOf(same), dataOf(f)) << "same depth";
        ASSERT_EQ(sh(kQvhost + " convert " + q(f) + " " + up + " --bits 24 >/dev/null", dir).status,
                  0);
        ASSERT_EQ(
            sh(kQvhost + " convert " + up + " " + back + " --bits " + bits + " >/dev/null", dir)
                .status,
            0);
        EXPECT_EQ(dataOf(back), dataOf(f)) << "up and back";
        ASSERT_EQ(sh(kQvhost + " convert " + q(f) + " " + fl + " --bits 32 >/dev/null", dir).status,
                  0);
        ASSERT_EQ(
            sh(kQvhost + " convert " + fl + " " + again + " --bits " + bits + " >/dev/null", dir)
                .status,
            0);
        EXPECT_EQ(dataOf(again), dataOf(f)) << "through float";
        const qv::WavFile32 a = load(f), b = load(fl);
        EXPECT_EQ(a.channels, b.channels) << "integer to float is the reader's values";
        if (haveSox())
        {
            ASSERT_EQ(std::system(("sox " + q(f) + " -b 24 " + dir.path("sox.wav")).c_str()), 0);
            EXPECT_EQ(load(dir.path("sox.wav")).channels, load(up).channels) << "sox -b 24";
        }
    }
}

// A null test: a float file converted down to 16 bits and the result subtracted from it leaves
// no more than half a step, values beyond full scale are clipped and counted, the loop stays.
TEST(WavTools, ConvertRoundsFloatsAndCountsClipping)
{
    wavfx::TempDir dir;
    const int n = 4800;
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i)
        x[size_t(i)] = 1.2f * std::sin(0.01f * float(i));
    qv::WavFile32 w;
    w.sampleRate = 48000;
    w.loopStart = 100;
    w.loopEnd = 4000;
    w.setChannel(0, n, x.data());
    ASSERT_TRUE(w.saveFile(dir.path("f.wav"), 32));
    const ShellRun r = sh(kQvhost + " convert " + dir.path("f.wav") + " " + dir.path("i.wav") +
                              " --bits 16 >/dev/null",
                          dir);
    ASSERT_EQ(r.status, 0) << r.err;
    int beyond = 0;
    for (float v : x)
        beyond += v * 32768.0f > 32767.5f || v * 32768.0f < -32768.5f;
    EXPECT_EQ(r.err, dir.path("f.wav").insert(0, "qvhost: note: ") + ": " + std::to_string(beyond) +
                         " value(s) beyond full scale clipped\n");
    const qv::WavFile32 got = load(dir.path("i.wav"));
    EXPECT_EQ(got.sampleRate, 48000);
    EXPECT_EQ(got.loopStart, 100) << "the loop stays";
    EXPECT_EQ(got.loopEnd, 4000);
    for (int i = 0; i < n; ++i)
    {
        const float v = std::fmax(-1.0f, std::fmin(32767.0f / 32768.0f, x[size_t(i)]));
        ASSERT_LE(std::fabs(got.channels[0][size_t(i)] - v), 0.5f / 32768.0f) << i;
    }
}

// Bits going down: rounded by default, TPDF dither stays within a step and is not plain
// rounding.
TEST(WavTools, ConvertDownRoundsOrDithers)
{
    wavfx::TempDir dir;
    std::vector<float> x(1000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::ldexp(float(int(i * 37 % 8388608) - 4194304), -23);
    qv::WavFile32 w;
    w.sampleRate = 8000;
    w.setChannel(0, int(x.size()), x.data());
    ASSERT_TRUE(w.saveFile(dir.path("24.wav"), 24));
    const qv::WavFile32 src = load(dir.path("24.wav"));
    for (const char* dither : {"none", "tpdf"})
    {
        SCOPED_TRACE(dither);
        ASSERT_EQ(sh(kQvhost + " convert " + dir.path("24.wav") + " " + dir.path("16.wav") +
                         " --bits 16 --dither " + dither + " >/dev/null",
                     dir)
                      .status,
                  0);
        const qv::WavFile32 got = load(dir.path("16.wav"));
        int notNearest = 0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            const float v = src.channels[0][i], g = got.channels[0][i];
            // Halves round up; the dither moves a value by less than one step either way.
            const float nearest = std::floor(v * 32768.0f + 0.5f) / 32768.0f;
            EXPECT_LE(std::fabs(g - v), (dither[0] == 'n' ? 0.5f : 1.5f) / 32768.0f) << i;
            notNearest += g != nearest;
        }
        if (std::string(dither) == "none")
            EXPECT_EQ(notNearest, 0);
        else
            EXPECT_GT(notNearest, 100);
    }
}

// "-" for standard input and output; several inputs with --out DIR, a failed one not stopping
// the others, exit 1.
TEST(WavTools, StandardStreamsAndSeveralInputs)
{
    const std::vector<std::string> files = realFiles();
    if (files.size() < 2)
        GTEST_SKIP() << "no WAV files of the Debian packages here";
    wavfx::TempDir dir;
    const std::string f = files[0];
    ASSERT_EQ(
        sh(kQvhost + " convert " + q(f) + " " + dir.path("a.wav") + " --bits 24 >/dev/null", dir)
            .status,
        0);
    for (const char* command : {"convert - - --bits 24", "resample - - --rate 48000"})
    {
        SCOPED_TRACE(command);
        const std::string conv =
            std::string(command).substr(0, 7) == "convert" ? dir.path("a.wav") : q(f);
        ASSERT_EQ(sh("cat " + q(f) + " | " + kQvhost + " " + command + " | cat > " +
                         dir.path("piped.wav"),
                     dir)
                      .status,
                  0);
        if (conv == dir.path("a.wav"))
            EXPECT_EQ(wavfx::readFile(dir.path("piped.wav")), wavfx::readFile(conv));
        else
            EXPECT_EQ(load(dir.path("piped.wav")).channels, load(f).channels) << "equal rates";
    }
    ASSERT_EQ(std::system(("mkdir " + dir.path("out")).c_str()), 0);
    std::string args;
    for (const std::string& x : files)
        args += " " + q(x);
    const ShellRun r = sh(kQvhost + " resample" + args + " " + dir.path("missing.wav") +
                              " --rate 22050 --out " + dir.path("out") + " >/dev/null",
                          dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qvhost: " + dir.path("missing.wav") + ": no such file\n");
    for (const std::string& x : files)
    {
        const std::string name = x.substr(x.rfind('/') + 1);
        EXPECT_EQ(load(dir.path("out/" + name)).sampleRate, 22050) << name;
    }
    // Two inputs of one name would write one output twice: refused before anything is written.
    ASSERT_EQ(std::system(("mkdir " + dir.path("b") + " && cp " + q(f) + " " + dir.path("b/") +
                           " && mkdir " + dir.path("twice"))
                              .c_str()),
              0);
    const std::string name = f.substr(f.rfind('/') + 1);
    const ShellRun twice = sh(kQvhost + " convert " + q(f) + " " + dir.path("b/" + name) +
                                  " --bits 24 --out " + dir.path("twice"),
                              dir);
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.err.find("would both be written to " + dir.path("twice/" + name)),
              std::string::npos)
        << twice.err;
    EXPECT_FALSE(wavfx::fileExists(dir.path("twice/" + name)));
}

// The band-limited default on a 48 kHz tone to 44.1 kHz, next to sox: the tone's level kept and
// everything else at least 95 dB below it; a tone above the new Nyquist frequency gone as far.
TEST(WavTools, ResampleIsBandLimited)
{
    wavfx::TempDir dir;
    const auto tone = [&](double hz, const std::string& name)
    {
        const int n = 48000;
        std::vector<float> x(n);
        for (int i = 0; i < n; ++i)
            x[size_t(i)] = float(0.5 * std::sin(2 * M_PI * hz * i / 48000.0));
        qv::WavFile32 w;
        w.sampleRate = 48000;
        w.setChannel(0, n, x.data());
        ASSERT_TRUE(w.saveFile(dir.path(name), 32));
    };
    tone(1000, "in.wav");
    tone(23000, "high.wav");
    ASSERT_EQ(sh(kQvhost + " resample " + dir.path("in.wav") + " " + dir.path("out.wav") +
                     " --rate 44100 >/dev/null",
                 dir)
                  .status,
              0);
    ASSERT_EQ(sh(kQvhost + " resample " + dir.path("high.wav") + " " + dir.path("gone.wav") +
                     " --rate 44100 >/dev/null",
                 dir)
                  .status,
              0);
    const std::vector<float> y = load(dir.path("out.wav")).channels[0];
    ASSERT_EQ(y.size(), 44100u);
    // Fit of the tone over the middle (the filter's edges left out), and the residue.
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    const size_t from = 2000, to = y.size() - 2000;
    for (size_t i = from; i < to; ++i)
    {
        const double s = std::sin(2 * M_PI * 1000 * i / 44100.0),
                     c = std::cos(2 * M_PI * 1000 * i / 44100.0);
        ss += s * s, cc += c * c, sc += s * c, xs += y[i] * s, xc += y[i] * c;
    }
    const double det = ss * cc - sc * sc, a = (xs * cc - xc * sc) / det,
                 b = (xc * ss - xs * sc) / det;
    double left = 0, power = 0;
    for (size_t i = from; i < to; ++i)
    {
        const double fit = a * std::sin(2 * M_PI * 1000 * i / 44100.0) +
                           b * std::cos(2 * M_PI * 1000 * i / 44100.0);
        left += (y[i] - fit) * (y[i] - fit);
        power += fit * fit;
    }
    EXPECT_NEAR(20 * std::log10(std::hypot(a, b) / 0.5), 0.0, 0.1);
    EXPECT_LT(10 * std::log10(left / power), -95.0);
    // The middle again: the tone's abrupt start and end are broadband clicks.
    const std::vector<float> z = load(dir.path("gone.wav")).channels[0];
    double high = 0;
    for (size_t i = from; i < to; ++i)
        high += double(z[i]) * z[i];
    EXPECT_LT(10 * std::log10(high / (double(to - from) * 0.125)), -95.0);
}

// A full disk (a file-size limit), a FIFO in place of the input, a folder in place of the
// output: each file fails alone, with the reason (the system's too), and what was there before
// stays as it was.
TEST(WavTools, FailuresLeaveEarlierFilesIntact)
{
    const std::vector<std::string> files = realFiles();
    if (files.empty())
        GTEST_SKIP() << "no WAV files of the Debian packages here";
    wavfx::TempDir dir;
    const std::string out = dir.path("out.wav");
    wavfx::writeFile(out, wavfx::Bytes{'o', 'l', 'd'});
    ASSERT_EQ(
        std::system(
            ("mkfifo " + dir.path("fifo.wav") + " && mkdir " + dir.path("folder.wav")).c_str()),
        0);
    const struct
    {
        std::string command, message;
    } cases[] = {
        {"(ulimit -f 8; " + kQvhost + " convert " + q(files[0]) + " " + out + " --bits 24)",
         out + ": cannot write: write failed: File too large"},
        {"(ulimit -f 8; " + kQvhost + " resample " + q(files[0]) + " " + out + " --rate 96000)",
         out + ": cannot write: write failed: File too large"},
        {kQvhost + " convert " + dir.path("fifo.wav") + " " + out + " --bits 16",
         dir.path("fifo.wav") + ": is a FIFO"},
        {kQvhost + " resample " + q(files[0]) + " " + dir.path("folder.wav") + " --rate 8000",
         dir.path("folder.wav") + ": cannot write: is a directory"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.command);
        const ShellRun r = sh(c.command + " >/dev/null", dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("qvhost: " + c.message, 0), 0u) << r.err;
        EXPECT_EQ(wavfx::readFile(out), (wavfx::Bytes{'o', 'l', 'd'}));
    }
}

// Standard input that is a pipe is kept in a temporary file only as far as the reader could take
// it: a stream that is not a WAV file, or goes on past the size its RIFF header declares, stops at
// once with the reason rather than filling the temporary folder (the file-size limit stands in for
// a full disk: before, these ran into it, or forever). A write that fails names its real reason.
TEST(WavTools, StandardInputStopsWhereTheReaderWould)
{
    wavfx::TempDir dir;
    const std::string small = dir.path("small.wav");
    wavfx::Bytes samples(200, 0);
    wavfx::writeFile(small,
                     wavfx::riff({{"fmt ", wavfx::fmtBody(1, 1, 44100, 16)}, {"data", samples}}));
    const std::string big = dir.path("big.wav");
    wavfx::writeFile(big, wavfx::riff({{"fmt ", wavfx::fmtBody(1, 1, 44100, 16)},
                                       {"data", wavfx::Bytes(200000, 0)}}));
    const std::string tmp = dir.path("tmp");
    ASSERT_EQ(std::system(("mkdir " + tmp).c_str()), 0);
    const std::string limited = "(export TMPDIR=" + tmp + "; ulimit -f 64; ";
    const std::string endless =
        "standard input goes on past the 244 bytes its RIFF header declares";
    const struct
    {
        std::string command, message;
    } cases[] = {
        {limited + "yes | " + kQvhost + " info -)", "-: not a RIFF file"},
        {limited + "yes | " + kQvhost + " convert - " + dir.path("o.wav") + " --bits 24)",
         "-: not a RIFF file"},
        {limited + "cat " + small + " /dev/zero | " + kQvhost + " info -)", "-: " + endless},
        {limited + "cat " + small + " /dev/zero | " + kQvhost + " resample - - --rate 8000)",
         "-: " + endless},
        {limited + "(printf RIFF; printf '\\\\377\\\\377\\\\377\\\\377'; cat /dev/zero) | " +
             kQvhost + " info -)",
         "-: standard input's RIFF header declares 4294967303 bytes: the reader takes files of "
         "1 to 2147483647 bytes"},
        {"cat " + big + " | " + limited + kQvhost + " info -)",
         "-: cannot keep standard input in " + tmp + ": File too large"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.command);
        const ShellRun r = sh("timeout 60 sh -c \"" + c.command + "\" >/dev/null", dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "qvhost: " + c.message + "\n");
        EXPECT_FALSE(wavfx::fileExists(dir.path("o.wav")));
    }
    // Within the limits the stream is read whole, as before.
    EXPECT_EQ(sh("cat " + small + " | " + kQvhost + " convert - " + dir.path("o.wav") +
                     " --bits 16 >/dev/null",
                 dir)
                  .status,
              0);
    EXPECT_EQ(wavfx::readFile(dir.path("o.wav")), wavfx::readFile(small));
}

// qvhost run as the only child, its own peak resident memory in KiB; -1 when it failed.
long peakKb(const std::vector<std::string>& args)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        std::vector<char*> argv{const_cast<char*>(QVHOST_PATH)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (!freopen("/dev/null", "w", stdout))
            _exit(126);
        execv(QVHOST_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    rusage use{};
    if (pid < 0 || wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return use.ru_maxrss;
}

// A long view is reduced per column while the file is read: the picture is still the display's
// own of the whole sample, as a patch that loads the file into the module draws it.
TEST(WavTools, PlotOfALongFileIsTheModulesPicture)
{
    wavfx::TempDir dir;
    const int n = 100003;
    std::vector<float> a(n), b(n);
    for (int i = 0; i < n; ++i)
    {
        a[size_t(i)] = float(0.7 * std::sin(i * 0.0023) + 0.2 * std::sin(i * 0.39));
        b[size_t(i)] = float(std::fmod(i * 0.001, 1.0) - 0.5);
    }
    qv::WavFile32 w;
    w.sampleRate = 48000;
    w.setChannel(0, n, a.data());
    w.setChannel(1, n, b.data());
    ASSERT_TRUE(w.saveFile(dir.path("long.wav"), 24));
    const struct
    {
        int channel, width, height;
    } cases[] = {{0, 600, 200}, {1, 257, 91}, {0, 1200, 300}};
    for (const auto& c : cases)
    {
        const std::string size = std::to_string(c.width) + ", " + std::to_string(c.height);
        SCOPED_TRACE(size);
        const std::string patch =
            R"({"sample_rate": 48000, "block_size": 480, "duration": 0.05, "instances": [)"
            R"({"name": "loader", "id": "QV_WavLoaderGUI4", "channels": 2,)"
            R"( "gui": {"File Name": "${patch}/long.wav"}},)"
            R"({"name": "display", "id": "QV_SampleDisplayEdit", "rect": [0, 0, )" +
            size + R"(], "gui": {"Y Range": 10, "Grid Step": 2.5}}],)" +
            R"("connections": [{"from": "loader.gui.Channel )" + std::to_string(c.channel + 1) +
            R"(", "to": "display.gui.Sample"}],)"
            R"("outputs": [{"kind": "png", "instance": "display", "file": "run.png"}]})";
        const wavfx::Bytes text(patch.begin(), patch.end());
        wavfx::writeFile(dir.path("p.json"), text);
        ASSERT_EQ(
            sh(kQvhost + " run " + dir.path("p.json") + " --out " + dir.path("") + " >/dev/null",
               dir)
                .status,
            0);
        ASSERT_EQ(sh(kQvhost + " plot " + dir.path("long.wav") + " -o " + dir.path("plot.png") +
                         " --channel " + std::to_string(c.channel) + " --width " +
                         std::to_string(c.width) + " --height " + std::to_string(c.height) +
                         " >/dev/null",
                     dir)
                      .status,
                  0);
        EXPECT_EQ(wavfx::readFile(dir.path("plot.png")), wavfx::readFile(dir.path("run.png")));
    }
}

// A view of fewer than one frame is refused, whichever way it is written.
// --y-range takes values above 0 up to a million; a refusal says both bounds (a large value was
// told it must be more than 0).
TEST(WavTools, PlotSaysWhichYRangesItTakes)
{
    const std::vector<std::string> files = realFiles();
    if (files.empty())
        GTEST_SKIP() << "no WAV files of the Debian packages here";
    wavfx::TempDir dir;
    const struct
    {
        const char* range;
        int status;
    } cases[] = {{"0", 2},       {"-1", 2},      {"nan", 2},  {"1e308", 2},
                 {"1000001", 2}, {"1000000", 0}, {"0.001", 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.range);
        const ShellRun r = sh(kQvhost + " plot " + q(files[0]) + " -o " + dir.path("p.png") +
                                  " --y-range " + c.range + " >/dev/null",
                              dir);
        EXPECT_EQ(r.status, c.status);
        if (c.status != 0)
        {
            EXPECT_EQ(r.err, "qvhost: --y-range: must be more than 0 and at most 1000000 (1 shows "
                             "-1 to +1), not " +
                                 std::string(c.range) + "\n");
        }
        EXPECT_EQ(wavfx::fileExists(dir.path("p.png")), c.status == 0);
        std::remove(dir.path("p.png").c_str());
    }
}

TEST(WavTools, PlotRefusesASizeBelowOne)
{
    const std::vector<std::string> files = realFiles();
    if (files.empty())
        GTEST_SKIP() << "no WAV files of the Debian packages here";
    wavfx::TempDir dir;
    for (const char* size : {"0", "-5", "-1"})
    {
        const ShellRun r = sh(
            kQvhost + " plot " + q(files[0]) + " -o " + dir.path("p.png") + " --size " + size, dir);
        EXPECT_EQ(r.status, 2) << size;
        EXPECT_EQ(r.err, "qvhost: --size " + std::string(size) + ": show at least 1 frame\n");
        EXPECT_FALSE(wavfx::fileExists(dir.path("p.png")));
    }
}

// A long file through all three (both methods of resample): the peak memory stays far below the
// file's size.
TEST(WavTools, MemoryDoesNotGrowWithTheFile)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory and quarantine are not the tool's memory";
#endif
    wavfx::TempDir dir;
    const std::string big = dir.path("big.wav");
    // 100 MB of stereo 16-bit (read whole, its floats alone would be 200 MB): a header, then the
    // data from /dev/zero.
    const int frames = 25'000'000;
    qv::WavFile32 w;
    w.sampleRate = 44100;
    std::vector<float> one(1, 0.0f);
    w.setChannel(0, 1, one.data());
    w.setChannel(1, 1, one.data());
    ASSERT_TRUE(w.saveFile(big, 16));
    wavfx::Bytes header = wavfx::readFile(big);
    header.resize(44);
    const uint32_t data = uint32_t(frames) * 4, riff = data + 36;
    for (int i = 0; i < 4; ++i)
    {
        header[size_t(4 + i)] = uint8_t(riff >> (8 * i));
        header[size_t(40 + i)] = uint8_t(data >> (8 * i));
    }
    wavfx::writeFile(big, header);
    ASSERT_EQ(std::system(("head -c " + std::to_string(data) + " /dev/zero >> " + big).c_str()), 0);
    // And the widest file the format allows, 65535 channels: a block is so many values, not so
    // many frames (plot read 64 Ki frames of every channel at a time: 140 MB for this file of
    // 26 MB, 10 GB for one of 2 GB). libsoxr is left out here: its filters hold about 120 KB per
    // channel, whatever the length.
    const std::string wide = dir.path("wide.wav");
    wavfx::writeFile(wide, wavfx::riff({{"fmt ", wavfx::fmtBody(1, 65535, 8000, 8)},
                                        {"data", wavfx::Bytes(size_t(65535) * 400, 128)}}));
    const std::vector<std::string> commands[] = {
        {"plot", wide, "-o", dir.path("p.png"), "--channel", "65534"},
        {"convert", wide, dir.path("c.wav"), "--bits", "8"},
        {"resample", wide, dir.path("r.wav"), "--rate", "4000", "--method", "cubic"},
        {"convert", big, dir.path("c.wav"), "--bits", "24"},
        {"resample", big, dir.path("r.wav"), "--rate", "48000", "--quality", "quick"},
        {"resample", big, dir.path("r.wav"), "--rate", "22050", "--method", "cubic"},
        {"plot", big, "-o", dir.path("p.png")},
    };
    for (const std::vector<std::string>& command : commands)
    {
        SCOPED_TRACE(command[0]);
        const long kb = peakKb(command);
        EXPECT_GT(kb, 0) << "the command failed";
        EXPECT_LT(kb, 64 * 1024) << "KiB";
        std::remove(dir.path("c.wav").c_str());
        std::remove(dir.path("r.wav").c_str());
    }
}

} // namespace
