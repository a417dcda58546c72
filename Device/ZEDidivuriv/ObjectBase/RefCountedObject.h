// The root of every shared framework object, with its intrusive count, and the counted pointers
// that hold it: RCPtr for write access, ConstRCPtr for read-only access.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/Exceptions.h"
#include "Device/ZEDidivuriv/ObjectBase/WideString.h"
#include "Platform/Win32/Win32Types.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace QV
{
class LRefCountedObject;
template <class T, class P = T*> class ConstRCPtr;
template <class T, class P = T*> class RCPtr;

// A pointer to From converts to a pointer to To: To is From or one of its bases.
template <class From, class To>
concept PointerConvertibleTo = std::is_convertible_v<From*, To*>;

// The compiler's name of a type in readable form ("QV::LButton").
std::string TypeName(const std::type_info& type);

struct IStringable
{
    virtual WideString ToString() const = 0;

protected:
    ~IStringable() = default;
};

struct IUndoable : public IStringable
{
    virtual void Undo() = 0;

protected:
    ~IUndoable() = default;
};

// Created with count 0 and taken at once by a counted pointer; deleted by the release that
// brings its count to 0. Objects it owns that refer back to it count their
// references as internal, so that the last outside release can make them let go.
class LRefCountedObject : public IUndoable
{
public:
    LRefCountedObject() = default;

    // Virtual operations in their fixed order.
    WideString ToString() const override;
    void Undo() override;
    virtual bool IsSameObject(const LRefCountedObject* other) const;
    virtual int AddRef() const;
    virtual int Release() const;
    // Overrides drop the references their members hold back to the object, lowering the internal
    // count for each, and end with this base step.
    virtual HRESULT ReleaseInternalReferences();
    virtual RCPtr<LRefCountedObject> CreateCopy() const;

protected:
    virtual void OnFinalRelease();

public:
    virtual ~LRefCountedObject();

    // Only a sole holder may make an object unshareable; making it shareable never fails.
    void SetUnshareable(bool unshareable);

    LONG GetRefCount() const { return mRefCount.load(); }
    LONG GetInternalRefCount() const { return mInternalRefCount.load(); }
    // For owners whose parts hold a reference back to the object; each returns the new count.
    LONG IncrementInternalRefCount() const { return mInternalRefCount.fetch_add(1) + 1; }
    LONG DecrementInternalRefCount() const { return mInternalRefCount.fetch_sub(1) - 1; }

protected:
    // A copy is a new object: unreferenced and shareable, whatever the original's state.
    LRefCountedObject(const LRefCountedObject&) : IUndoable() {}
    LRefCountedObject& operator=(const LRefCountedObject&) { return *this; }

private:
    template <class, class> friend class ConstRCPtr;

    int FinalRelease() const;

    mutable std::atomic<LONG> mRefCount{0};
    mutable std::atomic<LONG> mInternalRefCount{0};
    mutable std::atomic<LONG> mInFinalRelease{0};
    std::atomic<bool> mShareable{true};
};

// Holds one reference, or none. Taking an object marked unshareable that somebody else also
// holds takes a private copy instead (CreateCopy).
template <class T, class P> class ConstRCPtr
{
    static_assert(std::is_same_v<P, T*> || std::is_same_v<P, std::atomic<T*>>,
                  "the pointer is stored plainly or atomically");

public:
    ConstRCPtr() noexcept : mPointer(nullptr) {}
    ConstRCPtr(std::nullptr_t) noexcept : mPointer(nullptr) {}
    explicit ConstRCPtr(const T* object) : mPointer(const_cast<T*>(object)) { AddRef(); }
    ConstRCPtr(const ConstRCPtr& other) : mPointer(other.Load()) { AddRef(); }
    template <PointerConvertibleTo<T> U, class Q>
    ConstRCPtr(const ConstRCPtr<U, Q>& other) : mPointer(other.Load())
    {
        AddRef();
    }

    ~ConstRCPtr()
    {
        if (T* object = Load())
            Header(object)->Release();
    }

    ConstRCPtr& operator=(const ConstRCPtr& other)
    {
        Assign(other.Load());
        return *this;
    }
    template <PointerConvertibleTo<T> U, class Q> ConstRCPtr& operator=(const ConstRCPtr<U, Q>& other)
    {
        Assign(other.Load());
        return *this;
    }

    const T* Get() const noexcept { return Load(); }
    const T* operator->() const noexcept { return Load(); }
    const T& operator*() const noexcept { return *Load(); }
    explicit operator bool() const noexcept { return Load() != nullptr; }

    // Makes this pointer the only holder of its object, copying the object when it is shared.
    void Unshare();

protected:
    T* Load() const noexcept
    {
        if constexpr (std::is_same_v<P, T*>)
            return mPointer;
        else
            return mPointer.load();
    }

private:
    template <class, class> friend class ConstRCPtr;

    static const LRefCountedObject* Header(const T* object) { return object; }

    T* Exchange(T* object) noexcept
    {
        if constexpr (std::is_same_v<P, T*>)
        {
            T* old = mPointer;
            mPointer = object;
            return old;
        }
        else
            return mPointer.exchange(object);
    }

    void AddRef()
    {
        T* object = Load();
        if (object == nullptr)
            return;
        Header(object)->AddRef();
        if (Header(object)->mShareable.load(std::memory_order_relaxed))
            return;
        try
        {
            Unshare();
        }
        catch (...)
        {
            // An object that could not be copied must not stay held twice: give the reference back.
            if (T* taken = Exchange(nullptr))
                Header(taken)->Release();
            throw;
        }
    }

    // The new reference is taken before the old one goes, so that the old object cannot take the
    // new one with it.
    void Assign(T* object)
    {
        if (Load() == object)
            return;
        T* old = Exchange(object);
        try
        {
            AddRef();
        }
        catch (...)
        {
            if (old != nullptr)
                Header(old)->Release();
            throw;
        }
        if (old != nullptr)
            Header(old)->Release();
    }

    P mPointer;
};

template <class T, class P> class RCPtr : public ConstRCPtr<T, P>
{
    using Base = ConstRCPtr<T, P>;

public:
    RCPtr() noexcept = default;
    RCPtr(std::nullptr_t) noexcept {}
    explicit RCPtr(T* object) : Base(object) {}
    RCPtr(const RCPtr& other) : Base(other) {}
    template <PointerConvertibleTo<T> U, class Q> RCPtr(const RCPtr<U, Q>& other) : Base(other) {}

    RCPtr& operator=(const RCPtr& other)
    {
        Base::operator=(other);
        return *this;
    }
    template <PointerConvertibleTo<T> U, class Q> RCPtr& operator=(const RCPtr<U, Q>& other)
    {
        Base::operator=(other);
        return *this;
    }

    T* Get() const noexcept { return this->Load(); }
    T* operator->() const noexcept { return this->Load(); }
    T& operator*() const noexcept { return *this->Load(); }

    // The source's object when it is a T, else an empty pointer.
    template <class U, class Q> static RCPtr Downcast(const ConstRCPtr<U, Q>& source)
    {
        return RCPtr(dynamic_cast<T*>(const_cast<U*>(source.Get())));
    }
};

using RefCountedObjectRCPtr = RCPtr<LRefCountedObject>;
using ConstRefCountedObjectRCPtr = ConstRCPtr<LRefCountedObject>;

template <class T, class P> void ConstRCPtr<T, P>::Unshare()
{
    T* object = Load();
    if (object == nullptr || Header(object)->mRefCount.load() <= 1)
        return;
    {
        RCPtr<LRefCountedObject> copy = Header(object)->CreateCopy();
        ConstRCPtr<T, P> typed(dynamic_cast<T*>(copy.Get()));
        *this = typed;
    }
    if (Load() == nullptr)
        ThrowLogicErrorString(ErrorText(ErrorKind::LogicError, TypeName(typeid(T))));
}

inline void LRefCountedObject::Undo()
{
    ThrowLogicError(ErrorText(ErrorKind::LogicError, "Undo() not implemented for RefCountedObject").c_str());
}

inline RCPtr<LRefCountedObject> LRefCountedObject::CreateCopy() const
{
    ThrowLogicErrorString(
        ErrorText(ErrorKind::LogicError, "CreateCopy() not implemented for RefCountedObject"));
}
} // namespace QV
