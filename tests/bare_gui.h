// A GUI half created through the bundle's factory and driven pin by pin by a bare editor host
// that records what it transmits. The reference host notifies every pin at start; this lets a
// test set and notify one pin at a time, as an editor does when a user changes one control.
#pragma once

#include "GuiHostStub.h"
#include "HostFixture.h"
#include "mp_api.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest
{

// The stub editor host, keeping every value the module transmits (timers and file names do
// nothing).
class BareGuiHost final : public GuiHostStub
{
public:
    struct Sent
    {
        int32_t pin;
        qvh::Bytes bytes;
        int32_t size;
        std::vector<float> values() const
        {
            return qvh::floatsOf(bytes.data(), static_cast<int32_t>(bytes.size()));
        }
    };
    std::vector<Sent> sent;

    void onTransmit(int32_t pin, int32_t size, const void* data) override
    {
        const auto* p = static_cast<const uint8_t*>(data);
        const int32_t n = size > 0 && p ? size : 0;
        sent.push_back({pin, qvh::Bytes(p, p + n), n});
    }
};

struct BareGui
{
    BareGuiHost host;
    gmpi::IMpGuiPlugin* gui = nullptr;

    explicit BareGui(const LoadedBundle& b, const wchar_t* id)
    {
        gmpi::IMpUnknown* obj = nullptr;
        EXPECT_EQ(b.bundle->create(id, gmpi::MP_SUB_TYPE_GUI2, nullptr, &obj), gmpi::MP_OK);
        if (!obj)
            return;
        void* p = nullptr;
        EXPECT_EQ(obj->queryInterface(gmpi::MP_IID_GUI_PLUGIN, &p), gmpi::MP_OK);
        obj->release();
        gui = static_cast<gmpi::IMpGuiPlugin*>(p);
        if (!gui)
            return;
        gui->setHost(host.asHost());
        gui->initialize();
    }
    ~BareGui()
    {
        if (gui)
            gui->release();
    }
    BareGui(const BareGui&) = delete;
    BareGui& operator=(const BareGui&) = delete;

    // Sets, then notifies, as a host does; both must succeed (nothing thrown into the host).
    void set(int pin, const qvh::Bytes& v)
    {
        ASSERT_TRUE(gui);
        EXPECT_EQ(gui->setPin(pin, 0, static_cast<int32_t>(v.size()), v.data()), gmpi::MP_OK);
        EXPECT_EQ(gui->notifyPin(pin, 0), gmpi::MP_OK);
    }
    // What was transmitted on `pin`, in order.
    std::vector<qvh::Bytes> sentOn(int pin) const
    {
        std::vector<qvh::Bytes> out;
        for (const auto& s : host.sent)
            if (s.pin == pin)
                out.push_back(s.bytes);
        return out;
    }
};

} // namespace qvtest
