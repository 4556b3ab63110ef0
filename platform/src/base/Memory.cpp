// Global and local memory blocks, and task memory.
#include "base/Kernel.h"

#include "Runtime.h"

#include <WinSim/System.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>

namespace winsim {
namespace base {
namespace {

// Backs the global, local and task memory calls with the C heap. Global and local blocks share one
// mutex-guarded table: Allocate enters a block under its handle, the lock, unlock and size calls
// look it up there, and Free removes it. A handle missing from the table gives
// ERROR_INVALID_HANDLE, so a stale handle is refused without touching its memory. Task blocks are
// not listed, only counted in an atomic, and their pointers go straight to realloc and free.
struct Block {
    void* data = nullptr;
    SIZE_T size = 0;
    bool moveable = false;
    // Outstanding GlobalLock calls; stays 0 for a fixed block.
    UINT locks = 0;
};

// Keyed by handle: a fixed block's handle is its address; a moveable
// block's is a token from a range no heap address falls in.
struct MemoryState {
    std::mutex mutex;
    std::map<std::uintptr_t, Block> blocks;
    // Grows by 16 for each moveable block (0x10000, 0x10010, ...) and is not rewound on reset, so
    // a handle from before a reset cannot name a later block.
    std::uintptr_t nextToken = 0x10000;
};

MemoryState& Memory()
{
    // Allocated once and never destroyed, so calls made during static destruction still find a
    // live mutex and table.
    static MemoryState* state = new MemoryState;
    return *state;
}

std::atomic<int> g_taskBlocks{0};

const bool g_registered = [] {
    OnReset([] {
        auto& memory = Memory();
        std::lock_guard<std::mutex> lock(memory.mutex);
        // Pointers obtained from GlobalLock or LocalAlloc dangle after this.
        for (auto& entry : memory.blocks) {
            std::free(entry.second.data);
        }
        memory.blocks.clear();
        g_taskBlocks = 0;
    });
    return true;
}();

std::uintptr_t Key(HGLOBAL handle) { return reinterpret_cast<std::uintptr_t>(handle); }

HGLOBAL Allocate(const char* call, UINT flags, SIZE_T bytes)
{
    if (auto fault = TakeFault(call)) {
        return Fail(static_cast<DWORD>(*fault), HGLOBAL{nullptr});
    }
    Block block;
    block.size = bytes;
    block.moveable = (flags & GMEM_MOVEABLE) != 0;
    // A request for 0 bytes still allocates one, because malloc(0) may return null and would then
    // look like exhausted memory; the recorded size stays 0.
    block.data = (flags & GMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (!block.data) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY, HGLOBAL{nullptr});
    }
    auto& memory = Memory();
    std::lock_guard<std::mutex> lock(memory.mutex);
    std::uintptr_t key = reinterpret_cast<std::uintptr_t>(block.data);
    if (block.moveable) {
        key = memory.nextToken;
        memory.nextToken += 16;
    }
    memory.blocks.emplace(key, block);
    return reinterpret_cast<HGLOBAL>(key);
}

HGLOBAL Free(HGLOBAL handle)
{
    void* data = nullptr;
    {
        auto& memory = Memory();
        std::lock_guard<std::mutex> lock(memory.mutex);
        auto it = memory.blocks.find(Key(handle));
        if (it == memory.blocks.end()) {
            return Fail(ERROR_INVALID_HANDLE, handle);
        }
        // The entry goes first, under the lock, so no other thread can look up the block by the
        // time its memory is released.
        data = it->second.data;
        memory.blocks.erase(it);
    }
    std::free(data);
    return nullptr;
}

} // namespace
} // namespace base
} // namespace winsim

using namespace winsim::base;

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) { return Allocate("GlobalAlloc", uFlags, dwBytes); }

LPVOID WINAPI GlobalLock(HGLOBAL hMem)
{
    auto& memory = Memory();
    std::lock_guard<std::mutex> lock(memory.mutex);
    auto it = memory.blocks.find(Key(hMem));
    if (it == memory.blocks.end()) {
        return Fail(ERROR_INVALID_HANDLE, LPVOID{nullptr});
    }
    if (it->second.moveable) {
        ++it->second.locks;
    }
    return it->second.data;
}

BOOL WINAPI GlobalUnlock(HGLOBAL hMem)
{
    auto& memory = Memory();
    std::lock_guard<std::mutex> lock(memory.mutex);
    auto it = memory.blocks.find(Key(hMem));
    if (it == memory.blocks.end()) {
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    Block& block = it->second;
    if (!block.moveable || block.locks == 0) {
        return Fail(ERROR_NOT_LOCKED, FALSE);
    }
    // After two locks, the first unlock returns TRUE, the second FALSE with NO_ERROR, and a third
    // FALSE with ERROR_NOT_LOCKED.
    if (--block.locks == 0) {
        return Fail(NO_ERROR, FALSE); // FALSE with no error: now unlocked
    }
    return TRUE;
}

SIZE_T WINAPI GlobalSize(HGLOBAL hMem)
{
    auto& memory = Memory();
    std::lock_guard<std::mutex> lock(memory.mutex);
    auto it = memory.blocks.find(Key(hMem));
    if (it == memory.blocks.end()) {
        return Fail(ERROR_INVALID_HANDLE, SIZE_T{0});
    }
    return it->second.size;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) { return Free(hMem); }

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes)
{
    // Local blocks are always handed out fixed: their handle is the address.
    return Allocate("LocalAlloc", uFlags & ~static_cast<UINT>(LMEM_MOVEABLE), uBytes);
}

// Null is answered here because Free would look up key 0 and report an invalid handle.
HLOCAL WINAPI LocalFree(HLOCAL hMem) { return hMem ? Free(hMem) : nullptr; }

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb)
{
    if (winsim::TakeFault("CoTaskMemAlloc")) {
        return nullptr;
    }
    void* data = std::malloc(cb ? cb : 1);
    if (data) {
        ++g_taskBlocks;
    }
    return data;
}

LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb)
{
    if (!pv) {
        return CoTaskMemAlloc(cb);
    }
    if (cb == 0) {
        CoTaskMemFree(pv);
        return nullptr;
    }
    if (winsim::TakeFault("CoTaskMemRealloc")) {
        return nullptr; // the old block stays valid
    }
    // One block replaces another, so the count stays as it is.
    return std::realloc(pv, cb);
}

void WINAPI CoTaskMemFree(LPVOID pv)
{
    if (pv) {
        --g_taskBlocks;
        std::free(pv);
    }
}

namespace WinSim {

int LiveGlobalBlocks()
{
    auto& memory = Memory();
    std::lock_guard<std::mutex> lock(memory.mutex);
    // Includes LocalAlloc blocks, such as buffers FormatMessageW allocated and the caller has not
    // yet freed.
    return static_cast<int>(memory.blocks.size());
}

int LiveTaskMemBlocks() { return g_taskBlocks.load(); }

} // namespace WinSim
