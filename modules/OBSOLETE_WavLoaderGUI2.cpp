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

class QV_WavLoaderGUI2 : public qv::WavLoaderGuiBase
{
    StringGuiPin pinFileName;
    StringGuiPin pinFileName2; // second source of the same file name
    MpGuiPin<float> pinSampleRate;
    MpGuiPin<int> pinLength; // frames
    MpGuiPin<int> pinLoopStart;
    MpGuiPin<int> pinLoopEnd;
    MpGuiPin<bool> pinLoadTrigger;
    MpGuiPin<int> pinLoadMode;   // qv::kLoadOnNameChange, else on the trigger only
    MpGuiPin<bool> pinMonoToAll; // a mono file feeds every channel output

    qv::WavFile32 wav;         // the last file loaded; emptied by a failed load
    bool transmitting = false; // the channels of `wav` are being sent

public:
    QV_WavLoaderGUI2() : WavLoaderGuiBase(kFirstChannelPin)
    {
        initializePin(pinFileName, &QV_WavLoaderGUI2::onPinFileName);
        initializePin(pinFileName2, &QV_WavLoaderGUI2::onPinFileName2);
        initializePin(pinSampleRate);
        initializePin(pinLength);
        initializePin(pinLoopStart);
        initializePin(pinLoopEnd);
        initializePin(pinLoadTrigger, &QV_WavLoaderGUI2::onPinLoadTrigger);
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

    // Each name is stored as the host resolves it.
    void onPinFileName()
    {
        takeFileName(uiHost.resolveFilename(pinFileName.getValue()), pinLoadMode.getValue());
    }
    void onPinFileName2()
    {
        takeFileName(uiHost.resolveFilename(pinFileName2.getValue()), pinLoadMode.getValue());
    }
    void onPinLoadTrigger()
    {
        if (pinLoadTrigger.getValue())
            load();
    }

private:
    // One attempt under the stored name; a failed load changes no output. A load asked for by a
    // module that answers one of the channel transmissions is ignored: it would replace the
    // member being sent.
    void load() override
    {
        if (fileName.empty() || transmitting)
            return;
        if (!wav._loadWav(fileName))
            return;
        qv::publishFileValues(wav, pinSampleRate, pinLength, static_cast<MpGuiPin<int>*>(nullptr),
                              pinLoopStart, pinLoopEnd);
        transmitting = true;
        transmitChannels(wav, pinMonoToAll.getValue());
        transmitting = false;
    }
};

namespace
{
auto r = gmpi::Register<QV_WavLoaderGUI2>::withId(L"QV_WavLoaderGUI2");
}
