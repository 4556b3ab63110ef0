// Fundamental Windows types, status codes and calling shapes, for the x86-64
// Windows data model (LLP64) on a Linux build.
//
// Widths follow Windows, not the host compiler: LONG, ULONG and DWORD are 32
// bits although `long` is 64 bits here. The one deliberate difference is
// WCHAR: it is the compiler's wchar_t, which is 32 bits wide on Linux, so
// wide strings work with the standard library; structure sizes that embed
// WCHAR arrays therefore differ from Windows, and code always uses sizeof.
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK
#define APIENTRY
#define STDMETHODCALLTYPE
// C linkage keeps the exported name unmangled, so a lookup by its plain name finds it; such
// functions cannot be overloaded.
#define STDAPI extern "C" HRESULT
#define STDAPI_(type) extern "C" type
// Keeps the symbol exported even when the library is built with hidden visibility as the default.
#define WINAPI_EXPORT __attribute__((visibility("default")))

typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
// A full int, not bool: GetMessageW returns -1 through it, so test against zero rather than
// comparing with TRUE.
typedef int BOOL;
typedef unsigned char BYTE;
typedef BYTE* LPBYTE;
typedef BYTE BOOLEAN;
typedef char CHAR;
typedef wchar_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef std::int16_t SHORT;
typedef std::uint16_t USHORT;
typedef std::uint16_t WORD;
typedef std::int32_t INT;
typedef std::uint32_t UINT;
typedef std::int32_t LONG;
typedef std::uint32_t ULONG;
typedef std::uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef WORD* LPWORD;
typedef std::int64_t LONGLONG;
typedef std::uint64_t ULONGLONG;
typedef std::uint64_t DWORDLONG;
// The _PTR types are 64 bits wide so that a pointer survives a round trip through them, which
// WPARAM, LPARAM and window long values depend on.
typedef std::int64_t INT_PTR;
typedef std::uint64_t UINT_PTR;
typedef std::int64_t LONG_PTR;
typedef std::uint64_t ULONG_PTR;
typedef ULONG_PTR DWORD_PTR;
typedef ULONG_PTR SIZE_T;
typedef float FLOAT;
typedef FLOAT* LPFLOAT;
// Signed on purpose: the top bit marks failure, so every failure code is negative.
typedef LONG HRESULT;
typedef LONGLONG REFERENCE_TIME;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;
typedef DWORD LCID;
typedef DWORD COLORREF;

typedef void* HANDLE;
typedef HANDLE* LPHANDLE;
// Pointers to distinct incomplete structs, so the compiler rejects an HMENU where an HWND is
// expected. Plain HANDLE and its aliases are void* and get no such check.
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HICON__* HICON;
typedef struct HMENU__* HMENU;
typedef struct HBRUSH__* HBRUSH;
typedef HICON HCURSOR;
typedef HANDLE HLOCAL;
typedef HANDLE HGLOBAL;
typedef HANDLE HDEVNOTIFY;

#define TRUE 1
#define FALSE 0
#define CONST const
#define INFINITE 0xFFFFFFFFu
#define MAX_PATH 260

// For 0x12345678 LOWORD gives 0x5678 and HIWORD 0x1234; bits above the low 32 are ignored.
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))

// LowPart comes first to match little-endian order: a QuadPart of 0x100000002 reads as LowPart 2
// and HighPart 1. The sign lives in HighPart alone.
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

// Status codes.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define HRESULT_CODE(hr) ((hr)&0xFFFF)
// The casts to ULONG keep the shift into bit 31 unsigned. Nothing is masked, so each argument must
// fit its field: (1, 7, 5) gives 0x80070005.
#define MAKE_HRESULT(sev, fac, code)                                                                                   \
    static_cast<HRESULT>((static_cast<ULONG>(sev) << 31) | (static_cast<ULONG>(fac) << 16) | static_cast<ULONG>(code))
#define FACILITY_WIN32 7
// Zero stays S_OK and a value that is already a failing HRESULT passes through unchanged; 317
// (0x13D) becomes 0x8007013D. The argument is evaluated twice, so pass a stored value rather than
// a call.
#define HRESULT_FROM_WIN32(x)                                                                                          \
    (static_cast<HRESULT>(x) <= 0                                                                                      \
         ? static_cast<HRESULT>(x)                                                                                     \
         : static_cast<HRESULT>((static_cast<ULONG>(x) & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000u))

#define S_OK static_cast<HRESULT>(0)
// Also passes SUCCEEDED; only a comparison with S_OK tells the two apart.
#define S_FALSE static_cast<HRESULT>(1)
#define E_UNEXPECTED static_cast<HRESULT>(0x8000FFFFu)
#define E_NOTIMPL static_cast<HRESULT>(0x80004001u)
#define E_NOINTERFACE static_cast<HRESULT>(0x80004002u)
#define E_POINTER static_cast<HRESULT>(0x80004003u)
#define E_ABORT static_cast<HRESULT>(0x80004004u)
#define E_FAIL static_cast<HRESULT>(0x80004005u)
// Equals HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED). E_OUTOFMEMORY likewise carries 14,
// ERROR_OUTOFMEMORY, and not 8, ERROR_NOT_ENOUGH_MEMORY.
#define E_ACCESSDENIED static_cast<HRESULT>(0x80070005u)
#define E_HANDLE static_cast<HRESULT>(0x80070006u)
#define E_OUTOFMEMORY static_cast<HRESULT>(0x8007000Eu)
#define E_INVALIDARG static_cast<HRESULT>(0x80070057u)
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0u)
#define CO_E_CLASSSTRING static_cast<HRESULT>(0x800401F3u)
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154u)
#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110u)
#define RPC_E_CHANGED_MODE static_cast<HRESULT>(0x80010106u)

// System error codes (GetLastError).
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MR_MID_NOT_FOUND 317L
#define ERROR_OLD_WIN_VERSION 1150L

// GUIDs.
typedef struct _GUID {
    // The field widths add up to 16 bytes with no padding, the standard binary layout of a GUID.
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
} GUID;
// Aliases rather than new types, so swapping an IID and a CLSID argument compiles without
// complaint.
typedef GUID IID;
typedef GUID CLSID;
typedef GUID* LPGUID;
typedef const GUID* LPCGUID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;
#define REFGUID const GUID&
#define REFIID const IID&
#define REFCLSID const CLSID&

// Compares field by field and stops at the first difference, usually Data1.
inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 && a.Data4[0] == b.Data4[0] &&
           a.Data4[1] == b.Data4[1] && a.Data4[2] == b.Data4[2] && a.Data4[3] == b.Data4[3] &&
           a.Data4[4] == b.Data4[4] && a.Data4[5] == b.Data4[5] && a.Data4[6] == b.Data4[6] && a.Data4[7] == b.Data4[7];
}
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

// Each use makes a temporary, which binds to a REFGUID but has no address to pass as an LPCGUID.
#define GUID_NULL (GUID{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}})

// Declares a named GUID constant with one definition program-wide.
#define WINSIM_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                                            \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
