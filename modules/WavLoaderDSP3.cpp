// QV_WavLoaderDSP3: loads the WAV file named on pin 0 and puts it out on the DSP side: rate,
// length, loop points and bit depth on value pins, each channel as a sample on its own output.
// The file is read synchronously inside onSetPins on the audio thread (the load is this module's
// documented exception to the no-I/O rule); between events the module idles and may sleep.
#include "SamplePins.h"
#include "WavFile32.h"
#include "WavModuleSupport.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"

#include <vector>

namespace
{
constexpr int kFixedPins = 9; // channel outputs follow from this index
}

class QV_WavLoaderDSP3 : public MpBase2
{
    StringInPin pinFileName;
    BoolInPin pinLoadTrigger; // every delivery of true loads
    EnumInPin pinLoadMode;    // 1: load whenever the file name arrives; else on the trigger only
    BoolInPin pinMonoToAll;   // a mono file feeds every channel output
    FloatOutPin pinSampleRate;
    IntOutPin pinLength; // frames
    IntOutPin pinLoopStart;
    IntOutPin pinLoopEnd;
    IntOutPin pinBitDepth;
    std::vector<qv::SampleOutPin> pinChannels; // sized once in open, never after

public:
    QV_WavLoaderDSP3() { setSubProcess(&MpBase2::subProcessNothing); }

    gmpi::ReturnCode open() override
    {
        initializePin(pinFileName);
        initializePin(pinLoadTrigger);
        initializePin(pinLoadMode);
        initializePin(pinMonoToAll);
        initializePin(pinSampleRate);
        initializePin(pinLength);
        initializePin(pinLoopStart);
        initializePin(pinLoopEnd);
        initializePin(pinBitDepth);
        initializeChannelPins(pinChannels, kFixedPins);
        return MpBase2::open();
    }

    void onSetPins() override
    {
        if (pinFileName.isUpdated() && pinLoadMode.getValue() == qv::kLoadOnNameChange)
            doLoad();
        if (pinLoadTrigger.isUpdated() && pinLoadTrigger.getValue())
            doLoad();
    }

    // A failed load changes nothing: the outputs keep the previous file's values.
    void doLoad()
    {
        const std::wstring& name = pinFileName.getValue();
        if (name.empty())
            return;
        qv::WavFile32 wav;
        if (!qv::loadWavOrBareName(
                wav, name, [this](const std::wstring& n) { return host.resolveFilename_old(n); }))
            return;
        qv::publishFileValues(wav, pinSampleRate, pinLength, &pinBitDepth, pinLoopStart,
                              pinLoopEnd);
        const bool monoToAll = pinMonoToAll.getValue();
        for (size_t i = 0; i < pinChannels.size(); ++i)
        {
            const qv::ChannelSample s = qv::channelForOutput(wav, static_cast<int>(i), monoToAll);
            pinChannels[i].send(s.values, s.count);
        }
    }
};

namespace
{
auto r = gmpi::Register<QV_WavLoaderDSP3>::withId(L"QV_WavLoaderDSP3");
}
