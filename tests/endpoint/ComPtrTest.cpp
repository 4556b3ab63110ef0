// The COM pointer holds exactly one reference of its own and gives it back
// on every path.
#include "Win/CapturerAudio/ComPtr.h"

#include <gtest/gtest.h>

#include <utility>

using Quorvex::Sonara::ComPtr;

namespace {

// Counts its references; "deleted" when they reach zero.
class Counted final : public IUnknown {
public:
    // Follows the COM contract: the one supported interface goes out with a reference added for
    // the receiver, and a refusal nulls the out-parameter.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (IsEqualGUID(riid, IID_IUnknown)) {
            AddRef();
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Only counts down and deletes nothing, since the objects live on the test's stack; the count
    // can still be read at zero.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }

    ULONG refs = 1; // the creator's
};

} // namespace

TEST(ComPtr, EveryHolderOwnsOneReference)
{
    Counted a;
    Counted b;
    {
        ComPtr<IUnknown> first;
        first.Attach(&a); // takes over the creator's reference
        EXPECT_EQ(a.refs, 1u);
        {
            ComPtr<IUnknown> copy(first);
            EXPECT_EQ(a.refs, 2u);
            // The move hands the reference over: the copy raised a to 2, and it stays 2 while the
            // source becomes empty.
            ComPtr<IUnknown> moved(std::move(copy));
            EXPECT_EQ(a.refs, 2u);
            EXPECT_FALSE(copy);
            EXPECT_EQ(moved.Get(), &a);

            ComPtr<IUnknown> other;
            other.Assign(&b);
            EXPECT_EQ(b.refs, 2u);
            other = moved; // gives b back, shares a
            EXPECT_EQ(b.refs, 1u);
            EXPECT_EQ(a.refs, 3u);
            ComPtr<IUnknown>& same = other;
            other = same;
            EXPECT_EQ(a.refs, 3u);
            // other already shares a, so one of the two references is given back: 3 becomes 2.
            other = std::move(moved);
            EXPECT_EQ(a.refs, 2u);
        }
        EXPECT_EQ(a.refs, 1u);

        // An out-parameter refill releases what was held before.
        IUnknown** out = first.ReleaseAndGetAddressOf();
        EXPECT_EQ(a.refs, 0u);
        EXPECT_EQ(*out, nullptr);
        // A pointer stored through the out-parameter counts as owned already, so its reference is
        // added by hand: b goes to 2 and returns to 1 when first leaves scope.
        b.AddRef();
        *out = &b;
    }
    EXPECT_EQ(b.refs, 1u);

    ComPtr<IUnknown> detached;
    detached.Attach(&a);
    // Neither Attach nor Detach touches the count, so it is still 0; a stray release would wrap
    // the unsigned value.
    EXPECT_EQ(detached.Detach(), &a);
    EXPECT_FALSE(detached);
    EXPECT_EQ(a.refs, 0u);
}

TEST(ComPtr, QueryIntoAnotherHolder)
{
    Counted a;
    ComPtr<IUnknown> held;
    held.Attach(&a);
    ComPtr<IUnknown> asked;
    EXPECT_EQ(held.As(IID_IUnknown, &asked), S_OK);
    EXPECT_EQ(asked.Get(), &a);
    EXPECT_EQ(a.refs, 2u);
    // A refused query still costs asked its old reference.
    EXPECT_EQ(held.As(IID_IAudioClient, &asked), E_NOINTERFACE);
    EXPECT_FALSE(asked);
    EXPECT_EQ(a.refs, 1u);

    ComPtr<IUnknown> empty;
    EXPECT_EQ(empty.As(IID_IUnknown, &asked), E_POINTER);
}
