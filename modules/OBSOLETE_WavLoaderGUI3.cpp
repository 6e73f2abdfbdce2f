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

class QV_WavLoaderGUI3 : public qv::WavLoaderGuiBase
{
    StringGuiPin pinFileName;
    StringGuiPin pinFileName2; // second source of the same file name
    MpGuiPin<float> pinSampleRate;
    MpGuiPin<int> pinLength; // frames
    MpGuiPin<int> pinLoopStart;
    MpGuiPin<int> pinLoopEnd;
    MpGuiPin<int> pinBitDepth;
    MpGuiPin<bool> pinLoadTrigger;
    MpGuiPin<int> pinLoadMode;   // qv::kLoadOnNameChange, else on the trigger only
    MpGuiPin<bool> pinMonoToAll; // a mono file feeds every channel output

public:
    QV_WavLoaderGUI3() : WavLoaderGuiBase(kFirstChannelPin)
    {
        useControlPins(pinFileName, pinFileName2, pinLoadMode, pinLoadTrigger);
        initializePin(pinFileName, &QV_WavLoaderGUI3::onPinFileName);
        initializePin(pinFileName2, &QV_WavLoaderGUI3::onPinFileName2);
        initializePin(pinSampleRate);
        initializePin(pinLength);
        initializePin(pinLoopStart);
        initializePin(pinLoopEnd);
        initializePin(pinBitDepth);
        initializePin(pinLoadTrigger, &QV_WavLoaderGUI3::onPinLoadTrigger);
        initializePin(pinLoadMode);
        initializePin(pinMonoToAll);
    }

private:
    void load() override
    {
        qv::WavFile32 wav;
        if (!readFile(wav))
            return;
        qv::publishFileValues(wav, pinSampleRate, pinLength, &pinBitDepth, pinLoopStart,
                              pinLoopEnd);
        transmitChannels(wav, pinMonoToAll.getValue());
    }
};

namespace
{
auto r = gmpi::Register<QV_WavLoaderGUI3>::withId(L"QV_WavLoaderGUI3");
}
