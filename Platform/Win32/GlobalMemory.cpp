/*
 * Hands out numeric handles for zero-filled heap blocks kept in one process-wide table. Allocation
 * adds an entry, locking exposes its bytes and counts the lock, unlocking counts back down, and
 * freeing erases the entry. Each call takes the table's mutex for its whole lookup and change, but
 * callers use the locked bytes outside it. Failures are reported through the last error.
 */
#include "Platform/Win32/GlobalMemory.h"

#include "Platform/Win32/Errors.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace
{
// The largest block a 32-bit program can ask for.
constexpr SIZE_T LargestBlock = 0x7FFFFFFF;

struct Block
{
    std::unique_ptr<unsigned char[]> bytes;
    SIZE_T size = 0;
    unsigned locks = 0;
};

struct BlockTable
{
    std::mutex lock;
    std::unordered_map<std::uintptr_t, Block> blocks;
    // Handle values are never reused, so a stale handle cannot reach a newer block.
    std::uintptr_t next = 0x10004;
    // Counts down once per failed allocation; at 0, requests are served normally.
    unsigned failuresAhead = 0;
};

BlockTable& Table()
{
    // Never deleted, so calls made during static destruction still find a live table.
    static BlockTable* table = new BlockTable;
    return *table;
}

// The caller must hold the table's lock for as long as it uses the result, since another thread
// could erase the entry.
Block* FindBlock(BlockTable& table, HGLOBAL memory)
{
    auto it = table.blocks.find(reinterpret_cast<std::uintptr_t>(memory));
    return it == table.blocks.end() ? nullptr : &it->second;
}
} // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    // Runs before the table is touched, so a refused flag does not use up a planned failure.
    if ((flags & GMEM_MOVEABLE) == 0 || (flags & ~GHND) != 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto& table = Table();
    std::lock_guard guard(table.lock);
    if (table.failuresAhead > 0 || bytes > LargestBlock)
    {
        if (table.failuresAhead > 0)
            --table.failuresAhead;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Block block;
    if (bytes > 0)
    {
        // The trailing parentheses zero the bytes whether or not GMEM_ZEROINIT was given; nothrow
        // turns exhaustion into a null to test.
        block.bytes.reset(new (std::nothrow) unsigned char[bytes]());
        if (!block.bytes)
        {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    block.size = bytes;
    const std::uintptr_t value = table.next;
    table.next += 8;
    table.blocks.emplace(value, std::move(block));
    return reinterpret_cast<HGLOBAL>(value);
}

LPVOID GlobalLock(HGLOBAL memory)
{
    auto& table = Table();
    std::lock_guard guard(table.lock);
    Block* block = FindBlock(table, memory);
    if (block == nullptr)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // No lock is counted here, so a matching GlobalUnlock would report ERROR_NOT_LOCKED.
    if (block->size == 0)
        return nullptr;
    ++block->locks;
    return block->bytes.get();
}

BOOL GlobalUnlock(HGLOBAL memory)
{
    auto& table = Table();
    std::lock_guard guard(table.lock);
    Block* block = FindBlock(table, memory);
    if (block == nullptr)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (block->locks == 0)
    {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    if (--block->locks > 0)
        return TRUE;
    // FALSE also signals errors, so the last error is cleared to tell them apart. With two locks,
    // the first unlock leaves 1 and returns TRUE, the second reaches 0 and lands here.
    SetLastError(ERROR_SUCCESS);
    return FALSE;
}

HGLOBAL GlobalFree(HGLOBAL memory)
{
    auto& table = Table();
    std::lock_guard guard(table.lock);
    // The lock count is not consulted: erasing the entry releases the bytes, and pointers from
    // GlobalLock dangle.
    if (table.blocks.erase(reinterpret_cast<std::uintptr_t>(memory)) == 0)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return memory;
    }
    return nullptr;
}

SIZE_T GlobalSize(HGLOBAL memory)
{
    auto& table = Table();
    std::lock_guard guard(table.lock);
    Block* block = FindBlock(table, memory);
    if (block == nullptr)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return block->size;
}

namespace win32
{
void FailNextGlobalAllocs(unsigned count)
{
    auto& table = Table();
    std::lock_guard guard(table.lock);
    table.failuresAhead = count;
}

std::size_t GlobalBlockCount()
{
    auto& table = Table();
    std::lock_guard guard(table.lock);
    return table.blocks.size();
}
} // namespace win32
