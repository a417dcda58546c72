// Where the descriptor parser gets the device's string descriptors from: the USB transport
// implements it over its string-descriptor read (language 0x0409).
#pragma once

#include "Platform/Kernel/NtTypes.h"

class IUsbStringSource
{
public:
    // Reads string descriptor `index`. Returns a non-paged pool block, which the caller frees
    // with ExFreePool, holding the descriptor as the device returned it followed by one zero
    // UTF-16 unit, and stores the block's size in bytes in `*bytes`; null when the device has
    // no such string or the read failed.
    virtual PVOID ReadStringDescriptor(UCHAR index, ULONG* bytes) = 0;

protected:
    ~IUsbStringSource() = default;
};
