// UTF-8 to wide text and back, and task-memory copies of wide text.
#include "base/Text.h"

#include <winsim/combaseapi.h>

#include <cstdint>
#include <cstring>

namespace winsim {
namespace base {

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// One scalar value as wide text: a surrogate pair where wchar_t is 16 bits
// and the value lies beyond the basic plane, one unit otherwise.
void AppendWide(std::wstring& out, std::uint32_t scalar)
{
    if constexpr (sizeof(wchar_t) == 2) {
        if (scalar >= 0x10000) {
            scalar -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (scalar >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (scalar & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(scalar));
}

void AppendUtf8(std::string& out, std::uint32_t scalar)
{
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

} // namespace

// Only the well-formed sequences are read as text: the second byte's range
// depends on the lead (which shuts out overlong forms, surrogates and values
// beyond U+10FFFF), every later byte is a continuation byte. Each ill-formed
// part becomes one U+FFFD: a byte that cannot start a sequence on its own, a
// started sequence up to the byte that breaks it (which is read again as the
// start of what follows), or a sequence the end of the text cuts short.
std::wstring Widen(const std::string& s)
{
    std::wstring out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto lead = static_cast<unsigned char>(s[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80; // the second byte's range
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        if (length == 0) {
            // A continuation byte, C0, C1 or F5 to FF.
            AppendWide(out, kReplacement);
            ++i;
            continue;
        }
        std::uint32_t scalar = lead & (0x7Fu >> length);
        std::size_t taken = 1;
        while (taken < length && i + taken < s.size()) {
            const auto next = static_cast<unsigned char>(s[i + taken]);
            if (next < low || next > high) {
                break;
            }
            scalar = (scalar << 6) | (next & 0x3Fu);
            ++taken;
            low = 0x80;
            high = 0xBF;
        }
        AppendWide(out, taken == length ? scalar : kReplacement);
        i += taken;
    }
    return out;
}

// Wide text as UTF-16 code units, where wchar_t is 32 bits scalar values
// too; a high surrogate followed by a low one is one scalar value either
// way. A surrogate without its other half, or a unit beyond U+10FFFF,
// becomes U+FFFD.
std::string Narrow(const std::wstring& w)
{
    std::string out;
    out.reserve(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
        // NOLINTNEXTLINE(bugprone-signed-char-misuse): a wide character, not a char; the cast keeps its bits
        std::uint32_t unit = static_cast<std::uint32_t>(w[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            unit &= 0xFFFF;
        }
        if (IsHighSurrogate(unit) && i + 1 < w.size()) {
            // NOLINTNEXTLINE(bugprone-signed-char-misuse): as above
            std::uint32_t next = static_cast<std::uint32_t>(w[i + 1]);
            if constexpr (sizeof(wchar_t) == 2) {
                next &= 0xFFFF;
            }
            if (IsLowSurrogate(next)) {
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        if (IsHighSurrogate(unit) || IsLowSurrogate(unit) || unit > 0x10FFFF) {
            unit = kReplacement;
        }
        AppendUtf8(out, unit);
    }
    return out;
}

LPWSTR AllocString(const std::wstring& s)
{
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(WCHAR)));
    if (p != nullptr) {
        std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
    }
    return p;
}

} // namespace base
} // namespace winsim
