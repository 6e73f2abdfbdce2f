// Registration of module classes with the bundle's factory, and the factory itself.
//
// Each module source file registers its classes from a static initialiser:
//     namespace { auto r = gmpi::Register<QV_SampleOsc2>::withId(L"QV_SampleOsc2"); }
// The registration type comes from the class's base (0 for MpBase2, 2 for GUI bases). The first
// registration of a (type, identifier) pair is kept; later ones are ignored.
#pragma once

#include "mp_api.h"

#include <map>
#include <string>
#include <utility>

using MP_CreateFunc2 = gmpi::IMpUnknown* (*)();

// Always 0. Runs at load time, before any host call.
int32_t RegisterPlugin(int subType, const wchar_t* uniqueId, MP_CreateFunc2 create);
// Present for hosts' sake; the pack registers no description text. Always 0.
int32_t RegisterPluginXml(const char* xml);

class MpFactory final : public gmpi::IMpFactory2
{
public:
    static MpFactory& instance(); // created on first use, destroyed when the bundle unloads

    gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return 1; }  // one factory per bundle, never counted
    int32_t release() override { return 1; } // and never freed by a release
    gmpi::ReturnCode createInstance(const wchar_t* uniqueId, int32_t subType,
                                    gmpi::IMpUnknown* host, void** returnInterface) override;
    gmpi::ReturnCode getSdkInformation(int32_t* returnSdkVersion, int32_t maxChars,
                                       wchar_t* returnCompilerInformation) override;
    gmpi::ReturnCode createInstance2(const wchar_t* uniqueId, int32_t subType,
                                     void** returnInterface) override;

    void add(int32_t subType, const wchar_t* uniqueId, MP_CreateFunc2 create);

private:
    MpFactory() = default;
    gmpi::ReturnCode create(const wchar_t* uniqueId, int32_t subType, gmpi::IMpUnknown* host,
                            bool legacyInit, void** returnInterface);
    // Ordered by registration type, then identifier. Filled at load time, read-only afterwards.
    std::map<std::pair<int32_t, std::wstring>, MP_CreateFunc2> registry_;
};

namespace gmpi
{
// Registration helper: T names its registration type (T::registrationType, from its base) and
// converts itself to IMpUnknown (T::asUnknown).
template <class T> struct Register
{
    static bool withId(const wchar_t* uniqueId)
    {
        RegisterPlugin(T::registrationType, uniqueId,
                       []() -> gmpi::IMpUnknown* { return (new T())->asUnknown(); });
        return true;
    }
};
} // namespace gmpi
