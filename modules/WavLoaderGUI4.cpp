// QV_WavLoaderGUI4: loads a WAV file in the editor and puts it out on GUI pins: rate, bit depth,
// length and loop points (limited to the last frame) on value pins, each channel as a sample
// blob transmitted on its own pin. The channel pins have no pin objects: their number is learned
// from the indices the host sets. Everything runs on the editor thread inside the host's pin
// notifications; the file is read synchronously there.
#include "WavFile32.h"
#include "WavModuleSupport.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui2.h"

#include <algorithm>
#include <string>

namespace
{
constexpr int kFirstChannelPin = 11;
}

class QV_WavLoaderGUI4 : public qv::WavLoaderGuiBase
{
    MpGuiPin<int> pinLoadMode;   // qv::kLoadOnNameChange, else on the trigger only
    MpGuiPin<bool> pinMonoToAll; // a mono file feeds every channel output
    MpGuiPin<bool> pinUnused;    // keeps index 2 taken; never read or written
    StringGuiPin pinFileName;
    StringGuiPin pinFileName2; // second source of the same file name
    MpGuiPin<float> pinSampleRate;
    MpGuiPin<int> pinLength;    // frames
    MpGuiPin<int> pinLoopStart; // limited to length - 1
    MpGuiPin<int> pinLoopEnd;   // limited to length - 1
    MpGuiPin<int> pinBitDepth;
    MpGuiPin<bool> pinLoadTrigger;

public:
    QV_WavLoaderGUI4() : WavLoaderGuiBase(kFirstChannelPin)
    {
        useControlPins(pinFileName, pinFileName2, pinLoadMode, pinLoadTrigger);
        initializePin(pinLoadMode);
        initializePin(pinMonoToAll);
        initializePin(pinUnused);
        initializePin(pinFileName, &QV_WavLoaderGUI4::onPinFileName);
        initializePin(pinFileName2, &QV_WavLoaderGUI4::onPinFileName2);
        initializePin(pinSampleRate);
        initializePin(pinLength);
        initializePin(pinLoopStart);
        initializePin(pinLoopEnd);
        initializePin(pinBitDepth);
        initializePin(pinLoadTrigger, &QV_WavLoaderGUI4::onPinLoadTrigger);
    }

private:
    void load() override
    {
        qv::WavFile32 wav;
        if (!readFile(wav))
            return;
        const int32_t frames = wav.frameCount;
        pinSampleRate = static_cast<float>(wav.sampleRate);
        pinBitDepth = wav.bitDepth;
        pinLength = frames;
        if (wav.loopStart != -1 && wav.loopEnd != -1)
        {
            pinLoopStart = wav.loopStart < frames ? wav.loopStart : frames - 1;
            pinLoopEnd = wav.loopEnd < frames ? wav.loopEnd : frames - 1;
        }
        transmitChannels(wav, pinMonoToAll.getValue());
    }
};

namespace
{
auto r = gmpi::Register<QV_WavLoaderGUI4>::withId(L"QV_WavLoaderGUI4");
}
