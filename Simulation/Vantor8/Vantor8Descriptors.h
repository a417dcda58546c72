// The VANTOR 8's own descriptors: USB 2.0 high speed, USB Audio Class 2.0 with one internal
// clock source, a 4-channel isochronous OUT stream and a 2-channel isochronous IN stream of
// 24-bit samples in 3-byte subslots (the OUT stream follows the IN stream: implicit feedback),
// and a USB-MIDI interface with one port each way.
#pragma once

#include "Simulation/Vantor8/DescriptorBuilder.h"

#include <array>

namespace vantor8
{
constexpr uint16_t kVendorId = 0x1209;
constexpr uint16_t kProductId = 0x0001;
constexpr uint16_t kBcdDevice = 0x0104;
constexpr uint8_t kClockId = 0x29;

// String indexes.
constexpr uint8_t kManufacturerString = 1;
constexpr uint8_t kProductString = 2;
constexpr uint8_t kSerialString = 3;
constexpr uint8_t kClockString = 4;
constexpr uint8_t kRenderChannelNames = 10;  // 10..13
constexpr uint8_t kCaptureChannelNames = 14; // 14..15

// Interface numbers.
constexpr uint8_t kAudioControlInterface = 0;
constexpr uint8_t kRenderInterface = 1;
constexpr uint8_t kCaptureInterface = 2;
constexpr uint8_t kMidiInterface = 3;

inline constexpr std::array<const char16_t*, 4> kRenderChannelNameTexts = {
    u"MAIN / SPEAKERS L", u"MAIN / SPEAKERS R", u"HEADPHONE L", u"HEADPHONE R"};
inline constexpr std::array<const char16_t*, 2> kCaptureChannelNameTexts = {u"MICROPHONE L", u"MICROPHONE R"};

// The function as the builder describes it; variants of the device start from this.
AudioFunction Vantor8Function();
DeviceDescriptorFields Vantor8DeviceFields();
std::map<uint8_t, std::u16string> Vantor8Strings();

DescriptorSet Vantor8Descriptors();
} // namespace vantor8
