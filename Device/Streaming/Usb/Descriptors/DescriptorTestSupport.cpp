/*
 * Feeds descriptor sets to a USBAudioDescriptorParser in tests and plays the device that answers
 * its string reads. Each parse copies the set into the fixture, builds a string source from that
 * copy and hands the parser raw pointers to both. Copies, sources and parsers stay in the
 * fixture's lists until the test ends, so nothing a parser points to goes away before TearDown has
 * deleted it.
 */
#include "Device/Streaming/Usb/Descriptors/DescriptorTestSupport.h"

#include <cstring>

FakeStringSource::FakeStringSource(const vantor8::DescriptorSet& set)
{
    answers[0] = set.StringDescriptorAt(0);
    for (auto& [index, text] : set.strings)
        answers[index] = set.StringDescriptorAt(index);
}

PVOID FakeStringSource::ReadStringDescriptor(UCHAR index, ULONG* bytes)
{
    ++reads;
    auto it = answers.find(index);
    if (it == answers.end())
        return nullptr;
    // The block is two bytes longer than the answer, so a 10-byte descriptor reports 12 and its
    // text ends in a zero unit even if the answer has none. An empty answer still succeeds, with
    // the two zero bytes alone.
    const vantor8::Bytes& raw = it->second;
    const ULONG size = static_cast<ULONG>(raw.size() + 2);
    auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, size, PoolTag("MUSB")));
    if (!block)
        return nullptr;
    if (!raw.empty())
        std::memcpy(block, raw.data(), raw.size());
    block[raw.size()] = block[raw.size() + 1] = 0;
    *bytes = size;
    return block;
}

std::u16string Text(PCWSTR text)
{
    return text ? std::u16string(text) : std::u16string();
}

std::u16string TakeText(PWSTR text)
{
    std::u16string copy = Text(text);
    if (text)
        ExFreePool(text);
    return copy;
}

std::vector<std::u16string> Names(PWSTR* names, ULONG64 n)
{
    std::vector<std::u16string> out;
    for (ULONG64 i = 0; i < n; ++i)
        out.push_back(Text(names[i]));
    return out;
}

void DescriptorTest::TearDown()
{
    for (USBAudioDescriptorParser* p : parsers_)
        delete p;
    parsers_.clear();
    platform::testing::KernelTest::TearDown();
}

USBAudioDescriptorParser* DescriptorTest::Parse(const vantor8::DescriptorSet& set, ULONG midiNaming,
                                                bool spyPorts)
{
    auto* parser = new USBAudioDescriptorParser();
    parsers_.push_back(parser);
    Reinitialize(parser, set, midiNaming, spyPorts);
    return parser;
}

void DescriptorTest::Reinitialize(USBAudioDescriptorParser* parser, const vantor8::DescriptorSet& set,
                                  ULONG midiNaming, bool spyPorts)
{
    // A std::list does not move its elements, so pointers that earlier calls gave to a parser stay
    // valid when another set is added.
    const vantor8::DescriptorSet& kept = sets_.emplace_back(set);
    FakeStringSource& strings = strings_.emplace_back(kept);
    parser->Initialize(kept.device.data(), static_cast<ULONG>(kept.device.size()), kept.configuration.data(),
                       static_cast<ULONG>(kept.configuration.size()), &strings, midiNaming, spyPorts, 0,
                       nullptr);
}

USBAudioDescriptorParser* DescriptorTest::ParseBlock(const vantor8::Bytes& device,
                                                     const vantor8::Bytes& configuration, ULONG overrideCount,
                                                     const InterfaceOverride* overrides)
{
    vantor8::DescriptorSet& kept = sets_.emplace_back();
    kept.device = device;
    kept.configuration = configuration;
    // The strings go in before the source is built, because its constructor takes the answers from
    // the set once.
    kept.strings = {{1, u"Test Maker"}, {2, u"Test Device"}};
    FakeStringSource& strings = strings_.emplace_back(kept);
    auto* parser = new USBAudioDescriptorParser();
    parsers_.push_back(parser);
    parser->Bind(kept.device.data(), static_cast<ULONG>(kept.device.size()), kept.configuration.data(),
                 static_cast<ULONG>(kept.configuration.size()), &strings, overrideCount, overrides);
    return parser;
}
