/*
 * Drives plugin modules with seeded random input, one forked child process per registration, and
 * reports how each child ended. The child fills a temporary working folder with sound files, then
 * runs the module in a series of engines whose pins, signals and pointer input come from one
 * random generator. It announces each run on a pipe and finishes with a line of counts and a line
 * per recorded fault. The parent drains the pipe, enforces the time limit, removes the folder and
 * combines the report with the exit status into a result. The report's line prefixes and the exit
 * codes 0, 3 and 4 are the protocol between the two processes, so both ends must change together.
 */
#include "Validate.h"

#include "Patch.h"
#include "Suggest.h"
#include "WavFile32.h"
#include "mp_sdk_string.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace qvh
{

namespace fs = std::filesystem;

namespace
{

// splitmix64: small, fully specified, the same sequence on every platform for a seed.
class Rng
{
public:
    // Any seed will do, zero included, because next() adds a nonzero constant before it mixes.
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next()
    {
        // The state merely counts up by an odd constant and so visits every 64-bit value before it
        // repeats; the shifts and multiplications below work on a copy and never feed back.
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Result is 0 to n - 1. For n = 0 it returns 0 without drawing, which avoids the division by
    // zero and leaves the sequence where it was.
    uint32_t below(uint32_t n) { return n ? static_cast<uint32_t>(next() % n) : 0; }
    // below(100) gives 0 to 99, so 0 percent never succeeds and 100 always does; either way one
    // draw is used up.
    bool chance(int percent) { return below(100) < static_cast<uint32_t>(percent); }
    // Keeps the top 53 bits, as many as a double's significand holds, and scales by 2^-53: the
    // result is at least 0 and strictly below 1.
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Returns a reference into the table, whose length is deduced, so entries can be added to a
    // table without touching its users.
    template <typename T, size_t N> const T& pick(const T (&table)[N]) { return table[below(N)]; }

private:
    // The whole generator state. An added, removed or reordered draw changes every value drawn
    // after it, and with it what a given seed tests.
    uint64_t s_;
};

// Turns a registration's name into 64 bits that drive() mixes into the seed.
uint64_t hashText(const std::string& s)
{
    uint64_t h = 0xCBF29CE484222325ull; // FNV-1a
    // The loop variable is unsigned so that bytes from 0x80 up are not sign-extended, which would
    // flip the high bits of the hash where char is signed.
    for (unsigned char c : s)
        h = (h ^ c) * 0x100000001B3ull;
    return h;
}

// Both zeros, the limits, denormals (1e-45f becomes the smallest one), NaN of either sign and
// infinities. 16777217 is 2^24 + 1, which a float cannot hold: it is stored as 16777216.
const float kFloats[] = {0.0f,     -0.0f,     1.0f,   -1.0f,   0.5f,     FLT_MAX,     -FLT_MAX,
                         FLT_MIN,  -FLT_MIN,  1e-45f, -1e-45f, 1e-40f,   NAN,         -NAN,
                         INFINITY, -INFINITY, 1e9f,   -1e9f,   44100.0f, 16777217.0f, 0.999999f};
// The same kinds of edge for doubles; 4.9e-324 is the smallest denormal.
const double kDoubles[] = {0.0,     -0.0,     1.0, -1.0,     DBL_MAX,   -DBL_MAX,
                           DBL_MIN, 4.9e-324, NAN, INFINITY, -INFINITY, 1e300};
// INT32_MIN has no positive counterpart in 32 bits, while INT32_MIN + 1 is the lowest value that
// can be negated.
const int32_t kInts[] = {INT32_MIN, INT32_MAX, 0,     -1,           1, 2, 3, 7, 9, 10, 100,
                         4096,      4097,      65536, INT32_MIN + 1};
// The last entry is the first value past the 32-bit range; the int64_t operand makes the addition
// happen in 64 bits, where it cannot overflow.
const int64_t kInt64s[] = {INT64_MIN, INT64_MAX, 0, -1, 1, INT32_MAX + int64_t(1)};
// Bound, on either side of zero, for the freely drawn integers in randomValue(); the table above
// goes beyond it on purpose.
constexpr int32_t kMaxRandomInt = 1 << 16;
// None is a multiple of four, so a blob of such a size ends in a partial float.
const int32_t kOddBlobSizes[] = {13, 17, 1023, 4095, 4097};
// Valid formulas mixed with unbalanced, unfinished and self-referring ones, a division by zero and
// a product that leaves the float range for ordinary x.
const char* const kFormulas[] = {
    "sin(x*pi2)*a+b", "1/0",         "x^",    "((((((((", "a=b=c=",
    "rnd(0,1)",       "sqrt(x-0.5)", "2^3^2", "-x",       "y",
    "sin(",           "max(1,2,3)",  "q=q+1", "%%%",      "x*1e38*1e38"};
// Characters a text pin may meet: controls, blanks, path and format characters, non-ASCII,
// surrogates and values beyond Unicode. No '/' and no '.': file names stay in the working folder.
const wchar_t kOddChars[] = {L'a',
                             L'Z',
                             L'0',
                             L' ',
                             L'\t',
                             L'\n',
                             L'\r',
                             L'\\',
                             L':',
                             L'*',
                             L'?',
                             L'%',
                             L'$',
                             L'{',
                             L'}',
                             L'"',
                             L'\'',
                             L',',
                             L'=',
                             L'-',
                             0x00E9,
                             0x4E2D,
                             0x1F600,
                             0xFFFD,
                             0xFEFF,
                             0xD800,
                             0xDFFF,
                             0x10FFFF,
                             0x110000,
                             0x7FFFFFFF,
                             static_cast<wchar_t>(-1),
                             1,
                             0x7F,
                             0};

// About 40 in 100 results come from the table, 18 are raw bit patterns (30% of the remaining 60)
// and 42 are ordinary values from -2 up to 2.
float randomFloat(Rng& r)
{
    if (r.chance(40))
        return r.pick(kFloats);
    if (r.chance(30))
    {
        // Any 32 bits are accepted, so NaNs with unusual payloads, infinities and denormals turn
        // up here too. The copy through memcpy reinterprets them without breaking the aliasing
        // rules.
        const uint32_t bits = static_cast<uint32_t>(r.next());
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    return static_cast<float>(r.unit() * 4.0 - 2.0);
}

// The driven module's working folder, with a few files worth loading.
struct Workspace
{
    // Made by the parent before the fork and removed by it after the child has ended, so a crashed
    // child leaves no folder behind.
    std::string dir;
    // Filled by makeWavs() in the child; the parent's copy stays empty. randomText() indexes it
    // without a check for emptiness, so makeWavs() must run first.
    std::vector<std::wstring> names; // short names of the files there (and some that are not)
    // In the order 8, 16, 24, 32 and 64 bits. driveWide() selects by position, so the order
    // decides which depth each run loads.
    std::vector<std::wstring> wide;  // full names of files of kWideChannels, one per bit depth
};

// Channel pins of the wide runs, and the channels of their files: the patch reader's largest
// count, far beyond the 2048 at which a fixed buffer of the 24-bit encoder once overflowed.
constexpr int kWideChannels = 4096;
// Few frames keep these files small despite the channel count: 4096 channels of 16 frames are
// 65536 samples.
constexpr int kWideFrames = 16;

// Writes the files into w.dir and records their names. It needs the folder to exist and has to
// finish before drive() picks from the lists.
void makeWavs(Workspace& w)
{
    // Small files that differ in channels, length, depth and loop points. In odd8.wav the loop
    // starts after it ends (5 and 2), and its 7 frames of 3 one-byte samples make 21 bytes, an odd
    // length.
    struct Spec
    {
        const char* name;
        int channels, frames, bits, loopStart, loopEnd;
    } specs[] = {{"mono16.wav", 1, 100, 16, -1, -1},
                 {"stereo24.wav", 2, 1000, 24, 10, 900},
                 {"odd8.wav", 3, 7, 8, 5, 2},
                 {"float32.wav", 2, 4096, 32, 0, 4095}};
    for (const Spec& s : specs)
    {
        qv::WavFile32 wav;
        std::vector<float> data(static_cast<size_t>(s.frames));
        for (int c = 0; c < s.channels; ++c)
        {
            // Channel c gets c + 1 times the base frequency, so the channels of a file differ from
            // one another.
            for (int i = 0; i < s.frames; ++i)
                data[static_cast<size_t>(i)] = static_cast<float>(std::sin(0.01 * i * (c + 1)));
            wav.setChannel(c, s.frames, data.data());
        }
        wav.sampleRate = 44100;
        wav.loopStart = s.loopStart;
        wav.loopEnd = s.loopEnd;
        wav._saveWav(gmpi::Utf8ToWstring(w.dir + "/" + s.name), s.bits);
        w.names.push_back(gmpi::Utf8ToWstring(s.name));
    }
    // Files of thousands of channels at every depth the writer makes, and a 64-bit float one
    // (which only the reader knows), for the wide runs.
    std::vector<float> wideData(static_cast<size_t>(kWideFrames));
    for (int bits : {8, 16, 24, 32})
    {
        qv::WavFile32 wav;
        for (int c = 0; c < kWideChannels; ++c)
        {
            // The channel number shifts the phase, so neighbouring channels hold different data.
            for (int i = 0; i < kWideFrames; ++i)
                wideData[static_cast<size_t>(i)] = static_cast<float>(std::sin(0.3 * (i + c)));
            wav.setChannel(c, kWideFrames, wideData.data());
        }
        wav.sampleRate = 44100;
        const std::string name = w.dir + "/wide" + std::to_string(bits) + ".wav";
        wav.saveFile(name, bits);
        w.wide.push_back(gmpi::Utf8ToWstring(name));
    }
    {
        // A frame is 8 * 4096 = 32768 bytes, which still fits the header's 16-bit frame size
        // field; four frames make 131072 bytes of data.
        const uint32_t frames = 4, align = 8 * kWideChannels, data = frames * align;
        // The four underscores hold the place of the RIFF size, which is filled in once the total
        // length is known.
        std::string f = "RIFF____WAVEfmt ";
        // Appends the low byte first, as WAV requires, whatever the byte order of the machine.
        const auto u32 = [&f](uint32_t v)
        {
            for (int i = 0; i < 4; ++i)
                f += static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        const auto u16 = [&f](uint32_t v)
        {
            f += static_cast<char>(v & 0xFF);
            f += static_cast<char>((v >> 8) & 0xFF);
        };
        // Length of the format chunk: the six fields that follow add up to 2 + 2 + 4 + 4 + 2 + 2 =
        // 16 bytes.
        u32(16);
        // Format tag 3 marks IEEE floating-point samples; with 64 bits per sample they are
        // doubles.
        u16(3);
        u16(kWideChannels);
        u32(44100);
        // Bytes per second: 44100 * 32768 = 1445068800, within the range of the unsigned 32-bit
        // field.
        u32(44100 * align);
        u16(align);
        u16(64);
        f += "data";
        u32(data);
        for (uint32_t i = 0; i < data / 8; ++i)
        {
            const double v = std::sin(0.001 * i);
            char b[8];
            std::memcpy(b, &v, 8);
            f.append(b, 8);
        }
        // The RIFF size leaves out the four-byte tag and the size field itself: 131116 bytes in
        // all give 131108.
        const uint32_t riff = static_cast<uint32_t>(f.size() - 8);
        for (int i = 0; i < 4; ++i)
            f[static_cast<size_t>(4 + i)] = static_cast<char>((riff >> (8 * i)) & 0xFF);
        const std::string name = w.dir + "/wide64.wav";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its name is handed out.
        std::ofstream(name, std::ios::binary) << f;
        w.wide.push_back(gmpi::Utf8ToWstring(name));
    }
    std::ofstream(w.dir + "/garbage.wav", std::ios::binary) << "RIFF\x10\0\0\0WAVEfmt junk";
    // Opening the stream is enough to create the file, which stays at zero bytes.
    std::ofstream(w.dir + "/empty.wav", std::ios::binary);
    // Nothing above creates missing.wav or new.wav: until a module writes them, these names lead
    // to no file.
    for (const char* n : {"garbage.wav", "empty.wav", "missing.wav", "new.wav"})
        w.names.push_back(gmpi::Utf8ToWstring(n));
}

// Picks one of eight equally likely cases; the plain file names hold two of them, so a quarter of
// the texts are short names from the workspace.
std::wstring randomText(Rng& r, const Workspace& w)
{
    std::wstring t;
    switch (r.below(8))
    {
    case 0:
        return L"";
    case 1:
    case 2:
        return w.names[r.below(static_cast<uint32_t>(w.names.size()))];
    case 3: // a full name, inside the working folder only
        return gmpi::Utf8ToWstring(w.dir) + L"/" +
               w.names[r.below(static_cast<uint32_t>(w.names.size()))];
    case 4:
        // 1 to 40 characters. The table includes a zero, so the text may contain a NUL before its
        // end.
        for (uint32_t i = 0, n = 1 + r.below(40); i < n; ++i)
            t += r.pick(kOddChars);
        if (r.chance(50))
            t += L".wav";
        return t;
    case 5:
        // 600 letters, longer than the 255 bytes that common file systems allow for one name.
        for (int i = 0; i < 600; ++i)
            t += static_cast<wchar_t>(L'a' + r.below(26));
        // Overwrites the last four letters instead of appending, so the length stays 600 with or
        // without the extension.
        if (r.chance(50))
            t.replace(t.size() - 4, 4, L".wav");
        return t;
    case 6:
        return gmpi::Utf8ToWstring(r.pick(kFormulas));
    default:
        return r.chance(50) ? L"16,24,32" : L"None=0,Linear=10,Curve=20";
    }
}

// Size and content are drawn separately. Ordinary sizes are multiples of four from 4 to 16384
// bytes; the rarer branches give tiny, odd and very large blobs.
Bytes randomBlob(Rng& r)
{
    int32_t size;
    // Includes zero, in which case both loops below do nothing and the result is an empty blob.
    if (r.chance(40))
        size = static_cast<int32_t>(r.below(10)); // 0 to 9 bytes
    else if (r.chance(20))
        size = r.pick(kOddBlobSizes);
    else if (r.chance(8))
        size = (1 << 20) + (r.chance(50) ? 0 : 3); // 1 MiB, aligned or not
    else
        size = 4 * static_cast<int32_t>(1 + r.below(4096));
    Bytes b(static_cast<size_t>(size));
    // Decided once per blob: either all its whole words are floats from randomFloat(), or they are
    // raw random bits.
    const bool floats = r.chance(70);
    for (int32_t i = 0; i + 4 <= size; i += 4)
    {
        const float f = floats ? randomFloat(r) : 0.0f;
        // Drawn even when the float replaces it in the next step, so removing it from the float
        // case would shift the sequence for a given seed.
        uint32_t bits = static_cast<uint32_t>(r.next());
        if (floats)
            std::memcpy(&bits, &f, 4);
        std::memcpy(&b[static_cast<size_t>(i)], &bits, 4);
    }
    // Fills the bytes after the last whole word. For size 13 the loop above covers bytes 0 to 11
    // and this one byte 12.
    for (int32_t i = size & ~3; i < size; ++i)
        b[static_cast<size_t>(i)] = static_cast<uint8_t>(r.next());
    return b;
}

// Draws a value in the byte form of the pin's type and adds it to the matching counter, so a call
// counts even if the caller were to discard the result. Audio pins carry signals instead and get
// an empty value.
Bytes randomValue(Rng& r, const PinDesc& pin, const Workspace& w, DriveCounts& counts)
{
    switch (pin.datatype)
    {
    case gmpi::MP_FLOAT32:
        ++counts.values;
        return bytesOf(randomFloat(r));
    case gmpi::MP_FLOAT64:
        ++counts.values;
        // Outside the table, values run from minus one million up to one million.
        return bytesOf(r.chance(60) ? r.pick(kDoubles) : r.unit() * 2e6 - 1e6);
    case gmpi::MP_ENUM:
    case gmpi::MP_INT32:
    {
        ++counts.values;
        std::vector<Choice> choices;
        std::string ignored;
        parseChoices(pin.choices, choices, ignored);
        // A pin with choices gets one of them in 40% of the draws; otherwise it falls through to
        // the general integers, so values outside its list are tried as well.
        if (!choices.empty() && r.chance(40))
            return bytesOf(static_cast<int32_t>(
                choices[r.below(static_cast<uint32_t>(choices.size()))].value));
        if (r.chance(60))
            return bytesOf(r.pick(kInts));
        // Besides the extremes above, integers stay within +-kMaxRandomInt: a module may do
        // work in proportion to one (a formula module's length), and a random 32-bit value
        // (150 million, say) is work that merely takes long, which the time limit would call
        // a hang.
        return bytesOf(static_cast<int32_t>(
            r.chance(50) ? static_cast<int32_t>(r.below(2 * kMaxRandomInt + 1)) - kMaxRandomInt
                         : int32_t(r.below(200)) - 50));
    }
    case gmpi::MP_INT64:
    {
        ++counts.values;
        return bytesOf(r.chance(60) ? r.pick(kInt64s) : static_cast<int64_t>(r.next()));
    }
    case gmpi::MP_BOOL:
        ++counts.values;
        // One in ten is 0xFF, a byte that is neither of the usual 0 and 1, for code that compares
        // a bool with 1 or uses it as an index.
        return Bytes{static_cast<uint8_t>(r.chance(10) ? 0xFF : r.below(2))};
    case gmpi::MP_STRING:
        ++counts.texts;
        return bytesOfText(randomText(r, w));
    case gmpi::MP_BLOB:
    case gmpi::MP_MIDI:
        ++counts.blobs;
        return randomBlob(r);
    case gmpi::MP_AUDIO:
        break;
    }
    return {};
}

// One of four kinds with equal odds. `frames` sets the length of the sample list and the span
// filled with gates, `rate` converts frames to seconds.
Signal randomSignal(Rng& r, int64_t frames, double rate)
{
    Signal s;
    switch (r.below(4))
    {
    case 0:
        s.kind = Signal::Constant;
        s.value = randomFloat(r);
        break;
    case 1:
    {
        s.kind = Signal::Gate;
        s.high = r.chance(80) ? 1.0f : randomFloat(r);
        double t = 0.0;
        const double end = static_cast<double>(frames) / rate;
        while (t < end)
        {
            // Gaps and gates each last less than a quarter of the run, and a gate at least one
            // sample. Each turn moves t forward by two samples or more, so the loop ends. For 4096
            // frames at 8000 Hz the end is 0.512 s and each random part is below 0.128 s.
            const double on = t + r.unit() * end / 4, off = on + r.unit() * end / 4 + 1.0 / rate;
            s.gates.emplace_back(on, off);
            t = off + 1.0 / rate;
        }
        break;
    }
    case 2:
        s.kind = Signal::Sine;
        // A fifth of the sines have frequency zero, so their phase does not advance.
        s.frequency = r.chance(20) ? 0.0 : r.unit() * rate; // up to twice the Nyquist frequency
        s.amplitude = r.chance(80) ? 1.0f : randomFloat(r);
        break;
    default:
        s.kind = Signal::Samples;
        s.samples.resize(static_cast<size_t>(frames));
        // About one sample in fifty comes from randomFloat() and may be NaN, infinite or huge; the
        // others stay between -1 and 1.
        for (float& v : s.samples)
            v = r.chance(2) ? randomFloat(r) : static_cast<float>(r.unit() * 2.0 - 1.0);
        break;
    }
    return s;
}

// A wide run of a registration with channel pins: kWideChannels of them, in an engine that
// is otherwise plain, with values chosen so that its files are read or written. Run `k` (0 to 3)
// gives every text pin the wide file of the k-th depth and, a quarter in, of the next (so the
// loaders read every depth, 64-bit float included), every pin with choices its k-th choice (so
// the savers write at each depth they offer, in each of their save modes), every channel
// input a sample at start and another one a quarter in, and every bool true, false, true,
// false (the triggers). Other pins keep their defaults, so the files can be written.
void driveWide(const Bundle& bundle, const Descriptions& descriptions, const Registration& reg,
               int k, Rng& r, const Workspace& w, DriveCounts& counts)
{
    EngineConfig cfg;
    cfg.sampleRate = 48000;
    cfg.blockSize = 64;
    cfg.baseDir = w.dir;
    Engine e(bundle, descriptions, cfg);
    // Adds just the half named by reg.side, even for a registration that stands for both halves.
    const int inst =
        e.addInstance("v", reg.id, reg.side == Side::Dsp, reg.side == Side::Gui, kWideChannels);
    // The second set of texts and samples falls on frame 1024, leaving three quarters of the run
    // to work with it.
    const int64_t frames = 4096, quarter = frames / 4;
    const InstanceInfo& info = e.info(inst);
    // Makes one channel's data: 16 floats, 64 bytes, drawn anew at each call so the second set
    // differs from the first.
    const auto sample = [&r]
    {
        std::vector<float> v(kWideFrames);
        for (float& x : v)
            x = static_cast<float>(r.unit() * 2.0 - 1.0);
        return bytesOfFloats(v);
    };
    for (const PinDesc& p : reg.side == Side::Dsp ? info.dspPins : info.guiPins)
    {
        const PinRef ref{inst, reg.side, p.index};
        if (p.direction != gmpi::MP_IN || p.datatype == gmpi::MP_AUDIO)
            continue;
        std::vector<Choice> choices;
        std::string ignored;
        parseChoices(p.choices, choices, ignored);
        switch (p.datatype)
        {
        case gmpi::MP_STRING:
            // Run 0 starts with the 8-bit file and moves to 16 bits, run 3 goes from 32 to 64, so
            // the four runs together reach all five files. The remainder keeps the index inside
            // the list.
            e.setInitial(ref, bytesOfText(w.wide[static_cast<size_t>(k) % w.wide.size()]));
            e.scheduleSet(ref, quarter,
                          bytesOfText(w.wide[static_cast<size_t>(k + 1) % w.wide.size()]));
            counts.texts += 2;
            break;
        case gmpi::MP_BLOB:
            e.setInitial(ref, sample());
            e.scheduleSet(ref, quarter, sample());
            counts.blobs += 2;
            break;
        case gmpi::MP_BOOL:
            e.setInitial(ref, bytesOfBool(false));
            // For t = 1 to 4 this gives frame 512 true, 1024 false, 2560 true and 3072 false. The
            // first rising edge thus meets the initial values and the second comes after the
            // change at frame 1024.
            for (int64_t t = 1; t <= 4; ++t)
                e.scheduleSet(ref, t * quarter / 2 + (t > 2 ? quarter : 0), bytesOfBool(t % 2));
            // One initial value and four scheduled ones.
            counts.values += 5;
            break;
        case gmpi::MP_ENUM:
        case gmpi::MP_INT32:
            // Without choices the pin is left at its default, since an arbitrary integer could
            // keep the module from writing its file.
            if (!choices.empty())
            {
                e.setInitial(ref, bytesOf(static_cast<int32_t>(
                                      choices[static_cast<size_t>(k) % choices.size()].value)));
                ++counts.values;
            }
            break;
        default:
            break;
        }
    }
    e.start();
    e.run(frames);
    ++counts.runs;
    counts.frames += e.now();
    if (reg.side == Side::Dsp)
        counts.processCalls += e.processCalls(inst);
}

// A write to a pipe may accept part of the data, so this repeats from where the last one stopped.
// On an error it gives up silently, and the reader sees a shortened report.
void writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// Pointer gestures for a drawing module, within the first 4096 frames (every run is at least
// that long): presses, drags and releases inside, on the edges of and outside the instance's
// rectangle, with and without the first button and the Control key, presses never released and
// releases with no press; context-menu choices of items that may not exist, and tooltip requests.
// Returns the gestures sent.
int64_t driveGestures(Engine& e, int instance, Rng& r)
{
    // Leaves before any draw, so a module that does not draw uses up none of the random sequence
    // here.
    if (!e.isDrawing(instance))
        return 0;
    const GmpiDrawing_API::MP1_RECT rect = e.rect(instance);
    const float w = rect.right - rect.left, h = rect.bottom - rect.top;
    // Four equal cases: on or near an edge, from one size before the rectangle to one size past
    // it, any float at all (NaN included), or inside. x and y are drawn independently.
    const auto coordinate = [&r](float size)
    {
        const float edges[] = {0.0f, -0.0f, 0.5f, 1.0f, 4.9f, 5.0f, size - 1.0f, size, size + 1.0f};
        switch (r.below(4))
        {
        case 0:
            return r.pick(edges);
        case 1:
            return static_cast<float>(r.unit() * 3.0 - 1.0) * size; // well outside, either side
        case 2:
            return randomFloat(r);
        default:
            return static_cast<float>(r.unit()) * size;
        }
    };
    const int32_t flagSets[] = {0x10, 0x10, 0x20010, 0x10010, 0, 0x20000, -1, 0x7FFFFFFF};
    // An empty name, two plain ones and two bytes that are not valid UTF-8.
    const char* const items[] = {"", "Zoom", "1", "\xff\xfe"};
    int64_t gestures = 0;
    for (int g = 0, n = 2 + static_cast<int>(r.below(6)); g < n; ++g)
    {
        // Shared by the events of one gesture: send() moves it on by 0 to 63 frames after each, so
        // a press is never scheduled later than its own moves and release, though several events
        // may share a frame. Different gestures may overlap.
        int64_t frame = r.below(4096);
        const auto send = [&](EditorInput::Kind kind, int32_t flags)
        {
            EditorInput in;
            in.kind = kind;
            in.instance = instance;
            in.x = coordinate(w);
            in.y = coordinate(h);
            in.flags = flags;
            in.item = r.pick(items);
            e.scheduleInput(frame, in);
            frame += r.below(64);
        };
        // Drawn before the kind of gesture and kept for the whole of it, so a press and its moves
        // carry the same flags.
        const int32_t flags = r.pick(flagSets);
        // Half of the draws take the default case, a press with up to seven moves.
        switch (r.below(6))
        {
        case 0:
            send(EditorInput::Menu, 0);
            break;
        case 1:
            send(EditorInput::ToolTip, 0);
            break;
        case 2:
            send(EditorInput::Up, flags);
            break;
        default:
            send(EditorInput::Down, flags);
            for (int m = 0, moves = static_cast<int>(r.below(8)); m < moves; ++m)
                send(EditorInput::Move, flags);
            // The release carries the flags of the press without bit 0x10. One press in ten gets
            // no release.
            if (!r.chance(10))
                send(EditorInput::Up, flags & ~0x10);
        }
        // Counts the gesture as a whole, however many events it scheduled.
        ++gestures;
    }
    return gestures;
}

// Runs in the child: builds one engine per configuration and drives the registration.
// Each run is announced on `report` first, so that the parent can tell where a child that died
// or hung was.
DriveCounts drive(const Bundle& bundle, const Descriptions& descriptions, const Registration& reg,
                  const ValidateOptions& options, Workspace& w, std::vector<std::string>& faults,
                  int report)
{
    // Mixing in the id and the sides gives each registration its own sequence, independent of
    // which others are validated before it with the same seed.
    Rng r(options.seed ^ hashText(reg.id + "/" + registrationSides(reg)));
    // Dereferenced without a check: the registration must come from these descriptions and name a
    // half the module has, as registrationsToValidate() ensures.
    const ModuleDesc& desc = *descriptions.find(reg.id);
    const SideDesc& side = reg.side == Side::Dsp ? *desc.dsp : *desc.gui;
    const double otherRates[] = {11025, 22050, 32000, 44100, 48000, 88200, 96000, 176400};
    // From single-frame blocks at a low rate to blocks of 4096 at a high one. A channel count of
    // -1 stands for the module's own default.
    struct Config
    {
        int block;
        double rate;
        int channels;
    } configs[] = {
        {1, 8000, -1}, {7, r.pick(otherRates), 0}, {64, r.pick(otherRates), 1}, {4096, 192000, 3}};

    // With bothHalves the engine gets whichever halves are described; otherwise just the one under
    // test.
    const bool withDsp = reg.bothHalves ? desc.dsp.has_value() : reg.side == Side::Dsp;
    const bool withGui = reg.bothHalves ? desc.gui.has_value() : reg.side == Side::Gui;
    // Threaded runs: the editor as often as it can, every millisecond, late, and closed.
    const double editorPeriods[] = {0.0, 1.0, 1.0, 1.0};
    // Indexed together with the configurations, so both editor tables need as many entries as
    // there are configurations.
    const double editorLags[] = {0.0, 0.0, 5.0, std::numeric_limits<double>::infinity()};
    DriveCounts counts;
    for (size_t ci = 0; ci < std::size(configs); ++ci)
    {
        const Config& c = configs[ci];
        const std::string where =
            "block " + std::to_string(c.block) + ", rate " + std::to_string(int(c.rate));
        writeAll(report, "at " + where + "\n");
        EngineConfig cfg;
        cfg.sampleRate = c.rate;
        cfg.blockSize = c.block;
        cfg.baseDir = w.dir;
        if (options.threaded)
        {
            cfg.threaded = true;
            cfg.editorPeriodMs = editorPeriods[ci];
            cfg.editorLagMs = editorLags[ci];
        }
        // A fresh engine for each configuration, destroyed at the end of the turn, so no engine
        // state carries over and teardown is exercised each time.
        Engine e(bundle, descriptions, cfg);
        // A module without a channel pin gets -1. With one, the four runs use its default count,
        // then 0, 1 and 3 channels.
        const int channels =
            side.channelPin ? (c.channels < 0 ? side.defaultChannels : c.channels) : -1;
        const int inst = e.addInstance("v", reg.id, withDsp, withGui, channels);
        // At least eight blocks and at least 4096 frames: a block of 64 would need just 512 and
        // gets 4096, a block of 4096 gets 32768.
        const int64_t frames = std::max<int64_t>(8 * c.block, 4096);
        const InstanceInfo& info = e.info(inst);
        // Gives each audio input of the DSP half a signal and each other driven pin an initial
        // value plus 4 to 15 timed ones.
        const auto drivePins = [&](Side pinSide, const std::vector<PinDesc>& pins)
        {
            for (const PinDesc& p : pins)
            {
                const PinRef ref{inst, pinSide, p.index};
                if (p.datatype == gmpi::MP_AUDIO)
                {
                    if (pinSide == Side::Dsp && p.direction == gmpi::MP_IN)
                    {
                        e.addSignal(ref, randomSignal(r, frames, c.rate));
                        ++counts.signals;
                    }
                    continue;
                }
                // Outputs of the DSP half are left to the module. GUI pins are driven whatever
                // their direction.
                if (pinSide == Side::Dsp && p.direction != gmpi::MP_IN)
                    continue;
                e.setInitial(ref, randomValue(r, p, w, counts));
                for (int k = 0, n = 4 + static_cast<int>(r.below(12)); k < n; ++k)
                    e.scheduleSet(ref, static_cast<int64_t>(r.below(static_cast<uint32_t>(frames))),
                                  randomValue(r, p, w, counts));
            }
        };
        if (withDsp)
            drivePins(Side::Dsp, info.dspPins);
        if (withGui)
            drivePins(Side::Gui, info.guiPins);
        // Scheduled before start, which the threaded mode requires of every input.
        counts.gestures += driveGestures(e, inst, r);
        e.start();
        e.run(frames);
        ++counts.runs;
        counts.frames += e.now();
        if (withDsp)
            counts.processCalls += e.processCalls(inst);
        // The prefix tells the parent's reader which configuration produced the fault, since all
        // runs share one list.
        for (const std::string& f : e.faults())
            faults.push_back(where + ": " + f);
    }
    // The wide runs need a channel pin to widen, and they use the unthreaded engine, so the
    // threaded mode leaves them out.
    if (side.channelPin && !options.threaded)
        for (int k = 0; k < 4; ++k)
        {
            const std::string where = "wide run " + std::to_string(k + 1) + " (" +
                                      std::to_string(kWideChannels) + " channels)";
            writeAll(report, "at " + where + "\n");
            driveWide(bundle, descriptions, reg, k, r, w, counts);
        }
    return counts;
}

// Eight numbers separated by spaces. validateRegistration() reads them back by position, so a new
// counter must be added in the same place at both ends.
std::string countsLine(const DriveCounts& c)
{
    std::ostringstream s;
    s << c.runs << ' ' << c.frames << ' ' << c.processCalls << ' ' << c.values << ' ' << c.blobs
      << ' ' << c.texts << ' ' << c.signals << ' ' << c.gestures;
    return s.str();
}

std::string makeTempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. The trailing six X are required by mkdtemp,
    // which replaces them.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qvhost-validate-XXXXXX";
    // mkdtemp writes the final name into its argument, hence the modifiable copy with its own
    // terminating NUL.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("cannot create a temporary folder in " +
                                 std::string(base ? base : "/tmp"));
    return std::string(buf.data());
}

} // namespace

// Also part of the text that drive() hashes, so changing these words changes the random sequence
// of a given seed.
const char* registrationSides(const Registration& r)
{
    return r.bothHalves ? "dsp+gui" : sideName(r.side);
}

// An empty list of ids selects every described module. Ids given more than once are validated more
// than once.
std::vector<Registration> registrationsToValidate(const Descriptions& descriptions,
                                                  const std::vector<std::string>& ids,
                                                  bool halvesTogether)
{
    std::vector<Registration> out;
    const auto add = [&](const ModuleDesc& d)
    {
        if (halvesTogether)
        {
            // One entry per module. The DSP half represents it when there is one, and bothHalves
            // is set just when both are described.
            out.push_back({d.id, d.dsp ? Side::Dsp : Side::Gui, d.dsp && d.gui});
            return;
        }
        // Separately, a module with two halves yields two entries, DSP first, each validated in a
        // child of its own.
        if (d.dsp)
            out.push_back({d.id, Side::Dsp});
        if (d.gui)
            out.push_back({d.id, Side::Gui});
    };
    if (ids.empty())
        for (const auto& [id, d] : descriptions.all())
            add(d);
    for (const std::string& id : ids)
    {
        const ModuleDesc* d = descriptions.find(id);
        // An unknown id throws before any list is returned, so one mistyped name stops the request
        // instead of being skipped.
        if (!d)
            throw std::invalid_argument("no description of \"" + id + "\"" +
                                        didYouMeanId(id, descriptions));
        add(*d);
    }
    return out;
}

// Failures are in capitals so they stand out from "ok". The return after the switch catches a
// value outside the enumeration.
const char* outcomeName(ValidateResult::Outcome o)
{
    switch (o)
    {
    case ValidateResult::Ok:
        return "ok";
    case ValidateResult::Faults:
        return "FAULTS";
    case ValidateResult::Error:
        return "ERROR";
    case ValidateResult::Crash:
        return "CRASH";
    case ValidateResult::Hang:
        return "HANG";
    case ValidateResult::ExitStatus:
        return "EXIT";
    }
    return "?";
}

// Runs the module in a child so that a crash, a hang or corrupted memory ends that process and not
// the caller. Throws if the folder, pipe or child cannot be made; what happens in the child is
// returned as an outcome instead.
ValidateResult validateRegistration(const Bundle& bundle, const Descriptions& descriptions,
                                    const Registration& registration,
                                    const ValidateOptions& options)
{
    ValidateResult result;
    result.registration = registration;
    Workspace w;
    w.dir = makeTempDir();

    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("cannot create a pipe");
    std::fflush(nullptr); // the child must not write the parent's buffered output again
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("cannot fork");
    if (pid == 0)
    {
        close(fds[0]);
        int code = 0;
        std::string report;
        try
        {
            // Relative file names from the module then resolve inside the temporary folder, which
            // is deleted afterwards.
            if (chdir(w.dir.c_str()) != 0)
                throw std::runtime_error("cannot enter " + w.dir);
            makeWavs(w);
            std::vector<std::string> faults;
            const DriveCounts c =
                drive(bundle, descriptions, registration, options, w, faults, fds[1]);
            report = "counts " + countsLine(c) + "\n";
            for (const std::string& f : faults)
                report += "fault " + f + "\n";
            // 3 means the runs finished with recorded faults, 4 below that an exception ended
            // them. The parent accepts either code just when the matching report lines are there
            // too.
            code = faults.empty() ? 0 : 3;
        }
        catch (const std::exception& e)
        {
            report += std::string("error ") + e.what() + "\n";
            code = 4;
        }
        writeAll(fds[1], report);
        close(fds[1]);
        std::exit(code); // exit, not _exit: leak checks and other sanitizer reports run at exit
    }

    // The parent has to drop its copy of the write end: while it is open, reading never reports
    // end of file, even after the child is gone.
    close(fds[1]);
    std::string report;
    int status = 0;
    bool finished = false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    bool open = true;
    while (!finished)
    {
        // Reading while waiting keeps the pipe from filling up, which would block the child in
        // write() and make it look hung. The 50 ms limit lets the loop return to the exit and
        // deadline checks.
        if (open)
        {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 50) > 0)
            {
                char buf[4096];
                // Zero bytes means the child has closed its end, which it does before its exit
                // handlers run. From then on the loop just sleeps 20 ms per turn until the process
                // ends, still under the deadline.
                const ssize_t n = read(fds[0], buf, sizeof buf);
                if (n > 0)
                    report.append(buf, static_cast<size_t>(n));
                else
                    open = false;
            }
        }
        else
            poll(nullptr, 0, 20);
        // WNOHANG returns at once while the child is running, so the deadline gets its turn.
        if (waitpid(pid, &status, WNOHANG) == pid)
            finished = true;
        else if (std::chrono::steady_clock::now() > deadline)
        {
            // SIGKILL cannot be caught or ignored, so the blocking wait that follows collects the
            // child and leaves no zombie.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.outcome = ValidateResult::Hang;
            result.detail = "no result after " + std::to_string(options.timeoutSeconds) + " s";
            break;
        }
    }
    // Whatever the child wrote before it ended.
    for (char buf[4096];;)
    {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        report.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    // With an error code, a folder that cannot be removed raises no exception and does not affect
    // the result.
    std::error_code ec;
    fs::remove_all(w.dir, ec);

    std::istringstream lines(report);
    std::vector<std::string> faults;
    std::string where;
    bool driven = false; // the child finished driving; a failure came later (at exit)
    for (std::string line; std::getline(lines, line);)
    {
        // Each announcement replaces the one before, so after a crash `where` names the run that
        // was in progress.
        if (line.rfind("at ", 0) == 0)
            where = line.substr(3);
        else if (line.rfind("counts ", 0) == 0)
        {
            driven = true;
            std::istringstream s(line.substr(7));
            DriveCounts& c = result.counts;
            s >> c.runs >> c.frames >> c.processCalls >> c.values >> c.blobs >> c.texts >>
                c.signals >> c.gestures;
        }
        else if (line.rfind("fault ", 0) == 0)
            faults.push_back(line.substr(6));
        else if (line.rfind("error ", 0) == 0)
            result.detail = line.substr(6);
    }
    // Empty once the counts have arrived, because the failure then came after the runs and naming
    // the last one would mislead.
    const std::string during = driven || where.empty() ? "" : " during the run at " + where;
    // Tested before the status: the child was killed by the parent, so the next test would take
    // the hang for a crash.
    if (result.outcome == ValidateResult::Hang)
    {
        result.detail += during;
        return result;
    }
    if (WIFSIGNALED(status))
    {
        result.outcome = ValidateResult::Crash;
        result.detail = std::string("signal ") + std::to_string(WTERMSIG(status)) + " (" +
                        strsignal(WTERMSIG(status)) + ")" + during;
    }
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        result.outcome = ValidateResult::Ok;
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 3 && !faults.empty())
    {
        result.outcome = ValidateResult::Faults;
        // Quotes at most five faults. With seven, the first five are joined by semicolons and "...
        // (7 in all)" follows.
        for (size_t i = 0; i < faults.size() && i < 5; ++i)
            result.detail += (i ? "; " : "") + faults[i];
        if (faults.size() > 5)
            result.detail += "; ... (" + std::to_string(faults.size()) + " in all)";
    }
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 4 && !result.detail.empty())
        result.outcome = ValidateResult::Error;
    else
    {
        // Any other exit, such as a sanitizer's own code or a module that calls exit() itself;
        // code 3 without fault lines and code 4 without a message end up here as well.
        result.outcome = ValidateResult::ExitStatus;
        result.detail = "exit status " +
                        std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                        " (see the report above, from a sanitizer or the module)" + during;
    }
    return result;
}

} // namespace qvh
