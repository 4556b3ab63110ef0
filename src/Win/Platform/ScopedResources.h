// Holders of what the platform hands out besides COM references, each freed
// with its own call on every path: a property value (PropVariantClear),
// task memory (CoTaskMemFree), a kernel handle (CloseHandle), a block of
// global memory (GlobalUnlock, GlobalFree) and a window's registration for
// device messages (UnregisterDeviceNotification).
//
// Like ComPtr, a holder receives only while it is empty: receiving over a
// value it still holds would lose that value unseen, so it is a broken rule.
#pragma once

#include "Checks.h"
#include "Win/Platform/WindowsApi.h"

namespace Quorvex {
namespace Sonara {

// A PROPVARIANT, initialised empty and cleared with its holder.
class ScopedPropVariant {
public:
    ScopedPropVariant() { PropVariantInit(&m_value); }
    ~ScopedPropVariant() { Clear(); }
    ScopedPropVariant(const ScopedPropVariant&) = delete;
    ScopedPropVariant& operator=(const ScopedPropVariant&) = delete;

    // Where a call that hands out a value writes it; the holder is empty.
    PROPVARIANT* Put()
    {
        SONARA_ASSERT(m_value.vt == VT_EMPTY, "a property value holder receives only while it is empty");
        return &m_value;
    }
    const PROPVARIANT& Get() const { return m_value; }
    const PROPVARIANT* operator->() const { return &m_value; }

    // Frees what the value owns and leaves the holder empty. A value the
    // platform cannot free (a type it does not know) is given up: the holder
    // is empty either way.
    void Clear()
    {
        if (m_value.vt != VT_EMPTY) {
            PropVariantClear(&m_value);
        }
        PropVariantInit(&m_value);
    }

private:
    PROPVARIANT m_value;
};

// A block of task memory the platform allocated for the caller (an id, a
// format, a text), freed with CoTaskMemFree.
template <class T>
class ScopedTaskMemory {
public:
    ScopedTaskMemory() = default;
    ~ScopedTaskMemory() { Reset(); }
    ScopedTaskMemory(const ScopedTaskMemory&) = delete;
    ScopedTaskMemory& operator=(const ScopedTaskMemory&) = delete;

    // Where a call that hands out a block writes it; the holder is empty.
    T** Put()
    {
        SONARA_ASSERT(m_p == nullptr, "a task memory holder receives only while it is empty");
        return &m_p;
    }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    void Reset()
    {
        if (m_p != nullptr) {
            CoTaskMemFree(m_p);
            m_p = nullptr;
        }
    }

private:
    T* m_p = nullptr;
};

// A kernel handle (thread, event, semaphore, process), closed with its
// holder. Null and INVALID_HANDLE_VALUE are no handle.
class ScopedHandle {
public:
    ScopedHandle() = default;
    explicit ScopedHandle(HANDLE handle) : m_handle(handle) {}
    ~ScopedHandle() { Close(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ScopedHandle(ScopedHandle&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
    ScopedHandle& operator=(ScopedHandle&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_handle = other.m_handle;
            other.m_handle = nullptr;
        }
        return *this;
    }

    // Takes over a handle just opened; the holder is empty.
    void Attach(HANDLE handle)
    {
        SONARA_ASSERT(!*this, "a handle holder takes over a handle only while it is empty");
        m_handle = handle;
    }
    HANDLE Get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }

    void Close()
    {
        if (*this) {
            CloseHandle(m_handle);
        }
        m_handle = nullptr;
    }

private:
    HANDLE m_handle = nullptr;
};

// A window's registration for device messages (RegisterDeviceNotificationW),
// unregistered with its holder.
class ScopedDeviceNotification {
public:
    ScopedDeviceNotification() = default;
    ~ScopedDeviceNotification() { Reset(); }
    ScopedDeviceNotification(const ScopedDeviceNotification&) = delete;
    ScopedDeviceNotification& operator=(const ScopedDeviceNotification&) = delete;

    // Takes over a registration just made; the holder is empty.
    void Attach(HDEVNOTIFY notification)
    {
        SONARA_ASSERT(m_notification == nullptr,
                      "a device notification holder takes over a registration only while it is empty");
        m_notification = notification;
    }
    HDEVNOTIFY Get() const { return m_notification; }
    explicit operator bool() const { return m_notification != nullptr; }

    void Reset()
    {
        if (m_notification != nullptr) {
            UnregisterDeviceNotification(m_notification);
            m_notification = nullptr;
        }
    }

private:
    HDEVNOTIFY m_notification = nullptr;
};

// A block of global memory (GlobalAlloc), unlocked if it was locked and
// freed with its holder.
class ScopedGlobalMemory {
public:
    ScopedGlobalMemory() = default;
    explicit ScopedGlobalMemory(HGLOBAL memory) : m_memory(memory) {}
    ~ScopedGlobalMemory() { Reset(); }
    ScopedGlobalMemory(const ScopedGlobalMemory&) = delete;
    ScopedGlobalMemory& operator=(const ScopedGlobalMemory&) = delete;
    ScopedGlobalMemory(ScopedGlobalMemory&& other) noexcept : m_memory(other.m_memory), m_data(other.m_data)
    {
        other.m_memory = nullptr;
        other.m_data = nullptr;
    }
    ScopedGlobalMemory& operator=(ScopedGlobalMemory&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_memory = other.m_memory;
            m_data = other.m_data;
            other.m_memory = nullptr;
            other.m_data = nullptr;
        }
        return *this;
    }

    // Takes over a block just allocated; the holder is empty.
    void Attach(HGLOBAL memory)
    {
        SONARA_ASSERT(m_memory == nullptr, "a global memory holder takes over a block only while it is empty");
        m_memory = memory;
    }
    // The block's address, locked for as long as the holder keeps it (one
    // lock however often it is asked); null when there is no block or it
    // cannot be locked.
    void* Lock()
    {
        if (m_data == nullptr && m_memory != nullptr) {
            m_data = GlobalLock(m_memory);
        }
        return m_data;
    }
    HGLOBAL Get() const { return m_memory; }
    explicit operator bool() const { return m_memory != nullptr; }

    void Reset()
    {
        if (m_data != nullptr) {
            GlobalUnlock(m_memory);
            m_data = nullptr;
        }
        if (m_memory != nullptr) {
            GlobalFree(m_memory);
            m_memory = nullptr;
        }
    }

private:
    HGLOBAL m_memory = nullptr;
    void* m_data = nullptr;
};

} // namespace Sonara
} // namespace Quorvex
