// Intrusive reference counting of the host's framework objects.
#pragma once

#include <Quorvex/HostExport.h>

#include <atomic>

namespace Quorvex {

// Base of every framework object. A new object starts with no reference;
// boost::intrusive_ptr takes the first. Release destroys the object when
// the count reaches zero and returns the new count.
class QUORVEX_HOST_API IRefCountable {
public:
    virtual ~IRefCountable();
    virtual unsigned int AddRef() const = 0;
    virtual unsigned int GetRefCount() const = 0;
    virtual unsigned int Release() const = 0;
};

// The counter an implementation embeds. Thread-safe. A copy is a new
// object, so copying gives a fresh count of zero and assignment keeps the
// target's own count.
class QUORVEX_HOST_API RefCountImpl {
public:
    RefCountImpl() noexcept;
    RefCountImpl(const RefCountImpl& other) noexcept;
    RefCountImpl& operator=(const RefCountImpl& other) noexcept;

    unsigned int AddRefImpl() const noexcept;
    // Returns the new count; the owner destroys itself at zero.
    unsigned int ReleaseImpl() const noexcept;
    unsigned int GetRefCountImpl() const noexcept;

private:
    mutable std::atomic<unsigned int> count_;
};

// The hooks boost::intrusive_ptr finds for framework objects.
QUORVEX_HOST_API void intrusive_ptr_add_ref(const IRefCountable* object);
QUORVEX_HOST_API void intrusive_ptr_release(const IRefCountable* object);

// Implements IRefCountable for a framework class: derive the concrete class
// from RefCounted<Interface>.
template <class Interface>
class RefCounted : public Interface {
public:
    unsigned int AddRef() const override { return count_.AddRefImpl(); }
    unsigned int GetRefCount() const override { return count_.GetRefCountImpl(); }
    unsigned int Release() const override
    {
        unsigned int left = count_.ReleaseImpl();
        if (left == 0) {
            delete this;
        }
        return left;
    }

private:
    RefCountImpl count_;
};

} // namespace Quorvex
