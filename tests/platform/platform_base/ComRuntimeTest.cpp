// The COM runtime of the simulated machine: per-thread entry, object
// creation over the class registry, class ID texts, GUIDs, property values.
// The platform internals a test COM class needs (reference counting shared
// with the platform's objects, the class registry).
#include "../../../platform/src/Runtime.h"

#include <WinSim/Control.h>
#include <WinSim/System.h>
#include <winsim/windows.h>
#include <winsim/propidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

namespace {

WINSIM_DEFINE_GUID(CLSID_TestWidget, 0x1F2E3D4C, 0x5B6A, 0x4798, 0x86, 0x75, 0x64, 0x53, 0x42, 0x31, 0x20, 0x1F);
WINSIM_DEFINE_GUID(IID_ITestWidget, 0x0A1B2C3D, 0x4E5F, 0x4061, 0x92, 0x83, 0x74, 0x65, 0x56, 0x47, 0x38, 0x29);
// Not registered by any test here, so it serves both as an unknown class and as an interface the
// widget lacks.
WINSIM_DEFINE_GUID(CLSID_Unregistered, 0x99999999, 0x8888, 0x4777, 0xA6, 0x66, 0x55, 0x55, 0x44, 0x44, 0x33, 0x33);

struct ITestWidget : IUnknown {
    virtual int STDMETHODCALLTYPE Answer() = 0;

protected:
    // Protected, so nobody can delete a widget through the interface; its life ends through
    // Release.
    ~ITestWidget() = default;
};

// Counting through the platform's own base makes a widget show up in LiveComObjects, which the
// tests use to find leftovers.
class TestWidget final : public ITestWidget, public winsim::RefCounted {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) {
            return E_POINTER;
        }
        // Both IDs give the same ITestWidget pointer. The cast matters because the class has two
        // bases and a void pointer can no longer be adjusted by the receiver.
        if (riid == IID_IUnknown || riid == IID_ITestWidget) {
            *ppv = static_cast<ITestWidget*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }
    int STDMETHODCALLTYPE Answer() override { return 42; }
};

void RegisterTestWidget()
{
    // The factory that CoCreateInstance reaches through the class registry; its result and
    // out-parameter are those of the widget's own QueryInterface.
    winsim::RegisterComClass(CLSID_TestWidget, [](REFIID riid, void** ppv) {
        auto* widget = new TestWidget;
        HRESULT hr = widget->QueryInterface(riid, ppv);
        // Gives back the reference the widget was born with. After a successful query the caller's
        // reference remains; after a refused one the count reaches zero and the widget is
        // destroyed.
        widget->Release();
        return hr;
    });
}

HRESULT CreateWidget(ITestWidget** widget)
{
    // The cast to void** switches off type checking, so the interface ID must be the one that
    // belongs to the pointer's type.
    return CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_ITestWidget, reinterpret_cast<void**>(widget));
}

TEST(ComRuntime, EntryIsCountedPerThreadAndKeepsItsModel)
{
    EXPECT_EQ(WinSim::ComEntryCount(), 0);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // S_FALSE means the thread was already in COM with this model. It still counts as an entry, so
    // it needs its own CoUninitialize.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(WinSim::ComEntryCount(), 2);

    // Another model is refused and not counted: the caller must not balance it.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
    EXPECT_EQ(WinSim::ComEntryCount(), 2);

    CoUninitialize();
    EXPECT_EQ(WinSim::ComEntryCount(), 1);
    CoUninitialize();
    EXPECT_EQ(WinSim::ComEntryCount(), 0);
    CoUninitialize(); // one too many changes nothing
    EXPECT_EQ(WinSim::ComEntryCount(), 0);

    // Having left, the thread may enter with the other model.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
}

TEST(ComRuntime, CreationNeedsTheThreadInCom)
{
    // Registered first, so that the refusal can only come from the thread being outside COM, not
    // from an unknown class.
    RegisterTestWidget();
    // Starts as a non-null dummy, so that the null found afterwards proves the failed call wrote
    // it.
    ITestWidget* widget = reinterpret_cast<ITestWidget*>(1);
    EXPECT_EQ(CreateWidget(&widget), CO_E_NOTINITIALIZED);
    EXPECT_EQ(widget, nullptr);

    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
    EXPECT_EQ(CreateWidget(&widget), CO_E_NOTINITIALIZED) << "left COM again";
}

TEST(ComRuntime, ResetLeavesEveryThreadOutsideCom)
{
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // Takes the place of the CoUninitialize that the first entry would need. The S_OK for the
    // other model below shows that the old model is forgotten along with the count.
    WinSim::Reset();
    EXPECT_EQ(WinSim::ComEntryCount(), 0);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CoUninitialize();
}

TEST(ComRuntimeThreads, AThreadNotInComCannotCreateWhileAnotherIs)
{
    RegisterTestWidget();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);

    // The three start values are the opposite of what is expected, so a step the thread skipped
    // fails the checks.
    HRESULT outside = S_OK;
    HRESULT inside = E_FAIL;
    int entryOnOtherThread = -1;
    std::thread other([&] {
        entryOnOtherThread = WinSim::ComEntryCount();
        ITestWidget* widget = nullptr;
        outside = CreateWidget(&widget);
        if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) == S_OK) {
            inside = CreateWidget(&widget);
            if (widget) {
                // Released before the thread leaves COM, as objects must not outlive the entry
                // they were created under.
                widget->Release();
            }
            CoUninitialize();
        }
    });
    // The results are plain variables written by the other thread; they may be read only after the
    // join.
    other.join();

    EXPECT_EQ(entryOnOtherThread, 0);
    EXPECT_EQ(outside, CO_E_NOTINITIALIZED);
    EXPECT_EQ(inside, S_OK);
    EXPECT_EQ(WinSim::ComEntryCount(), 1) << "the other thread's entry is its own";
    EXPECT_EQ(WinSim::LiveComObjects(), 0);
    CoUninitialize();
}

TEST(ComRuntime, ObjectCreatedAndReleasedLeavesNothingAlive)
{
    RegisterTestWidget();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);

    ITestWidget* widget = nullptr;
    ASSERT_EQ(CreateWidget(&widget), S_OK);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->Answer(), 42);
    EXPECT_EQ(WinSim::LiveComObjects(), 1);

    IUnknown* unknown = nullptr;
    // The count goes from 1 to 2 here, and the two releases below bring it to 1 and then 0.
    ASSERT_EQ(widget->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(widget->Release(), 1u);
    EXPECT_EQ(WinSim::LiveComObjects(), 1) << "the second reference keeps it";
    EXPECT_EQ(unknown->Release(), 0u);
    EXPECT_EQ(WinSim::LiveComObjects(), 0);
    CoUninitialize();
}

TEST(ComRuntime, CreationFailuresLeaveNoObject)
{
    RegisterTestWidget();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // No object lives at this address; the test counts on the refusal coming without a call
    // through it.
    IUnknown* outer = reinterpret_cast<IUnknown*>(0x10);

    struct Case {
        const char* what;
        const CLSID* clsid;
        IUnknown* outer;
        DWORD context;
        const IID* iid;
        HRESULT expected;
    };
    // Each row is wrong in one point only, so the code returned can be tied to it. The local
    // server row leaves out the in-process context, under which the widget is registered, and so
    // reports the class as not registered.
    const Case cases[] = {
        {"unknown class", &CLSID_Unregistered, nullptr, CLSCTX_ALL, &IID_IUnknown, REGDB_E_CLASSNOTREG},
        {"outer unknown", &CLSID_TestWidget, outer, CLSCTX_INPROC_SERVER, &IID_IUnknown, CLASS_E_NOAGGREGATION},
        {"out-of-process only", &CLSID_TestWidget, nullptr, CLSCTX_LOCAL_SERVER, &IID_IUnknown, REGDB_E_CLASSNOTREG},
        {"interface the class lacks", &CLSID_TestWidget, nullptr, CLSCTX_ALL, &CLSID_Unregistered, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        // A non-null dummy again: each failure must null the out-parameter.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(*c.clsid, c.outer, c.context, *c.iid, &object), c.expected) << c.what;
        EXPECT_EQ(object, nullptr) << c.what;
    }
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);

    // Without a count, FailCall fails one call only; the creation after it succeeds.
    WinSim::FailCall("CoCreateInstance", E_OUTOFMEMORY);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_IUnknown, &object), E_OUTOFMEMORY);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_IUnknown, &object), S_OK)
        << "the injected failure was used up";
    static_cast<IUnknown*>(object)->Release();

    WinSim::FailCall("CoInitializeEx", E_UNEXPECTED);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), E_UNEXPECTED);
    // Still the one entry from the top of the test: a failed entry is not counted and must not be
    // balanced.
    EXPECT_EQ(WinSim::ComEntryCount(), 1);
    EXPECT_EQ(WinSim::LiveComObjects(), 0);
    CoUninitialize();
}

TEST(ComRuntime, ClassIdTextsParse)
{
    struct Case {
        const wchar_t* text;
        GUID expected;
    };
    // Covers upper and lower case digits. The first three groups are read as numbers, the last two
    // byte by byte in the order written: 8E3D gives 0x8E, 0x3D.
    const Case good[] = {
        {L"{BCDE0395-E52F-467C-8E3D-C4579291692E}",
         {0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}}},
        {L"{a95664d2-9614-4f35-a746-de8db63617e6}",
         {0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}}},
        {L"{00000000-0000-0000-C000-000000000046}", IID_IUnknown},
    };
    for (const Case& c : good) {
        CLSID clsid = {};
        EXPECT_EQ(CLSIDFromString(c.text, &clsid), S_OK) << c.text;
        EXPECT_TRUE(IsEqualGUID(clsid, c.expected)) << c.text;

        // 32 digits, 4 hyphens and 2 braces make 38 characters, and the terminator makes 39, which
        // is also the length returned.
        wchar_t text[39];
        ASSERT_EQ(StringFromGUID2(clsid, text, 39), 39);
        CLSID back = {};
        ASSERT_EQ(CLSIDFromString(text, &back), S_OK);
        EXPECT_TRUE(IsEqualGUID(back, c.expected)) << text;
    }
    // One short: the text would fit but its terminator would not, so 0 is returned.
    wchar_t small[38];
    EXPECT_EQ(StringFromGUID2(IID_IUnknown, small, 38), 0);
}

TEST(ComRuntime, MalformedClassIdTextsAreRefused)
{
    const wchar_t* bad[] = {
        L"",
        L"BCDE0395-E52F-467C-8E3D-C4579291692E",    // no braces
        L"{BCDE0395-E52F-467C-8E3D-C4579291692E",   // no closing brace
        L"{BCDE0395-E52F-467C-8E3D-C4579291692E}x", // trailing text
        L"{BCDE0395-E52F-467C-8E3D-C4579291692}",   // one digit short
        L"{BCDE0395E-52F-467C-8E3D-C4579291692E}",  // hyphen out of place
        L"{BCDE0395-E52F-467C-8E3D-C4579291692G}",  // not a hex digit
        L"{BCDE0395-E52F-467C+8E3D-C4579291692E}",  // not a hyphen
        L"MMDeviceEnumerator",
    };
    // A value that no row spells, so a refused text that wrote even part of its result would be
    // noticed.
    const CLSID untouched = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
    for (const wchar_t* text : bad) {
        CLSID clsid = untouched;
        EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING) << text;
        EXPECT_TRUE(IsEqualGUID(clsid, untouched)) << text;
    }
    EXPECT_EQ(CLSIDFromString(L"{BCDE0395-E52F-467C-8E3D-C4579291692E}", nullptr), E_INVALIDARG);
}

TEST(ComRuntime, FreshGuidsAreRandomVersion4)
{
    GUID first = {};
    GUID second = {};
    ASSERT_EQ(CoCreateGuid(&first), S_OK);
    ASSERT_EQ(CoCreateGuid(&second), S_OK);
    EXPECT_FALSE(IsEqualGUID(first, second));
    for (const GUID& guid : {first, second}) {
        // The top four bits of Data3 carry the version.
        EXPECT_EQ(guid.Data3 >> 12, 4);
        // The top two bits of this byte carry the variant and must read 10: 0xA7, for instance,
        // masks to 0x80.
        EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
    }
    EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);

    WinSim::FailCall("CoCreateGuid", E_FAIL);
    GUID failed = GUID_NULL;
    EXPECT_EQ(CoCreateGuid(&failed), E_FAIL);
}

// Returns a copy that its owner must free as task memory. PropVariantClear frees strings that way,
// so a literal or memory from new would not do.
LPWSTR TaskString(const wchar_t* text)
{
    // The terminator is counted in, and the size is in bytes, not characters.
    std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    std::memcpy(copy, text, bytes);
    return copy;
}

TEST(ComRuntime, PropVariantClearFreesWhatTheValueOwns)
{
    PROPVARIANT text;
    PropVariantInit(&text);
    EXPECT_EQ(text.vt, VT_EMPTY);
    text.vt = VT_LPWSTR;
    text.pwszVal = TaskString(L"Microphone (USB Audio)");

    PROPVARIANT blob;
    PropVariantInit(&blob);
    blob.vt = VT_BLOB;
    blob.blob.cbSize = 40;
    blob.blob.pBlobData = static_cast<BYTE*>(CoTaskMemAlloc(40));

    // One block for the text and one for the blob; both must be gone after the two clears.
    EXPECT_EQ(WinSim::LiveTaskMemBlocks(), 2);
    EXPECT_EQ(PropVariantClear(&text), S_OK);
    EXPECT_EQ(PropVariantClear(&blob), S_OK);
    EXPECT_EQ(WinSim::LiveTaskMemBlocks(), 0);
    EXPECT_EQ(text.vt, VT_EMPTY);
    EXPECT_EQ(text.pwszVal, nullptr);
    EXPECT_EQ(blob.vt, VT_EMPTY);
    EXPECT_EQ(blob.blob.pBlobData, nullptr);

    // Clearing an empty value again is harmless.
    EXPECT_EQ(PropVariantClear(&text), S_OK);
    EXPECT_EQ(PropVariantClear(nullptr), E_INVALIDARG);
}

TEST(ComRuntime, PropVariantClearReleasesAnInterfaceAndRefusesUnknownTypes)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_UNKNOWN;
    // The value takes over the reference the widget is born with, so clearing it is what destroys
    // the widget.
    value.punkVal = static_cast<ITestWidget*>(new TestWidget);
    EXPECT_EQ(WinSim::LiveComObjects(), 1);
    EXPECT_EQ(PropVariantClear(&value), S_OK);
    EXPECT_EQ(WinSim::LiveComObjects(), 0);

    PropVariantInit(&value);
    value.vt = 0x0FFF;
    value.ulVal = 7;
    // What a value of unknown type owns cannot be told, so nothing is freed and the type stays as
    // set.
    EXPECT_EQ(PropVariantClear(&value), DISP_E_BADVARTYPE);
    EXPECT_EQ(value.vt, 0x0FFF) << "a value of unknown type is left alone";
}

TEST(ComRuntime, TaskMemoryGrowsAndFrees)
{
    auto* bytes = static_cast<unsigned char*>(CoTaskMemAlloc(4));
    ASSERT_NE(bytes, nullptr);
    std::copy_n("abcd", 4, bytes);
    // Growing may move the block, so the old pointer is replaced; the first 4 bytes must come
    // along and the count must stay at one block.
    bytes = static_cast<unsigned char*>(CoTaskMemRealloc(bytes, 4096));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::memcmp(bytes, "abcd", 4), 0);
    EXPECT_EQ(WinSim::LiveTaskMemBlocks(), 1);
    // Null here reports a freed block, not a failure.
    EXPECT_EQ(CoTaskMemRealloc(bytes, 0), nullptr) << "a zero size frees";
    EXPECT_EQ(WinSim::LiveTaskMemBlocks(), 0);
    // Freeing null does nothing.
    CoTaskMemFree(nullptr);

    WinSim::FailCall("CoTaskMemAlloc", E_OUTOFMEMORY);
    // This function has no result code to return, so the injected failure shows only as null.
    EXPECT_EQ(CoTaskMemAlloc(16), nullptr);
    EXPECT_EQ(WinSim::LiveTaskMemBlocks(), 0);
}

} // namespace
