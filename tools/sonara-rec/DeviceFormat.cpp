/*
 * Looks up a Core Audio endpoint by its uid and turns the format blob stored with it into sample
 * type, rate, channel count and bit depth, which two helpers then render as text or JSON. The
 * lookup goes from enumerator to device to property store to value and returns nothing at the
 * first step that fails, without telling which. Scope guards hold the interfaces and the value, so
 * each early return releases what was obtained so far.
 */
#include "DeviceFormat.h"

// This file holds the one definition of the platform identifiers it names.
#define SONARA_REC_DEFINE_PLATFORM_GUIDS
#include "WindowsApi.h"

#include <cstring>

namespace SonaraRec {

namespace {

// Releases an interface pointer when it goes out of scope.
template <typename T>
struct Held {
    // Public so that its address can be handed to a COM call as the out parameter. Such a call
    // overwrites the pointer without releasing it, so use each holder for one call.
    T* p = nullptr;
    Held() = default;
    // A copy would release the same reference twice.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held()
    {
        if (p != nullptr) {
            p->Release();
        }
    }
};

// A property value, empty until a call writes it, cleared when it goes out
// of scope.
struct HeldPropVariant {
    PROPVARIANT value;
    HeldPropVariant() { PropVariantInit(&value); }
    HeldPropVariant(const HeldPropVariant&) = delete;
    HeldPropVariant& operator=(const HeldPropVariant&) = delete;
    // This also frees the blob the value points to, so nothing may keep a pointer into it beyond
    // this object's life.
    ~HeldPropVariant() { PropVariantClear(&value); }
};

#ifdef _WIN32
// No import library defines the sub-format identifiers; the SDK gives the value.
const GUID kFloatSubFormat = {STATIC_KSDATAFORMAT_SUBTYPE_IEEE_FLOAT};
#else
const GUID kFloatSubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
#endif

} // namespace

std::optional<DeviceFormat> ReadDeviceFormat(const std::string& uid)
{
    Held<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                reinterpret_cast<void**>(&enumerator.p))) ||
        enumerator.p == nullptr) {
        return std::nullopt;
    }
    const std::wstring id = QString::fromStdString(uid).toStdWString();
    Held<IMMDevice> device;
    if (FAILED(enumerator.p->GetDevice(id.c_str(), &device.p)) || device.p == nullptr) {
        return std::nullopt;
    }
    Held<IPropertyStore> store;
    if (FAILED(device.p->OpenPropertyStore(STGM_READ, &store.p)) || store.p == nullptr) {
        return std::nullopt;
    }
    HeldPropVariant held;
    const PROPVARIANT& value = held.value;
    // The type is tested before the blob because the members share a union. The size test then
    // ensures that the header copied below lies wholly inside the blob.
    if (FAILED(store.p->GetValue(PKEY_AudioEngine_DeviceFormat, &held.value)) || value.vt != VT_BLOB ||
        value.blob.pBlobData == nullptr || value.blob.cbSize < sizeof(WAVEFORMATEX)) {
        return std::nullopt;
    }
    // Copied rather than cast, since the blob is plain bytes with no promise of alignment.
    WAVEFORMATEX plain;
    std::memcpy(&plain, value.blob.pBlobData, sizeof plain);
    bool isFloat = plain.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    // With the extensible tag, the sample type is in the sub-format instead of the tag. The longer
    // structure gets its own size test before it is copied.
    if (plain.wFormatTag == WAVE_FORMAT_EXTENSIBLE && value.blob.cbSize >= sizeof(WAVEFORMATEXTENSIBLE)) {
        WAVEFORMATEXTENSIBLE extensible;
        std::memcpy(&extensible, value.blob.pBlobData, sizeof extensible);
        isFloat = IsEqualGUID(extensible.SubFormat, kFloatSubFormat);
    }
    // A format without a rate or channels counts as no format.
    if (plain.nSamplesPerSec == 0 || plain.nChannels == 0) {
        return std::nullopt;
    }
    return DeviceFormat{isFloat, plain.nSamplesPerSec, plain.nChannels, plain.wBitsPerSample};
}

// For example, 44100, 1 channel and 16 bits without float gives "44100 Hz, 1 channel, 16-bit PCM".
QString Describe(const DeviceFormat& format)
{
    return QStringLiteral("%1 Hz, %2 channel%3, %4-bit %5")
        .arg(format.rate)
        .arg(format.channels)
        .arg(format.channels == 1 ? QString() : QStringLiteral("s"))
        .arg(format.bits)
        .arg(format.isFloat ? QStringLiteral("float") : QStringLiteral("PCM"));
}

// The casts are needed because QJsonValue has no constructor for unsigned, which would make the
// assignment ambiguous.
QJsonObject ToJson(const DeviceFormat& format)
{
    QJsonObject o;
    o[QStringLiteral("type")] = format.isFloat ? QStringLiteral("float") : QStringLiteral("pcm");
    o[QStringLiteral("rate")] = static_cast<int>(format.rate);
    o[QStringLiteral("channels")] = static_cast<int>(format.channels);
    o[QStringLiteral("bits")] = static_cast<int>(format.bits);
    return o;
}

} // namespace SonaraRec
