// The host objects a module's halves talk to: one DSP host per DSP half, one GUI host per GUI
// half. They are owned by the engine (their reference counts are nominal) and forward every call
// to its state, checking what a module hands over before anything is copied.
#pragma once

#include "EngineImpl.h"

#include <set>
#include <string>

namespace qvh
{

// The file names one half of a module asked the host to resolve, and whether each was found when
// it asked: what the host tells the user after a run (Engine::fileRequests). Written on that
// half's thread only; at most kMax distinct names are kept, so a module that asks for ever new
// names does not make the record grow with the run.
struct AskedNames
{
    static constexpr size_t kMax = 64;
    std::set<std::wstring> found, missing;
    void add(const std::wstring& name, bool wasFound);
};

struct DspHost final : gmpi::IMpAudioHost
{
    DspHost(Engine::Impl& i, int index) : impl(i), self(index) {}
    Engine::Impl& impl;
    int self;

    gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** out) override;
    int32_t addRef() override { return 1; } // owned by the engine
    int32_t release() override { return 1; }
    gmpi::ReturnCode setPin(int32_t pos, int32_t pinId, int32_t size, const void* data) override;
    gmpi::ReturnCode setPinStreaming(int32_t pos, int32_t pinId, int32_t isStreaming) override;
    gmpi::ReturnCode sleep() override;
    gmpi::ReturnCode getBlockSize(int32_t* out) override;
    gmpi::ReturnCode getSampleRate(float* out) override;
    gmpi::ReturnCode createPinIterator(gmpi::IMpPinIterator** out) override;
    gmpi::ReturnCode sendMessageToGui(int32_t id, int32_t size, const void* data) override;
    gmpi::ReturnCode resolveFilename(const wchar_t* name, int32_t maxChars, wchar_t* out) override;
    AskedNames asked;
};

struct GuiHost final : gmpi::IMpGuiHost
{
    GuiHost(Engine::Impl& i, int index) : impl(i), self(index) {}
    Engine::Impl& impl;
    int self;

    gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** out) override;
    int32_t addRef() override { return 1; } // owned by the engine
    int32_t release() override { return 1; }
    gmpi::ReturnCode pinTransmit(int32_t pinId, int32_t size, const void* data,
                                 int32_t voice) override;
    gmpi::ReturnCode sendMessageToAudio(int32_t id, int32_t size, const void* data) override;
    gmpi::ReturnCode resolveFilename(const wchar_t* name, int32_t maxChars, wchar_t* out) override;
    gmpi::ReturnCode startTimer(gmpi::IMpTimerClient* client, int32_t periodMilliseconds) override;
    gmpi::ReturnCode stopTimer(gmpi::IMpTimerClient* client) override;
    AskedNames asked;
};

} // namespace qvh
