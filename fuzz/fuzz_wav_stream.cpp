// libFuzzer target for the streaming WAV reader: any bytes, as a file, read block by block in
// blocks of sizes the input chooses, must give exactly what the whole-file reader gives (the same
// verdict, the same floats bit for bit), and nothing reads outside the file or its buffers.
#include "WavFile32.h"
#include "WavStreamReader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
void check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("fuzz_wav_stream", 0);
    if (fd < 0)
        return 0;
    size_t written = 0;
    while (written < size)
    {
        const ssize_t w = ::write(fd, data + written, size - written);
        if (w <= 0)
            break;
        written += size_t(w);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    qv::WavFile32 whole;
    const bool ok = whole.loadFromMemory(data, size);
    qv::WavStreamReader reader;
    const qv::WavError e = reader.open(path);
    if (written == size && whole.lastError() != qv::WavError::OutOfMemory)
        check(ok == (e == qv::WavError::None));
    if (e == qv::WavError::None && ok)
    {
        // Block sizes from the last bytes of the input: 1 to 256 frames.
        const size_t step = size > 0 ? size_t(data[size - 1]) + 1 : 1;
        std::vector<std::vector<float>> block, all(size_t(reader.info().channels));
        while (reader.framesLeft() > 0)
        {
            size_t got = 0;
            check(reader.readFloats(step, block, got) == qv::WavError::None && got > 0);
            for (size_t c = 0; c < all.size(); ++c)
                all[c].insert(all[c].end(), block[c].begin(), block[c].end());
        }
        check(int(all.size()) == whole.channelCount || whole.frameCount == 0);
        for (size_t c = 0; c < all.size() && whole.frameCount > 0; ++c)
            check(all[c].size() == whole.channels[c].size() &&
                  std::memcmp(all[c].data(), whole.channels[c].data(), 4 * all[c].size()) == 0);
    }
    ::close(fd);
    return 0;
}
