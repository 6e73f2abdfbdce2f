// libFuzzer target for the WAV writer against the reader: whatever loads is saved at each bit
// depth and loaded back. A save must succeed exactly when the capacity check says the shape
// fits, and fail with its reason otherwise; what is saved must load back with the same rate,
// channels, frames and loop, at the depth it was saved with, and unchanged where the depth
// holds the values exactly (32-bit float always; 8 bits for a file that was 8-bit). A failed
// save must leave the previous file as it was. Files go to a scratch folder in memory
// (/dev/shm) where there is one.
#include "WavFile32.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Made at the first input, removed at exit.
struct Scratch
{
    std::string dir;
    Scratch()
    {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string templ = (base / "qv_fuzz_wav_XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr)
            std::abort();
        dir = templ;
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const std::string& scratch()
{
    static const Scratch s;
    return s.dir;
}

std::vector<char> bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qv::WavFile32 w;
    if (!w.loadFromMemory(data, size))
        return 0;
    const std::string path = scratch() + "/rt.wav";
    std::remove(path.c_str());
    const bool withLoop = w.loopStart != -1 && w.loopEnd != -1;
    for (int bits : {8, 16, 24, 32})
    {
        const std::vector<char> before = bytesOf(path);
        qv::WavError expected =
            qv::checkWavCapacity(static_cast<uint32_t>(w.sampleRate), w.channelCount, bits,
                                 static_cast<uint64_t>(w.frameCount), withLoop);
        if (w.frameCount == 0)
            expected = qv::WavError::NothingToWrite;
        const bool saved = w.saveFile(path, bits);
        check(saved == (expected == qv::WavError::None));
        if (!saved)
        {
            check(w.lastError() == expected);
            check(bytesOf(path) == before);
            continue;
        }
        qv::WavFile32 r;
        check(r.loadFile(path));
        check(r.sampleRate == w.sampleRate && r.channelCount == w.channelCount &&
              r.frameCount == w.frameCount && r.bitDepth == bits);
        check(r.loopStart == (withLoop ? w.loopStart : -1));
        check(r.loopEnd == (withLoop ? w.loopEnd : -1));
        qv::WavInfo info;
        check(qv::readWavInfo(path, info) == qv::WavError::None);
        check(info.channels == r.channelCount && info.frames == r.frameCount);
        if (bits == 32 || (bits == 8 && w.bitDepth == 8))
            for (size_t c = 0; c < w.channels.size(); ++c)
                check(std::memcmp(r.channels[c].data(), w.channels[c].data(),
                                  w.channels[c].size() * sizeof(float)) == 0);
    }
    std::remove(path.c_str());
    return 0;
}
