// QV_WavLoaderGUI2 (obsolete; kept registered for old patches): the earliest GUI loader. It has
// no bit-depth output, resolves each file name through the host as it arrives and reads only the
// resolved name (no retry, no trigger fallback to the name pins), keeps the loaded file as a
// member until the next load, and passes the loop points on as the file holds them. Channel
// pins (from 9) are counted and kept from the SDK. Editor thread only.
#include "WavFile32.h"
#include "WavModuleSupport.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui2.h"

#include <algorithm>
#include <string>

namespace
{
constexpr int kFirstChannelPin = 9;
}

class QV_WavLoaderGUI2 : public SeGuiInvisibleBase
{
    StringGuiPin pinFileName;
    StringGuiPin pinFileName2; // second source of the same file name
    MpGuiPin<float> pinSampleRate;
    MpGuiPin<int> pinLength; // frames
    MpGuiPin<int> pinLoopStart;
    MpGuiPin<int> pinLoopEnd;
    MpGuiPin<bool> pinLoadTrigger;
    MpGuiPin<int> pinLoadMode;   // 1: load whenever a file name arrives; else on the trigger only
    MpGuiPin<bool> pinMonoToAll; // a mono file feeds every channel output

    std::wstring fileName;     // already resolved by the host
    int channelOutputs = 0;    // known so far; only grows
    qv::WavFile32 wav;         // the last file loaded; emptied by a failed load
    bool transmitting = false; // the channels of `wav` are being sent

public:
    QV_WavLoaderGUI2()
    {
        initializePin(pinFileName, &QV_WavLoaderGUI2::onPinFName2);
        initializePin(pinFileName2, &QV_WavLoaderGUI2::onPinFName1);
        initializePin(pinSampleRate);
        initializePin(pinLength);
        initializePin(pinLoopStart);
        initializePin(pinLoopEnd);
        initializePin(pinLoadTrigger, &QV_WavLoaderGUI2::onPinTrigger);
        initializePin(pinLoadMode);
        initializePin(pinMonoToAll);
    }

    // Channel pins only count; the SDK never sees them.
    gmpi::ReturnCode setPin(int32_t pinId, int32_t voice, int32_t size, const void* data) override
    {
        if (pinId >= kFirstChannelPin)
        {
            qv::countChannelPin(channelOutputs, pinId, kFirstChannelPin);
            return gmpi::MP_OK;
        }
        return MpGuiBase2::setPin(pinId, voice, size, data);
    }

    void onPinFName2() { takeFileName(pinFileName.getValue()); }
    void onPinFName1() { takeFileName(pinFileName2.getValue()); }

    void onPinTrigger()
    {
        if (pinLoadTrigger.getValue())
            doLoad();
    }

    // One attempt under the stored name; a failed load changes no output. A load asked for by a
    // module that answers one of the channel transmissions is ignored: it would replace the
    // member being sent.
    void doLoad()
    {
        if (fileName.empty() || transmitting)
            return;
        if (!wav._loadWav(fileName))
            return;
        qv::publishFileValues(wav, pinSampleRate, pinLength, static_cast<MpGuiPin<int>*>(nullptr),
                              pinLoopStart, pinLoopEnd);
        const bool monoToAll = pinMonoToAll.getValue();
        transmitting = true;
        for (int i = 0; i < channelOutputs; ++i)
        {
            const qv::ChannelSample s = qv::channelForOutput(wav, i, monoToAll);
            pinTransmit(kFirstChannelPin + i, s.bytes(), s.values, 0);
        }
        transmitting = false;
    }

private:
    void takeFileName(const std::wstring& name)
    {
        fileName = uiHost.resolveFilename(name);
        if (pinLoadMode.getValue() == 1)
            doLoad();
    }
};

namespace
{
auto r = gmpi::Register<QV_WavLoaderGUI2>::withId(L"QV_WavLoaderGUI2");
}
