// A reference-holding COM interface pointer: one reference per holder,
// released on every path.
//
// A holder receives a new reference (an out-parameter of a platform call)
// only while it is empty: receiving over a held reference would drop it
// unseen, so it is a broken rule. A caller that means to refill a holder
// says so with Reset() first. The reference a holder owns is its own: the
// pointer `->` gives cannot AddRef or Release by hand.
#pragma once

#include "Checks.h"
#include "Win/Platform/WindowsApi.h"

#include <utility>

namespace Quorvex {
namespace Sonara {

// The interface as a holder's `->` shows it: everything but the two calls
// that change its reference count. Never an object of its own; only the
// type a held pointer is seen through.
template <class T>
class HeldInterface : public T {
private:
    ULONG STDMETHODCALLTYPE AddRef() override = 0;
    ULONG STDMETHODCALLTYPE Release() override = 0;
};

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(const ComPtr& other) : m_p(other.m_p) { AddRef(); }
    ComPtr(ComPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ~ComPtr() { Reset(); }

    // NOLINTNEXTLINE(bugprone-unhandled-self-assignment): the pointer compare guards it
    ComPtr& operator=(const ComPtr& other)
    {
        if (m_p != other.m_p) {
            ComPtr copy(other);
            Swap(copy);
        }
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_p = other.m_p;
            other.m_p = nullptr;
        }
        return *this;
    }

    // Takes over a reference the caller already owns; the holder is empty.
    void Attach(T* p)
    {
        SONARA_ASSERT(m_p == nullptr, "a COM holder takes over a reference only while it is empty");
        m_p = p;
    }
    // Shares `p`, adding a reference of this holder's own.
    void Assign(T* p)
    {
        if (p != nullptr) {
            p->AddRef();
        }
        Reset();
        m_p = p;
    }
    T* Detach()
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    void Reset()
    {
        if (m_p != nullptr) {
            T* p = m_p;
            m_p = nullptr;
            p->Release();
        }
    }
    void Swap(ComPtr& other) noexcept { std::swap(m_p, other.m_p); }

    T* Get() const { return m_p; }
    // Seen through HeldInterface, so that its reference stays the holder's.
    HeldInterface<T>* operator->() const
    {
        // Only the access changes: the object is the one held.
        return reinterpret_cast<HeldInterface<T>*>(m_p);
    }
    explicit operator bool() const { return m_p != nullptr; }

    // Where a call that hands out a new reference writes it; the holder is
    // empty (Reset() first where a holder is refilled on purpose).
    T** Put()
    {
        SONARA_ASSERT(m_p == nullptr, "a COM holder receives a new reference only while it is empty");
        return &m_p;
    }
    // The same, for calls that take `void**`.
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    // QueryInterface into another holder, which is empty.
    template <class U>
    HRESULT As(REFIID iid, ComPtr<U>* out) const
    {
        if (m_p == nullptr) {
            return E_POINTER;
        }
        return m_p->QueryInterface(iid, out->PutVoid());
    }

private:
    void AddRef()
    {
        if (m_p != nullptr) {
            m_p->AddRef();
        }
    }

    T* m_p = nullptr;
};

} // namespace Sonara
} // namespace Quorvex
