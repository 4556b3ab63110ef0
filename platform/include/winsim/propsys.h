// Property stores.
#pragma once

#include "wintypes.h"
#include "unknwn.h"
#include "propidl.h"

WINSIM_DEFINE_GUID(IID_IPropertyStore, 0x886D8EEB, 0x8CF2, 0x4446, 0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99);

// Positions and keys are separate ways in: GetAt turns an index below GetCount's result into a
// key, and GetValue takes that key.
struct IPropertyStore : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* cProps) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD iProp, PROPERTYKEY* pkey) = 0;
    // The caller clears the received value with PropVariantClear, as it may own memory.
    virtual HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT propvar) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
};

#ifndef STG_E_ACCESSDENIED
#define STG_E_ACCESSDENIED static_cast<HRESULT>(0x80030005u)
#endif
