/*
 * Places a block against the end of its writable pages, with one page of no access right behind
 * it.
 */
#include "Platform/Base/GuardedPages.h"

#include <sys/mman.h>
#include <unistd.h>

GuardedPages::GuardedPages(size_t bytes) : size_(bytes)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 5000 bytes need 8192.
    const size_t usable = (bytes + page - 1) / page * page;
    mappingBytes_ = usable + page;
    void* at = mmap(nullptr, mappingBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        return;
    mapping_ = static_cast<uint8_t*>(at);
    if (mprotect(mapping_ + usable, page, PROT_NONE) != 0)
    {
        munmap(mapping_, mappingBytes_);
        mapping_ = nullptr;
        return;
    }
    // Those 5000 bytes start at offset 3192, so Data() is in general not aligned.
    data_ = mapping_ + usable - bytes;
}

GuardedPages::~GuardedPages()
{
    if (mapping_)
        munmap(mapping_, mappingBytes_);
}
