// Small classes that make plain values and classes reference-counted, or add a tag to a
// framework object. RefCountedObject is a virtual base of each, so a class that combines one
// with other framework bases still has one count.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <memory>
#include <utility>

namespace QV
{
// Carries one reference to any object, chosen by its user; readers find its class by a dynamic cast.
class LTaggableObject : public virtual LRefCountedObject
{
public:
    ConstRCPtr<LRefCountedObject> GetTag() const { return mTag; }
    void SetTag(const ConstRCPtr<LRefCountedObject>& tag) { mTag = tag; }

private:
    ConstRCPtr<LRefCountedObject> mTag;
};

// One plain value as an object, to travel as a notification parameter or a tag. The value lives
// in a cell of its own, value-initialised until its creator sets it.
template <class T> class LHolder : public virtual LRefCountedObject
{
public:
    LHolder() : mValue(new T()) {}

    T GetValue() const { return *mValue; }
    void SetValue(const T& value) { *mValue = value; }

private:
    std::unique_ptr<T> mValue;
};

// An ordinary class made reference-counted without changing it.
template <class T, class Base> class LWrapper : public T, public virtual Base
{
public:
    template <class... Arguments>
    explicit LWrapper(Arguments&&... arguments) : T(std::forward<Arguments>(arguments)...)
    {
    }
};

// Like LWrapper, with a ToString made by the given function (for a wide string, StringToString
// of String.h).
template <class T, WideString (*ToStringFn)(const T&), class Base>
class LWrapperStringable : public T, public virtual Base
{
public:
    template <class... Arguments>
    explicit LWrapperStringable(Arguments&&... arguments) : T(std::forward<Arguments>(arguments)...)
    {
    }

    WideString ToString() const override { return ToStringFn(*this); }
};

// The plain key/value record.
template <class K, class V> struct Pair
{
    K key;
    V value;
};

// A key and a value as one shared, taggable object whose text is made from the key alone.
template <class K, class V, WideString (*KeyToString)(const K&), class Base>
class LPair : public Pair<K, V>, public virtual Base
{
public:
    LPair(const K& key, const V& value) : Pair<K, V>{key, value} {}

    WideString ToString() const override { return KeyToString(this->key); }
};

// Presents an existing shared object as a taggable one, for lists that take taggable items.
class LTaggableConstWrapper : public LTaggableObject
{
public:
    static RCPtr<LTaggableConstWrapper> Create(const ConstRCPtr<LRefCountedObject>& object);

    // The wrapped object's text; empty when nothing is wrapped.
    WideString ToString() const override;

protected:
    explicit LTaggableConstWrapper(const ConstRCPtr<LRefCountedObject>& object) : mWrapped(object) {}

private:
    ConstRCPtr<LRefCountedObject> mWrapped;
};

using TaggableObjectRCPtr = RCPtr<LTaggableObject>;
using ConstTaggableObjectRCPtr = ConstRCPtr<LTaggableObject>;
using TaggableConstWrapperRCPtr = RCPtr<LTaggableConstWrapper>;
using ConstTaggableConstWrapperRCPtr = ConstRCPtr<LTaggableConstWrapper>;
} // namespace QV
