// The storage utilities: the framework's strings and their formatting, byte buffers, the array
// family, reference arrays and queues, reuse pools, pairs, variants with their record and the
// parameter containers built on them.
//
// Shared words here are std::atomic (the shareable flag of a buffer, the contents of a
// VariantFast), never the platform's interlocked calls, as in the object base. Members are named
// m...; public fields of plain records (Pair, the formatter's field) are named by what they hold.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/Array.h"
#include "Device/ZEDidivuriv/Utilities/Storage/ArrayBuffer.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Buffer.h"
#include "Device/ZEDidivuriv/Utilities/Storage/FixedErrorText.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Pair.h"
#include "Device/ZEDidivuriv/Utilities/Storage/ParamContainers.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrQueue.h"
#include "Device/ZEDidivuriv/Utilities/Storage/ReuseAllocator.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"
#include "Device/ZEDidivuriv/Utilities/Storage/StringArray.h"
#include "Device/ZEDidivuriv/Utilities/Storage/StringFormat.h"
#include "Device/ZEDidivuriv/Utilities/Storage/UnicodeConversion.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Variant.h"
#include "Device/ZEDidivuriv/Utilities/Storage/VariantRecord.h"
