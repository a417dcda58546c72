// The framework's string, declared for the text every object gives from ToString. The string is
// defined with the storage utilities (Utilities/Storage/String.h), whose buffers are objects of
// this folder; a caller of ToString includes that header.
#pragma once

#include "Platform/Win32/Win32Types.h"

namespace QV
{
template <class C, class O> class StringT;

// UTF-16 text, the string of every framework object's text.
using WideString = StringT<WCHAR, char>;
// Bytes, as a rule UTF-8.
using NarrowString = StringT<char, WCHAR>;
} // namespace QV
