// Test doubles and helpers for the descriptor parser: a string source that answers from a
// descriptor set, and a fixture that binds sets built with the descriptor builder.
#pragma once

#include "Simulation/Vantor8/DescriptorBuilder.h"
#include "Platform/Kernel/KernelTestSupport.h"
#include "Device/Streaming/Usb/Descriptors/USBAudioDescriptorParser.h"

#include <list>
#include <map>
#include <string>
#include <vector>

// Answers string reads with the descriptors as a device would return them, in pool blocks
// holding the descriptor and one zero unit, as the USB transport hands them over.
class FakeStringSource final : public IUsbStringSource
{
public:
    FakeStringSource() = default;
    explicit FakeStringSource(const vantor8::DescriptorSet& set);

    PVOID ReadStringDescriptor(UCHAR index, ULONG* bytes) override;

    // Raw answers by index; an index without one fails the read.
    std::map<uint8_t, vantor8::Bytes> answers;
    unsigned reads = 0;
};

// Copies a text and frees it with ExFreePool.
std::u16string TakeText(PWSTR text);
std::u16string Text(PCWSTR text);

// The n values at p, none for a null p.
template <typename T> std::vector<T> Span(const T* p, ULONG64 n)
{
    return p ? std::vector<T>(p, p + n) : std::vector<T>{};
}
// Copies of the first n texts.
std::vector<std::u16string> Names(PWSTR* names, ULONG64 n);

class DescriptorTest : public platform::testing::KernelTest
{
protected:
    void TearDown() override;

    // A parser initialised with the set (naming mode 2, spy ports on), kept until the test ends.
    USBAudioDescriptorParser* Parse(const vantor8::DescriptorSet& set, ULONG midiNaming = 2,
                                    bool spyPorts = true);
    // Binds the set again, to the same parser.
    void Reinitialize(USBAudioDescriptorParser* parser, const vantor8::DescriptorSet& set,
                      ULONG midiNaming = 2, bool spyPorts = true);
    // A parser bound to raw blocks, with the set's strings.
    USBAudioDescriptorParser* ParseBlock(const vantor8::Bytes& device, const vantor8::Bytes& configuration,
                                         ULONG overrideCount = 0,
                                         const InterfaceOverride* overrides = nullptr);

    std::list<vantor8::DescriptorSet> sets_;
    std::list<FakeStringSource> strings_;
    std::list<USBAudioDescriptorParser*> parsers_;
};
