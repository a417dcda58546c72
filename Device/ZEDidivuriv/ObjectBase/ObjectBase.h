// The object base: reference-counted objects and their counted pointers, the reference-counted
// adaptors, the framework's exceptions and result checks, and the light locks.
//
// Shared words here are std::atomic (counts, flags, lock states, atomically held pointers), never
// the platform's interlocked calls: one model of memory order for the whole folder. Members are
// named m..., public fields of plain records such as Pair by what they hold.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/Event.h"
#include "Device/ZEDidivuriv/ObjectBase/Exceptions.h"
#include "Device/ZEDidivuriv/ObjectBase/Locks.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/ObjectBase/WideString.h"
