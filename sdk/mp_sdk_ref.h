// What the DSP and GUI plug-in bases (and the host) share: the reference count, the answer of a
// queryInterface, an owning pointer to a counted object, host attachment, and the table of a
// module's pins by id.
#pragma once

#include "mp_api.h"

#include <atomic>
#include <cstddef>
#include <vector>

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

// The answer of queryInterface for an interface an object has: `offered` is the object as that
// interface, or null when it lacks it. One reference more and MP_OK, or null and MP_NOSUPPORT.
template <class I> gmpi::ReturnCode answerQuery(void** returnInterface, I* offered)
{
    if (!returnInterface)
        return gmpi::MP_NOSUPPORT;
    *returnInterface = offered;
    if (!offered)
        return gmpi::MP_NOSUPPORT;
    offered->addRef();
    return gmpi::MP_OK;
}

// Owns one reference to a counted object and releases it exactly once: when reset, replaced,
// moved over or destroyed. Moves, never copies, so that no reference is taken that nobody asked
// for.
template <class I> class RefPtr
{
public:
    RefPtr() = default;
    explicit RefPtr(I* adopted) : p_(adopted) {} // takes over one reference
    ~RefPtr() { reset(); }
    RefPtr(RefPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    RefPtr& operator=(RefPtr&& o) noexcept
    {
        if (this != &o)
            reset(o.detach());
        return *this;
    }
    RefPtr(const RefPtr&) = delete;
    RefPtr& operator=(const RefPtr&) = delete;

    I* get() const { return p_; }
    I* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    void reset(I* adopted = nullptr)
    {
        I* old = p_;
        p_ = adopted;
        if (old)
            old->release();
    }
    // Gives up ownership without releasing.
    I* detach()
    {
        I* p = p_;
        p_ = nullptr;
        return p;
    }

    // The object's interface `iid`, owned; empty when the object lacks it or the call fails.
    template <class J> RefPtr<J> query(const gmpi::MpGuid& iid) const
    {
        RefPtr<J> out;
        void* q = nullptr;
        if (p_ && p_->queryInterface(iid, &q) == gmpi::MP_OK && q)
            out.reset(static_cast<J*>(q));
        return out;
    }

private:
    I* p_ = nullptr;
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

// The answer to MP_IID_PIN_DECLARATIONS: a counted snapshot of a module's pins, filled by the
// plug-in base that creates it.
class PinDeclarations final : public gmpi::IMpPinDeclarations
{
public:
    struct Pin
    {
        bool declared = false;
        int32_t datatype = 0;
        int32_t flags = 0;
    };
    std::vector<Pin> pins; // by id

    // Answers the query with a new snapshot of `table` (a PinTable), each pin described as
    // describe(pin) gives it; MP_FAIL when memory runs out.
    template <class Table, class Describe>
    static gmpi::ReturnCode answer(void** returnInterface, const Table& table, Describe describe)
    {
        if (!returnInterface)
            return gmpi::MP_NOSUPPORT;
        *returnInterface = nullptr;
        try
        {
            auto* d = new PinDeclarations;
            for (const auto* pin : table)
                d->pins.push_back(pin ? describe(*pin) : Pin{});
            *returnInterface = static_cast<gmpi::IMpPinDeclarations*>(d);
            return gmpi::MP_OK;
        }
        catch (...)
        {
            return gmpi::MP_FAIL;
        }
    }

    gmpi::ReturnCode queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override
    {
        const bool mine = iid == gmpi::MP_IID_UNKNOWN || iid == gmpi::MP_IID_PIN_DECLARATIONS;
        return answerQuery(returnInterface,
                           mine ? static_cast<gmpi::IMpPinDeclarations*>(this) : nullptr);
    }
    int32_t addRef() override { return refCount_.add(); }
    int32_t release() override { return refCount_.release(this); }
    gmpi::ReturnCode getCount(int32_t* returnCount) override
    {
        if (!returnCount)
            return gmpi::MP_FAIL;
        *returnCount = static_cast<int32_t>(pins.size());
        return gmpi::MP_OK;
    }
    gmpi::ReturnCode getPin(int32_t pinId, int32_t* returnDatatype, int32_t* returnFlags) override
    {
        if (pinId < 0 || static_cast<size_t>(pinId) >= pins.size() ||
            !pins[static_cast<size_t>(pinId)].declared)
            return gmpi::MP_FAIL;
        if (returnDatatype)
            *returnDatatype = pins[static_cast<size_t>(pinId)].datatype;
        if (returnFlags)
            *returnFlags = pins[static_cast<size_t>(pinId)].flags;
        return gmpi::MP_OK;
    }

private:
    RefCount refCount_;
};

// A module's pins by id, as its constructor declares them; null where no pin was declared.
template <class Pin> class PinTable
{
public:
    // The id a pin declared without one gets: one past the highest so far.
    int nextId() const { return static_cast<int>(pins_.size()); }
    // Puts `pin` at `pinId` (a later pin of the same id replaces it); false for a negative id.
    bool place(int pinId, Pin& pin)
    {
        if (pinId < 0)
            return false;
        if (static_cast<size_t>(pinId) >= pins_.size())
            pins_.resize(static_cast<size_t>(pinId) + 1, nullptr);
        pins_[static_cast<size_t>(pinId)] = &pin;
        return true;
    }
    // The pin of that id, null for an id no pin was declared with.
    Pin* at(int pinId) const
    {
        if (pinId < 0 || static_cast<size_t>(pinId) >= pins_.size())
            return nullptr;
        return pins_[static_cast<size_t>(pinId)];
    }
    typename std::vector<Pin*>::const_iterator begin() const { return pins_.begin(); }
    typename std::vector<Pin*>::const_iterator end() const { return pins_.end(); }

private:
    std::vector<Pin*> pins_;
};

} // namespace gmpi_sdk
