// A client library for the ASIO driver's tests: it lists the devices a test gives it, answers
// their information records and reports their attached state through the callback it was given.
#pragma once

#include <cstdint>

namespace listing_velnor
{
struct Device
{
    std::uint8_t id[16];       // the device id of the information record
    std::uint8_t instance[16]; // the instance id of the information record
};

// Exported as "ListingVelnor_List": the devices listed from now on (at most 8).
using ListFn = void (*)(const Device* devices, int count);
// Exported as "ListingVelnor_Report": device i's attached state, to every connection of it.
using ReportFn = void (*)(int index, bool attached);
// Exported as "ListingVelnor_Connections": connections not yet disconnected.
using ConnectionsFn = int (*)();
} // namespace listing_velnor
