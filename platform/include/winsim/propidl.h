// Property values and property keys.
#pragma once

#include "wintypes.h"
#include "combaseapi.h"

#include <cstring>

typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
typedef LONG SCODE;
#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_BLOB = 65,
    VT_CLSID = 72
};

typedef struct tagBLOB {
    ULONG cbSize;
    BYTE* pBlobData;
} BLOB, *LPBLOB;

// A typed value. The owning types (VT_LPWSTR, VT_LPSTR, VT_BLOB, VT_CLSID)
// hold task memory and VT_UNKNOWN holds a reference; PropVariantClear
// releases whatever the value owns.
typedef struct tagPROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        CHAR cVal;
        BYTE bVal;
        SHORT iVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        FLOAT fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CLSID* puuid;
        BLOB blob;
        LPSTR pszVal;
        LPWSTR pwszVal;
        IUnknown* punkVal;
    };
} PROPVARIANT, *LPPROPVARIANT;
#define REFPROPVARIANT const PROPVARIANT&

inline void PropVariantInit(PROPVARIANT* pvar) { std::memset(pvar, 0, sizeof(PROPVARIANT)); }

// Frees what the value owns (strings, blob data and class IDs with
// CoTaskMemFree, a VT_UNKNOWN reference with Release) and leaves it VT_EMPTY.
// A type it does not know is left as it is and reported (DISP_E_BADVARTYPE).
HRESULT WINAPI PropVariantClear(PROPVARIANT* pvar);

#ifndef DISP_E_BADVARTYPE
#define DISP_E_BADVARTYPE static_cast<HRESULT>(0x80020008u)
#endif

// A property: its format ID and the property number within that format.
typedef struct _tagpropertykey {
    GUID fmtid;
    DWORD pid;
} PROPERTYKEY;
#define REFPROPERTYKEY const PROPERTYKEY&

inline bool operator==(REFPROPERTYKEY a, REFPROPERTYKEY b) { return a.fmtid == b.fmtid && a.pid == b.pid; }
inline bool operator!=(REFPROPERTYKEY a, REFPROPERTYKEY b) { return !(a == b); }

// Declares a named property key constant with one definition program-wide.
#define WINSIM_DEFINE_PROPERTYKEY(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8, id)                                 \
    inline constexpr PROPERTYKEY name = {{l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}, id}
