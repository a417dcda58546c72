// Per-channel peak values, raised by the level kernels and read (and cleared) by their owner.
#pragma once

#include <cstdint>

class LevelArray
{
public:
    LevelArray() = default;
    ~LevelArray();
    LevelArray(const LevelArray&) = delete;
    LevelArray& operator=(const LevelArray&) = delete;

    // Frees the old values and allocates count zeroed ones; on failure the count is 0.
    bool Resize(uint64_t count);

    uint32_t* Values() { return values; }
    const uint32_t* Values() const { return values; }
    uint64_t Count() const { return count; }

private:
    void Free();

    uint32_t* values = nullptr;
    uint64_t count = 0;
};
