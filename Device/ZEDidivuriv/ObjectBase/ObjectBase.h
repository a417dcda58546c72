// The object base: reference-counted objects and their counted pointers, the reference-counted
// adaptors, the framework's exceptions and result checks, and the light locks.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/Event.h"
#include "Device/ZEDidivuriv/ObjectBase/Exceptions.h"
#include "Device/ZEDidivuriv/ObjectBase/Locks.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/ObjectBase/WideString.h"
