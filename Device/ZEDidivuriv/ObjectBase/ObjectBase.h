// The object base: reference-counted objects and their counted pointers, the reference-counted
// adaptors, the framework's exceptions and result checks, and the light locks.
#pragma once

#include "Event.h"
#include "Exceptions.h"
#include "Locks.h"
#include "RefCountedAdaptors.h"
#include "RefCountedObject.h"
#include "WideText.h"
