// Cases every UTF-8 to wide text converter in the project meets, and back:
// the platform stand-in's and the host's. Each ill-formed part of UTF-8
// becomes one U+FFFD (a byte that cannot start a sequence, a sequence up to
// the byte that breaks it, a sequence the end cuts short); a lone surrogate
// in wide text becomes U+FFFD too. Plain C++: the Windows test programs use
// it as well, where wchar_t is 16 bits.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

constexpr char32_t kReplacementChar = 0xFFFD;

struct Utf8ToWideCase {
    const char* name;
    std::string utf8;
    std::u32string scalars; // the scalar values it reads as
};

inline const std::vector<Utf8ToWideCase>& Utf8ToWideCases()
{
    const char32_t R = kReplacementChar;
    static const std::vector<Utf8ToWideCase> cases = {
        {"empty", "", U""},
        {"ASCII, NUL included", std::string("a\0\x7F", 3), std::u32string(U"a\0\x7F", 3)},
        {"2 bytes, lowest and highest", "\xC2\x80\xDF\xBF", U"\x80\x7FF"},
        {"3 bytes, lowest", "\xE0\xA0\x80", U"\x800"},
        {"3 bytes, around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", U"\xD7FF\xE000"},
        {"3 bytes, highest", "\xEF\xBF\xBF", U"\xFFFF"},
        {"4 bytes, lowest", "\xF0\x90\x80\x80", U"\x10000"},
        {"4 bytes, a device name", "Mic \xF0\x9F\x8E\xA4", U"Mic \x1F3A4"},
        {"4 bytes, highest", "\xF4\x8F\xBF\xBF", U"\x10FFFF"},
        {"overlong 2 bytes (C0, C1)", "\xC0\x80\xC1\xBF", {R, R, R, R}},
        {"overlong 3 bytes", "\xE0\x80\xAF", {R, R, R}},
        {"overlong 3 bytes, highest", "\xE0\x9F\xBF", {R, R, R}},
        {"overlong 4 bytes", "\xF0\x80\x80\xAF", {R, R, R, R}},
        {"overlong 4 bytes, highest", "\xF0\x8F\xBF\xBF", {R, R, R, R}},
        {"high surrogate encoded", "\xED\xA0\x80", {R, R, R}},
        {"low surrogate encoded", "\xED\xBF\xBF", {R, R, R}},
        {"surrogate pair encoded half by half", "\xED\xA0\xBC\xED\xBE\xA4", {R, R, R, R, R, R}},
        {"beyond U+10FFFF after F4", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"beyond U+10FFFF, leads F5 to F7", "\xF5\x80\x80\x80\xF7\xBF", {R, R, R, R, R, R}},
        {"5- and 6-byte leads", "\xF8\x88\x80\x80\x80\xFC", {R, R, R, R, R, R}},
        {"FE and FF", "\xFE\xFF", {R, R}},
        {"lone continuation bytes",
         "a\x80\xBF"
         "b",
         {U'a', R, R, U'b'}},
        {"2 bytes cut short at the end", "a\xC3", {U'a', R}},
        {"3 bytes cut short at the end, after 1", "\xE2", {R}},
        {"3 bytes cut short at the end, after 2", "\xE2\x82", {R}},
        {"4 bytes cut short at the end, after 3", "\xF0\x9F\x8E", {R}},
        {"sequence broken by ASCII",
         "\xE2\x82"
         "A",
         {R, U'A'}},
        {"sequence broken by a new lead", "\xF0\x9F\x8E\xC3\xA4", {R, U'\xE4'}},
        {"sequence broken by a space", "\xC3 ", {R, U' '}},
        {"text goes on after a bad byte", "\xC3\xA4\xFF\xE2\x82\xAC", {U'\xE4', R, U'\x20AC'}},
    };
    return cases;
}

struct WideToUtf8Case {
    const char* name;
    std::vector<std::uint32_t> units; // the wide text's units as they are stored
    std::string utf8;
    bool wide32 = false; // only where wchar_t holds 32 bits
};

inline const std::vector<WideToUtf8Case>& WideToUtf8Cases()
{
    static const std::vector<WideToUtf8Case> cases = {
        {"ASCII and the basic plane", {0x41, 0xE4, 0x20AC, 0xFFFF}, "A\xC3\xA4\xE2\x82\xAC\xEF\xBF\xBF"},
        {"surrogate pair", {0xD83C, 0xDFA4}, "\xF0\x9F\x8E\xA4"},
        {"surrogate pairs, lowest and highest", {0xD800, 0xDC00, 0xDBFF, 0xDFFF}, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {"lone high surrogate", {0xD800}, "\xEF\xBF\xBD"},
        {"lone high surrogate before a letter",
         {0xDBFF, 0x41},
         "\xEF\xBF\xBD"
         "A"},
        {"lone high surrogate at the end", {0x41, 0xD83C}, "A\xEF\xBF\xBD"},
        {"lone low surrogate", {0xDC00}, "\xEF\xBF\xBD"},
        {"low before high", {0xDFA4, 0xD83C}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"two highs, then a low", {0xD800, 0xD800, 0xDC00}, "\xEF\xBF\xBD\xF0\x90\x80\x80"},
        {"a scalar value as one unit", {0x1F3A4}, "\xF0\x9F\x8E\xA4", true},
        {"beyond U+10FFFF", {0x110000, 0x7FFFFFFF, 0xFFFFFFFF}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", true},
    };
    return cases;
}

// Wide text of stored units, as the case gives them.
inline std::wstring WideFromUnits(const std::vector<std::uint32_t>& units)
{
    std::wstring out;
    for (std::uint32_t unit : units) {
        out.push_back(static_cast<wchar_t>(unit));
    }
    return out;
}

// Wide text of scalar values: UTF-16 where wchar_t is 16 bits, one unit a
// value where it is 32.
inline std::wstring WideFromScalars(const std::u32string& scalars)
{
    std::wstring out;
    for (char32_t scalar : scalars) {
        if (sizeof(wchar_t) == 2 && scalar >= 0x10000) {
            out.push_back(static_cast<wchar_t>(0xD800 + ((scalar - 0x10000) >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + ((scalar - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(scalar));
        }
    }
    return out;
}

// Every Unicode scalar value, U+0000 to U+10FFFF without the surrogates, in order.
inline std::u32string AllScalarValues()
{
    std::u32string all;
    all.reserve(0x110000 - 0x800);
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c < 0xD800 || c > 0xDFFF) {
            all.push_back(c);
        }
    }
    return all;
}

// The length of AllScalarValues() in UTF-8: 128 one-byte, 1920 two-byte,
// 61440 three-byte and 1048576 four-byte forms.
constexpr std::size_t kAllScalarValuesUtf8Bytes = 128 + 1920 * 2 + 61440 * 3 + 1048576 * 4;

// A readable form of wide text for failure messages: its units in hex.
inline std::string UnitsText(const std::wstring& text)
{
    std::string out;
    const char* digits = "0123456789ABCDEF";
    for (wchar_t c : text) {
        // NOLINTNEXTLINE(bugprone-signed-char-misuse): a wide character, not a char; the cast keeps its bits
        auto unit = static_cast<std::uint32_t>(c);
        if (sizeof(wchar_t) == 2) {
            unit &= 0xFFFF;
        }
        std::string hex;
        do {
            hex.insert(hex.begin(), digits[unit & 0xF]);
            unit >>= 4;
        } while (unit != 0);
        out += (out.empty() ? "" : " ") + hex;
    }
    return out;
}

// The same, for a UTF-8 string's bytes.
inline std::string BytesText(const std::string& text)
{
    std::string out;
    const char* digits = "0123456789ABCDEF";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += out.empty() ? "" : " ";
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

// The checks, for a converter pair of the signatures both have.
using WidenFunction = std::wstring (*)(const std::string&);
using NarrowFunction = std::string (*)(const std::wstring&);

inline void ExpectReadsUtf8AsTheCasesSay(WidenFunction widen)
{
    for (const Utf8ToWideCase& c : Utf8ToWideCases()) {
        const std::wstring expected = WideFromScalars(c.scalars);
        const std::wstring wide = widen(c.utf8);
        EXPECT_EQ(expected, wide) << c.name << ": " << BytesText(c.utf8) << " gave " << UnitsText(wide) << ", not "
                                  << UnitsText(expected);
    }
}

inline void ExpectWritesUtf8AsTheCasesSay(NarrowFunction narrow)
{
    for (const WideToUtf8Case& c : WideToUtf8Cases()) {
        if (c.wide32 && sizeof(wchar_t) != 4) {
            continue;
        }
        const std::string utf8 = narrow(WideFromUnits(c.units));
        EXPECT_EQ(c.utf8, utf8) << c.name << ": gave " << BytesText(utf8) << ", not " << BytesText(c.utf8);
    }
}

inline void ExpectEveryScalarValueRoundTrips(WidenFunction widen, NarrowFunction narrow)
{
    const std::wstring wide = WideFromScalars(AllScalarValues());
    const std::string utf8 = narrow(wide);
    EXPECT_EQ(kAllScalarValuesUtf8Bytes, utf8.size());
    const std::wstring back = widen(utf8);
    ASSERT_EQ(wide.size(), back.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        if (wide[i] != back[i]) {
            ADD_FAILURE() << "unit " << i << ": " << UnitsText(wide.substr(i, 1)) << " came back as "
                          << UnitsText(back.substr(i, 1));
            break;
        }
    }
}

} // namespace testsupport
