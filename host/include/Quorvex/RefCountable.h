/// @file
/// Intrusive reference counting of the host's framework objects.
#pragma once

#include <Quorvex/HostExport.h>

#include <atomic>

namespace Quorvex {

/// Base of every framework object. A new object starts with no reference;
/// boost::intrusive_ptr takes the first. Release destroys the object when
/// the count reaches zero and returns the new count.
class QUORVEX_HOST_API IRefCountable {
public:
    virtual ~IRefCountable();
    /// Takes a reference; returns the new count.
    virtual unsigned int AddRef() const = 0;
    /// The current count.
    virtual unsigned int GetRefCount() const = 0;
    /// Drops a reference, destroying the object at zero; returns the new count.
    virtual unsigned int Release() const = 0;
};

/// The counter an implementation embeds. Thread-safe. A copy is a new
/// object, so copying gives a fresh count of zero and assignment keeps the
/// target's own count.
class QUORVEX_HOST_API RefCountImpl {
public:
    /// A count of zero.
    RefCountImpl() noexcept;
    /// A count of zero: the copy is a new object.
    RefCountImpl(const RefCountImpl& other) noexcept;
    /// Keeps this count: assignment copies no references.
    RefCountImpl& operator=(const RefCountImpl& other) noexcept;

    /// Adds one; returns the new count.
    unsigned int AddRefImpl() const noexcept;
    /// Returns the new count; the owner destroys itself at zero.
    unsigned int ReleaseImpl() const noexcept;
    /// The current count.
    unsigned int GetRefCountImpl() const noexcept;

private:
    mutable std::atomic<unsigned int> m_count;
};

/// The hooks boost::intrusive_ptr finds for framework objects.
QUORVEX_HOST_API void intrusive_ptr_add_ref(const IRefCountable* object);
/// Drops the reference boost::intrusive_ptr held (IRefCountable::Release).
QUORVEX_HOST_API void intrusive_ptr_release(const IRefCountable* object);

/// Implements IRefCountable for a framework class: derive the concrete class
/// from RefCounted<Interface>.
template <class Interface>
class RefCounted : public Interface {
public:
    /// IRefCountable::AddRef through the embedded count.
    unsigned int AddRef() const override { return m_count.AddRefImpl(); }
    /// IRefCountable::GetRefCount through the embedded count.
    unsigned int GetRefCount() const override { return m_count.GetRefCountImpl(); }
    /// IRefCountable::Release: destroys the object when the count reaches zero.
    unsigned int Release() const override
    {
        unsigned int left = m_count.ReleaseImpl();
        if (left == 0) {
            delete this;
        }
        return left;
    }

private:
    RefCountImpl m_count;
};

} // namespace Quorvex
