/*
 * Keeps a table of module creation functions and builds module instances from it for the host.
 * RegisterPlugin fills the table while the bundle loads; later the host obtains the factory
 * through MP_GetFactory and asks it for an instance by type and identifier. Both creation calls
 * share one routine and differ only in whether the host is attached to the new object.
 */
#include "mp_sdk_common.h"

#include "mp_sdk_ref.h"

#include <new>

MpFactory& MpFactory::instance()
{
    // A function-local static is built on first use, so registrations from static initialisers in
    // other source files find it ready in whatever order they run.
    static MpFactory factory;
    return factory;
}

void MpFactory::add(int32_t subType, const wchar_t* uniqueId, MP_CreateFunc2 createFunc)
{
    if (!uniqueId)
        return;
    registry_.emplace(std::make_pair(subType, std::wstring(uniqueId)),
                      createFunc); // keeps the first
}

int32_t RegisterPlugin(int subType, const wchar_t* uniqueId, MP_CreateFunc2 create)
{
    // An exception leaving a static initialiser would terminate the process, so none may get out
    // of here.
    try
    {
        MpFactory::instance().add(subType, uniqueId, create);
    }
    catch (...)
    {
        // Out of memory while loading: the module is simply not registered.
    }
    return 0;
}

int32_t RegisterPluginXml(const char*)
{
    return 0;
}

gmpi::ReturnCode MpFactory::queryInterface(const gmpi::MpGuid& iid, void** returnInterface)
{
    const bool mine =
        iid == gmpi::MP_IID_UNKNOWN || iid == gmpi::MP_IID_FACTORY || iid == gmpi::MP_IID_FACTORY2;
    return gmpi_sdk::answerQuery(returnInterface,
                                 mine ? static_cast<gmpi::IMpFactory2*>(this) : nullptr);
}

// MP_NOSUPPORT means that no usable creation function is registered under this type and
// identifier; MP_FAIL means that creation itself failed or there is nowhere to put the result. The
// result pointer is cleared first, so it is null after a failure.
gmpi::ReturnCode MpFactory::create(const wchar_t* uniqueId, int32_t subType, gmpi::IMpUnknown* host,
                                   bool legacyInit, void** returnInterface)
{
    if (!returnInterface)
        return gmpi::MP_FAIL;
    *returnInterface = nullptr;
    try
    {
        if (!uniqueId)
            return gmpi::MP_NOSUPPORT;
        auto it = registry_.find(std::make_pair(subType, std::wstring(uniqueId)));
        if (it == registry_.end() || !it->second)
            return gmpi::MP_NOSUPPORT;
        // Owned here until it is handed over, so that no path leaves it unreleased (a setHost that
        // throws ends in the catch below).
        gmpi_sdk::RefPtr<gmpi::IMpUnknown> object(it->second());
        if (!object)
            return gmpi::MP_FAIL;
        // An object without the legacy interface is still handed over, just with no host attached.
        if (legacyInit)
            if (auto init =
                    object.query<gmpi::IMpLegacyInitialization>(gmpi::MP_IID_LEGACY_INITIALIZATION))
                init->setHost(host);
        *returnInterface = object.detach();
        return gmpi::MP_OK;
    }
    catch (...)
    {
        return gmpi::MP_FAIL;
    }
}

gmpi::ReturnCode MpFactory::createInstance(const wchar_t* uniqueId, int32_t subType,
                                           gmpi::IMpUnknown* host, void** returnInterface)
{
    return create(uniqueId, subType, host, true, returnInterface);
}

// Attaches no host, so the caller has to call setHost on the object itself.
gmpi::ReturnCode MpFactory::createInstance2(const wchar_t* uniqueId, int32_t subType,
                                            void** returnInterface)
{
    return create(uniqueId, subType, nullptr, false, returnInterface);
}

gmpi::ReturnCode MpFactory::getSdkInformation(int32_t* returnSdkVersion, int32_t maxChars,
                                              wchar_t* returnCompilerInformation)
{
    if (returnSdkVersion)
        *returnSdkVersion = 30800;
    // Never more than the caller's capacity, terminator included.
    static const wchar_t text[] = L"GCC Compiler V1002 (Release)";
    if (returnCompilerInformation && maxChars > 0)
    {
        // One place is held back for the terminator: a capacity of 4 yields "GCC", and a capacity
        // of 1 an empty string.
        int32_t n = 0;
        for (; n < maxChars - 1 && text[n]; ++n)
            returnCompilerInformation[n] = text[n];
        returnCompilerInformation[n] = L'\0';
    }
    return gmpi::MP_OK;
}

// C linkage and default visibility keep the plain name exported, so that a host can look it up in
// the loaded library.
extern "C" __attribute__((visibility("default"))) gmpi::ReturnCode
MP_GetFactory(void** returnInterface)
{
    return MpFactory::instance().queryInterface(gmpi::MP_IID_UNKNOWN, returnInterface);
}
