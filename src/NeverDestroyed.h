// An object made in place and never destroyed: for what code that runs at
// the process's exit (its cleanup, a late call of the platform) may still
// reach, where a static object's destructor could already have run.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace Quorvex {
namespace Sonara {

// As a function's static, made on first use (the language makes that
// thread-safe) and left whole for the rest of the process.
template <class T>
class NeverDestroyed {
public:
    template <class... Args>
    explicit NeverDestroyed(Args&&... args)
    {
        ::new (static_cast<void*>(&m_storage)) T(std::forward<Args>(args)...);
    }
    // The object's own destructor never runs.
    ~NeverDestroyed() = default;
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& Get() { return *std::launder(static_cast<T*>(static_cast<void*>(&m_storage))); }
    T& operator*() { return Get(); }
    T* operator->() { return &Get(); }

private:
    std::aligned_storage_t<sizeof(T), alignof(T)> m_storage;
};

} // namespace Sonara
} // namespace Quorvex
