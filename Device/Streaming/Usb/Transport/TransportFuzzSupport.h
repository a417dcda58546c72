// What the transport's fuzz programs share: a machine booted for one input, on which any verifier
// report fails the input, and whose shutdown reports whatever the input left behind; and a reader
// that hands out the input's bytes, zeros once they are used up.
#pragma once

#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Kernel/KernelTestSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace transport::fuzzing
{
class InputReader
{
public:
    InputReader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    bool Empty() const { return mAt >= mSize; }
    size_t Left() const { return mAt < mSize ? mSize - mAt : 0; }
    uint8_t Byte() { return mAt < mSize ? mData[mAt++] : 0; }
    uint16_t Word()
    {
        const uint16_t low = Byte();
        return static_cast<uint16_t>(low | Byte() << 8);
    }
    // Up to n bytes of the input; fewer at its end.
    const uint8_t* Take(size_t n, size_t* taken)
    {
        *taken = n < Left() ? n : Left();
        const uint8_t* p = mData + mAt;
        mAt += *taken;
        return p;
    }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mAt = 0;
};

[[noreturn]] inline void Fail(const char* what)
{
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

using platform::testing::WhileTimeMoves;

// Boots on construction, shuts down on destruction; a report of the verifier, leaks at shutdown
// included, aborts with its text.
class FuzzMachine
{
public:
    explicit FuzzMachine(platform::ClockMode clock = platform::ClockMode::Manual)
    {
        platform::Machine::SetViolationHook(
            [](platform::Violation v, const std::string& text)
            {
                std::fprintf(stderr, "kernel verifier: %s: %s\n", platform::ViolationName(v), text.c_str());
                std::abort();
            });
        platform::MachineOptions options;
        options.clock = clock;
        platform::Machine::Boot(options);
    }
    ~FuzzMachine()
    {
        platform::Machine::Shutdown();
        platform::Machine::SetViolationHook(nullptr);
    }
    FuzzMachine(const FuzzMachine&) = delete;
    FuzzMachine& operator=(const FuzzMachine&) = delete;
};
} // namespace transport::fuzzing
