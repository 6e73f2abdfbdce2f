// QV_WavSaverGUI2: the editor-side saver. Collects the blobs the host sets on its channel pins
// (from 9; no pin objects: their number is learned from the indices set) and writes them as one
// multi-channel WAV file on the trigger, on every file name (save mode 1), or whenever the
// highest-numbered channel input known receives a blob (save mode 2). The collection lives as
// long as the module. Editor thread only; the file is written synchronously in the handlers.
// The outcome of a save is not reported.
#include "WavFile32.h"
#include "WavModuleSupport.h"
#include "mp_sdk_common.h"
#include "mp_sdk_gui2.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr int kFirstChannelPin = 9;
}

class QV_WavSaverGUI2 : public SeGuiInvisibleBase
{
    StringGuiPin pinFileName;
    StringGuiPin pinFileName2; // second source of the same file name
    MpGuiPin<float> pinSampleRate;
    MpGuiPin<int> pinLoopStart; // -1: none
    MpGuiPin<int> pinLoopEnd;   // -1: none
    MpGuiPin<int>
        pinBitDepth; // 0: 16 bits, 1: 24, 2: 32-bit float; below 0 gives 16, above 2 gives 32
    StringGuiPin pinBitDepthItems; // out: the choice list of pinBitDepth
    MpGuiPin<bool> pinSaveTrigger;
    MpGuiPin<int> pinSaveMode; // 1: on every file name; 2: on a blob at the last channel input;
                               // else trigger only

    qv::WavFile32 collection; // slot i is channel input i
    std::wstring fileName;    // resolved, or as a trigger took it from a name pin
    const std::wstring bitDepthItems = L"16,24,32";
    int channelInputs = 0;      // known so far; only grows
    std::vector<float> scratch; // aligned copy of a channel blob

public:
    QV_WavSaverGUI2()
    {
        initializePin(pinFileName, &QV_WavSaverGUI2::onSetFNameR);
        initializePin(pinFileName2, &QV_WavSaverGUI2::onSetFNameL);
        initializePin(pinSampleRate);
        initializePin(pinLoopStart);
        initializePin(pinLoopEnd);
        initializePin(pinBitDepth);
        initializePin(pinBitDepthItems, &QV_WavSaverGUI2::onSetBitsItems);
        initializePin(pinSaveTrigger, &QV_WavSaverGUI2::onSetTrigger);
        initializePin(pinSaveMode);
    }

    // Channel pins never reach the SDK. A length that is not a whole number of floats leaves the
    // channel as it was; 0 removes it; 4 bytes make a one-value channel.
    gmpi::ReturnCode setPin(int32_t pinId, int32_t voice, int32_t size, const void* data) override
    {
        if (pinId < kFirstChannelPin)
            return MpGuiBase2::setPin(pinId, voice, size, data);
        const int channel = pinId - kFirstChannelPin;
        qv::countChannelPin(channelInputs, pinId, kFirstChannelPin);
        if (size < 0 || size % 4 != 0 || (size > 0 && !data))
            return gmpi::MP_OK;
        const int count = size / 4;
        try
        {
            scratch.resize(static_cast<size_t>(count));
        }
        catch (...)
        {
            collection.clear();
            return gmpi::MP_OK;
        }
        if (count > 0)
            std::memcpy(scratch.data(), data, static_cast<size_t>(size));
        qv::setChannelOrClear(collection, channel, count, scratch.data());
        if (pinSaveMode.getValue() == 2 && channel + 1 == channelInputs)
            doSave();
        return gmpi::MP_OK;
    }

    void onSetFNameR() { takeFileName(pinFileName.getValue()); }
    void onSetFNameL() { takeFileName(pinFileName2.getValue()); }

    // The pin transmits only when its text differs.
    void onSetBitsItems() { pinBitDepthItems = bitDepthItems; }

    // A trigger with no stored name takes a name pin's text as it stands, unresolved.
    void onSetTrigger()
    {
        if (!pinSaveTrigger.getValue())
            return;
        fileName = qv::nameForTrigger(fileName, pinFileName2.getValue(), pinFileName.getValue());
        doSave();
    }

    void doSave()
    {
        if (fileName.empty() || channelInputs == 0)
            return;
        const int choice = pinBitDepth.getValue();
        const int bits = choice < 0 ? 16 : choice > 2 ? 32 : 16 + 8 * choice;
        qv::applySaveSettings(collection, pinSampleRate.getValue(), pinLoopStart.getValue(),
                              pinLoopEnd.getValue());
        collection._saveWav(fileName, bits);
    }

private:
    void takeFileName(const std::wstring& name)
    {
        fileName = uiHost.resolveFilename(name);
        if (pinSaveMode.getValue() == 1)
            doSave();
    }
};

namespace
{
auto r = gmpi::Register<QV_WavSaverGUI2>::withId(L"QV_WavSaverGUI2");
}
