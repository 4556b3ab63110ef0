#include <Quorvex/RefCountable.h>

namespace Quorvex {

IRefCountable::~IRefCountable() = default;

RefCountImpl::RefCountImpl() noexcept : m_count(0) {}

RefCountImpl::RefCountImpl(const RefCountImpl&) noexcept : m_count(0) {}

RefCountImpl& RefCountImpl::operator=(const RefCountImpl&) noexcept { return *this; }

unsigned int RefCountImpl::AddRefImpl() const noexcept { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }

unsigned int RefCountImpl::ReleaseImpl() const noexcept
{
    // Acquire-release, so that whoever destroys at zero sees every write
    // made through the other references.
    return m_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
}

unsigned int RefCountImpl::GetRefCountImpl() const noexcept { return m_count.load(std::memory_order_acquire); }

void intrusive_ptr_add_ref(const IRefCountable* object) { object->AddRef(); }

void intrusive_ptr_release(const IRefCountable* object) { object->Release(); }

} // namespace Quorvex
