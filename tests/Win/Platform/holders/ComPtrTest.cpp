// The COM pointer holds exactly one reference of its own and gives it back
// on every path.
#include "Win/Platform/ComPtr.h"

#include <gtest/gtest.h>

#include "common/RuleChecks.h"

#include <type_traits>
#include <utility>

using Quorvex::Sonara::ComPtr;

namespace {

// Counts its references; "deleted" when they reach zero.
class Counted final : public IUnknown {
public:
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
            ComPtr<IUnknown> moved(std::move(copy));
            EXPECT_EQ(a.refs, 2u);
            EXPECT_FALSE(copy); // NOLINT(bugprone-use-after-move): the moved-from holder is the case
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
            other = std::move(moved);
            EXPECT_EQ(a.refs, 2u);
        }
        EXPECT_EQ(a.refs, 1u);

        // A holder refilled on purpose is emptied first, then receives.
        first.Reset();
        EXPECT_EQ(a.refs, 0u);
        IUnknown** out = first.Put();
        EXPECT_EQ(*out, nullptr);
        b.AddRef();
        *out = &b;
    }
    EXPECT_EQ(b.refs, 1u);

    ComPtr<IUnknown> detached;
    detached.Attach(&a);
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
    asked.Reset();
    EXPECT_EQ(held.As(IID_IAudioClient, &asked), E_NOINTERFACE);
    EXPECT_FALSE(asked);
    EXPECT_EQ(a.refs, 1u);

    ComPtr<IUnknown> empty;
    EXPECT_EQ(empty.As(IID_IUnknown, &asked), E_POINTER);
}

namespace {

// Whether `->` on a holder of type P reaches the named call.
template <class P, class = void>
struct ArrowReachesAddRef : std::false_type {};
template <class P>
struct ArrowReachesAddRef<P, decltype(static_cast<void>(std::declval<const P&>()->AddRef()))> : std::true_type {};
template <class P, class = void>
struct ArrowReachesRelease : std::false_type {};
template <class P>
struct ArrowReachesRelease<P, decltype(static_cast<void>(std::declval<const P&>()->Release()))> : std::true_type {};
template <class P, class = void>
struct ArrowReachesQueryInterface : std::false_type {};
template <class P>
struct ArrowReachesQueryInterface<P, decltype(static_cast<void>(
                                         std::declval<const P&>()->QueryInterface(IID_IUnknown, nullptr)))>
    : std::true_type {};

} // namespace

// The reference a holder owns is its own: `->` reaches every call of the
// interface but the two that count references.
static_assert(!ArrowReachesAddRef<ComPtr<IUnknown>>::value, "-> must not reach AddRef");
static_assert(!ArrowReachesRelease<ComPtr<IUnknown>>::value, "-> must not reach Release");
static_assert(!ArrowReachesRelease<ComPtr<IAudioClient>>::value, "-> must not reach Release");
static_assert(ArrowReachesQueryInterface<ComPtr<IUnknown>>::value, "-> reaches the other calls");
static_assert(ArrowReachesAddRef<Counted*>::value, "the check itself sees a reachable AddRef");

TEST(ComPtr, ArrowCallsTheHeldObject)
{
    Counted a;
    ComPtr<IUnknown> held;
    held.Attach(&a);
    void* asked = nullptr;
    EXPECT_EQ(held->QueryInterface(IID_IUnknown, &asked), S_OK);
    EXPECT_EQ(asked, &a);
    EXPECT_EQ(a.refs, 2u);
    a.Release();
}

// Receiving into a holder that still holds a reference would drop that
// reference unseen: each way of receiving stops on it.
TEST(ComPtr, ReceivingIntoAHeldReferenceIsABrokenRule)
{
    SONARA_SKIP_WITHOUT_RULE_CHECKS();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        void (*receive)(ComPtr<IUnknown>& held, Counted& other);
    };
    const Case cases[] = {
        {"Put", [](ComPtr<IUnknown>& held, Counted&) { static_cast<void>(held.Put()); }},
        {"PutVoid", [](ComPtr<IUnknown>& held, Counted&) { static_cast<void>(held.PutVoid()); }},
        {"Attach", [](ComPtr<IUnknown>& held, Counted& other) { held.Attach(&other); }},
        {"As",
         [](ComPtr<IUnknown>& held, Counted& other) {
             ComPtr<IUnknown> source;
             source.Assign(&other);
             static_cast<void>(source.As(IID_IUnknown, &held));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Counted a;
        Counted b;
        ComPtr<IUnknown> held;
        held.Attach(&a);
        EXPECT_DEATH(c.receive(held, b), "Broken rule: a COM holder");
        // Emptied first, the same receiving is allowed.
        held.Reset();
        c.receive(held, b);
        held.Detach();
    }
}
