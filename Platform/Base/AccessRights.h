// Access rights that user mode asks for when it opens or creates an object and that the kernel
// checks when it resolves a handle: one set for both stand-ins.
#pragma once

#include "Platform/Base/BaseTypes.h"

using ACCESS_MASK = ULONG;

constexpr ACCESS_MASK EVENT_QUERY_STATE = 0x0001;
constexpr ACCESS_MASK EVENT_MODIFY_STATE = 0x0002;
constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
constexpr ACCESS_MASK EVENT_ALL_ACCESS = 0x001F0003;
constexpr ACCESS_MASK GENERIC_READ = 0x80000000;
constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000;
