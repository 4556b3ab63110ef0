// The root COM interface.
#pragma once

#include "wintypes.h"

WINSIM_DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    // Protected and non-virtual, so delete through an IUnknown pointer does not compile; holders
    // give up their reference with Release instead.
    ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;
