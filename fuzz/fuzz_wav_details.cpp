// libFuzzer target for the details walk of `qvhost info`: any bytes are walked without reading
// out of bounds, and where the pack's reader accepts the file the walk agrees with it on the
// format and the data chunk.
#include "FuzzCheck.h"
#include "WavDetails.h"
#include "WavFile32.h"

#include <cstdint>

using qvfuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const qvh::WavDetails d = qvh::readWavDetailsFromMemory(data, size);
    check(d.fileSize == size);
    check(d.loops.size() <= d.loopCount);
    qv::WavInfo info;
    const qv::WavError e = qv::readWavInfoFromMemory(data, size, info);
    check(!qvh::refusalText(e, d).empty());
    if (e == qv::WavError::None)
    {
        check(d.riff && d.haveFmt && d.haveData);
        check(d.formatTag == info.formatTag && d.bits == info.bitDepth);
        check(d.dataOffset == info.dataOffset && d.dataSize == info.dataBytes);
    }
    return 0;
}
