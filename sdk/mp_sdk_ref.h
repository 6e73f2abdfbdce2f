// Reference counting and host attachment shared by the DSP and GUI plug-in bases.
#pragma once

#include "mp_api.h"

#include <atomic>

namespace gmpi_sdk
{

// An object's reference count; starts at 1 for its creator.
class RefCount
{
public:
    int32_t add() { return ++count_; }
    // Drops one reference and deletes `self` (through its virtual destructor) at zero.
    template <class T> int32_t release(T* self)
    {
        const int32_t n = --count_;
        if (n == 0)
            delete self;
        return n;
    }

private:
    std::atomic<int32_t> count_{1};
};

// Replaces `held` (released) by `unknown`'s interface `iid` (counted). MP_FAIL for no host,
// MP_NOSUPPORT when it lacks the interface; `held` is null then.
template <class I>
gmpi::ReturnCode attachHost(I*& held, gmpi::IMpUnknown* unknown, const gmpi::MpGuid& iid)
{
    if (held)
    {
        held->release();
        held = nullptr;
    }
    if (!unknown)
        return gmpi::MP_FAIL;
    void* p = nullptr;
    if (unknown->queryInterface(iid, &p) != gmpi::MP_OK || !p)
        return gmpi::MP_NOSUPPORT;
    held = static_cast<I*>(p);
    return gmpi::MP_OK;
}

} // namespace gmpi_sdk
