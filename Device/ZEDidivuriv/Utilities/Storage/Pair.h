// Key-to-text functions for shared pairs (LPair): a pair's text is made from its key alone, by a
// function fixed as a template argument, so ToString<K> is what string-keyed and object-keyed
// pairs name there.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <type_traits>

namespace QV
{
template <class T> struct IsCountedPointer : std::false_type
{
};
template <class T> struct IsCountedPointer<ConstRCPtr<T>> : std::true_type
{
};
template <class T> struct IsCountedPointer<RCPtr<T>> : std::true_type
{
};

// A string key is its own text; an object key gives the object's text, or the empty text when
// the key holds no object.
template <class K> WideString ToString(const K& key)
{
    static_assert(std::is_same_v<K, WideString> || IsCountedPointer<K>::value, "a text for this key type");
    if constexpr (std::is_same_v<K, WideString>)
        return key;
    else
        return key ? key->ToString() : WideString();
}
} // namespace QV
