// A reference-holding COM interface pointer: one reference per holder,
// released on every path, and released before an out-parameter refills it.
#pragma once

#include "Win/WindowsApi.h"

#include <utility>

namespace Quorvex {
namespace Sonara {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(const ComPtr& other) : m_p(other.m_p) { AddRef(); }
    ComPtr(ComPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ~ComPtr() { Reset(); }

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

    // Takes over a reference the caller already owns.
    void Attach(T* p)
    {
        Reset();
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
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // For a call that hands out a new reference: the held one is released first.
    T** ReleaseAndGetAddressOf()
    {
        Reset();
        return &m_p;
    }
    // The same, for calls that take `void**`.
    void** ReleaseAndGetVoidAddress() { return reinterpret_cast<void**>(ReleaseAndGetAddressOf()); }

    // QueryInterface into another holder.
    template <class U>
    HRESULT As(REFIID iid, ComPtr<U>* out) const
    {
        if (m_p == nullptr) {
            return E_POINTER;
        }
        return m_p->QueryInterface(iid, out->ReleaseAndGetVoidAddress());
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
