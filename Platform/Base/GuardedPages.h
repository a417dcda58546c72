// Memory whose end borders an inaccessible page, for tests that must see any access past the
// end of a block: a read or write beyond the last byte faults at once, in every build.
#pragma once

#include <cstddef>
#include <cstdint>

class GuardedPages
{
public:
    // `bytes` usable bytes ending exactly at the guard page; Data() is null when the mapping
    // failed. The contents start zeroed.
    explicit GuardedPages(size_t bytes);
    ~GuardedPages();
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }

private:
    uint8_t* mapping_ = nullptr;
    size_t mappingBytes_ = 0;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};
