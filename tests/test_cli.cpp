// qvhost as users run it: exit statuses, output formats, and the files it writes.

#include "Evaluator.h"
#include "FormulaFill.h"
#include "WavFile32.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct Result
{
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs qvhost with `args` (no shell), in `cwd` when given.
Result qvhost(const std::vector<std::string>& args, const std::string& cwd = "")
{
    wavfx::TempDir dir;
    const std::string outPath = dir.path("stdout"), errPath = dir.path("stderr");
    const pid_t pid = fork();
    if (pid == 0)
    {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        std::vector<char*> argv{const_cast<char*>(QVHOST_PATH)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QVHOST_PATH, argv.data());
        _exit(127);
    }
    Result r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
}

int lines(const std::string& s)
{
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

class Cli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!wavfx::fileExists(QVHOST_PATH))
            GTEST_SKIP() << "qvhost not built";
    }
    wavfx::TempDir dir;
};

// --- eval ---

struct EvalCase
{
    std::vector<std::string> args;
    const char* out;
};

TEST_F(Cli, EvalPrintsCodeValueBitsAndFlag)
{
    const EvalCase cases[] = {
        {{"eval", "1/0"}, "code: 0\nvalue: inf\nbits: 0x7F800000\nassigned: 0\n"},
        {{"eval", "x = 3", "x * 2"},
         "code: 0\nvalue: 3\nbits: 0x40400000\nassigned: 1\n\ncode: 0\nvalue: 6\nbits: "
         "0x40C00000\nassigned: 0\n"},
        {{"eval", "0.1"}, "code: 0\nvalue: 0.100000001\nbits: 0x3DCCCCCD\nassigned: 0\n"},
        {{"eval", "nothing + 1"}, "code: 3\nvalue: 0\nbits: 0x00000000\nassigned: 0\n"},
        {{"eval", "(x = 2"}, "code: 2\nvalue: 0\nbits: 0x00000000\nassigned: 0\n"},
        {{"eval", "--", "-2^2", "-1+2"},
         "code: 0\nvalue: 4\nbits: 0x40800000\nassigned: 0\n\ncode: 0\nvalue: 1\nbits: "
         "0x3F800000\nassigned: 0\n"},
        {{"eval", "--var", "A=0.5", "--var", "b=-2", "a*b", "--", "-a"},
         "code: 0\nvalue: -1\nbits: 0xBF800000\nassigned: 0\n\ncode: 0\nvalue: -0.5\nbits: "
         "0xBF000000\nassigned: 0\n"},
    };
    for (const EvalCase& c : cases)
    {
        const Result r = qvhost(c.args);
        EXPECT_EQ(r.status, 0) << c.args[1] << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[1];
    }
}

TEST_F(Cli, UsageErrorsExitTwoWithOneLine)
{
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"eval"},
                                               {"eval", "--var", "a", "1"},
                                               {"frobnicate"},
                                               {"list", "--", "x"},
                                               {"convert", "a.wav", "b.wav", "--bits", "12"}})
    {
        const Result r = qvhost(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.err.rfind("qvhost: ", 0), 0u) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

// --- info, convert ---

TEST_F(Cli, InfoShowsWhatTheReaderReads)
{
    qv::WavFile32 w;
    const float v[5] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f};
    w.setChannel(0, 5, v);
    w.setChannel(1, 5, v);
    w.sampleRate = 22050;
    w.loopStart = 1;
    w.loopEnd = 4;
    ASSERT_TRUE(w._saveWav(dir.wpath("a.wav"), 24));

    Result r = qvhost({"info", dir.path("a.wav")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        r.out,
        "sample rate: 22050\nchannels: 2\nframes: 5\nbit depth: 24\nloop start: 1\nloop end: 4\n");
    r = qvhost({"info", "--json", dir.path("a.wav")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"sample_rate\": 22050, \"channels\": 2, \"frames\": 5, \"bit_depth\": 24, "
                     "\"loop_start\": 1, "
                     "\"loop_end\": 4}\n");

    wavfx::writeFile(dir.path("bad.wav"),
                     wavfx::Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
    r = qvhost({"info", dir.path("bad.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_EQ(r.err, "qvhost: " + dir.path("bad.wav") + ": " +
                         qv::wavErrorText(qv::WavError::NotRiff) + "\n");
    EXPECT_TRUE(r.out.empty());
}

TEST_F(Cli, ConvertKeepsRateAndLoop)
{
    qv::WavFile32 w;
    const float v[4] = {0.0f, 0.5f, -0.5f, 0.25f};
    w.setChannel(0, 4, v);
    w.sampleRate = 96000;
    w.loopStart = 0;
    w.loopEnd = 3;
    ASSERT_TRUE(w._saveWav(dir.wpath("in.wav"), 32));

    Result r = qvhost({"convert", dir.path("in.wav"), dir.path("out.wav"), "--bits", "8"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dir.path("out.wav") + "\n");
    qv::WavFile32 back;
    ASSERT_TRUE(back._loadWav(dir.wpath("out.wav")));
    EXPECT_EQ(back.bitDepth, 8);
    EXPECT_EQ(back.sampleRate, 96000);
    EXPECT_EQ(back.loopStart, 0);
    EXPECT_EQ(back.loopEnd, 3);
    EXPECT_EQ(back.channels[0], (std::vector<float>{0.0f, 0.5f, -0.5f, 0.25f}))
        << "multiples of 1/128 survive 8 bits";

    r = qvhost({"convert", dir.path("missing.wav"), dir.path("x.wav"), "--bits", "16"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), 1);
    EXPECT_NE(r.err.find(dir.path("missing.wav")), std::string::npos);
    r = qvhost({"convert", dir.path("in.wav"), dir.path("no/such/dir/x.wav"), "--bits", "16"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
}

// --- formula ---

TEST_F(Cli, FormulaWritesWhatFillFormulaSampleComputes)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* formula;
        int length;
        float a, b;
    } cases[] = {
        {{"--length", "256", "--a", "0.5", "--b", "0.125"}, "sin(x*pi2)*a+b", 256, 0.5f, 0.125f},
        {{"--length", "10", "--", "-x*3"}, "-x*3", 10, 0.0f, 0.0f},
        {{"--length", "1000", "--var", "K=4", "--var", "a=9", "--a", "-1"},
         "x^k + a",
         1000,
         -1.0f,
         0.0f},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> args{"formula", "-o", dir.path("f.wav"), "--rate", "44100"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.args.back() != c.formula)
            args.push_back(c.formula);
        const Result r = qvhost(args);
        ASSERT_EQ(r.status, 0) << c.formula << r.err;

        Evaluator ev;
        if (std::string(c.formula) == "x^k + a")
            ev.SetValue("k", 4.0f);
        ev.SetValue("a", c.a);
        ev.SetValue("b", c.b);
        std::vector<float> expected;
        ASSERT_EQ(qv::fillFormulaSample(ev, c.formula, c.length, expected), 0);
        qv::WavFile32 w;
        ASSERT_TRUE(w._loadWav(dir.wpath("f.wav")));
        EXPECT_EQ(w.bitDepth, 32);
        EXPECT_EQ(w.sampleRate, 44100);
        ASSERT_EQ(w.frameCount, c.length);
        EXPECT_EQ(std::memcmp(w.channels[0].data(), expected.data(), expected.size() * 4), 0)
            << c.formula;
    }
}

TEST_F(Cli, FormulaWritesNothingOnAnErrorAtZeroOrAShortLength)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--length", "100", "y + x"}, {"--length", "100", "sin("}, {"--length", "9", "x"}})
    {
        std::vector<std::string> all{"formula", "-o", dir.path("none.wav")};
        all.insert(all.end(), args.begin(), args.end());
        const Result r = qvhost(all);
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_FALSE(wavfx::fileExists(dir.path("none.wav")));
    }
    EXPECT_NE(
        qvhost({"formula", "-o", dir.path("n.wav"), "--length", "100", "y"}).err.find("code 3"),
        std::string::npos);
}

// --- run, validate, demo ---

TEST_F(Cli, BadPatchExitsTwoAndRunsNothing)
{
    std::ofstream(dir.path("bad.json"))
        << R"({"instances": [{"name": "a", "id": "QV_NoSuchModule"}],
        "outputs": [{"kind": "log", "pins": ["a.dsp.0"], "file": "log.jsonl"}]})";
    const Result r = qvhost({"run", dir.path("bad.json"), "--out", dir.path("out"), "--bundle",
                             QV_PROBE_BUNDLE_PATH, "--descriptions", QV_PROBE_DESCRIPTIONS_DIR});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "qvhost: " + dir.path("bad.json") +
                         ": instances[0].id: unknown module identifier \"QV_NoSuchModule\" (no "
                         "description of it)\n");
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(wavfx::fileExists(dir.path("out")));
}

TEST_F(Cli, RunPrintsTheFilesItWrote)
{
    if (!wavfx::fileExists(QV_PROBE_BUNDLE_PATH))
        GTEST_SKIP() << "probe bundle not built";
    std::ofstream(dir.path("p.json")) << R"({"sample_rate": 8000, "duration": 0.1,
        "instances": [{"name": "s", "id": "QV_ProbeStream", "dsp": {"Stream": true}}],
        "signals": [{"pin": "s.dsp.In", "kind": "sine", "frequency": 100, "amplitude": 0.5}],
        "outputs": [{"kind": "audio", "pin": "s.dsp.Out", "file": "s.wav", "bits": 24},
                    {"kind": "log", "pins": ["s.dsp.Calls"], "file": "calls.jsonl"}]})";
    const Result r = qvhost({"run", "p.json", "--out", "o", "--bundle", QV_PROBE_BUNDLE_PATH,
                             "--descriptions", QV_PROBE_DESCRIPTIONS_DIR},
                            dir.path(""));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dir.path("o/s.wav") + "\n" + dir.path("o/calls.jsonl") + "\n");
    EXPECT_TRUE(r.err.empty()) << "no progress bar when standard error is not a terminal: "
                               << r.err;
    qv::WavFile32 w;
    ASSERT_TRUE(w._loadWav(dir.wpath("o/s.wav")));
    EXPECT_EQ(w.frameCount, 800);
    EXPECT_EQ(w.bitDepth, 24);
}

TEST_F(Cli, ValidateReportsEachRegistration)
{
    if (!wavfx::fileExists(QV_PROBE_BUNDLE_PATH))
        GTEST_SKIP() << "probe bundle not built";
    const std::vector<std::string> probes{"--bundle", QV_PROBE_BUNDLE_PATH, "--descriptions",
                                          QV_PROBE_DESCRIPTIONS_DIR};
    std::vector<std::string> args{"validate", "QV_ProbeStream", "QV_ProbeRelay", "--seed", "7"};
    args.insert(args.end(), probes.begin(), probes.end());
    Result r = qvhost(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("QV_ProbeStream           dsp ok"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("QV_ProbeRelay            gui ok"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4 runs"), std::string::npos) << r.out;
    const Result again = qvhost(args);
    EXPECT_EQ(again.out, r.out) << "the seed fixes the input";

    args = {"validate", "QV_ProbeThrow"};
    args.insert(args.end(), probes.begin(), probes.end());
    r = qvhost(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("QV_ProbeThrow            dsp ERROR"), std::string::npos) << r.out;

    args = {"validate", "QV_Nothing"};
    args.insert(args.end(), probes.begin(), probes.end());
    EXPECT_EQ(qvhost(args).status, 2);
}

} // namespace
