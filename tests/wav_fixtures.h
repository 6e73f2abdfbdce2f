// Fixtures for the WAV tests: a scratch directory, hand-built RIFF files, a chunk lister, and
// libsndfile as the reference writer and decoder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wavfx
{

using Bytes = std::vector<uint8_t>;

// A fresh directory under the system's temporary directory, removed with its content.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::wstring wpath(const std::string& name) const; // the same path, as wide text

private:
    std::string dir_;
};

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);
bool fileExists(const std::string& path);

void putLE(Bytes& b, size_t offset, uint64_t value, int byteCount);
uint64_t getLE(const Bytes& b, size_t offset, int byteCount);
void appendLE(Bytes& b, uint64_t value, int byteCount);

struct Chunk
{
    std::string id; // four characters
    Bytes body;
    bool pad = true; // add the RIFF pad byte after an odd body
};

// "RIFF", size = total - 8, "WAVE", then the chunks in order.
Bytes riff(const std::vector<Chunk>& chunks);

// A "fmt " body with consistent byte rate and block align. subFormat < 0: the 16-byte plain
// layout; otherwise the 40-byte extensible layout whose SubFormat starts with that word.
Bytes fmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
              int64_t subFormat = -1);

// A "smpl" body: the 36-byte header with the given loop count, then one 24-byte record per
// (start, end) pair.
Bytes smplBody(uint32_t loopCount, const std::vector<std::pair<uint32_t, uint32_t>>& loops);

struct ChunkPos
{
    std::string id;
    size_t offset; // of the chunk header
    uint32_t size;
};
// The top-level chunks of a RIFF file, honouring pad bytes.
std::vector<ChunkPos> listChunks(const Bytes& file);
const ChunkPos* findChunk(const std::vector<ChunkPos>& chunks, const std::string& id);

// Inserts a chunk (with its pad byte) in front of the chunk `before` and fixes the RIFF size.
Bytes insertChunkBefore(const Bytes& file, const std::string& before, const Chunk& c);

// ---- libsndfile ----

struct Decoded
{
    int rate = 0;
    int channels = 0;
    int64_t frames = 0;
    std::vector<float> interleaved;
    bool hasLoop = false;
    uint32_t loopStart = 0, loopEnd = 0; // as SF_INSTRUMENT gives them (end exclusive)
};
// Decodes with sf_readf_float, or with sf_readf_double rounded to float when viaDouble.
bool sfDecode(const std::string& path, bool viaDouble, Decoded& out);

struct SfFile
{
    int format = 0; // SF_FORMAT_WAV or SF_FORMAT_WAVEX | subtype
    int channels = 1;
    int rate = 44100;
    int frames = 0;
    std::string title;     // non-empty: an INFO "LIST" chunk
    bool withLoop = false; // an instrument with one forward loop
    uint32_t loopStart = 0, loopEnd = 0;
};
// Writes a deterministic signal that covers each encoding's full range (extremes first, then
// pseudo-random values; floats beyond +-1 and doubles that do not fit a float exactly).
bool sfWrite(const std::string& path, const SfFile& spec);

// ---- allocation accounting ----
// This test binary replaces the global operator new/delete with plain malloc/free that, while
// armed, count live and peak bytes and throw std::bad_alloc beyond a budget of live bytes.
// Not built under AddressSanitizer or ThreadSanitizer, which bring their own allocators.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_WAV_COUNTING_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_WAV_COUNTING_NEW 0
#endif
#endif
#ifndef QV_WAV_COUNTING_NEW
#define QV_WAV_COUNTING_NEW 1
#endif

#if QV_WAV_COUNTING_NEW
void armAllocations(size_t budgetBytes); // resets the live and peak counts
void disarmAllocations();
size_t peakAllocatedBytes(); // since armAllocations
#endif

// Runs `body` in a child process; true when it returns true there within `seconds` (a body
// that blocks, crashes or returns false gives false).
bool finishesWithin(unsigned seconds, const std::function<bool()>& body);

// Runs a shell command; true when it exits with status 0.
bool run(const std::string& command);
bool haveSox();

} // namespace wavfx
