// The text that framework objects give from ToString: UTF-16. The framework's own wide string
// takes the place of this alias when it exists; code here relies only on copying, comparing and
// concatenating it.
#pragma once

#include <string>

namespace QV
{
using WideText = std::u16string;
} // namespace QV
