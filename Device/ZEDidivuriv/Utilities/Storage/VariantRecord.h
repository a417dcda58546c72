// The byte form of one variant: a 12-byte header {total size, encoding, type}, little-endian,
// then the value's bytes. Arrays carry their elements' records back to back. Records also come
// from outside the package, so reading one never goes past its declared size nor past the
// bytes available.
#pragma once

#include "Platform/Win32/Win32Types.h"

namespace QV::VariantRecord
{
inline constexpr ULONG HeaderSize = 12;
// Written: native type codes. Accepted on reading as well: legacy codes.
inline constexpr ULONG NativeEncoding = 1;
inline constexpr ULONG LegacyEncoding = 0;
// Deeper nesting is refused where a record is turned into a tree of values, where the order,
// the equality or the text of a value walks its nested arrays, and where a VariantFast takes
// the arrays of another value.
inline constexpr unsigned MaxNesting = 64;

// The native code of a record's type, or -1 when the encoding gives it no meaning.
LONG NativeType(ULONG encoding, ULONG type);

// True when the record reads as a value, every record nested in it reads too, and every array
// payload is exactly the records it holds, nested at most MaxNesting deep.
bool IsWellFormed(const void* record, ULONG available);
} // namespace QV::VariantRecord
