// QV_WavSaverDSP2: collects the samples arriving on its channel inputs and writes them as one
// multi-channel WAV file when a save is due: on the trigger, on every file name (save mode 1),
// or on every non-empty channel sample (save mode 2). The collection lives as long as the
// module; each channel keeps its last sample, the newest one setting the length of all. The file
// is written synchronously inside onSetPins on the audio thread (this module's documented
// exception to the no-I/O rule). The outcome of a save is not reported.
#include "SamplePins.h"
#include "WavFile32.h"
#include "WavModuleSupport.h"
#include "mp_sdk_audio.h"
#include "mp_sdk_common.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
constexpr int kFixedPins = 7; // channel inputs follow from this index
}

class QV_WavSaverDSP2 : public MpBase2
{
    StringInPin pinFileName;
    FloatInPin pinSampleRate; // 0 or less: the host's rate
    IntInPin pinLoopStart;    // -1: none
    IntInPin pinLoopEnd;      // -1: none
    EnumInPin pinBitDepth;    // written bits = 16 + 8 * value (0: 16, 1: 24, 2: 32-bit float)
    BoolInPin pinSaveTrigger;
    EnumInPin pinSaveMode; // 1: on every file name; 2: on every non-empty channel sample; else
                           // trigger only
    std::vector<qv::SampleInPin> pinChannels; // sized once in open, never after

    qv::WavFile32 collection; // slot i is channel input i

public:
    QV_WavSaverDSP2() { setSubProcess(&MpBase2::subProcessNothing); }

    gmpi::ReturnCode open() override
    {
        initializePin(pinFileName);
        initializePin(pinSampleRate);
        initializePin(pinLoopStart);
        initializePin(pinLoopEnd);
        initializePin(pinBitDepth);
        initializePin(pinSaveTrigger);
        initializePin(pinSaveMode);
        initializeChannelPins(pinChannels, kFixedPins);
        return MpBase2::open();
    }

    // Every channel update of this event time is in the collection before the file is written.
    void onSetPins() override
    {
        const int mode = pinSaveMode.getValue();
        bool save = pinSaveTrigger.isUpdated() && pinSaveTrigger.getValue();
        if (pinFileName.isUpdated() && mode == 1)
            save = true;
        for (size_t i = 0; i < pinChannels.size(); ++i)
        {
            const qv::SampleInPin& in = pinChannels[i];
            if (!in.isUpdated())
                continue;
            const std::vector<float>& v = in.getValue();
            if (!v.empty() && mode == 2)
                save = true;
            qv::setChannelOrClear(collection, static_cast<int>(i), static_cast<int>(v.size()),
                                  v.data());
        }
        if (save)
            doSave();
    }

    void doSave()
    {
        const std::wstring& name = pinFileName.getValue();
        if (name.empty())
            return;
        const std::wstring resolved = host.resolveFilename_old(name);
        if (resolved.empty() || collection.channelCount == 0)
            return;
        const float rate =
            pinSampleRate.getValue() > 0.0f ? pinSampleRate.getValue() : getSampleRate();
        qv::applySaveSettings(collection, rate, pinLoopStart.getValue(), pinLoopEnd.getValue());
        // Any value is passed on: -1 asks for 8 bits, 3 and beyond for depths the writer refuses.
        const int64_t bits = 16 + 8 * static_cast<int64_t>(pinBitDepth.getValue());
        if (bits < INT32_MIN || bits > INT32_MAX)
            return;
        collection._saveWav(resolved, static_cast<int>(bits));
    }
};

namespace
{
auto r = gmpi::Register<QV_WavSaverDSP2>::withId(L"QV_WavSaverDSP2");
}
