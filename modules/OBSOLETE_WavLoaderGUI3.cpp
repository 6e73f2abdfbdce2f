// QV_WavLoaderGUI3 (obsolete; kept registered for old patches): the predecessor of
// QV_WavLoaderGUI4. Its pins come in another order (channel pins from 10), its trigger falls
// back to pin 1 before pin 0, it puts out the bit depth after the length, and it passes the
// loop points on as the file holds them. Editor thread only; the file is read synchronously.
#include "WavFile32.h"
#include "WavModuleSupport.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui2.h"

#include <algorithm>
#include <string>

namespace
{
constexpr int kFirstChannelPin = 10;
}

class QV_WavLoaderGUI3 : public SeGuiInvisibleBase
{
    StringGuiPin pinFileName;
    StringGuiPin pinFileName2; // second source of the same file name
    MpGuiPin<float> pinSampleRate;
    MpGuiPin<int> pinLength; // frames
    MpGuiPin<int> pinLoopStart;
    MpGuiPin<int> pinLoopEnd;
    MpGuiPin<int> pinBitDepth;
    MpGuiPin<bool> pinLoadTrigger;
    MpGuiPin<int> pinLoadMode;   // 1: load whenever a file name arrives; else on the trigger only
    MpGuiPin<bool> pinMonoToAll; // a mono file feeds every channel output

    std::wstring fileName;  // the name the next load reads
    int channelOutputs = 0; // known so far; only grows

public:
    QV_WavLoaderGUI3()
    {
        initializePin(pinFileName, &QV_WavLoaderGUI3::onPinFName2);
        initializePin(pinFileName2, &QV_WavLoaderGUI3::onPinFName1);
        initializePin(pinSampleRate);
        initializePin(pinLength);
        initializePin(pinLoopStart);
        initializePin(pinLoopEnd);
        initializePin(pinBitDepth);
        initializePin(pinLoadTrigger, &QV_WavLoaderGUI3::onPinTrigger);
        initializePin(pinLoadMode);
        initializePin(pinMonoToAll);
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
        qv::publishFileValues(wav, pinSampleRate, pinLength, &pinBitDepth, pinLoopStart,
                              pinLoopEnd);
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
auto r = gmpi::Register<QV_WavLoaderGUI3>::withId(L"QV_WavLoaderGUI3");
}
