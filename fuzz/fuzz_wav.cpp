// libFuzzer target for the WAV reader: any bytes go through the same parser as files, and the
// object must come out either loaded and consistent or empty with the state of a failed read.
// The header read must give the load's verdict and facts.
#include "WavFile32.h"

#include <cstdint>
#include <cstdlib>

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
    qv::WavFile32 w;
    w.sampleRate = 1234;
    w.loopStart = 5;
    w.loopEnd = 6;
    const bool ok = w.loadFromMemory(data, size);
    check(ok == (w.lastError() == qv::WavError::None));
    check(qv::wavErrorText(w.lastError()) != nullptr);
    qv::WavInfo info;
    const qv::WavError header = qv::readWavInfoFromMemory(data, size, info);
    if (w.lastError() != qv::WavError::OutOfMemory && w.lastError() != qv::WavError::ReadFailed)
        check(header == w.lastError());
    if (ok)
        check(info.channels == w.channelCount && info.frames == w.frameCount &&
              info.sampleRate == w.sampleRate && info.bitDepth == w.bitDepth &&
              info.loopStart == w.loopStart && info.loopEnd == w.loopEnd &&
              info.dataOffset + info.dataBytes <= size);
    if (!ok)
    {
        check(w.channels.empty() && w.channelCount == 0 && w.frameCount == 0);
        check(w.bitDepth == -1 && w.sampleRate == 1234 && w.loopStart == 5 && w.loopEnd == 6);
        return 0;
    }
    check(w.channelCount >= 1 && w.channelCount <= 65535);
    check(w.channels.size() == size_t(w.channelCount));
    check(w.frameCount >= 0 && size_t(w.frameCount) <= size);
    for (const auto& c : w.channels)
        check(c.size() == size_t(w.frameCount));
    const int b = w.bitDepth;
    check(b == 8 || b == 16 || b == 24 || b == 32 || b == 64);
    check(size_t(w.frameCount) * size_t(w.channelCount) * size_t(b / 8) <= size);
    if (b == 8 || b == 16 || b == 24) // only integer data has these depths: [-1, 1)
        for (const auto& c : w.channels)
            for (float v : c)
                check(v >= -1.0f && v < 1.0f);
    return 0;
}
