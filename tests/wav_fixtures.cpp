/*
 * Builds WAV files byte by byte, reads their chunk layout back, and has libsndfile write and
 * decode files for comparison. The byte builders feed each other: appendLE makes the chunk bodies,
 * riff wraps them and patches the total size, and listChunks walks the result so that
 * insertChunkBefore can splice in one more chunk. Separate helpers run a body in a forked child
 * under a time limit and run shell commands. When counting is compiled in, global operator new and
 * delete share atomic counters that armAllocations resets and disarmAllocations freezes for new
 * blocks.
 */
#include "wav_fixtures.h"

#include <sndfile.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>

namespace wavfx
{

TempDir::TempDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "qv_wav_XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so templ holds the real directory name
    // afterwards.
    if (mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
}

TempDir::~TempDir()
{
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::wstring TempDir::wpath(const std::string& name) const
{
    const std::string p = path(name);
    return std::wstring(p.begin(), p.end()); // the temp paths are ASCII
}

// A file that cannot be opened gives an empty result, the same as a file of zero bytes.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool fileExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Overwrites bytes that already exist, lowest byte first: 0x1234 over two bytes becomes 34 12. A
// position past the end throws std::out_of_range from at().
void putLE(Bytes& b, size_t offset, uint64_t value, int byteCount)
{
    for (int i = 0; i < byteCount; ++i)
        b.at(offset + size_t(i)) = uint8_t(value >> (8 * i));
}

uint64_t getLE(const Bytes& b, size_t offset, int byteCount)
{
    uint64_t v = 0;
    for (int i = 0; i < byteCount; ++i)
        v |= uint64_t(b.at(offset + size_t(i))) << (8 * i);
    return v;
}

// Grows the buffer by byteCount; bits of value above that width are dropped.
void appendLE(Bytes& b, uint64_t value, int byteCount)
{
    for (int i = 0; i < byteCount; ++i)
        b.push_back(uint8_t(value >> (8 * i)));
}

Bytes riff(const std::vector<Chunk>& chunks)
{
    Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const Chunk& c : chunks)
    {
        b.insert(b.end(), c.id.begin(), c.id.end());
        appendLE(b, c.body.size(), 4);
        b.insert(b.end(), c.body.begin(), c.body.end());
        // The pad byte is not counted in the chunk's own size field, which already holds the body
        // size. Leaving it out lets a test build a file whose next chunk starts at an odd offset.
        if (c.pad && (c.body.size() & 1))
            b.push_back(0);
    }
    // The total is known only now, so it replaces the four zeros at offset 4. One chunk with a
    // padded 3-byte body makes 12 + 8 + 3 + 1 = 24 bytes, and the field becomes 16.
    putLE(b, 4, b.size() - 8, 4);
    return b;
}

Bytes fmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int64_t subFormat)
{
    Bytes b;
    appendLE(b, tag, 2);
    appendLE(b, channels, 2);
    appendLE(b, rate, 4);
    // Widened to 64 bits before multiplying, so the product in bits cannot wrap early. 44100 Hz, 2
    // channels and 16 bits give 1411200 >> 3 = 176400 bytes per second, with a block align of 4.
    appendLE(b, (uint64_t(rate) * channels * bits) >> 3, 4);
    appendLE(b, (bits / 8) * channels, 2);
    appendLE(b, bits, 2);
    if (subFormat >= 0)
    {
        // The 22 counts what follows this field: 2 bytes of valid bits, 4 of mask and 16 of
        // SubFormat (4 from subFormat, 12 from guidTail).
        appendLE(b, 22, 2);   // cbSize
        appendLE(b, bits, 2); // valid bits
        appendLE(b, 0, 4);    // channel mask
        appendLE(b, uint64_t(subFormat), 4);
        const uint8_t guidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                      0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        b.insert(b.end(), guidTail, guidTail + 12);
    }
    return b;
}

Bytes smplBody(uint32_t loopCount, const std::vector<std::pair<uint32_t, uint32_t>>& loops)
{
    Bytes b;
    for (int i = 0; i < 7; ++i)
        appendLE(b, 0, 4);
    // Written as passed, not taken from loops.size(), so the header can announce a different
    // number of loops than the records that follow.
    appendLE(b, loopCount, 4);
    appendLE(b, 0, 4); // sampler data
    for (const auto& l : loops)
    {
        appendLE(b, 0, 4); // cue point id
        appendLE(b, 0, 4); // type
        appendLE(b, l.first, 4);
        appendLE(b, l.second, 4);
        appendLE(b, 0, 4); // fraction
        appendLE(b, 0, 4); // play count
    }
    return b;
}

std::vector<ChunkPos> listChunks(const Bytes& file)
{
    std::vector<ChunkPos> out;
    // Skips the 12-byte RIFF header without checking it. Fewer than 8 bytes left at the end cannot
    // hold a chunk header and end the walk.
    size_t p = 12;
    while (p + 8 <= file.size())
    {
        const uint32_t size = uint32_t(getLE(file, p + 4, 4));
        // This is the size the header declares; it is not compared with the bytes that remain, so
        // the last chunk listed may claim more than the file holds.
        out.push_back({std::string(file.begin() + long(p), file.begin() + long(p) + 4), p, size});
        p += 8 + size + (size & 1);
    }
    return out;
}

// Returns the first match when an id occurs twice. The pointer refers into `chunks`, so that
// vector must outlive it and stay unmodified.
const ChunkPos* findChunk(const std::vector<ChunkPos>& chunks, const std::string& id)
{
    for (const auto& c : chunks)
        if (c.id == id)
            return &c;
    return nullptr;
}

Bytes insertChunkBefore(const Bytes& file, const std::string& before, const Chunk& c)
{
    const auto chunks = listChunks(file);
    const ChunkPos* at = findChunk(chunks, before);
    if (at == nullptr)
        throw std::runtime_error("no chunk " + before);
    // riff lays out the header, body and pad byte; its own first 12 bytes are then skipped when
    // copying.
    Bytes one = riff({c});
    Bytes out(file.begin(), file.begin() + long(at->offset));
    out.insert(out.end(), one.begin() + 12, one.end());
    out.insert(out.end(), file.begin() + long(at->offset), file.end());
    putLE(out, 4, out.size() - 8, 4);
    return out;
}

bool sfDecode(const std::string& path, bool viaDouble, Decoded& out)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return false;
    out.rate = info.samplerate;
    out.channels = info.channels;
    out.frames = info.frames;
    const size_t n = size_t(info.frames) * size_t(info.channels);
    // Zero-filled first, so samples that a short read does not deliver are 0 when the function
    // returns false.
    out.interleaved.assign(n, 0.0f);
    sf_count_t got;
    if (viaDouble)
    {
        std::vector<double> d(n);
        got = sf_readf_double(f, d.data(), info.frames);
        for (size_t i = 0; i < n; ++i)
            out.interleaved[i] = static_cast<float>(d[i]);
    }
    else
        got = sf_readf_float(f, out.interleaved.data(), info.frames);
    SF_INSTRUMENT inst{};
    out.hasLoop =
        sf_command(f, SFC_GET_INSTRUMENT, &inst, sizeof inst) == SF_TRUE && inst.loop_count > 0;
    // Only the first loop is copied. Without a loop, loopStart and loopEnd keep whatever `out`
    // held before.
    if (out.hasLoop)
    {
        out.loopStart = inst.loops[0].start;
        out.loopEnd = inst.loops[0].end;
    }
    sf_close(f);
    return got == info.frames;
}

namespace
{
// A xorshift step: the same seed repeats the same sequence on every run. A state of zero would
// stay zero, so the seed must be nonzero.
uint32_t nextRandom(uint32_t& s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}
} // namespace

bool sfWrite(const std::string& path, const SfFile& spec)
{
    SF_INFO info{};
    info.samplerate = spec.rate;
    info.channels = spec.channels;
    info.format = spec.format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    // The title and instrument are set before any samples, so that libsndfile can place them in
    // the header ahead of the audio.
    if (!spec.title.empty())
        sf_set_string(f, SF_STR_TITLE, spec.title.c_str());
    if (spec.withLoop)
    {
        SF_INSTRUMENT inst{};
        inst.basenote = 60;
        inst.velocity_hi = 127;
        inst.key_hi = 127;
        inst.loop_count = 1;
        inst.loops[0].mode = SF_LOOP_FORWARD;
        inst.loops[0].start = spec.loopStart;
        inst.loops[0].end = spec.loopEnd;
        if (sf_command(f, SFC_SET_INSTRUMENT, &inst, sizeof inst) != SF_TRUE)
        {
            sf_close(f);
            return false;
        }
    }
    const size_t n = size_t(spec.frames) * size_t(spec.channels);
    const int subtype = spec.format & SF_FORMAT_SUBMASK;
    // Mixing in subtype and channel count gives different encodings different, yet repeatable,
    // signals.
    uint32_t seed = 0x9E3779B9u ^ uint32_t(subtype * 131 + spec.channels);
    sf_count_t written;
    if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE)
    {
        std::vector<double> v(n);
        const double fixed[] = {1.0, -1.0, 0.0, -0.0, 1.5, -1.5, 0.1, 1e-40, -3.0e-39, 1e-7};
        for (size_t i = 0; i < n; ++i)
        {
            const uint32_t r = nextRandom(seed);
            // The index counts interleaved samples, so in stereo the ten fixed values fill the
            // first five frames. The rest scale to about +-1.25: r = 0x40000000 gives 0.5 * 1.25 =
            // 0.625. The tiny last term adds detail below float precision.
            v[i] = i < 10 ? fixed[i] : (double(int32_t(r)) / 2147483648.0) * 1.25 + 1e-12 * (r & 7);
        }
        written = sf_writef_double(f, v.data(), spec.frames);
    }
    else
    {
        // Full 32-bit values: libsndfile keeps the top bits for each integer depth.
        std::vector<int> v(n);
        const int fixed[] = {INT_MIN, INT_MAX, 0, -1, 1 << 24, -(1 << 24), 0x7FFFFF00, 0x00800000};
        for (size_t i = 0; i < n; ++i)
            v[i] = i < 8 ? fixed[i] : int(nextRandom(seed));
        written = sf_writef_int(f, v.data(), spec.frames);
    }
    sf_close(f);
    return written == spec.frames;
}

bool finishesWithin(unsigned seconds, const std::function<bool()>& body)
{
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        // An unhandled SIGALRM kills the child, so WIFEXITED is false and the caller gets false.
        // _exit skips the exit handlers and stream flushing inherited from the parent.
        alarm(seconds);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    // A signal arriving in the parent can interrupt the wait, which is then simply repeated.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool haveSox()
{
    // Probed on the first call; later calls reuse the answer.
    static const bool have = run("sox --version");
    return have;
}

} // namespace wavfx

#if QV_WAV_COUNTING_NEW
namespace
{
std::atomic<bool> gArmed{false};
std::atomic<size_t> gLive{0}, gPeak{0}, gBudget{0};
// A whole alignment unit, so the pointer handed out stays as aligned as the one from malloc.
constexpr size_t kHeader = alignof(std::max_align_t); // the block's size and a counted flag
} // namespace

void wavfx::armAllocations(size_t budgetBytes)
{
    // Counters and budget are set before the flag, so an allocation that sees it armed also sees
    // the new values.
    gLive = 0;
    gPeak = 0;
    gBudget = budgetBytes;
    gArmed = true;
}

void wavfx::disarmAllocations()
{
    gArmed = false;
}

// Disarming leaves the peak untouched, so it can be read afterwards.
size_t wavfx::peakAllocatedBytes()
{
    return gPeak.load();
}

// Out of line, so that the compiler does not pair the pointer arithmetic with callers' types.
[[gnu::noinline]] void* operator new(size_t n)
{
    // Read once, so the budget check, the block's flag and the counting agree even if another
    // thread changes the state meanwhile.
    const bool armed = gArmed.load();
    // The header is not charged. With a budget of 1000 and 600 live, a request for 500 throws and
    // leaves the counts as they were.
    if (armed && gLive.load() + n > gBudget.load())
        throw std::bad_alloc();
    auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
    if (p == nullptr)
        throw std::bad_alloc();
    std::memcpy(p, &n, sizeof n);
    p[sizeof n] = armed ? 1 : 0; // a block counted when made is uncounted when freed
    if (armed)
    {
        const size_t live = gLive += n;
        size_t peak = gPeak.load();
        // A failed exchange reloads peak, so the loop ends once this value is stored or another
        // thread has recorded one at least as high.
        while (live > peak && !gPeak.compare_exchange_weak(peak, live))
        {
        }
    }
    return p + kHeader;
}

[[gnu::noinline]] void operator delete(void* q) noexcept
{
    if (q == nullptr)
        return;
    auto* p = static_cast<unsigned char*>(q) - kHeader;
    // The block's own flag decides, not the current armed state: a block made before arming is
    // never subtracted, and a counted one still is after disarming.
    if (p[sizeof(size_t)] != 0)
    {
        size_t n;
        std::memcpy(&n, p, sizeof n);
        gLive -= n;
    }
    std::free(p);
}

// Sized deletes must take the same route, since the pointer has to be moved back to the header
// before free.
void operator delete(void* q, size_t) noexcept
{
    ::operator delete(q);
}
#endif
