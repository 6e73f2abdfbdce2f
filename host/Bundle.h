// Loading a bundle and reaching its factory, only through MP_GetFactory and the interfaces.
//
// What must outlive what: a Bundle outlives every object created through it (engines hold
// their instances' references until they are destroyed, so destroy engines first). The library
// itself is never unloaded, so module code stays mapped whatever the order.
#pragma once

#include "mp_api.h"
#include "mp_sdk_ref.h"

#include <memory>
#include <string>

namespace qvh
{

class Bundle
{
public:
    // Loads the library at `path`; on failure returns null and fills `error`.
    static std::unique_ptr<Bundle> load(const std::string& path, std::string& error);
    ~Bundle();

    gmpi::IMpFactory2* factory() const { return factory_.get(); }
    const std::string& path() const { return path_; }

    // createInstance through the factory; returns the result code and the instance (owned by the
    // caller: release()).
    gmpi::ReturnCode create(const std::wstring& id, int32_t subType, gmpi::IMpUnknown* host,
                            gmpi::IMpUnknown** out) const;

    // Where the pack's bundle lies beside an executable: <exe dir>/qv_sample_modules.so.
    static std::string defaultPath();

private:
    Bundle() = default;
    void* handle_ = nullptr;
    gmpi_sdk::RefPtr<gmpi::IMpFactory2> factory_;
    std::string path_;
};

} // namespace qvh
