// Error texts whose place is fixed words rather than the place of the code that raises them:
// the names of classes are spelt as the product's Windows compiler spells them, so that a text
// reads the same in every build and in every log that has ever recorded it.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"

#include <string>
#include <string_view>
#include <typeinfo>

namespace QV
{
// A type name as this build's compiler reads it back ("QV::LPair<int, QV::LFont*>") in the
// Windows compiler's spelling ("class QV::LPair<int,class QV::LFont *>"). Class and enumeration
// types cannot be told apart from the name; both are spelt as classes.
std::string PlatformTypeName(std::string_view readableName);

template <class T> std::string PlatformTypeName()
{
    return PlatformTypeName(TypeName(typeid(T)));
}

// "kind : function : path : Line n".
std::string FixedPlaceErrorText(std::string_view kind, std::string_view function, std::string_view path,
                                int line);
} // namespace QV
