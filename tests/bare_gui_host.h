// An editor host for one GUI half, without the reference host: it records what the module
// transmits (pin, size and, unless told not to, the bytes) and offers timers and file names that
// do nothing. For tests that drive a module pin by pin and for benchmarks.
#pragma once

#include "Engine.h"
#include "mp_api.h"

#include <cstdint>
#include <vector>

namespace qvtest
{

class BareGuiHost final : public gmpi::IMpGuiHost
{
public:
    struct Sent
    {
        int32_t pin;
        qvh::Bytes bytes; // empty when the bytes are not kept
        int32_t size;
        std::vector<float> values() const
        {
            return qvh::floatsOf(bytes.data(), static_cast<int32_t>(bytes.size()));
        }
    };
    std::vector<Sent> sent;
    bool keepBytes = true; // false: only pins and sizes (a benchmark's multi-megabyte sends)

    gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** out) override
    {
        *out = nullptr;
        if (iid == gmpi::MP_IID_UNKNOWN || iid == gmpi::MP_IID_GUI_HOST)
        {
            *out = static_cast<gmpi::IMpGuiHost*>(this);
            return gmpi::MP_OK;
        }
        return gmpi::MP_NOSUPPORT;
    }
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    gmpi::ReturnCode pinTransmit(int32_t pinId, int32_t size, const void* data, int32_t) override
    {
        const auto* p = static_cast<const uint8_t*>(data);
        const int32_t n = size > 0 && p ? size : 0;
        sent.push_back({pinId, keepBytes ? qvh::Bytes(p, p + n) : qvh::Bytes(), n});
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode sendMessageToAudio(int32_t, int32_t, const void*) override
    {
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode resolveFilename(const wchar_t*, int32_t n, wchar_t* out) override
    {
        if (n > 0)
            out[0] = L'\0';
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode startTimer(gmpi::IMpTimerClient*, int32_t) override { return gmpi::MP_OK; }
    gmpi::ReturnCode stopTimer(gmpi::IMpTimerClient*) override { return gmpi::MP_OK; }
};

} // namespace qvtest
