// What the WAV loader and saver modules share: the bare-name retry of a load, what each channel
// output carries, the file-name fallback of a trigger, the rate and loop settings of a save, and
// the editor-side loaders' file name, trigger and channel transmission (WavLoaderGuiBase).
// Functions over qv::WavFile32 and the SDK's bases; no host dependency. Callers run them on their
// own thread (audio thread for the DSP modules, editor thread for the GUI ones).
#pragma once

#include "SamplePins.h"
#include "WavFile32.h"
#include "mp_sdk_gui2.h"

#include <cstdint>
#include <string>

namespace qv
{

// The name without its directories. Both '/' and '\\' end a directory, so that names written
// on another platform still lose their folders.
inline std::wstring lastPathComponent(const std::wstring& name)
{
    const size_t slash = name.find_last_of(L"/\\");
    return slash == std::wstring::npos ? name : name.substr(slash + 1);
}

// Reads `name` as it stands; when that fails, reads what `resolve` (the host's file-name
// resolution: wide name in, full path or empty out) finds for the name's last component.
template <class Resolve>
bool loadWavOrBareName(WavFile32& wav, const std::wstring& name, const Resolve& resolve)
{
    if (wav._loadWav(name))
        return true;
    const std::wstring found = resolve(lastPathComponent(name));
    return !found.empty() && wav._loadWav(found);
}

// One channel output's sample, pointing into the WavFile32 it came from. count 0 is the empty
// sample.
struct ChannelSample
{
    const float* values = nullptr;
    int32_t count = 0;
    int32_t bytes() const { return count * 4; }
};

// What channel output `output` of a loader carries after `wav` was read: the file's channel of
// that index; else, with a mono file and mono-to-all, its one channel; else the empty sample.
// A channel too long for a blob's 32-bit byte length goes out as the empty sample.
inline ChannelSample channelForOutput(const WavFile32& wav, int output, bool monoToAll)
{
    int source = -1;
    if (output >= 0 && output < wav.channelCount)
        source = output;
    else if (wav.channelCount == 1 && monoToAll)
        source = 0;
    if (source < 0 || static_cast<size_t>(source) >= wav.channels.size())
        return {};
    const std::vector<float>& values = wav.channels[static_cast<size_t>(source)];
    if (values.empty() || values.size() > static_cast<size_t>(kMaxSampleFloats))
        return {};
    return {values.data(), static_cast<int32_t>(values.size())};
}

// Puts a loaded file's rate, length, bit depth (where the loader has that pin) and, only when
// the file has both, its loop points on a loader's value pins, in that order, as they stand.
// Works for DSP and GUI pins alike: each sends only a changed value.
template <class FloatPin, class IntPin>
void publishFileValues(const WavFile32& wav, FloatPin& rate, IntPin& length, IntPin* bitDepth,
                       IntPin& loopStart, IntPin& loopEnd)
{
    rate = static_cast<float>(wav.sampleRate);
    length = wav.frameCount;
    if (bitDepth)
        *bitDepth = wav.bitDepth;
    if (wav.loopStart != -1 && wav.loopEnd != -1)
    {
        loopStart = wav.loopStart;
        loopEnd = wav.loopEnd;
    }
}

// GUI loaders and savers learn their channel pins from the host's sets: a set of pin `pinId`
// (at or above the first channel pin) makes every channel pin up to it known. Never shrinks.
inline void countChannelPin(int& known, int32_t pinId, int firstChannelPin)
{
    if (pinId >= firstChannelPin && pinId - firstChannelPin + 1 > known)
        known = pinId - firstChannelPin + 1;
}

// The file name a GUI trigger acts on: the stored one, else the second source pin's text, else
// the first source pin's text (either may be empty).
inline const std::wstring& nameForTrigger(const std::wstring& stored,
                                          const std::wstring& secondSource,
                                          const std::wstring& firstSource)
{
    if (!stored.empty())
        return stored;
    return !secondSource.empty() ? secondSource : firstSource;
}

// Savers: the rate a file gets when no positive rate was ever given (the SDK's fallback rate).
constexpr int32_t kSaverFallbackRate = 44100;

// Applies a save's settings to the saver's collection just before it is written. `rate` is
// truncated toward zero and taken when the result is above 0 (a value that does not fit a
// 32-bit integer, NaN included, counts as not above 0); otherwise the collection keeps the rate
// of an earlier save, or gets kSaverFallbackRate if it never had one. The loop points are taken
// only as a pair of values other than -1; otherwise the earlier pair stays.
inline void applySaveSettings(WavFile32& wav, float rate, int32_t loopStart, int32_t loopEnd)
{
    if (rate >= 1.0f && rate < 2147483648.0f)
        wav.sampleRate = static_cast<int32_t>(rate);
    else if (wav.sampleRate <= 0)
        wav.sampleRate = kSaverFallbackRate;
    if (loopStart != -1 && loopEnd != -1)
    {
        wav.loopStart = loopStart;
        wav.loopEnd = loopEnd;
    }
}

// Sets or removes (count 0) a saver's channel. When memory for it runs out the whole collection
// is emptied rather than left half-updated: nothing is thrown into the host, and the next save
// writes nothing until channels arrive again.
inline void setChannelOrClear(WavFile32& wav, int index, int count, const float* values) noexcept
{
    try
    {
        wav.setChannel(index, count, values);
    }
    catch (...)
    {
        wav.clear();
    }
}

// A loader's Load Mode pin: this value loads whenever a file name arrives; any other loads on
// the trigger only.
constexpr int32_t kLoadOnNameChange = 1;

// What the editor-side loaders share. Each loader keeps its pins, in its own index order, and
// says how it loads; this base keeps the file name and the channel outputs it has learned.
// Editor thread only, inside the host's pin notifications.
class WavLoaderGuiBase : public SeGuiInvisibleBase
{
public:
    // Every set of a channel pin counts it; the SDK then handles the call (and ignores those).
    gmpi::ReturnCode setPin(int32_t pinId, int32_t voice, int32_t size, const void* data) override
    {
        countChannelPin(channelOutputs, pinId, firstChannelPin);
        return MpGuiBase2::setPin(pinId, voice, size, data);
    }

protected:
    explicit WavLoaderGuiBase(int firstChannel) : firstChannelPin(firstChannel) {}

    // Reads the file named `fileName` and puts it out; a failed load changes nothing.
    virtual void load() = 0;

    // The pins the shared handlers below read; each loader's constructor names its own.
    void useControlPins(StringGuiPin& name, StringGuiPin& name2, MpGuiPin<int>& loadMode,
                        MpGuiPin<bool>& loadTrigger)
    {
        namePin_ = &name;
        name2Pin_ = &name2;
        loadModePin_ = &loadMode;
        loadTriggerPin_ = &loadTrigger;
    }

    // Handlers of the File Name pins: the pin notified last wins; in load mode
    // kLoadOnNameChange the name is loaded at once.
    void onPinFileName() { takeFileName(namePin_->getValue(), loadModePin_->getValue()); }
    void onPinFileName2() { takeFileName(name2Pin_->getValue(), loadModePin_->getValue()); }
    // Handler of the Load Trigger pin: when on, loads the stored name, else the second name
    // pin's, else the first's.
    void onPinLoadTrigger()
    {
        if (!loadTriggerPin_->getValue())
            return;
        fileName = nameForTrigger(fileName, name2Pin_->getValue(), namePin_->getValue());
        load();
    }

    // A file name's new text (empty included) replaces the stored name; in load mode
    // kLoadOnNameChange it is loaded at once.
    void takeFileName(const std::wstring& name, int32_t loadMode)
    {
        fileName = name;
        if (loadMode == kLoadOnNameChange)
            load();
    }

    // Reads `fileName`, or what the host finds for its bare name.
    bool readFile(WavFile32& wav)
    {
        return !fileName.empty() && loadWavOrBareName(wav, fileName,
                                                      [this](const std::wstring& n)
                                                      { return uiHost.resolveFilename(n); });
    }

    // Sends every channel output learned so far its sample of `wav`.
    void transmitChannels(const WavFile32& wav, bool monoToAll)
    {
        for (int i = 0; i < channelOutputs; ++i)
        {
            const ChannelSample s = channelForOutput(wav, i, monoToAll);
            pinTransmit(firstChannelPin + i, s.bytes(), s.values, 0);
        }
    }

    const int firstChannelPin;
    std::wstring fileName;  // the name the next load reads
    int channelOutputs = 0; // known so far; only grows

private:
    StringGuiPin* namePin_ = nullptr;
    StringGuiPin* name2Pin_ = nullptr;
    MpGuiPin<int>* loadModePin_ = nullptr;
    MpGuiPin<bool>* loadTriggerPin_ = nullptr;
};

} // namespace qv
