// The COM runtime: per-thread entry, object creation over the class
// registry, class ID texts, fresh GUIDs and property values.
#include <winsim/windows.h>
#include <winsim/propidl.h>

#include "Runtime.h"

#include <WinSim/System.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <random>

namespace {

// Simulates the COM calls a client needs: entering and leaving COM per thread, creating objects
// through registered class factories, and converting, generating and clearing GUIDs and property
// values. CoInitializeEx and CoUninitialize keep a nested count in thread-local storage, and
// CoCreateInstance refuses to work while that count is zero. A global generation number ties those
// thread-local entries to the current machine, so a reset outdates them without touching other
// threads.
enum class Model { None, Apartment, Multithreaded };

// A thread's COM entry. The machine's generation changes on every Reset(),
// which leaves every thread outside COM again, as in a fresh process.
struct ComEntry {
    unsigned generation = 0;
    int count = 0;
    Model model = Model::None;
};

// Starts at 1 while a new ComEntry holds 0, so a thread's first look counts as outdated and sets
// the entry up.
std::atomic<unsigned> g_generation{1};
thread_local ComEntry t_com;

// Reach t_com through here and not directly. A reset cannot write to other threads' storage, so
// each thread notices the new generation on its next call and drops its old count then.
ComEntry& ThreadEntry()
{
    unsigned generation = g_generation.load();
    if (t_com.generation != generation) {
        t_com = ComEntry{generation, 0, Model::None};
    }
    return t_com;
}

const bool g_registered = [] {
    winsim::OnReset([] { ++g_generation; });
    return true;
}();

int HexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    return -1;
}

// Reads `digits` hex digits at text[pos]; false on any other character.
bool ReadHex(const wchar_t* text, std::size_t pos, int digits, std::uint64_t* value)
{
    std::uint64_t result = 0;
    for (int i = 0; i < digits; ++i) {
        int digit = HexValue(text[pos + static_cast<std::size_t>(i)]);
        if (digit < 0) {
            return false;
        }
        // Each digit shifts the value by four bits, so "1F" gives 1 and then 0x1F. At most 16
        // digits fit; the callers here ask for 12 or fewer.
        result = (result << 4) | static_cast<std::uint64_t>(digit);
    }
    *value = result;
    return true;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 38 characters exactly.
bool ParseGuid(const wchar_t* text, GUID* guid)
{
    // The length is tested first, which keeps the fixed positions below inside the text.
    if (std::wcslen(text) != 38 || text[0] != L'{' || text[37] != L'}' || text[9] != L'-' || text[14] != L'-' ||
        text[19] != L'-' || text[24] != L'-') {
        return false;
    }
    std::uint64_t data1 = 0, data2 = 0, data3 = 0, clock = 0, node = 0;
    if (!ReadHex(text, 1, 8, &data1) || !ReadHex(text, 10, 4, &data2) || !ReadHex(text, 15, 4, &data3) ||
        !ReadHex(text, 20, 4, &clock) || !ReadHex(text, 25, 12, &node)) {
        return false;
    }
    guid->Data1 = static_cast<std::uint32_t>(data1);
    guid->Data2 = static_cast<std::uint16_t>(data2);
    guid->Data3 = static_cast<std::uint16_t>(data3);
    guid->Data4[0] = static_cast<std::uint8_t>(clock >> 8);
    guid->Data4[1] = static_cast<std::uint8_t>(clock);
    // The last twelve digits are stored most significant byte first, whatever the byte order of
    // the host: for node 0x010203040506, Data4[2] gets 0x01 and Data4[7] gets 0x06.
    for (int i = 0; i < 6; ++i) {
        guid->Data4[2 + i] = static_cast<std::uint8_t>(node >> (8 * (5 - i)));
    }
    return true;
}

} // namespace

HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit)
{
    if (pvReserved) {
        return E_INVALIDARG;
    }
    if (auto fault = winsim::TakeFault("CoInitializeEx")) {
        return static_cast<HRESULT>(*fault);
    }
    Model model = (dwCoInit & COINIT_APARTMENTTHREADED) ? Model::Apartment : Model::Multithreaded;
    ComEntry& entry = ThreadEntry();
    // The first entry fixes the thread's model. Entering again with the same model returns S_FALSE
    // but still raises the count, so it needs its own CoUninitialize.
    if (entry.count == 0) {
        entry.model = model;
        entry.count = 1;
        return S_OK;
    }
    // A refused change of model leaves the count alone, so the caller must not balance it with
    // CoUninitialize.
    if (entry.model != model) {
        return RPC_E_CHANGED_MODE;
    }
    ++entry.count;
    return S_FALSE;
}

HRESULT WINAPI CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void WINAPI CoUninitialize()
{
    ComEntry& entry = ThreadEntry();
    // Surplus calls are ignored because the count is tested before it is lowered. After two
    // entries, the first call leaves count 1 and the model in force; the second frees the thread
    // to choose another model.
    if (entry.count > 0 && --entry.count == 0) {
        entry.model = Model::None;
    }
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (auto fault = winsim::TakeFault("CoCreateInstance")) {
        return static_cast<HRESULT>(*fault);
    }
    // Tested after the fault, so an injected failure is reported even on a thread that never
    // entered COM.
    if (ThreadEntry().count == 0) {
        return CO_E_NOTINITIALIZED;
    }
    if (pUnkOuter) {
        return CLASS_E_NOAGGREGATION;
    }
    // Every class of this machine is an in-process server.
    winsim::ClassFactory factory;
    // One matching bit is enough, so a mask that also names other server kinds passes. The lookup
    // fills in the factory, which is why the test for an empty one comes last.
    if (!(dwClsContext & CLSCTX_INPROC_SERVER) || !winsim::FindComClass(rclsid, &factory) || !factory) {
        return REGDB_E_CLASSNOTREG;
    }
    HRESULT hr = factory(riid, ppv);
    // Clears whatever a failing factory may have left, so that failure always comes with a null
    // pointer.
    if (FAILED(hr)) {
        *ppv = nullptr;
    }
    return hr;
}

HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    if (!pclsid) {
        return E_INVALIDARG;
    }
    if (auto fault = winsim::TakeFault("CLSIDFromString")) {
        return static_cast<HRESULT>(*fault);
    }
    if (!lpsz) {
        *pclsid = GUID_NULL;
        return S_OK;
    }
    // Parsing goes into a local, so a malformed text leaves the caller's value untouched.
    GUID guid;
    if (!ParseGuid(lpsz, &guid)) {
        return CO_E_CLASSSTRING;
    }
    *pclsid = guid;
    return S_OK;
}

// Follows the same path as CLSIDFromString, but reports malformed text as E_INVALIDARG and takes
// no fault.
HRESULT WINAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid)
{
    if (!lpiid) {
        return E_INVALIDARG;
    }
    if (!lpsz) {
        *lpiid = GUID_NULL;
        return S_OK;
    }
    GUID guid;
    if (!ParseGuid(lpsz, &guid)) {
        return E_INVALIDARG;
    }
    *lpiid = guid;
    return S_OK;
}

int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    constexpr int kLength = 39; // with the terminator
    // A buffer shorter than 39 characters is left unwritten and reported as 0; there is no
    // truncated form.
    if (!lpsz || cchMax < kLength) {
        return 0;
    }
    std::swprintf(lpsz, static_cast<std::size_t>(cchMax), L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  rguid.Data1, rguid.Data2, rguid.Data3, rguid.Data4[0], rguid.Data4[1], rguid.Data4[2], rguid.Data4[3],
                  rguid.Data4[4], rguid.Data4[5], rguid.Data4[6], rguid.Data4[7]);
    return kLength;
}

HRESULT WINAPI CoCreateGuid(GUID* pguid)
{
    if (!pguid) {
        return E_INVALIDARG;
    }
    if (auto fault = winsim::TakeFault("CoCreateGuid")) {
        return static_cast<HRESULT>(*fault);
    }
    // One engine per thread, so generating needs no lock.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uint64_t high = engine();
    std::uint64_t low = engine();
    pguid->Data1 = static_cast<std::uint32_t>(high >> 32);
    pguid->Data2 = static_cast<std::uint16_t>(high >> 16);
    // Keeps 12 random bits and sets the top four to the version: 0xABCD becomes 0x4BCD.
    pguid->Data3 = static_cast<std::uint16_t>((high & 0x0FFF) | 0x4000); // version 4
    for (int i = 0; i < 8; ++i) {
        pguid->Data4[i] = static_cast<std::uint8_t>(low >> (8 * (7 - i)));
    }
    // Forces the top two bits to binary 10, so 0xFF becomes 0xBF. It must follow the loop, which
    // writes this byte in full.
    pguid->Data4[0] = static_cast<std::uint8_t>((pguid->Data4[0] & 0x3F) | 0x80); // the standard variant
    return S_OK;
}

HRESULT WINAPI PropVariantClear(PROPVARIANT* pvar)
{
    if (!pvar) {
        return E_INVALIDARG;
    }
    if (auto fault = winsim::TakeFault("PropVariantClear")) {
        return static_cast<HRESULT>(*fault);
    }
    // The plain values own nothing. The other known types hold one task allocation or one COM
    // reference, which is given up here.
    switch (pvar->vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
    case VT_ERROR:
        break;
    case VT_LPSTR:
        CoTaskMemFree(pvar->pszVal);
        break;
    case VT_LPWSTR:
        CoTaskMemFree(pvar->pwszVal);
        break;
    case VT_BLOB:
        CoTaskMemFree(pvar->blob.pBlobData);
        break;
    case VT_CLSID:
        CoTaskMemFree(pvar->puuid);
        break;
    case VT_UNKNOWN:
        if (pvar->punkVal) {
            pvar->punkVal->Release();
        }
        break;
    default:
        // Returns before the reset below, so a variant of an unhandled type keeps its contents and
        // whatever it owns.
        return DISP_E_BADVARTYPE;
    }
    // Leaves the variant VT_EMPTY, so clearing it again frees nothing twice.
    PropVariantInit(pvar);
    return S_OK;
}

namespace WinSim {

// Speaks for the calling thread only, and gives 0 after a reset even before that thread enters COM
// again.
int ComEntryCount() { return ThreadEntry().count; }

} // namespace WinSim
