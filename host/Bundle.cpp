/*
 * Opens a module library, takes a reference to its factory and creates module instances through
 * that reference. The load either gives a complete object holding handle, factory and path, or
 * null with the reason in the error text. On the failing paths the references go before the
 * library is closed, since releasing them runs code inside it.
 */
#include "Bundle.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace qvh
{

std::unique_ptr<Bundle> Bundle::load(const std::string& path, std::string& error)
{
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
    // with a message instead of ending the process at its first call. RTLD_LOCAL keeps its symbols
    // from serving libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
    {
        const char* why = dlerror();
        error = "cannot load bundle " + path + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    using GetFactory = gmpi::ReturnCode (*)(void**);
    auto entry = reinterpret_cast<GetFactory>(dlsym(handle, "MP_GetFactory"));
    if (!entry)
    {
        error = "bundle " + path + " does not export MP_GetFactory";
        dlclose(handle);
        return nullptr;
    }
    void* unknown = nullptr;
    const gmpi::ReturnCode got = entry(&unknown);
    gmpi_sdk::RefPtr<gmpi::IMpUnknown> u(static_cast<gmpi::IMpUnknown*>(unknown));
    const bool reached = got == gmpi::MP_OK && u;
    gmpi_sdk::RefPtr<gmpi::IMpFactory2> factory;
    if (reached)
        factory = u.query<gmpi::IMpFactory2>(gmpi::MP_IID_FACTORY2);
    u.reset(); // released while the library is surely still loaded
    if (!factory)
    {
        error = reached ? "the factory of " + path + " does not offer IMpFactory2"
                        : "MP_GetFactory of " + path + " failed";
        dlclose(handle);
        return nullptr;
    }
    std::unique_ptr<Bundle> b(new Bundle());
    b->handle_ = handle;
    b->factory_ = std::move(factory);
    b->path_ = path;
    return b;
}

Bundle::~Bundle()
{
    // factory_ releases its reference. The library stays loaded: module code may still be
    // referenced by objects a caller keeps, and unloading buys nothing in a short-lived host.
}

gmpi::ReturnCode Bundle::create(const std::wstring& id, int32_t subType, gmpi::IMpUnknown* host,
                                gmpi::IMpUnknown** out) const
{
    *out = nullptr;
    // Starts null, so a factory that fails without writing it leaves the caller with null.
    void* p = nullptr;
    const gmpi::ReturnCode r = factory_->createInstance(id.c_str(), subType, host, &p);
    *out = static_cast<gmpi::IMpUnknown*>(p);
    return r;
}

std::string Bundle::defaultPath()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    std::string dir = ".";
    if (n > 0)
    {
        // readlink does not terminate what it writes; the byte spared in its size argument is for
        // this NUL.
        buf[n] = '\0';
        dir = buf;
        const size_t slash = dir.rfind('/');
        dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    }
#ifdef __APPLE__
    return dir + "/qv_sample_modules.bundle";
#else
    return dir + "/qv_sample_modules.so";
#endif
}

} // namespace qvh
