#include "WavTool.h"

#include "RegularFile.h"
#include "WavSampleCodec.h"
#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace qvcli
{

namespace
{

// The folder of temporary files: $TMPDIR, or /tmp.
std::string temporaryFolder()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// A new empty file under a fresh name; "" when none can be made. With `keep`, the file stays
// open there for reading and writing (close-on-exec).
std::string makeTemporary(int* keep = nullptr)
{
    std::string name = temporaryFolder() + "/qvhost-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return "";
    if (keep)
        *keep = fd;
    else
        ::close(fd);
    return name;
}

// All n bytes, or false with errno saying why (a short write is retried, so that the reason of
// a full disk or a file-size limit is the one reported).
bool writeAll(int to, const char* data, size_t n)
{
    for (size_t done = 0; done < n;)
    {
        const ssize_t w = ::write(to, data + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return false;
        if (w == 0)
        {
            errno = EIO;
            return false;
        }
        done += size_t(w);
    }
    return true;
}

bool copyAll(int from, int to)
{
    std::vector<char> block(1 << 20);
    for (;;)
    {
        const ssize_t r = ::read(from, block.data(), block.size());
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            return true;
        if (!writeAll(to, block.data(), size_t(r)))
            return false;
    }
}

// The most bytes the reader takes in a file.
constexpr uint64_t kMostFileBytes = 2147483647;

} // namespace

std::vector<ToolJob> toolJobs(const std::vector<std::string>& files, const std::string& outDir,
                              const std::string& extension)
{
    std::vector<ToolJob> jobs;
    if (outDir.empty())
    {
        if (files.size() != 2)
            throw Stop{kUsage, "give IN and OUT, or several inputs with --out DIR"};
        jobs.push_back({files[0], files[1]});
        return jobs;
    }
    if (files.empty())
        throw Stop{kUsage, "--out " + outDir + ": no input files"};
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(outDir, ec))
        throw Stop{kUsage, "--out " + outDir + ": not a folder"};
    for (const std::string& in : files)
    {
        if (in == "-")
            throw Stop{kUsage, "-: standard input has no name to keep; give IN and OUT"};
        fs::path name = fs::path(in).filename();
        if (!extension.empty())
            name.replace_extension(extension);
        const std::string out = (fs::path(outDir) / name).string();
        for (const ToolJob& earlier : jobs)
            if (earlier.out == out)
                throw Stop{kUsage, earlier.in + " and " + in + " would both be written to " + out};
        jobs.push_back({in, out});
    }
    return jobs;
}

void addToolFiles(CLI::App* cmd, std::vector<std::string>& files, std::string& outDir,
                  const std::string& filesHelp)
{
    cmd->add_option("FILES", files, filesHelp)->required();
    cmd->add_option("--out", outDir, "Folder for the outputs, under the inputs' names");
}

int runToolJobs(const std::vector<ToolJob>& jobs, const std::function<int(const ToolJob&)>& run)
{
    int status = 0;
    for (const ToolJob& job : jobs)
    {
        const int s = run(job);
        if (s > status)
            status = s;
    }
    return status;
}

std::string writeFailure(const std::string& out, const qv::WavStreamWriter& writer, qv::WavError e)
{
    std::string m = out + ": cannot write: " + qv::wavErrorText(e);
    if (writer.errorNumber() != 0)
        m += std::string(": ") + std::strerror(writer.errorNumber());
    return m;
}

size_t blockFramesOf(const qv::WavInfo& info)
{
    return std::max<size_t>(1, size_t{65536} / size_t(std::max(1, info.channels)));
}

StandardInput::~StandardInput()
{
    if (spool_ >= 0)
        ::close(spool_);
}

std::string StandardInput::path(std::string& error)
{
    if (path_.empty() && error_.empty())
    {
        struct stat st;
        if (::fstat(0, &st) == 0 && S_ISREG(st.st_mode) &&
            qv::checkRegularFile("/dev/stdin") == qv::FileRefusal::None)
            path_ = "/dev/stdin"; // a redirected file: opened again from its start
        else if (spool(error_))
            path_ = "/proc/self/fd/" + std::to_string(spool_);
    }
    error = error_;
    return path_;
}

// The stream copied into an unnamed temporary file, block by block, so that memory does not grow
// with it. A stream that is not RIFF is kept only as far as a RIFF header (the reader refuses it
// from those bytes), and one whose RIFF header declares more than the reader takes, or that goes
// on past the size its header declares, is refused as soon as it shows it: an endless stream ends
// here, not with a full temporary folder.
bool StandardInput::spool(std::string& error)
{
    const std::string name = makeTemporary(&spool_);
    if (name.empty())
    {
        error = "no temporary file for standard input: " + std::string(std::strerror(errno));
        return false;
    }
    ::unlink(name.c_str());
    std::vector<char> block(1 << 20);
    char head[8];
    size_t headBytes = 0;
    uint64_t total = 0, declared = UINT64_MAX;
    for (;;)
    {
        const ssize_t r = ::read(0, block.data(), block.size());
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
        {
            error = "cannot read standard input: " + std::string(std::strerror(errno));
            return false;
        }
        if (r == 0)
            return true;
        for (ssize_t i = 0; i < r && headBytes < sizeof head; ++i)
            head[headBytes++] = block[size_t(i)];
        const bool riff = std::memcmp(head, "RIFF", std::min<size_t>(headBytes, 4)) == 0;
        if (riff && headBytes == sizeof head)
            declared = 8 + (uint64_t(uint8_t(head[4])) | uint64_t(uint8_t(head[5])) << 8 |
                            uint64_t(uint8_t(head[6])) << 16 | uint64_t(uint8_t(head[7])) << 24);
        if (declared != UINT64_MAX && declared > kMostFileBytes)
        {
            error = "standard input's RIFF header declares " + std::to_string(declared) +
                    " bytes: the reader takes files of 1 to " + std::to_string(kMostFileBytes) +
                    " bytes";
            return false;
        }
        // Not RIFF: a RIFF header's worth is all the reader looks at before it refuses.
        const uint64_t most = riff ? std::min(declared, kMostFileBytes) : 12;
        const size_t keep = size_t(std::min<uint64_t>(uint64_t(r), most - std::min(most, total)));
        if (!writeAll(spool_, block.data(), keep))
        {
            error =
                "cannot keep standard input in " + temporaryFolder() + ": " + std::strerror(errno);
            return false;
        }
        total += uint64_t(r);
        if (!riff)
            return true;
        if (total > most)
        {
            error = "standard input goes on past the " + std::to_string(declared) +
                    " bytes its RIFF header declares";
            return false;
        }
    }
}

bool ToolInput::open(const std::string& name, std::string& error)
{
    path_ = name;
    if (name == "-")
    {
        path_ = stdin_.path(error);
        if (path_.empty())
        {
            error = name + ": " + error;
            return false;
        }
    }
    const qv::WavError e = reader_.open(path_);
    if (e != qv::WavError::None)
    {
        error = name + ": " + qv::wavErrorText(e);
        return false;
    }
    return true;
}

ToolInput::~ToolInput()
{
    reader_.close();
}

ToolOutput::~ToolOutput()
{
    if (toStdout_ && !path_.empty())
        ::unlink(path_.c_str());
}

bool ToolOutput::open(const std::string& name, std::string& error)
{
    toStdout_ = name == "-";
    if (!toStdout_)
    {
        path_ = name;
        return true;
    }
    path_ = makeTemporary();
    if (path_.empty())
    {
        error = "-: no temporary file for standard output: " + std::string(std::strerror(errno));
        return false;
    }
    return true;
}

bool ToolOutput::deliver(std::string& error)
{
    if (!toStdout_)
        return true;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        ::unlink(path_.c_str()); // the name goes now; the descriptor keeps the bytes
    // A reader that went away is an error of this file (EPIPE), not the end of the process,
    // which would leave temporary files behind.
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &before);
    const bool ok = fd >= 0 && copyAll(fd, 1);
    const int copyError = errno;
    ::sigaction(SIGPIPE, &before, nullptr);
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        error = std::string("-: cannot write standard output: ") + std::strerror(copyError);
    return ok;
}

int ToolOutput::complete(const ToolJob& job, uint64_t clipped)
{
    std::string error;
    if (!deliver(error))
        return fail(kFailed, error);
    if (clipped > 0)
        std::fprintf(stderr, "qvhost: note: %s: %llu value(s) beyond full scale clipped\n",
                     job.in.c_str(), static_cast<unsigned long long>(clipped));
    if (job.out != "-")
        std::printf("%s\n", job.out.c_str());
    return 0;
}

// ---- sample conversion ----------------------------------------------------------------------

namespace
{
int32_t getInt(const uint8_t* p, int bits)
{
    switch (bits)
    {
    case 8:
        return int32_t(p[0]) - 128;
    case 16:
        return int16_t(uint16_t(p[0] | (p[1] << 8)));
    case 24:
        return int32_t(uint32_t(p[0] << 8 | p[1] << 16 | uint32_t(p[2]) << 24)) >> 8;
    default:
        return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                       uint32_t(p[3]) << 24);
    }
}

double getFloat(const uint8_t* p, int bits)
{
    if (bits == 32)
    {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    double d;
    std::memcpy(&d, p, 8);
    return d;
}
} // namespace

SampleTranscoder::SampleTranscoder(const qv::WavInfo& from, int toBits, Dither dither)
    : fromFloat_(from.isFloat), fromBits_(from.bitDepth), toBits_(toBits), dither_(dither)
{
}

// xorshift64* from a fixed seed, so that a dithered conversion is reproducible.
uint64_t SampleTranscoder::nextRandom()
{
    rng_ ^= rng_ >> 12;
    rng_ ^= rng_ << 25;
    rng_ ^= rng_ >> 27;
    return rng_ * 0x2545F4914F6CDD1Dull;
}

// value / 2^shift rounded to nearest; with TPDF dither, two uniform values in [0, 2^shift)
// less 2^shift (triangular over one step either side) are added first.
int32_t SampleTranscoder::dithered(int64_t value, int shift)
{
    const auto next = [this] { return nextRandom(); };
    const int64_t one = int64_t{1} << shift;
    if (dither_ == Dither::Tpdf)
        value += int64_t(next() >> (64 - shift)) + int64_t(next() >> (64 - shift)) - one;
    return int32_t(std::clamp<int64_t>((value + one / 2) >> shift, INT32_MIN, INT32_MAX));
}

void SampleTranscoder::putInt(uint8_t*& d, int32_t v) const
{
    const int32_t top = toBits_ == 8 ? 127 : toBits_ == 16 ? 32767 : 8388607;
    v = std::clamp(v, -top - 1, top);
    if (toBits_ == 8)
        *d++ = uint8_t(v + 128);
    else
        for (int b = 0; b < toBits_; b += 8)
            *d++ = uint8_t(uint32_t(v) >> b);
}

void SampleTranscoder::putFloatAsInt(uint8_t*& d, double x, ClipCount& clips)
{
    const double scale = std::ldexp(1.0, toBits_ - 1);
    double y = std::isnan(x) ? 0.0 : x * scale;
    if (dither_ == Dither::Tpdf)
    {
        const auto next = [this] { return double(nextRandom() >> 11) * 0x1p-53; };
        y += next() + next() - 1.0;
    }
    const double r = std::nearbyint(y);
    if (r > scale - 1 || r < -scale)
        ++clips.clipped;
    putInt(d, int32_t(std::clamp(r, -scale, scale - 1)));
}

void SampleTranscoder::convert(const uint8_t* src, size_t values, uint8_t* dst, ClipCount& clips)
{
    const size_t inBytes = size_t(fromBits_ / 8);
    uint8_t* d = dst;
    if (fromBits_ == toBits_ && fromFloat_ == (toBits_ == 32)) // the same layout
    {
        std::memcpy(dst, src, values * inBytes);
        return;
    }
    if (toBits_ == 32)
    {
        // To float: the reader's own conversion (exact from 8 to 24 bits), the interleaved values
        // taken as one channel.
        qv::WavSampleFormat format;
        if (qv::wavSampleFormatOf(fromFloat_, uint32_t(fromBits_), format))
        {
            float* to = reinterpret_cast<float*>(dst);
            qv::decodeWavFrames(format, src, values, 1, &to);
        }
        return;
    }
    for (size_t i = 0; i < values; ++i, src += inBytes)
    {
        if (fromFloat_)
            putFloatAsInt(d, getFloat(src, fromBits_), clips);
        else if (toBits_ > fromBits_)
            putInt(d, int32_t(uint32_t(getInt(src, fromBits_)) << (toBits_ - fromBits_)));
        else
            putInt(d, dithered(getInt(src, fromBits_), fromBits_ - toBits_));
    }
}

void SampleTranscoder::encodeFloats(const float* values, size_t count, uint8_t* dst,
                                    ClipCount& clips)
{
    if (toBits_ == 32)
    {
        std::memcpy(dst, values, count * 4);
        return;
    }
    uint8_t* d = dst;
    for (size_t i = 0; i < count; ++i)
        putFloatAsInt(d, values[i], clips);
}

} // namespace qvcli
