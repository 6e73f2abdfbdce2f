// qvhost as users run it: exit statuses, output formats, and the files it writes.

#include "Evaluator.h"
#include "FormulaFill.h"
#include "Resample.h"
#include "ShapeInterpolator.h"
#include "WavFile32.h"
#include "wav_fixtures.h"
#include "wav_module_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Filled by qvhost() once the child has ended. The tests compare out and err as whole strings, so
// both hold the streams byte for byte, final newline included.
struct Result
{
    int status = -1; // -1: ended by a signal
    std::string out, err;
    // Linux gives ru_maxrss in KiB, and the two memory tests count in that unit.
    long maxRssKb = 0; // the child's peak resident memory
};

// What the child runs under besides its arguments.
struct Limits
{
    // The default leaves file sizes unlimited. A set limit holds for whatever file the child
    // extends, so it also bounds the captured standard output and error.
    rlim_t fileSize = RLIM_INFINITY; // RLIMIT_FSIZE, bytes
};

// Reads in binary, so that carriage returns, NUL bytes and invalid UTF-8 reach the comparison
// unchanged. A file that cannot be opened gives the same empty string as an empty one.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs qvhost with `args` (no shell), in `cwd` when given. A child that blocks is ended after
// two minutes (status -1), so that a hang fails the test instead of stopping the suite.
Result qvhost(const std::vector<std::string>& args, const std::string& cwd = "",
              const Limits& limits = {})
{
    // The captures go to a folder of their own and not to the fixture's, because several tests
    // compare the full file list of the fixture's folder and would otherwise find stdout and
    // stderr in it.
    wavfx::TempDir dir;
    const std::string outPath = dir.path("stdout"), errPath = dir.path("stderr");
    const pid_t pid = fork();
    if (pid == 0)
    {
        // Both files are opened before chdir below, so their paths are resolved from the folder
        // the test process runs in, whatever cwd asks for.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Descriptors 1 and 2 stay open across exec, so qvhost writes straight into the files and
        // sees no terminal there. Standard input is not redirected: the child inherits the one of
        // the test process.
        dup2(out, 1);
        dup2(err, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        // Soft and hard limit get the same value, so an unprivileged child cannot raise its own
        // limit again.
        const rlimit fsize{limits.fileSize, limits.fileSize};
        // Each failure between fork and exec leaves through _exit, which skips the exit handlers
        // and the unflushed stdio buffers copied from the test process. Status 127 matches none of
        // the statuses 0, 1 and 2 that the tests expect, so a failed setup cannot pass for a
        // result of qvhost.
        if (setrlimit(RLIMIT_FSIZE, &fsize) != 0)
            _exit(127);
        alarm(120); // kept across exec
        // execv wants pointers to non-const char but does not change the strings, hence the casts.
        // The pointers stay valid up to the exec because args lives on in the child's copy of
        // memory.
        std::vector<char*> argv{const_cast<char*>(QVHOST_PATH)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the list by this null pointer; there is no count.
        argv.push_back(nullptr);
        execv(QVHOST_PATH, argv.data());
        // Reached just when execv fails, as it does not return otherwise.
        _exit(127);
    }
    Result r;
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child. getrusage with RUSAGE_CHILDREN would give the
    // largest peak among all children so far, and a big earlier run would hide a small later one.
    wait4(pid, &status, 0, &usage);
    // A child that calls exit(2) gives 2 here. One ended by a signal, such as the SIGALRM of the
    // two-minute alarm, has no exit status and gives -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.maxRssKb = usage.ru_maxrss;
    // Read after the child was reaped, so what it wrote is complete.
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
}

// Counts newline characters, so text without a final newline counts one less: "a\nb" gives 1. An
// expected count of 1 for an error therefore also asks for the newline that ends the message.
int lines(const std::string& s)
{
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// Four values at 8000 Hz, 16 bits: a file for commands whose work is not the point.
bool writeShortWav(const std::string& path)
{
    // The result of saveFile is passed on, and callers wrap the call in ASSERT_TRUE: a fixture
    // that was not written stops the test before it can blame qvhost.
    qv::WavFile32 w;
    const float v[4] = {0.0f, 0.5f, -0.5f, 0.25f};
    w.setChannel(0, 4, v);
    w.sampleRate = 8000;
    return w.saveFile(path, 16);
}

// GoogleTest builds a new fixture object for each test, so each test starts with its own dir and
// can reuse plain names such as in.wav without meeting files of another test.
class Cli : public ::testing::Test
{
protected:
    // A skip raised in SetUp keeps the test body from running, so the bodies can take the program
    // as present.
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
    // The subcommand comes first. The failure messages print args[1], so a case needs at least two
    // entries.
    std::vector<std::string> args;
    // The whole of standard output. Results of several expressions are separated by an empty line,
    // with none after the last.
    const char* out;
};

TEST_F(Cli, EvalPrintsCodeValueBitsAndFlag)
{
    // The expressions of one call share their variables: x = 3 makes the following x * 2 print 6.
    // Unary minus binds tighter than the power, so -2^2 is (-2)^2 = 4. Names ignore case: A=0.5
    // and b=-2 make a*b print -1. The "--" lets an expression begin with a minus sign without
    // being read as an option.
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
        // An expression that fails still ends with status 0; its error is the printed code, as 3
        // for the unknown name in "nothing + 1" and 2 for the open bracket in "(x = 2".
        EXPECT_EQ(r.status, 0) << c.args[1] << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[1];
    }
}

// The command line is judged before any file is touched: the convert case names files that this
// test does not create, and still expects status 2 for the depth 12 instead of 1 for the input.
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
        // rfind with position 0 can match at the start only, so this asks whether the text begins
        // with the prefix. The same idiom is used throughout the file.
        EXPECT_EQ(r.err.rfind("qvhost: ", 0), 0u) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}

// --- info, convert ---

TEST_F(Cli, InfoShowsWhatTheReaderReads)
{
    // The values are chosen for exact output: 5 frames at 20 Hz last 5 / 20 = 0.25 s, which prints
    // without rounding, and two channels tell frames from single values.
    qv::WavFile32 w;
    const float v[5] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f};
    w.setChannel(0, 5, v);
    w.setChannel(1, 5, v);
    w.sampleRate = 20;
    w.loopStart = 1;
    w.loopEnd = 4;
    ASSERT_TRUE(w._saveWav(dir.wpath("a.wav"), 24));

    Result r = qvhost({"info", dir.path("a.wav")});
    EXPECT_EQ(r.status, 0);
    // The size of 142 bytes adds up from the parts: 12 for the RIFF header, 8 + 16 for fmt, 8 + 5
    // * 2 * 3 = 38 for the data, and 8 + 36 + 24 = 68 for a sampler chunk with one loop.
    EXPECT_EQ(r.out, "file: " + dir.path("a.wav") +
                         "\nsample rate: 20\nchannels: 2\nframes: 5\nbit depth: 24\nloop start: "
                         "1\nloop end: 4\nduration: 0.25 s\nsample format: signed integer, 24 "
                         "bits\nfile size: 142 bytes\nloops: 1\n  loop id 0: 1 to 4, forward, "
                         "play count 0\ncue points: 0\n");
    // One file with --json gives a bare object on one line; several files give an array, as
    // InfoTakesManyFilesAndStandardInput shows. The text is compared whole, so the order of the
    // keys is part of what is tested.
    r = qvhost({"info", "--json", dir.path("a.wav")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "{\"file\": \"" + dir.path("a.wav") +
                  "\", \"sample_rate\": 20, \"channels\": 2, \"frames\": 5, "
                  "\"bit_depth\": 24, \"loop_start\": 1, \"loop_end\": 4, \"duration\": "
                  "0.25, \"sample_format\": \"signed\", \"format_tag\": 1, \"file_size\": "
                  "142, \"loop_count\": 1, \"loops\": [{\"id\": 0, \"type\": 0, \"start\": 1, "
                  "\"end\": 4, \"fraction\": 0, \"play_count\": 0}], \"cue_count\": 0, "
                  "\"cues\": []}\n");

    // The smallest header with a wrong first word: RIFX where RIFF is required, then a size and
    // WAVE. The refusal must come from that word.
    wavfx::writeFile(dir.path("bad.wav"),
                     wavfx::Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
    r = qvhost({"info", dir.path("bad.wav")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    // The expected reason is taken from wavErrorText, so a rewording there does not break this
    // test; the frame around it, program name, path and newline, is spelled out.
    EXPECT_EQ(r.err, "qvhost: " + dir.path("bad.wav") + ": " +
                         qv::wavErrorText(qv::WavError::NotRiff) + "\n");
    EXPECT_TRUE(r.out.empty());
}

// Every loop of the sampler chunk and every cue point, although the modules read the first loop
// only; the sample format says signed or unsigned integer or float, with its width.
TEST_F(Cli, InfoShowsEveryLoopCuePointAndTheSampleFormat)
{
    // A sampler chunk body has 36 fixed bytes and then 24 for each loop: id, type, start, end,
    // fraction and play count, 4 bytes each. So the type of the first loop is at 36 + 4 = 40 and
    // the play count of the second at 36 + 24 + 20 = 80.
    wavfx::Bytes smpl = wavfx::smplBody(2, {{10, 20}, {30, 39}});
    wavfx::putLE(smpl, 36 + 4, 1, 4);       // the first loop alternates
    wavfx::putLE(smpl, 36 + 24 + 20, 3, 4); // the second plays 3 times
    wavfx::Bytes cue;
    // The chunk begins with the number of points; a record of 24 bytes follows for each.
    wavfx::appendLE(cue, 2, 4);
    for (const uint32_t frame : {5u, 25u})
    {
        // Frames 5 and 25 give the ids 1 and 5. Ids, positions and list order differ from each
        // other, so a mix-up shows in the output.
        wavfx::appendLE(cue, frame / 5, 4); // id
        wavfx::appendLE(cue, frame, 4);     // position
        cue.insert(cue.end(), {'d', 'a', 't', 'a'});
        wavfx::appendLE(cue, 0, 4);
        wavfx::appendLE(cue, 0, 4);
        wavfx::appendLE(cue, frame, 4); // sample offset
    }
    // WAV data of 8 bits is unsigned, so the byte 128 is silence. 40 bytes of one channel are 40
    // frames, which at 8000 Hz last the 0.005 s expected below.
    wavfx::writeFile(dir.path("marks.wav"),
                     wavfx::riff({{"fmt ", wavfx::fmtBody(0xFFFE, 1, 8000, 8, 1)},
                                  {"smpl", smpl},
                                  {"cue ", cue},
                                  {"data", wavfx::Bytes(40, 128)}}));
    const Result r = qvhost({"info", dir.path("marks.wav")});
    EXPECT_EQ(r.status, 0) << r.err;
    // Drops the lines before the loop, which InfoShowsWhatTheReaderReads already checks. If the
    // words are not found, substr throws and the test fails.
    const std::string shown = r.out.substr(r.out.find("loop start"));
    EXPECT_EQ(shown, "loop start: 10\nloop end: 20\nduration: 0.005 s\nsample format: unsigned "
                     "integer, 8 bits (extensible)\nfile size: " +
                         std::to_string(wavfx::readFile(dir.path("marks.wav")).size()) +
                         " bytes\nloops: 2\n  loop id 0: 10 to 20, alternating, play count 0\n  "
                         "loop id 0: 30 to 39, forward, play count 3\ncue points: 2\n  cue id 1: "
                         "frame 5, position 5\n  cue id 5: frame 25, position 25\n");
}

// At most 65536 loops and cue points are listed (a hostile chunk of 2 GB declares 89 million);
// the count says how many the file declares, for cue points as for loops (it said 65536 of
// 70000 cue points).
TEST_F(Cli, InfoCountsMarksBeyondThoseListed)
{
    // More than the 65536 entries that are listed, so the declared count and the listed count must
    // differ.
    const uint32_t n = 70000;
    std::vector<std::pair<uint32_t, uint32_t>> loops(n, {1, 2});
    wavfx::Bytes cue;
    wavfx::appendLE(cue, n, 4);
    for (uint32_t i = 0; i < n; ++i)
    {
        // Each record starts with its id i and position 3; the name of the data chunk and three
        // more words, the last being the sample offset 3, complete its 24 bytes.
        for (const uint32_t word : {i, 3u})
            wavfx::appendLE(cue, word, 4);
        cue.insert(cue.end(), {'d', 'a', 't', 'a'});
        for (const uint32_t word : {0u, 0u, 3u})
            wavfx::appendLE(cue, word, 4);
    }
    wavfx::writeFile(dir.path("many.wav"), wavfx::riff({{"fmt ", wavfx::fmtBody(1, 1, 8000, 16)},
                                                        {"smpl", wavfx::smplBody(n, loops)},
                                                        {"cue ", cue},
                                                        {"data", wavfx::Bytes(8, 0)}}));
    const Result r = qvhost({"info", dir.path("many.wav")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The newlines on both sides make each string match a whole line, not a part of one.
    for (const char* line :
         {"\nloops: 70000 (65536 shown)\n", "\ncue points: 70000 (65536 shown)\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    // Counts the entries themselves, so that the words "65536 shown" are checked against what is
    // printed. The newline is in the pattern to count line starts; the first entry has the one
    // that ends the heading.
    size_t listed = 0;
    for (size_t at = r.out.find("\n  cue id "); at != std::string::npos;
         at = r.out.find("\n  cue id ", at + 1))
        ++listed;
    EXPECT_EQ(listed, 65536u);
    // In JSON the total stands as a plain number in its own key, without the words about how many
    // are shown.
    const Result j = qvhost({"info", "--json", dir.path("many.wav")});
    EXPECT_EQ(j.status, 0) << j.err;
    for (const char* key :
         {"\"loop_count\": 70000, \"loops\": [", "\"cue_count\": 70000, \"cues\": ["})
        EXPECT_NE(j.out.find(key), std::string::npos) << key;
}

// A refusal names what the file holds, beside the rule it broke.
TEST_F(Cli, InfoRefusalsNameWhatTheyFound)
{
    // Both bodies are taken by value and moved into the chunk list, so a case can pass
    // temporaries. The data chunk comes last, and the offsets counted from the end of the file
    // below depend on that.
    const auto withFmt = [](wavfx::Bytes fmt, wavfx::Bytes data) {
        return wavfx::riff({{"fmt ", std::move(fmt)}, {"data", std::move(data)}});
    };
    wavfx::Bytes past = withFmt(wavfx::fmtBody(1, 1, 8000, 16), wavfx::Bytes(8));
    // The file ends with 8 bytes of data, preceded by the 4-byte size field, which is therefore 12
    // from the end. It now claims 1000 bytes where 8 follow.
    wavfx::putLE(past, past.size() - 12, 1000, 4);
    wavfx::Bytes longer = withFmt(wavfx::fmtBody(1, 1, 8000, 16), wavfx::Bytes(8));
    // Offset 4 holds the RIFF size. The file has 12 + 24 + 16 = 52 bytes, so 44 follow the first
    // 8, and the field now claims 100.
    wavfx::putLE(longer, 4, 100, 4);
    wavfx::Bytes badAlign = withFmt(wavfx::fmtBody(1, 2, 8000, 24), wavfx::Bytes(12));
    // 12 bytes of RIFF header, 8 of chunk header and 12 into the fmt body lead to the block align
    // at offset 32. Two channels of 24 bits need 3 * 2 = 6; it is set to 8.
    wavfx::putLE(badAlign, 12 + 8 + 12, 8, 2);
    const struct
    {
        const char* name;
        wavfx::Bytes bytes;
        // The text after the file name, compared to the end of the line, so the numbers found in
        // the file are checked too.
        std::string says;
    } cases[] = {
        {"mulaw.wav", withFmt(wavfx::fmtBody(7, 1, 8000, 8), wavfx::Bytes(8)),
         "format tag 7 (mu-law): the reader takes PCM 8/16/24/32, float 32/64 and their "
         "extensible forms"},
        {"sub2.wav", withFmt(wavfx::fmtBody(0xFFFE, 1, 8000, 16, 2), wavfx::Bytes(8)),
         "extensible format with SubFormat 2 (Microsoft ADPCM): the reader takes PCM "
         "8/16/24/32, float 32/64 and their extensible forms"},
        {"float16.wav", withFmt(wavfx::fmtBody(3, 1, 8000, 16), wavfx::Bytes(8)),
         "float data of 16 bits: the reader takes PCM 8/16/24/32, float 32/64 and their "
         "extensible forms"},
        {"past.wav", past, "the data chunk declares 1000 bytes, the file holds 8 after its start"},
        {"riff.wav", longer, "the RIFF size says 100 bytes follow the first 8, the file has 44"},
        {"align.wav", badAlign, "block align 8, but 3 byte(s) per value x 2 channel(s) is 6"},
    };
    // All the files go into one call. The expected text is built in the same order, so this also
    // checks that one line is printed for each refused file, in argument order.
    std::vector<std::string> args{"info"};
    std::string expected;
    for (const auto& c : cases)
    {
        wavfx::writeFile(dir.path(c.name), c.bytes);
        args.push_back(dir.path(c.name));
        expected += "qvhost: " + dir.path(c.name) + ": " + c.says + "\n";
    }
    const Result r = qvhost(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.out, "");
}

// Several files in one call, standard input as "-": a file that fails does not stop the others,
// and the status says that some failed; --json gives an array, one entry per file.
TEST_F(Cli, InfoTakesManyFilesAndStandardInput)
{
    // The same two frames are saved at 16 and 32 bits, so the printed bit depth tells whether an
    // entry came from a.wav or from b.wav on standard input.
    qv::WavFile32 w;
    const float v[2] = {0.0f, 0.5f};
    w.setChannel(0, 2, v);
    w.sampleRate = 8000;
    ASSERT_TRUE(w.saveFile(dir.path("a.wav"), 16));
    ASSERT_TRUE(w.saveFile(dir.path("b.wav"), 32));
    const std::string pipe = "cat '" + dir.path("b.wav") + "' | '" + QVHOST_PATH + "' info ";
    // Through a shell: a pipe on standard input, and a relative name printed as it was given.
    const auto shell = [&](const std::string& cmd, std::string& out)
    {
        // The redirection belongs to the last command of the pipeline, so the errors of qvhost
        // arrive in the same stream as its output. The cd comes first so that relative names
        // resolve in the test folder.
        FILE* p = popen(("cd '" + dir.path("") + "' && " + cmd + " 2>&1").c_str(), "r");
        char buf[4096];
        out.clear();
        // fread returns 0 at the end of the pipe, which comes when the command has closed its
        // output.
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        // A shell gives a pipeline the status of its last command, which is qvhost and not cat.
        return WEXITSTATUS(pclose(p));
    };
    std::string out;
    // The missing file comes last here and first in the JSON call below, so both places are
    // covered: the readable files are reported and the status is 1 either way.
    EXPECT_EQ(shell(pipe + "a.wav - missing.wav", out), 1);
    EXPECT_EQ(out.substr(0, out.find('\n')), "file: a.wav");
    // Depth 32 proves that the entry named "-" was read from the pipe, which carries b.wav.
    EXPECT_NE(out.find("\n\nfile: -\nsample rate: 8000\nchannels: 1\nframes: 2\nbit depth: 32\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("qvhost: missing.wav: no such file\n"), std::string::npos) << out;

    EXPECT_EQ(shell(pipe + "--json missing.wav - a.wav", out), 1);
    // Text before the bracket is skipped because error lines share the stream. The failed file
    // keeps its place in the array, as an object with an error key.
    EXPECT_EQ(out.substr(out.find('['))
                  .rfind("[{\"file\": \"missing.wav\", \"error\": \"no such "
                         "file\"},\n {",
                         0),
              0u)
        << out;
    EXPECT_NE(out.find("\n {\"file\": \"-\", \"sample_rate\": 8000,"), std::string::npos) << out;
    EXPECT_NE(out.find("\n {\"file\": \"a.wav\", \"sample_rate\": 8000,"), std::string::npos)
        << out;
    // The end of the array is also the end of the merged output, so no error line follows it.
    EXPECT_EQ(out.substr(out.size() - 3), "}]\n") << out;
    // The same call without the missing name gives 0, so the status 1 above came from that file
    // alone.
    EXPECT_EQ(shell(pipe + "a.wav -", out), 0) << out;

    // The shell command ":" prints nothing, which makes standard input empty but present. It is
    // refused for its size of 0 bytes.
    EXPECT_EQ(shell(std::string(": | '") + QVHOST_PATH + "' info -", out), 1);
    EXPECT_EQ(out, "qvhost: -: the file has 0 bytes: the reader takes files of 1 to 2147483647 "
                   "bytes\n");
}

TEST_F(Cli, ConvertKeepsRateAndLoop)
{
    qv::WavFile32 w;
    const float v[4] = {0.0f, 0.5f, -0.5f, 0.25f};
    w.setChannel(0, 4, v);
    w.sampleRate = 96000;
    // A loop that starts at frame 0 is a real loop: -1 stands for none. Code that took 0 for "no
    // loop" would lose it here.
    w.loopStart = 0;
    w.loopEnd = 3;
    ASSERT_TRUE(w._saveWav(dir.wpath("in.wav"), 32));

    // Going from 32 bits down to 8 changes the samples' encoding, so rate and loop have to be
    // carried over apart from the data.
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

    // Both failures below end with status 1, but the message must name the file at fault: the
    // input when it cannot be read, the output when its folder does not exist. convert does not
    // create that folder.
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
    // One run of the command and the values the library must give for it: args go to qvhost, while
    // formula, length, a and b drive fillFormulaSample in the test itself.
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
        // The second case already carries its formula in args, since "-x*3" begins with a dash and
        // must stand after "--". The comparison is by content, as the left side is a std::string.
        if (c.args.back() != c.formula)
            args.push_back(c.formula);
        const Result r = qvhost(args);
        ASSERT_EQ(r.status, 0) << c.formula << r.err;

        // A fresh evaluator for each case, so no variable of an earlier case can leak into the
        // expected values.
        Evaluator ev;
        // The third case sets K on the command line and reads k in the formula. It also gives a
        // twice, as --var a=9 and --a -1, and expects -1: the option of its own wins.
        if (std::string(c.formula) == "x^k + a")
            ev.SetValue("k", 4.0f);
        ev.SetValue("a", c.a);
        ev.SetValue("b", c.b);
        std::vector<float> expected;
        // 0 is the code for success. The expected samples come from the same function the command
        // uses, so this checks the path from the options to the file, not the mathematics.
        ASSERT_EQ(qv::fillFormulaSample(ev, c.formula, c.length, expected), 0);
        qv::WavFile32 w;
        ASSERT_TRUE(w._loadWav(dir.wpath("f.wav")));
        EXPECT_EQ(w.bitDepth, 32);
        EXPECT_EQ(w.sampleRate, 44100);
        // Must hold before the memcmp below, which reads as many bytes as the expected vector has.
        ASSERT_EQ(w.frameCount, c.length);
        // Compared as bytes, so even a difference in the last bit or in the sign of a zero counts.
        // That is possible because the file holds 32-bit floats and nothing is rounded on the way.
        EXPECT_EQ(std::memcmp(w.channels[0].data(), expected.data(), expected.size() * 4), 0)
            << c.formula;
    }
}

// An unknown name, a syntax error and a length of 9 must each leave no file. Length 10 is accepted
// in the test above, so 9 is the first refused.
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
    // The message carries the evaluator's code, the same 3 that eval prints for an unknown name.
    EXPECT_NE(
        qvhost({"formula", "-o", dir.path("n.wav"), "--length", "100", "y"}).err.find("code 3"),
        std::string::npos);
}

// --- resample ---

enum class Encoding
{
    Pcm8,
    Pcm16,
    Pcm24,
    Pcm32, // integer, which the writer does not write: built by hand
    Float32,
    Float64, // built by hand too
};

// Channel k: a sine of its own frequency, so that channels cannot be swapped unnoticed.
std::vector<std::vector<float>> testSignal(int channels, int frames)
{
    // Channel 0 advances by 0.05 radians a frame, channel 1 by 0.1, and so on; the factor starts
    // again after 97 channels. The peak of 0.9 stays below full scale, so integer encodings do not
    // clip the input.
    std::vector<std::vector<float>> v(static_cast<size_t>(channels));
    for (int k = 0; k < channels; ++k)
        for (int i = 0; i < frames; ++i)
            v[static_cast<size_t>(k)].push_back(
                0.9f * std::sin(0.05f * static_cast<float>((k % 97) + 1) * static_cast<float>(i)));
    return v;
}

// A loop of -1 to -1 means none. The two encodings built by hand get a fmt and a data chunk only,
// so loop points passed with them have no effect; the cases that use them pass none.
void writeInput(const std::string& path, Encoding enc, int rate,
                const std::vector<std::vector<float>>& channels, int loopStart = -1,
                int loopEnd = -1)
{
    if (enc == Encoding::Pcm32 || enc == Encoding::Float64)
    {
        const bool f64 = enc == Encoding::Float64;
        wavfx::Bytes data;
        // Frames outside, channels inside: WAV data is interleaved. The length of the first
        // channel is used for all, so there must be at least one channel and all must be equally
        // long.
        for (size_t i = 0; i < channels[0].size(); ++i)
            for (const std::vector<float>& c : channels)
            {
                // Widening a float to double is exact, so the 64-bit file holds just the values of
                // the signal. The integer branch scales by 2147483520, the largest float below
                // 2^31; with 2^31 itself the value 1.0 would not fit in an int32_t.
                if (f64)
                {
                    const double d = c[i];
                    uint64_t bits;
                    std::memcpy(&bits, &d, 8);
                    wavfx::appendLE(data, bits, 8);
                }
                else
                    wavfx::appendLE(
                        data, static_cast<uint32_t>(static_cast<int32_t>(c[i] * 2147483520.0f)), 4);
            }
        // Format tag 3 is floating point and 1 is integer PCM, so two files with 32-bit values are
        // told apart by the tag and not by the width.
        wavfx::writeFile(
            path, wavfx::riff(
                      {{"fmt ", wavfx::fmtBody(f64 ? 3 : 1, static_cast<uint16_t>(channels.size()),
                                               static_cast<uint32_t>(rate), f64 ? 64 : 32)},
                       {"data", data}}));
        return;
    }
    // The encodings built by hand have returned above, so the remaining 32 stands for Float32
    // alone.
    const int bits = enc == Encoding::Pcm8    ? 8
                     : enc == Encoding::Pcm16 ? 16
                     : enc == Encoding::Pcm24 ? 24
                                              : 32;
    wavmod::writeWav(path, channels, rate, loopStart, loopEnd, bits);
}

qv::WavFile32 readBack(const std::string& path)
{
    qv::WavFile32 w;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. A failed load is reported here with its reason, and the caller
    // goes on with the object as it is.
    EXPECT_TRUE(w.loadFile(path)) << path << ": " << qv::wavErrorText(w.lastError());
    return w;
}

// Comparing bit patterns is stricter than comparing floats: 0.0 and -0.0 differ, and a NaN equals
// itself when its bits agree.
std::vector<uint32_t> bitsOf(const std::vector<float>& v)
{
    std::vector<uint32_t> out(v.size());
    // An empty vector may have a null data pointer, which memcpy does not accept even for zero
    // bytes.
    if (!v.empty())
        std::memcpy(out.data(), v.data(), v.size() * 4);
    return out;
}

// One row of the resampling table: the input file to write, the options to give and the depth and
// loop points to expect.
struct ResampleCase
{
    const char* name;
    Encoding enc;
    int rate, frames, channels;
    int loopStart, loopEnd;
    int to;
    int bitsArg; // 0: no --bits
    // The depth the output must have. Without --bits, 8-bit input stays at 8, while 64-bit float
    // and 32-bit integer input both become 32-bit float.
    int bitsOut;
    int wantLoopStart, wantLoopEnd;
};

TEST_F(Cli, ResampleWritesWhatTheKernelsGiveForEachChannel)
{
    // Loop ends by example: 98 * 32000 / 48000 = 65.33 gives 65, and 99 * 12000 / 8000 = 148.5
    // gives 149. In the case past the new length, 101 / 2 = 50.5 would round to 51 and is held at
    // 50.
    const ResampleCase cases[] = {
        // Loop points scale by to / rate, rounded to the nearest frame (halves up).
        {"up, stereo", Encoding::Float32, 22050, 1000, 2, -1, -1, 48000, 0, 32, -1, -1},
        {"down, loop", Encoding::Float32, 48000, 99, 1, 0, 98, 32000, 0, 32, 0, 65},
        {"up, loop halves round up", Encoding::Pcm16, 8000, 100, 2, 10, 99, 12000, 24, 24, 15, 149},
        {"end past the new length", Encoding::Float32, 44100, 101, 1, 3, 101, 22050, 0, 32, 2, 50},
        {"equal rates copy", Encoding::Float32, 44100, 300, 2, 7, 200, 44100, 16, 16, 7, 200},
        {"64-bit float gives 32", Encoding::Float64, 96000, 500, 2, -1, -1, 48000, 0, 32, -1, -1},
        {"32-bit integer gives float", Encoding::Pcm32, 48000, 480, 1, -1, -1, 44100, 0, 32, -1,
         -1},
        {"8 bits stay 8", Encoding::Pcm8, 8000, 64, 1, -1, -1, 16000, 0, 8, -1, -1},
        {"24 bits to 8", Encoding::Pcm24, 48000, 64, 3, -1, -1, 44100, 8, 8, -1, -1},
        {"one frame", Encoding::Float32, 8000, 1, 1, -1, -1, 16000, 0, 32, -1, -1},
        {"1000 channels", Encoding::Float32, 1000, 3, 1000, -1, -1, 3000, 0, 32, -1, -1},
        {"a huge ratio down", Encoding::Float32, 192000, 19200, 1, -1, -1, 100, 0, 32, -1, -1},
        {"a huge ratio up", Encoding::Float32, 1, 4, 1, 0, 3, 100000, 0, 32, 0, 300000},
    };
    for (const ResampleCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string in = dir.path("in.wav"), out = dir.path("out.wav");
        writeInput(in, c.enc, c.rate, testSignal(c.channels, c.frames), c.loopStart, c.loopEnd);
        // The method is named because the expected samples below come from resampleInto; a change
        // of the command's default must not affect this table.
        std::vector<std::string> args{"resample",           in,         out,    "--rate",
                                      std::to_string(c.to), "--method", "cubic"};
        if (c.bitsArg)
            args.insert(args.end(), {"--bits", std::to_string(c.bitsArg)});
        const Result r = qvhost(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, out + "\n");
        EXPECT_EQ(r.err, "");

        // What the command must have done: the kernels over each channel as the reader reads it.
        const qv::WavFile32 source = readBack(in);
        // Source rate over target rate, the number of input frames one output frame advances:
        // 96000 to 48000 gives 2. It is kept in single precision, as resampleInto takes it, so
        // that the bits can agree.
        const float ratio = static_cast<float>(c.rate) / static_cast<float>(c.to);
        qv::WavFile32 expected;
        for (int k = 0; k < c.channels; ++k)
        {
            const std::vector<float>& x = source.channels[static_cast<size_t>(k)];
            // Starts as a copy, which is already the answer for equal rates: the samples are then
            // passed through and no kernel runs.
            std::vector<float> y = x;
            if (ratio != 1.0f)
            {
                ASSERT_TRUE(qv::resampleInto(x.data(), c.frames, ratio, y));
            }
            expected.setChannel(k, static_cast<int>(y.size()), y.data());
        }
        ASSERT_EQ(expected.frameCount, qv::resampledLength(c.frames, ratio == 1.0f ? 1.0f : ratio));
        if (c.bitsOut != 32) // rounded to the nearest step, clipped at full scale
            for (std::vector<float>& channel : expected.channels)
                for (float& v : channel)
                {
                    // Steps from zero to full scale: 128 at 8 bits, 32768 at 16. The 32-bit output
                    // is float and skips this rounding.
                    const double scale = std::ldexp(1.0, c.bitsOut - 1);
                    // At 8 bits 1.0 scales to 128 and is clipped to 127, giving 0.9921875. A small
                    // negative value rounds to -0.0, which an integer sample cannot hold; adding
                    // 0.0 turns it into +0.0, without which the comparison by bits would fail.
                    v = static_cast<float>(
                        std::clamp(std::nearbyint(double{v} * scale), -scale, scale - 1) / scale +
                        0.0);
                }

        const qv::WavFile32 got = readBack(out);
        EXPECT_EQ(got.sampleRate, c.to);
        EXPECT_EQ(got.bitDepth, c.bitsOut);
        EXPECT_EQ(got.loopStart, c.wantLoopStart);
        EXPECT_EQ(got.loopEnd, c.wantLoopEnd);
        // The counts are asserted before the loop below indexes the channels, so a wrong file
        // fails the test instead of reading past a vector.
        ASSERT_EQ(got.channelCount, c.channels);
        ASSERT_EQ(got.frameCount, expected.frameCount);
        for (size_t k = 0; k < static_cast<size_t>(c.channels); ++k)
            ASSERT_EQ(bitsOf(got.channels[k]), bitsOf(expected.channels[k])) << "channel " << k;
    }
}

TEST_F(Cli, ResampleDropsALoopOutsideTheNewLength)
{
    for (const auto& loop : {std::pair<int, int>{9, 9}, std::pair<int, int>{20, 30}})
    {
        // Ten frames become five, numbered 0 to 4. The loop 9 to 9 scales to 4.5, rounds up to 5
        // and is just outside; 20 to 30 already lies beyond the input and scales to 10 to 15.
        writeInput(dir.path("in.wav"), Encoding::Float32, 44100, testSignal(1, 10), loop.first,
                   loop.second);
        const Result r =
            qvhost({"resample", dir.path("in.wav"), dir.path("out.wav"), "--rate", "22050"});
        // Dropping the loop is a note, not an error: the status stays 0 and the file is written.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "qvhost: note: the loop " + std::to_string(loop.first) + "-" +
                             std::to_string(loop.second) + " of " + dir.path("in.wav") +
                             " falls outside the 5 frames at 22050 Hz; written without a loop\n");
        const qv::WavFile32 got = readBack(dir.path("out.wav"));
        EXPECT_EQ(got.frameCount, 5);
        EXPECT_EQ(got.loopStart, -1);
        EXPECT_EQ(got.loopEnd, -1);
    }
}

TEST_F(Cli, ResampleOverItsOwnInput)
{
    const std::string file = dir.path("same.wav");
    writeInput(file, Encoding::Float32, 48000, testSignal(2, 1000), 100, 900);
    const wavfx::Bytes before = wavfx::readFile(file);

    // Refused before anything is written: the file stays as it was, byte for byte.
    for (const char* rate : {"1", "2147483647"})
    {
        // At 1 Hz the 1000 frames come to 1000 / 48000, less than one frame. At 2147483647 Hz two
        // channels of 4 bytes need a byte rate of about 17 billion, more than the 32-bit field of
        // the header holds.
        const Result r = qvhost({"resample", file, file, "--rate", rate});
        EXPECT_EQ(r.status, 1) << rate;
        EXPECT_EQ(wavfx::readFile(file), before) << rate;
    }

    // With the same name on both sides, the input must have been read completely before it is
    // replaced. Halving the rate halves the counts: 1000 frames to 500, loop 100 to 900 to 50 to
    // 450.
    const Result r = qvhost({"resample", file, file, "--rate", "24000", "--bits", "16"});
    ASSERT_EQ(r.status, 0) << r.err;
    const qv::WavFile32 got = readBack(file);
    EXPECT_EQ(got.sampleRate, 24000);
    EXPECT_EQ(got.frameCount, 500);
    EXPECT_EQ(got.bitDepth, 16);
    EXPECT_EQ(got.loopStart, 50);
    EXPECT_EQ(got.loopEnd, 450);
}

TEST_F(Cli, ResampleTakesNamesThatAreNotUtf8)
{
    const std::string in = dir.path("in-\xff\xfe.wav"), out = dir.path("out-\xc3.wav");
    // Written under a plain name and then renamed, so the fixture does not depend on how the
    // writing helper treats names that are not UTF-8.
    writeInput(dir.path("plain.wav"), Encoding::Float32, 48000, testSignal(1, 100));
    ASSERT_EQ(std::rename(dir.path("plain.wav").c_str(), in.c_str()), 0);
    const Result r = qvhost({"resample", in, out, "--rate", "96000"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out + "\n");
    EXPECT_EQ(readBack(out).frameCount, 200);
}

TEST_F(Cli, ResampleRefusesWhatItCannotDoAndWritesNothing)
{
    const std::string good = dir.path("good.wav"), out = dir.path("out.wav");
    // Ten frames in two channels, the input for the cases whose fault lies in an option or in the
    // destination. The files after it each carry one fault of their own, or a size that becomes
    // one.
    writeInput(good, Encoding::Float32, 8000, testSignal(2, 10));
    writeInput(dir.path("long.wav"), Encoding::Float32, 8000, testSignal(1, 10000));
    writeInput(dir.path("wide.wav"), Encoding::Float32, 8000, testSignal(200, 10000));
    writeInput(dir.path("one.wav"), Encoding::Float32, 8000, testSignal(1, 1));
    // A well-formed file with an empty data chunk: the reader accepts it, and the refusal comes
    // from there being nothing to resample.
    wavfx::writeFile(dir.path("empty.wav"),
                     wavfx::riff({{"fmt ", wavfx::fmtBody(3, 1, 8000, 32)}, {"data", {}}}));
    wavfx::writeFile(dir.path("rate0.wav"), wavfx::riff({{"fmt ", wavfx::fmtBody(3, 1, 0, 32)},
                                                         {"data", wavfx::Bytes(8, 0)}}));
    wavfx::writeFile(dir.path("text.wav"), wavfx::Bytes{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i'});
    ASSERT_EQ(mkfifo(dir.path("fifo.wav").c_str(), 0644), 0);

    // Status 2 is for options, 1 for files and sizes. 10000 frames from 8000 to 2147483647 Hz
    // would be about 2.68 billion, over the 536870911 allowed. For wide.wav, 10000 * 270 = 2700000
    // frames of 200 channels at 4 bytes make 2160000000 bytes, too large for the file although the
    // byte rate still fits.
    const struct
    {
        std::vector<std::string> args;
        int status;
        std::string message; // a part of the one error line
    } cases[] = {
        {{good, out}, 2, "--rate is required"},
        {{good, out, "--rate", "0"},
         2,
         "--rate 0: must be a whole number of frames per second from 1 to 2147483647"},
        {{good, out, "--rate", "-8000"}, 2, "--rate -8000: must be a whole number"},
        {{good, out, "--rate", "44100.5"}, 2, "--rate 44100.5: must be a whole number"},
        {{good, out, "--rate", "fast"}, 2, "--rate fast: must be a whole number"},
        {{good, out, "--rate", "2147483648"}, 2, "--rate 2147483648: must be a whole number"},
        {{good, out, "--rate", "8000", "--bits", "12"}, 2, "--bits: 12 not in {8,16,24,32}"},
        {{dir.path("missing.wav"), out, "--rate", "8000"},
         1,
         dir.path("missing.wav") + ": no such file"},
        {{dir.path(""), out, "--rate", "8000"}, 1, "is a directory, not a file"},
        {{dir.path("fifo.wav"), out, "--rate", "8000"}, 1, "is a FIFO (named pipe)"},
        {{dir.path("text.wav"), out, "--rate", "8000"}, 1, "text.wav: not a RIFF file"},
        {{dir.path("empty.wav"), out, "--rate", "16000"}, 1, "empty.wav: no frames to resample"},
        {{dir.path("rate0.wav"), out, "--rate", "16000"},
         1,
         "rate0.wav: its sample rate 0 is not a positive number"},
        {{dir.path("one.wav"), out, "--rate", "4000", "--method", "cubic"},
         1,
         "one.wav at 8000 Hz to 4000 Hz: 1 frame(s) become none; nothing written"},
        {{dir.path("long.wav"), out, "--rate", "2147483647", "--method", "cubic"},
         1,
         "long.wav at 8000 Hz to 2147483647 Hz: more than 536870911 frames, the most a sample "
         "blob holds"},
        {{good, out, "--rate", "2147483647", "--method", "cubic"},
         1,
         "out.wav: cannot write 2684354 frames of 2 channel(s) at 32 bits, 2147483647 Hz: byte "
         "rate"},
        {{dir.path("wide.wav"), out, "--rate", "2160000"},
         1,
         "out.wav: cannot write 2700000 frames of 200 channel(s) at 32 bits, 2160000 Hz: sample "
         "too large for a WAV file"},
        {{good, "/dev/full", "--rate", "16000"}, 1, "/dev/full: cannot write: is a device"},
        {{good, dir.path("no/such/folder/x.wav"), "--rate", "16000"},
         1,
         "x.wav: cannot write: cannot create the file"},
        {{good, dir.path(""), "--rate", "16000"}, 1, ": cannot write: is a directory"},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args{"resample"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.message);
        const Result r = qvhost(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.rfind("qvhost: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        // Nothing removes out.wav between the cases, so a file written by one of them fails the
        // check there and in those that follow.
        EXPECT_FALSE(wavfx::fileExists(out));
        if (c.status == 1)
        {
            EXPECT_EQ(lines(r.err), 1) << r.err;
        }
    }
}

// --- the shape example ---

TEST_F(Cli, ShapeExamplePlaysTheShapeGivenInHex)
{
    const Result r = qvhost(
        {"run", std::string(QV_SOURCE_DIR) + "/examples/shape-to-osc.json", "--out", dir.path("")});
    ASSERT_EQ(r.status, 0) << r.err;

    // The points the example's hex spells, rendered with the Curve as the module renders them.
    qv::Shape::Interpolator shape;
    // The first two floats only keep the place of the 8-byte header, written over below. The other
    // ten are five points as x and y: (0, 0), (0.25, 1), (0.5, 0), (0.75, -1) and (1, 0).
    const float blob[12] = {0, 0, 0, 0, 0.25f, 1, 0.5f, 0, 0.75f, -1, 1, 0};
    uint8_t bytes[48];
    std::memcpy(bytes, blob, sizeof blob);
    const int32_t head[2] = {qv::Shape::kMagic, 5};
    // The header is the magic number and the number of points; 8 + 5 * 8 = 48 bytes is the size of
    // the whole blob.
    std::memcpy(bytes, head, 8);
    ASSERT_TRUE(shape.readShape(bytes, sizeof bytes));
    shape.mode = qv::Shape::kCurve;
    // One cycle of 480 values, the length of the file the patch writes, so both can be compared
    // value by value.
    shape.setSize(480);
    ASSERT_TRUE(shape.render());
    const qv::WavFile32 cycle = readBack(dir.path("shape-cycle.wav"));
    ASSERT_EQ(cycle.frameCount, 480);
    EXPECT_EQ(bitsOf(cycle.channels[0]), bitsOf(shape.buffer)) << "the gain of range 10 is 1";

    // Silent until the gate at 0.1 s, then the cycle an octave up: every second value of it.
    const qv::WavFile32 audio = readBack(dir.path("shape-osc.wav"));
    ASSERT_EQ(audio.frameCount, 48000);
    const std::vector<float>& a = audio.channels[0];
    // 0.1 s at 48000 Hz is 4800 frames. ASSERT stops at the first wrong frame and avoids thousands
    // of messages.
    for (size_t i = 0; i < 4800; ++i)
        ASSERT_EQ(a[i], 0.0f) << i;
    // An octave up passes through the cycle at two values a frame, so 240 frames cover all 480.
    // The samples have gone through the oscillator, hence a tolerance instead of equal bits.
    for (size_t k = 0; k < 240; ++k)
        ASSERT_NEAR(a[4800 + k], shape.buffer[2 * k], 1e-6f) << k;
    // Checked from frame 38400, which is 0.8 s; the 0.1 s after the gate falls is left out of the
    // comparison.
    for (size_t i = 4800 * 8; i < a.size(); ++i)
        ASSERT_EQ(a[i], 0.0f) << "the gate fell at 0.7 s: " << i;
}

// --- run, validate, demo ---

TEST_F(Cli, BadPatchExitsTwoAndRunsNothing)
{
    // The stream is a temporary, destroyed at the end of the statement. That flushes and closes
    // the file before qvhost reads it; the other patches written this way rely on the same.
    std::ofstream(dir.path("bad.json"))
        << R"({"instances": [{"name": "a", "id": "QV_NoSuchModule"}],
        "outputs": [{"kind": "log", "pins": ["a.dsp.0"], "file": "log.jsonl"}]})";
    const Result r = qvhost({"run", dir.path("bad.json"), "--out", dir.path("out"), "--bundle",
                             QV_PROBE_BUNDLE_PATH, "--descriptions", QV_PROBE_DESCRIPTIONS_DIR});
    EXPECT_EQ(r.status, 2);
    // The message leads to the place inside the patch, instances[0].id, and is compared whole.
    EXPECT_EQ(r.err, "qvhost: " + dir.path("bad.json") +
                         ": instances[0].id: unknown module identifier \"QV_NoSuchModule\" (no "
                         "description of it)\n");
    EXPECT_TRUE(r.out.empty());
    // The patch is judged before the output folder is made, so a refused patch leaves no empty
    // folder.
    EXPECT_FALSE(wavfx::fileExists(dir.path("out")));
}

TEST_F(Cli, RunPrintsTheFilesItWrote)
{
    if (!wavfx::fileExists(QV_PROBE_BUNDLE_PATH))
        GTEST_SKIP() << "probe bundle not built";
    // 0.1 s at 8000 Hz gives the 800 frames checked at the end. The log output next to the audio
    // shows that the files are listed in the order of the patch.
    std::ofstream(dir.path("p.json")) << R"({"sample_rate": 8000, "duration": 0.1,
        "instances": [{"name": "s", "id": "QV_ProbeStream", "dsp": {"Stream": true}}],
        "signals": [{"pin": "s.dsp.In", "kind": "sine", "frequency": 100, "amplitude": 0.5}],
        "outputs": [{"kind": "audio", "pin": "s.dsp.Out", "file": "s.wav", "bits": 24},
                    {"kind": "log", "pins": ["s.dsp.Calls"], "file": "calls.jsonl"}]})";
    // Runs inside the test folder so that patch and output folder can be given as relative names,
    // which the printed paths must keep.
    const Result r = qvhost({"run", "p.json", "--out", "o", "--bundle", QV_PROBE_BUNDLE_PATH,
                             "--descriptions", QV_PROBE_DESCRIPTIONS_DIR},
                            dir.path(""));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "o/s.wav\no/calls.jsonl\n") << "the paths as --out gave them";
    EXPECT_TRUE(r.err.empty()) << "no progress bar when standard error is not a terminal: "
                               << r.err;
    qv::WavFile32 w;
    ASSERT_TRUE(w._loadWav(dir.wpath("o/s.wav")));
    EXPECT_EQ(w.frameCount, 800);
    EXPECT_EQ(w.bitDepth, 24);
}

// --- hostile input and hostile places ---

// The files of a folder, sorted: to see that nothing (no temporary file) was left behind.
std::vector<std::string> filesIn(const std::string& folder)
{
    // Lists one level only and includes names that begin with a dot, so a hidden temporary file
    // would be seen as well.
    std::vector<std::string> names;
    for (const auto& f : std::filesystem::directory_iterator(folder))
        names.push_back(f.path().filename().string());
    // The order of a directory iterator is unspecified; sorting makes the list comparable with a
    // literal.
    std::sort(names.begin(), names.end());
    return names;
}

const std::vector<std::string> kProbes{"--bundle", QV_PROBE_BUNDLE_PATH, "--descriptions",
                                       QV_PROBE_DESCRIPTIONS_DIR};

// The arguments of a run with the probe modules. Callers may treat the result as a plain list,
// with the patch at index 1.
std::vector<std::string> runArgs(const std::string& patch, const std::string& out)
{
    std::vector<std::string> a{"run", patch, "--out", out};
    a.insert(a.end(), kProbes.begin(), kProbes.end());
    return a;
}

// A FIFO is never opened for reading (that would wait for a writer forever); a folder and a
// device are named for what they are. Reading commands exit 1, run (a patch it cannot read) 2.
TEST_F(Cli, WhatIsNotARegularFileIsRefusedWithTheReason)
{
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.path("folder").c_str(), 0700), 0);
    const struct
    {
        std::string name;
        const char* reason;
    } inputs[] = {
        {dir.path("fifo"), "FIFO"}, {dir.path("folder"), "directory"}, {"/dev/null", "device"}};
    // Three inputs by three commands. If a command opened the FIFO, it would wait until the alarm
    // in qvhost() ended it, and the status would be -1 instead of 1 or 2.
    for (const auto& in : inputs)
        for (const auto& [args, status] : std::vector<std::pair<std::vector<std::string>, int>>{
                 {{"info", in.name}, 1},
                 {{"convert", in.name, dir.path("x.wav"), "--bits", "16"}, 1},
                 {runArgs(in.name, dir.path("out")), 2}})
        {
            const Result r = qvhost(args);
            EXPECT_EQ(r.status, status) << args[0] << " " << in.name << ": " << r.err;
            EXPECT_EQ(lines(r.err), 1) << r.err;
            EXPECT_NE(r.err.find(in.name + ": "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(in.reason), std::string::npos) << r.err;
        }
    // Checked after all nine runs: none of them may have begun its output before it looked at its
    // input.
    EXPECT_FALSE(wavfx::fileExists(dir.path("x.wav")));
    EXPECT_FALSE(wavfx::fileExists(dir.path("out")));
}

// Writing where no file can be: refused with the reason, exit 1, nothing left behind.
TEST_F(Cli, DestinationsThatAreNoFilesAreRefused)
{
    ASSERT_TRUE(writeShortWav(dir.path("in.wav")));
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.path("folder").c_str(), 0700), 0);
    // The last destination, in.wav/x.wav, has a regular file where a folder is needed. The others
    // exist but are not regular files.
    for (const std::string& out : {dir.path("fifo"), dir.path("folder"), std::string("/dev/full"),
                                   std::string("/dev/null"), dir.path("in.wav/x.wav")})
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"convert", dir.path("in.wav"), out, "--bits", "24"},
              std::vector<std::string>{"formula", "--length", "100", "-o", out, "x"}})
        {
            const Result r = qvhost(args);
            EXPECT_EQ(r.status, 1) << args[0] << " to " << out << ": " << r.err;
            // The whole start of the line is fixed up to the reason, which differs with the kind
            // of destination.
            EXPECT_EQ(r.err.rfind("qvhost: " + out + ": cannot write: ", 0), 0u) << r.err;
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
    // The list after ten refused writes equals what the test itself made, so no temporary file is
    // left.
    EXPECT_EQ(filesIn(dir.path("")), (std::vector<std::string>{"fifo", "folder", "in.wav"}));
    EXPECT_TRUE(filesIn(dir.path("folder")).empty());
}

// A file-size limit (RLIMIT_FSIZE) makes a write fail half-way. The process is not killed
// (SIGXFSZ), the command exits 1 with the reason, and the file it was replacing is as it was.
TEST_F(Cli, AFileSizeLimitFailsTheWriteAndKeepsTheOldFile)
{
    ASSERT_EQ(mkdir(dir.path("out").c_str(), 0700), 0);
    const wavfx::Bytes old{'o', 'l', 'd'};
    qv::WavFile32 big;
    // 400000 values of 4 bytes are 1600000 bytes, more than the limit of 1 MiB (1048576) set
    // below. The formula has the same length, and the render of 60 s at 48000 Hz has 2880000
    // frames, so all three writes must hit the limit.
    std::vector<float> v(400000, 0.25f);
    big.setChannel(0, static_cast<int>(v.size()), v.data());
    big.sampleRate = 48000;
    ASSERT_TRUE(big.saveFile(dir.path("big.wav"), 32));
    std::ofstream(dir.path("p.json")) << R"({"sample_rate": 48000, "duration": 60,
        "instances": [{"name": "s", "id": "QV_ProbeStream", "dsp": {"Stream": true, "Allow Sleep": false}}],
        "signals": [{"pin": "s.dsp.In", "kind": "sine", "frequency": 100}],
        "outputs": [{"kind": "audio", "pin": "s.dsp.Out", "file": "a.wav"}]})";
    const std::vector<std::vector<std::string>> commands{
        runArgs(dir.path("p.json"), dir.path("out")),
        {"convert", dir.path("big.wav"), dir.path("out/a.wav"), "--bits", "32"},
        {"formula", "--length", "400000", "-o", dir.path("out/a.wav"), "x"}};
    for (const auto& args : commands)
    {
        // The old content is put back for each command, so one that damaged the file cannot affect
        // the next.
        wavfx::writeFile(dir.path("out/a.wav"), old);
        Limits limits;
        limits.fileSize = 1 << 20;
        const Result r = qvhost(args, "", limits);
        EXPECT_EQ(r.status, 1) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(dir.path("out/a.wav") + ": cannot write: "), std::string::npos)
            << r.err;
        // The old file can survive a write that fails half-way only if the new data does not go
        // into it directly.
        EXPECT_EQ(wavfx::readFile(dir.path("out/a.wav")), old) << args[0];
        // One name in the folder: the unfinished output has been removed too.
        EXPECT_EQ(filesIn(dir.path("out")), std::vector<std::string>{"a.wav"}) << args[0];
        EXPECT_TRUE(r.out.empty()) << "nothing is reported written: " << r.out;
    }
    // A picture the same way: the older one stays as it was.
    wavfx::writeFile(dir.path("out/p.png"), old);
    Limits limits;
    // A picture is much smaller than the audio, so a lower limit is needed. It still leaves ample
    // room for the one error line, which is captured in a file under the same limit.
    limits.fileSize = 4096;
    const Result r = qvhost({"plot", dir.path("big.wav"), "-o", dir.path("out/p.png"), "--width",
                             "2000", "--height", "1000"},
                            "", limits);
    EXPECT_EQ(r.status, 1) << r.err;
    // The system's own text for EFBIG, the error a write over the limit returns when SIGXFSZ does
    // not end the process.
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(wavfx::readFile(dir.path("out/p.png")), old);
    EXPECT_EQ(filesIn(dir.path("out")), (std::vector<std::string>{"a.wav", "p.png"}));
    EXPECT_TRUE(r.out.empty()) << r.out;
}

// Audio outputs are streamed to their files: ten minutes of a render take no more memory than
// one (they used to hold every frame until the end: 100 MB more here).
TEST_F(Cli, LongRendersStreamWithoutHoldingTheAudio)
{
    // Index 0 is the render of one minute, index 1 that of ten.
    long peakKb[2] = {}, dataKb[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        const int seconds = i == 0 ? 60 : 600;
        const std::string patch = dir.path("p" + std::to_string(i) + ".json");
        std::ofstream(patch) << R"({"sample_rate": 48000, "block_size": 256, "duration": )"
                             << seconds << R"(,
            "instances": [{"name": "s", "id": "QV_ProbeStream", "dsp": {"Stream": true, "Allow Sleep": false}}],
            "signals": [{"pin": "s.dsp.In", "kind": "constant", "value": 0.5}],
            "outputs": [{"kind": "audio", "pin": "s.dsp.Out", "file": "long.wav"}]})";
        const Result r = qvhost(runArgs(patch, dir.path("out")));
        ASSERT_EQ(r.status, 0) << r.err;
        qv::WavInfo info;
        ASSERT_EQ(qv::readWavInfo(dir.path("out/long.wav"), info), qv::WavError::None);
        EXPECT_EQ(info.frames, seconds * 48000);
        peakKb[i] = r.maxRssKb;
        dataKb[i] = static_cast<long>(info.dataBytes / 1024);
    }
    // The difference cancels the memory the program needs anyway. At 4 bytes a frame the 540 s
    // more are 101250 KiB of audio, so an eighth allows about 12656 KiB of growth: room for noise,
    // but not for holding the frames.
    EXPECT_LT(peakKb[1] - peakKb[0], (dataKb[1] - dataKb[0]) / 8)
        << "peaks " << peakKb[0] << " and " << peakKb[1] << " KiB for " << dataKb[0] << " and "
        << dataKb[1] << " KiB of audio";
}

// info reads the header and the chunk walk only: a 2 GB file (sparse here) costs nothing.
TEST_F(Cli, InfoReadsOnlyTheHeader)
{
    const uint32_t dataBytes = 2147483600; // the reader's limit is a file of 2147483647 bytes
    // A complete header of 44 bytes with an empty data chunk last. Both size fields are then
    // raised to announce data that the file will have only as a hole.
    wavfx::Bytes head = wavfx::riff({{"fmt ", wavfx::fmtBody(1, 1, 48000, 16)}, {"data", {}}});
    wavfx::putLE(head, 4, head.size() - 8 + dataBytes, 4);
    // With no data after it, the size of the data chunk is in the last 4 bytes of the header.
    wavfx::putLE(head, head.size() - 4, dataBytes, 4);
    wavfx::writeFile(dir.path("huge.wav"), head);
    // Extending a file with truncate leaves a hole that reads as zeros, so hardly any disk is
    // used. The total of 44 + 2147483600 bytes stays 3 below the reader's limit.
    ASSERT_EQ(truncate(dir.path("huge.wav").c_str(), static_cast<off_t>(head.size() + dataBytes)),
              0);
    const Result r = qvhost({"info", "--json", dir.path("huge.wav")});
    EXPECT_EQ(r.status, 0) << r.err;
    // 2147483600 bytes at 2 bytes a frame are 1073741800 frames.
    EXPECT_NE(r.out.find("\"sample_rate\": 48000, \"channels\": 1, \"frames\": 1073741800, "
                         "\"bit_depth\": 16, \"loop_start\": -1, \"loop_end\": -1,"),
              std::string::npos)
        << r.out;
    // The bound of 256 MiB is far above what reading a header takes and an eighth of the file's
    // size.
    EXPECT_LT(r.maxRssKb, 256 * 1024) << "the samples were read";
}

// Names are bytes: one that is not UTF-8 is read and written under exactly those bytes, and
// printed as it is (it used to be written as "out_\xef\xbf\xbd.wav").
TEST_F(Cli, NamesThatAreNotUtf8AreUsedByteForByte)
{
    // Neither 0xE9 followed by a dot nor 0xFF can occur in valid UTF-8, so a conversion on the way
    // would change or reject these names.
    const std::string in = dir.path("in_\xE9.wav"), out = dir.path("out_\xE9.wav"),
                      formula = dir.path("f_\xFF.wav");
    qv::WavFile32 w;
    const float v[3] = {0.0f, 0.5f, -0.5f};
    w.setChannel(0, 3, v);
    w.sampleRate = 8000;
    ASSERT_TRUE(w.saveFile(in, 16));
    Result r = qvhost({"info", in});
    EXPECT_EQ(r.status, 0) << r.err;
    r = qvhost({"convert", in, out, "--bits", "8"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out + "\n");
    r = qvhost({"formula", "--length", "16", "-o", formula, "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, formula + "\n");
    // The folder itself is asked which names exist. A replaced byte in a name would show here even
    // if the printed path were right.
    EXPECT_EQ(filesIn(dir.path("")),
              (std::vector<std::string>{"f_\xFF.wav", "in_\xE9.wav", "out_\xE9.wav"}));
}

// Each message says what happened, with the documented status.
TEST_F(Cli, MessagesSayWhatHappened)
{
    // The NUL is appended as a character, because a string built from a literal alone would end
    // there. The 15 characters before it put it in column 16, as the message says.
    std::ofstream(dir.path("nul.json"), std::ios::binary)
        << std::string("{\"instances\": [") + '\0' + "]}";
    // A regular file with the name that log.json uses as a folder for its output.
    std::ofstream(dir.path("afile")) << "x";
    std::ofstream(dir.path("log.json")) << R"({"instances": [{"name": "s", "id": "QV_ProbeStream"}],
        "outputs": [{"kind": "log", "pins": ["s.dsp.Calls"], "file": "afile/calls.jsonl"}]})";
    // A patch that is not valid JSON gives status 2; a valid patch whose output folder cannot be
    // made gives 1, as does a formula too long for the evaluator.
    const struct
    {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"frobnicate"}, 2, "qvhost: unknown subcommand \"frobnicate\""},
        {{"formula", "--length", "100", "-o", dir.path("f.wav"), std::string(600, '1')},
         1,
         "qvhost: the formula has 600 characters, more than the evaluator takes (511); nothing "
         "written"},
        {runArgs(dir.path("nul.json"), dir.path("o")), 2,
         "qvhost: " + dir.path("nul.json") +
             ": line 1, column 16: a NUL byte, which JSON text cannot hold"},
        {runArgs(dir.path("log.json"), dir.path("")), 1,
         "qvhost: " + dir.path("log.json") + ": outputs[0].file: the folder \"" +
             dir.path("afile") + "\" cannot be made: it is a file"},
        {runArgs(dir.path("log.json"), "/dev/null"), 1,
         "qvhost: /dev/null: cannot be the output folder: the folder \"/dev/null\" cannot be "
         "made: it is a device, not a regular file"},
    };
    for (const auto& c : cases)
    {
        const Result r = qvhost(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_FALSE(wavfx::fileExists(dir.path("f.wav")));
    EXPECT_FALSE(wavfx::fileExists(dir.path("o")));
}

TEST_F(Cli, ValidateReportsEachRegistration)
{
    if (!wavfx::fileExists(QV_PROBE_BUNDLE_PATH))
        GTEST_SKIP() << "probe bundle not built";
    const std::vector<std::string> probes{"--bundle", QV_PROBE_BUNDLE_PATH, "--descriptions",
                                          QV_PROBE_DESCRIPTIONS_DIR};
    // The seed is fixed so that the second call below can be compared with the first.
    std::vector<std::string> args{"validate", "QV_ProbeStream", "QV_ProbeRelay", "--seed", "7"};
    args.insert(args.end(), probes.begin(), probes.end());
    Result r = qvhost(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The spaces are part of the check: identifiers are padded to a column, and the registration
    // type follows. The threaded report has a wider type column, to fit "dsp+gui".
    EXPECT_NE(r.out.find("QV_ProbeStream           dsp ok"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("QV_ProbeRelay            gui ok"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4 runs"), std::string::npos) << r.out;
    const Result again = qvhost(args);
    // Equal text for two runs also means that the report holds nothing that varies, such as a
    // duration.
    EXPECT_EQ(again.out, r.out) << "the seed fixes the input";

    // Threaded: one line per identifier, both halves together where it has two.
    args = {"validate", "--threaded", "QV_ProbeMessages", "QV_ProbeStream"};
    args.insert(args.end(), probes.begin(), probes.end());
    r = qvhost(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("QV_ProbeMessages         dsp+gui ok"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("QV_ProbeStream           dsp     ok"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 registration(s), 0 with problems"), std::string::npos) << r.out;

    args = {"validate", "QV_ProbeThrow"};
    args.insert(args.end(), probes.begin(), probes.end());
    r = qvhost(args);
    // A module that fails gives 1. An identifier with no description, as in the last call, is a
    // usage error and gives 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("QV_ProbeThrow            dsp ERROR"), std::string::npos) << r.out;

    args = {"validate", "QV_Nothing"};
    args.insert(args.end(), probes.begin(), probes.end());
    EXPECT_EQ(qvhost(args).status, 2);
}

// The modules have no error pin: the host notes each file a module asked for that does not exist
// (a short name in none of the folders) and each full name a saver was to write that is not
// there after the run. --strict makes a note fail the run.
TEST_F(Cli, RunNotesFilesThatModulesCouldNotFind)
{
    ASSERT_TRUE(writeShortWav(dir.path("in.wav")));
    ASSERT_EQ(mkdir(dir.path("search").c_str(), 0700), 0);
    // The loader asks for a short name, which is found next to the patch: writeShortWav put in.wav
    // there.
    const std::string loader = R"({"name": "ld", "id": "QV_WavLoaderDSP3", "channels": 1,
         "dsp": {"File Name": "in.wav", "Load Mode": "On Name Change"}})";
    // The place holder ${out} stands for the folder given with --out; the note expected for the
    // third instance shows it replaced.
    const std::string saver = R"({"name": "ok", "id": "QV_WavSaverDSP2", "channels": 1,
         "dsp": {"File Name": "${out}/copy.wav", "Save Mode": "On New Sample"}})";
    const std::string feed = R"({"from": "ld.dsp.Channel 1", "to": "ok.dsp.Channel 1"})";
    std::ofstream(dir.path("clean.json")) << R"({"duration": 0.01, "instances": [)" + loader + "," +
                                                 saver + R"(], "connections": [)" + feed + "]}";
    // The clean patch plus three faults: a DSP loader and a GUI loader whose files do not exist,
    // and a saver that names a folder that does not exist. The two good instances stay in it and
    // must cause no note.
    std::ofstream(dir.path("bad.json")) << R"({"duration": 0.01, "instances": [)" + loader + "," +
                                               saver + R"(,
        {"name": "miss", "id": "QV_WavLoaderDSP3", "dsp": {"File Name": "missng.wav"}},
        {"name": "gmiss", "id": "QV_WavLoaderGUI4", "gui": {"Second File Name": "gone.wav"}},
        {"name": "sv", "id": "QV_WavSaverDSP2", "channels": 1,
         "dsp": {"File Name": "${out}/no/such/x.wav", "Save Mode": "On New Sample"}}],
        "connections": [)" + feed + R"(, {"from": "ld.dsp.Channel 1", "to": "sv.dsp.Channel 1"}]})";

    for (const bool strict : {false, true})
    {
        std::vector<std::string> args{"run", dir.path("clean.json"), "--out", dir.path("o")};
        if (strict)
            args.push_back("--strict");
        Result r = qvhost(args);
        // The clean patch must give 0 under --strict too, which shows that the option reacts to
        // the notes and not to the file modules.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(wavfx::fileExists(dir.path("o/copy.wav")));

        args[1] = dir.path("bad.json");
        // Position 4 is just after "run", the patch, "--out" and its folder, so the pair goes in
        // before --strict when that is present.
        args.insert(args.begin() + 4, {"--search-path", dir.path("search")});
        r = qvhost(args);
        EXPECT_EQ(r.status, strict ? 1 : 0) << r.err;
        // dir.path("") ends with a slash, while the note prints the patch's folder without one.
        const std::string patchDir = dir.path("").substr(0, dir.path("").size() - 1);
        const std::string where = patchDir + ", " + dir.path("search");
        // The patch's own folder is listed before the one from --search-path. The text is the same
        // in both rounds: --strict changes the status and not the notes.
        EXPECT_EQ(r.err, "qvhost: note: instance \"miss\" (QV_WavLoaderDSP3, dsp) asked for the "
                         "file \"missng.wav\": not found in " +
                             where +
                             "\nqvhost: note: instance \"gmiss\" (QV_WavLoaderGUI4, gui) asked "
                             "for the file \"gone.wav\": not found in " +
                             where +
                             "\nqvhost: note: instance \"sv\" (QV_WavSaverDSP2, dsp) named the "
                             "file \"" +
                             dir.path("o/no/such/x.wav") + "\": it is not there after the run\n");
    }
}

// Option values are blamed on the option, with a range a reader can take in.
TEST_F(Cli, NumberOptionsNameTheOptionAndTheirRange)
{
    // No p.json is made here, so the option values must be refused before the patch is opened. Of
    // the two refused variables, 1e999 is a well-formed number out of range, while 3.5e38x has a
    // letter after it and gets the message about the form.
    const struct
    {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"run", "p.json", "--threaded", "--editor-lag", "-5"},
         "qvhost: --editor-lag: -5: give a number of milliseconds from 0 to inf\n"},
        {{"run", "p.json", "--threaded", "--editor-lag", "nan"},
         "qvhost: --editor-lag: nan: give a number of milliseconds from 0 to inf\n"},
        {{"run", "p.json", "--threaded", "--editor-period", "nan"},
         "qvhost: --editor-period: nan: give a number of milliseconds from 0 to 1000000\n"},
        {{"run", "p.json", "--threaded", "--editor-period", "2e6"},
         "qvhost: --editor-period: 2e6: give a number of milliseconds from 0 to 1000000\n"},
        {{"eval", "--var", "x=1e999", "x"},
         "qvhost: --var x=1e999: 1e999 is too large or too small to read as a number\n"},
        {{"eval", "--var", "x=3.5e38x", "x"},
         "qvhost: --var x=3.5e38x: write NAME=VALUE with a decimal number\n"},
    };
    for (const auto& c : cases)
    {
        const Result r = qvhost(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        // Compares the first line with its newline. Without a newline in the text, find gives
        // npos, adding 1 wraps to 0, and the empty string fails the comparison.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.message);
    }
    // Past the largest float a value rounds to infinity, as --a and --b take it.
    const Result r = qvhost({"eval", "--var", "x=3.5e38", "--var", "y=-1e39", "x", "y"});
    // 3.5e38 is finite as a double but lies past the largest float, about 3.4028e38, so it becomes
    // infinite; 1e999 does not fit a double either and is refused above.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "code: 0\nvalue: inf\nbits: 0x7F800000\nassigned: 0\n\ncode: 0\nvalue: "
                     "-inf\nbits: 0xFF800000\nassigned: 0\n");
}

// A word qvhost does not understand is named, with the nearest known one, for every subcommand;
// so is an unknown module identifier. Help names the program "qvhost", however it was started.
TEST_F(Cli, UnknownWordsAreNamedWithTheNearestKnownOne)
{
    // Some words have no near match: the message for "frobnicate" ends in a newline here, so a
    // suggestion after it would fail the comparison.
    const struct
    {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"rnu", "x.json"}, "qvhost: unknown subcommand \"rnu\"; did you mean run?"},
        {{"frobnicate"}, "qvhost: unknown subcommand \"frobnicate\"\n"},
        {{"--verison"}, "qvhost: --verison: not an option of qvhost; did you mean --version?"},
        {{"convert", "a.wav", "b.wav", "--bit", "16"},
         "qvhost: --bit: not an option of convert; did you mean --bits?"},
        {{"info", "--jsno", "a.wav"},
         "qvhost: --jsno: not an option of info; did you mean --json?"},
        {{"plot", "a.wav", "-o", "-x.png", "--offset", "-5", "--sise=3"},
         "qvhost: --sise: not an option of plot; did you mean --size?"},
        {{"run", "p.json", "--strct"},
         "qvhost: --strct: not an option of run; did you mean --strict?"},
        {{"resample", "a.wav", "b.wav", "--rat", "8000"},
         "qvhost: --rat: not an option of resample; did you mean --rate?"},
        {{"eval", "--vars", "a=1", "a"},
         "qvhost: --vars: not an option of eval; did you mean --var?"},
        {{"describe", "QV_SampleOsc"},
         "qvhost: no description of \"QV_SampleOsc\"; did you mean QV_SampleOsc2?\n"},
        {{"validate", "QV_WavLoaderDPS3"},
         "qvhost: no description of \"QV_WavLoaderDPS3\"; did you mean QV_WavLoaderDSP3?\n"},
    };
    for (const auto& c : cases)
    {
        const Result r = qvhost(c.args);
        // The cases check the wording, so any failing status will do; the tests above pin the
        // exact values.
        EXPECT_NE(r.status, 0) << c.message;
        EXPECT_EQ(r.err.substr(0, c.message.size()), c.message);
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // The same suggestion has to appear when the unknown identifier comes from a patch and not
    // from the command line.
    std::ofstream(dir.path("p.json")) << R"({"instances": [{"name": "o", "id": "QV_SampleOsc"}]})";
    Result r = qvhost({"run", dir.path("p.json")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown module identifier \"QV_SampleOsc\" (no description of it); did "
                         "you mean QV_SampleOsc2?"),
              std::string::npos)
        << r.err;

    r = qvhost({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("qvhost ", 0), 0u) << r.out;
    for (const std::vector<std::string>& help :
         std::vector<std::vector<std::string>>{{"--help"}, {"info", "--help"}})
    {
        r = qvhost(help);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Usage: qvhost "), std::string::npos) << r.out;
        // The tests start qvhost by its full path, so a help text that used argv[0] as it is would
        // show that path.
        EXPECT_EQ(r.out.find(QVHOST_PATH), std::string::npos) << r.out;
    }
}

// Commands that draw nothing do not load the drawing libraries: the host links neither Cairo
// nor Pango, and loads its drawing back end when something is first drawn. The dynamic linker's
// own report (glibc's LD_DEBUG) says which libraries a call mapped.
TEST_F(Cli, OnlyCommandsThatDrawLoadTheDrawingLibraries)
{
    ASSERT_TRUE(writeShortWav(dir.path("a.wav")));
    // The linker writes its report to standard error, which is merged with the output so that one
    // string can be searched.
    const auto mapped = [&](const std::string& args)
    {
        FILE* p = popen(
            ("LD_DEBUG=files '" + std::string(QVHOST_PATH) + "' " + args + " 2>&1").c_str(), "r");
        std::string out;
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        pclose(p);
        return out;
    };
    const std::string info = mapped("info '" + dir.path("a.wav") + "'");
    // Without a single "file=" there is no report, and the checks for missing names below would
    // pass without having tested anything.
    if (info.find("file=") == std::string::npos)
        GTEST_SKIP() << "the dynamic linker does not report what it maps";
    EXPECT_EQ(info.find("libcairo"), std::string::npos) << info;
    EXPECT_EQ(info.find("libpango"), std::string::npos);
    EXPECT_EQ(info.find("qv_draw_cairo"), std::string::npos);
    const std::string plot =
        mapped("plot '" + dir.path("a.wav") + "' -o '" + dir.path("a.png") + "'");
    // The counterpart to the checks above: the same names do turn up when something is drawn, so
    // their absence for info means something.
    EXPECT_NE(plot.find("qv_draw_cairo"), std::string::npos) << plot;
    EXPECT_NE(plot.find("libcairo"), std::string::npos);
    EXPECT_TRUE(wavfx::fileExists(dir.path("a.png")));
}

// Without its drawing back end beside it, qvhost still does all that draws nothing, and what
// draws fails with the reason instead of crashing.
TEST_F(Cli, AMissingDrawingBackEndFailsOnlyWhatDraws)
{
    // Only the program is copied, so there is no back end beside it in the new folder.
    std::filesystem::copy_file(QVHOST_PATH, dir.path("qvhost"));
    ASSERT_TRUE(writeShortWav(dir.path("a.wav")));
    const std::string bin = std::filesystem::path(QVHOST_PATH).parent_path().string();
    const std::string host = "'" + dir.path("qvhost") + "' ";
    // The bundle and the descriptions are named by path, so the drawing back end is what the copy
    // lacks.
    const std::string setup =
        " --bundle '" + bin + "/qv_sample_modules.so' --descriptions '" + bin + "/descriptions'";
    EXPECT_EQ(
        WEXITSTATUS(std::system((host + "info '" + dir.path("a.wav") + "' > /dev/null").c_str())),
        0);
    const std::string plot = host + "plot '" + dir.path("a.wav") + "' -o '" + dir.path("a.png") +
                             "'" + setup + " 2> '" + dir.path("err") + "'";
    // A shell reports a command ended by a signal as 128 plus its number, 139 for a segmentation
    // fault, so a 1 means that qvhost itself ended with the error.
    EXPECT_EQ(WEXITSTATUS(std::system(plot.c_str())), 1);
    EXPECT_NE(slurp(dir.path("err")).find("the drawing back end cannot be loaded"),
              std::string::npos)
        << slurp(dir.path("err"));
    EXPECT_FALSE(wavfx::fileExists(dir.path("a.png")));
}

} // namespace
