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

class QV_WavLoaderGUI4 : public SeGuiInvisibleBase
{
    MpGuiPin<int> pinLoadMode;   // 1: load whenever a file name arrives; else on the trigger only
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

    std::wstring fileName;  // the name the next load reads
    int channelOutputs = 0; // known so far; only grows

public:
    QV_WavLoaderGUI4()
    {
        initializePin(pinLoadMode);
        initializePin(pinMonoToAll);
        initializePin(pinUnused);
        initializePin(pinFileName, &QV_WavLoaderGUI4::onPinFName2);
        initializePin(pinFileName2, &QV_WavLoaderGUI4::onPinFName1);
        initializePin(pinSampleRate);
        initializePin(pinLength);
        initializePin(pinLoopStart);
        initializePin(pinLoopEnd);
        initializePin(pinBitDepth);
        initializePin(pinLoadTrigger, &QV_WavLoaderGUI4::onPinTrigger);
    }

    // Every set of a channel pin counts it; the SDK then handles the call (and ignores those).
    gmpi::ReturnCode setPin(int32_t pinId, int32_t voice, int32_t size, const void* data) override
    {
        if (pinId >= kFirstChannelPin)
            qv::countChannelPin(channelOutputs, pinId, kFirstChannelPin);
        return MpGuiBase2::setPin(pinId, voice, size, data);
    }

    void onPinFName2() { takeFileName(pinFileName.getValue()); }
    void onPinFName1() { takeFileName(pinFileName2.getValue()); }

    void onPinTrigger()
    {
        if (!pinLoadTrigger.getValue())
            return;
        fileName = qv::nameForTrigger(fileName, pinFileName2.getValue(), pinFileName.getValue());
        doLoad();
    }

    // A failed load changes nothing.
    void doLoad()
    {
        if (fileName.empty())
            return;
        qv::WavFile32 wav;
        if (!qv::loadWavOrBareName(
                wav, fileName, [this](const std::wstring& n) { return uiHost.resolveFilename(n); }))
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
        const bool monoToAll = pinMonoToAll.getValue();
        for (int i = 0; i < channelOutputs; ++i)
        {
            const qv::ChannelSample s = qv::channelForOutput(wav, i, monoToAll);
            pinTransmit(kFirstChannelPin + i, s.bytes(), s.values, 0);
        }
    }

private:
    // Any value, empty included, replaces the file name: the pin notified last wins.
    void takeFileName(const std::wstring& name)
    {
        fileName = name;
        if (pinLoadMode.getValue() == 1)
            doLoad();
    }
};

namespace
{
auto r = gmpi::Register<QV_WavLoaderGUI4>::withId(L"QV_WavLoaderGUI4");
}
