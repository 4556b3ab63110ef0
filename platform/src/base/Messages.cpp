// System message texts and the wide-string helpers.
#include "base/Kernel.h"

#include "Runtime.h"

#include <WinSim/System.h>

#include <map>

namespace winsim {
namespace base {
namespace {

// Builds a new map on each call, so the first use of the table and every reset start from the same
// texts. Each text ends in a line break, which FormatMessageW passes on and counts in its result.
std::map<DWORD, std::wstring> DefaultTexts()
{
    // HRESULT is signed; the cast keeps its bits and gives the DWORD a caller passes as a message
    // id. Win32 codes and HRESULTs are separate keys, so access denied is listed under both 5 and
    // 0x80070005: no lookup turns one form into the other.
    auto code = [](HRESULT hr) { return static_cast<DWORD>(hr); };
    return {
        {ERROR_SUCCESS, L"The operation completed successfully.\r\n"},
        {ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified.\r\n"},
        {ERROR_ACCESS_DENIED, L"Access is denied.\r\n"},
        {ERROR_INVALID_HANDLE, L"The handle is invalid.\r\n"},
        {ERROR_NOT_ENOUGH_MEMORY, L"Not enough memory resources are available to process this command.\r\n"},
        {ERROR_OUTOFMEMORY, L"Not enough memory resources are available to complete this operation.\r\n"},
        {ERROR_INVALID_PARAMETER, L"The parameter is incorrect.\r\n"},
        {ERROR_INSUFFICIENT_BUFFER, L"The data area passed to a system call is too small.\r\n"},
        {code(E_ACCESSDENIED), L"Access is denied.\r\n"},
        {code(E_HANDLE), L"The handle is invalid.\r\n"},
        {code(E_OUTOFMEMORY), L"Not enough memory resources are available to complete this operation.\r\n"},
        {code(E_INVALIDARG), L"The parameter is incorrect.\r\n"},
        {code(E_FAIL), L"Unspecified error\r\n"},
        {code(E_NOTIMPL), L"Not implemented\r\n"},
        {code(E_POINTER), L"Invalid pointer\r\n"},
        {code(E_NOINTERFACE), L"No such interface supported\r\n"},
        {code(E_UNEXPECTED), L"Catastrophic failure\r\n"},
        {code(E_ABORT), L"Operation aborted\r\n"},
        {code(CO_E_NOTINITIALIZED), L"CoInitialize has not been called.\r\n"},
        {code(CO_E_CLASSSTRING), L"Invalid class string\r\n"},
        {code(REGDB_E_CLASSNOTREG), L"Class not registered\r\n"},
        {code(CLASS_E_NOAGGREGATION), L"Class does not support aggregation (or class object is remote)\r\n"},
        {code(RPC_E_CHANGED_MODE), L"Cannot change thread mode after it is set.\r\n"},
    };
}

// The mutex guards the texts; lookups, edits and the reset hook all take it.
struct MessageState {
    std::mutex mutex;
    std::map<DWORD, std::wstring> texts = DefaultTexts();
};

MessageState& Messages()
{
    // Never deleted, so a call made while static objects are being destroyed still finds the
    // table.
    static MessageState* state = new MessageState;
    return *state;
}

// The initialiser runs for its side effect, registering the hook. A reset replaces the whole
// table: added texts go and removed defaults come back.
const bool g_registered = [] {
    OnReset([] {
        auto& messages = Messages();
        std::lock_guard<std::mutex> lock(messages.mutex);
        messages.texts = DefaultTexts();
    });
    return true;
}();

// The inserts of a message: %1..%99 are replaced by the arguments, read as
// wide strings; %n is a line break, %% a percent sign, %0 ends the text
// without a line break, %<other> is that character.
class InsertArguments {
public:
    // Keeps only the pointer, so the caller's arguments must outlive this object. With isArray
    // set, the pointer really leads to an array of DWORD_PTR values.
    InsertArguments(va_list* list, bool isArray) : m_list(list), m_isArray(isArray) {}

    bool Present() const { return m_list != nullptr; }

    // Numbers count from 1, and Present() must be true. Neither form carries a length, so the
    // caller has to supply as many arguments as the text names.
    LPCWSTR Get(int number) const
    {
        if (m_isArray) {
            return reinterpret_cast<LPCWSTR>(reinterpret_cast<const DWORD_PTR*>(m_list)[number - 1]);
        }
        // A va_list can only be read forwards. Walking a new copy each time lets a text use %2
        // before %1 or repeat an insert, and leaves the caller's list where it was. For %3 the
        // loop reads three arguments and keeps the last.
        va_list copy;
        va_copy(copy, *m_list);
        LPCWSTR text = nullptr;
        for (int i = 0; i < number; ++i) {
            text = va_arg(copy, LPCWSTR);
        }
        va_end(copy);
        return text;
    }

private:
    va_list* m_list;
    bool m_isArray;
};

// Fails only when a numbered insert is met without arguments; out may then hold part of the text.
// It is cleared first, so it must not be the pattern itself.
bool ExpandInserts(const std::wstring& pattern, const InsertArguments& arguments, std::wstring* out)
{
    out->clear();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        wchar_t c = pattern[i];
        // A percent sign at the very end has nothing to introduce and is copied as it is.
        if (c != L'%' || i + 1 == pattern.size()) {
            out->push_back(c);
            continue;
        }
        wchar_t next = pattern[++i];
        if (next == L'0') {
            return true;
        }
        if (next == L'n') {
            out->append(L"\r\n");
        } else if (next >= L'1' && next <= L'9') {
            int number = next - L'0';
            // At most two digits are taken: %12 is insert 12, while %123 is insert 12 followed by
            // the character 3.
            if (i + 1 < pattern.size() && pattern[i + 1] >= L'0' && pattern[i + 1] <= L'9') {
                number = number * 10 + (pattern[++i] - L'0');
            }
            if (!arguments.Present()) {
                return false;
            }
            LPCWSTR text = arguments.Get(number);
            out->append(text ? text : L"");
        } else {
            out->push_back(next);
        }
    }
    return true;
}

} // namespace
} // namespace base
} // namespace winsim

using namespace winsim::base;

// Picks the pattern, expands its inserts, then stores it in the caller's buffer or a new one.
// Returns the length without the terminator, or 0 with the last error set. The language argument
// is ignored.
DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD, LPWSTR lpBuffer, DWORD nSize,
                            va_list* Arguments)
{
    if (auto fault = winsim::TakeFault("FormatMessageW")) {
        return Fail(static_cast<DWORD>(*fault), DWORD{0});
    }
    if (!lpBuffer) {
        return Fail(ERROR_INVALID_PARAMETER, DWORD{0});
    }

    std::wstring pattern;
    // A string source wins when both source flags are set; there is no falling back from one to
    // the other.
    if (dwFlags & FORMAT_MESSAGE_FROM_STRING) {
        if (!lpSource) {
            return Fail(ERROR_INVALID_PARAMETER, DWORD{0});
        }
        pattern = static_cast<LPCWSTR>(lpSource);
    } else if (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) {
        auto& messages = Messages();
        // The lock is held just for the lookup and the copy, so expansion and allocation run
        // without it.
        std::lock_guard<std::mutex> lock(messages.mutex);
        auto it = messages.texts.find(dwMessageId);
        if (it == messages.texts.end()) {
            return Fail(ERROR_MR_MID_NOT_FOUND, DWORD{0});
        }
        pattern = it->second;
    } else {
        // Module message tables are not part of this machine.
        return Fail(ERROR_INVALID_PARAMETER, DWORD{0});
    }

    std::wstring text = pattern;
    if (!(dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS)) {
        const InsertArguments arguments(Arguments, (dwFlags & FORMAT_MESSAGE_ARGUMENT_ARRAY) != 0);
        if (!ExpandInserts(pattern, arguments, &text)) {
            return Fail(ERROR_INVALID_PARAMETER, DWORD{0});
        }
    }

    // Counts the terminator: a three-character text needs nSize 4 and returns 3; with nSize 3 it
    // fails.
    const SIZE_T units = text.size() + 1;
    LPWSTR target = lpBuffer;
    // In this mode lpBuffer is the address of a pointer and nSize a minimum size in characters.
    // The caller owns the block and frees it with LocalFree.
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        SIZE_T allocate = units > nSize ? units : nSize;
        target = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, allocate * sizeof(WCHAR)));
        if (!target) {
            return Fail(ERROR_NOT_ENOUGH_MEMORY, DWORD{0});
        }
        *reinterpret_cast<LPWSTR*>(lpBuffer) = target;
    } else if (units > nSize) {
        return Fail(ERROR_INSUFFICIENT_BUFFER, DWORD{0});
    }
    std::copy(text.begin(), text.end(), target);
    target[text.size()] = L'\0';
    return static_cast<DWORD>(text.size());
}

LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength)
{
    if (!lpString1 || !lpString2) {
        return nullptr;
    }
    // Without room for even the terminator, the destination is left untouched.
    if (iMaxLength <= 0) {
        return lpString1;
    }
    int i = 0;
    // Stops one short of the limit to keep a place for the terminator: with a limit of 4, "hello"
    // becomes "hel".
    for (; i + 1 < iMaxLength && lpString2[i] != L'\0'; ++i) {
        lpString1[i] = lpString2[i];
    }
    lpString1[i] = L'\0';
    return lpString1;
}

int WINAPI lstrlenW(LPCWSTR lpString)
{
    if (!lpString) {
        return 0;
    }
    int length = 0;
    while (lpString[length] != L'\0') {
        ++length;
    }
    return length;
}

namespace WinSim {

void SetMessageText(std::uint32_t code, const std::wstring& text)
{
    auto& messages = Messages();
    std::lock_guard<std::mutex> lock(messages.mutex);
    messages.texts[code] = text;
}

// Defaults can be removed too; FormatMessageW then fails for that code with
// ERROR_MR_MID_NOT_FOUND. An unknown code changes nothing.
void RemoveMessageText(std::uint32_t code)
{
    auto& messages = Messages();
    std::lock_guard<std::mutex> lock(messages.mutex);
    messages.texts.erase(code);
}

} // namespace WinSim
