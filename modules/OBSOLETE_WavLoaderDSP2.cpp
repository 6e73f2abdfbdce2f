// QV_WavLoaderDSP2 (obsolete; kept registered for old patches): the predecessor of
// QV_WavLoaderDSP3. It has no bit-depth output, its channel outputs are the SDK's blob pins
// written through the host directly, and it resolves every file name through the host as the
// name arrives, reading only the resolved name (no retry under the bare file name).
// Runs on the audio thread; the file is read synchronously inside onSetPins.
#include "WavFile32.h"
#include "WavModuleSupport.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"

#include <string>
#include <vector>

namespace
{
constexpr int kFixedPins = 8; // channel outputs follow from this index
}

class QV_WavLoaderDSP2 : public MpBase2
{
    StringInPin pinFileName;
    BoolInPin pinLoadTrigger; // every delivery of true loads
    EnumInPin pinLoadMode;    // 1: load whenever the file name arrives; else on the trigger only
    BoolInPin pinMonoToAll;   // a mono file feeds every channel output
    FloatOutPin pinSampleRate;
    IntOutPin pinLength; // frames
    IntOutPin pinLoopStart;
    IntOutPin pinLoopEnd;
    std::vector<BlobOutPin> pinChannels; // sized once in open, never after

    std::wstring resolvedName; // what the host made of the last file name; empty: loads do nothing

public:
    QV_WavLoaderDSP2() { setSubProcess(&MpBase2::subProcessNothing); }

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
        initializeChannelPins(pinChannels, kFixedPins);
        return MpBase2::open();
    }

    void onSetPins() override
    {
        if (pinFileName.isUpdated())
        {
            resolvedName = host.resolveFilename_old(pinFileName.getValue());
            if (pinLoadMode.getValue() == qv::kLoadOnNameChange)
                doLoad();
        }
        if (pinLoadTrigger.isUpdated() && pinLoadTrigger.getValue())
            doLoad();
    }

    // One attempt under the resolved name; a failed load changes nothing.
    void doLoad()
    {
        if (resolvedName.empty())
            return;
        qv::WavFile32 wav;
        if (!wav._loadWav(resolvedName))
            return;
        qv::publishFileValues(wav, pinSampleRate, pinLength, static_cast<IntOutPin*>(nullptr),
                              pinLoopStart, pinLoopEnd);
        const bool monoToAll = pinMonoToAll.getValue();
        gmpi::IMpAudioHost* h = getHost();
        for (size_t i = 0; h && i < pinChannels.size(); ++i)
        {
            const qv::ChannelSample s = qv::channelForOutput(wav, static_cast<int>(i), monoToAll);
            h->setPin(getBlockPosition(), pinChannels[i].getId(), s.bytes(), s.values);
        }
    }
};

namespace
{
auto r = gmpi::Register<QV_WavLoaderDSP2>::withId(L"QV_WavLoaderDSP2");
}
