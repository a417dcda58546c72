/*
 * Serves the module's classes to COM hosts and keeps two module-wide atomic counts, of live
 * objects and of server locks, which decide whether the module may unload. DllGetClassObject finds
 * the class id in kTemplates and hands out a factory bound to that entry. The factory runs the
 * entry's create routine and takes the requested interface from the new object. Factories are not
 * in the object count, so a host that keeps only a factory needs LockServer to hold the module
 * loaded.
 */
#include "Device/ASIO/Common/ComServer.h"

#include "Device/ASIO/Common/BrevikAsio.h"

#include <iterator>
#include <new>

namespace asiolink
{
namespace
{
std::atomic<LONG> gObjects{0};
std::atomic<LONG> gServerLocks{0};

const FactoryTemplate kTemplates[] = {
    {u"BrevikASIO", &kPackageClsid, &BrevikASIO::CreateInstance},
};
} // namespace

LONG ObjectCount()
{
    return gObjects.load();
}

LONG ServerLockCount()
{
    return gServerLocks.load();
}

CUnknown::CUnknown(IUnknown* outer) : mOuter(outer)
{
    ++gObjects;
}

CUnknown::~CUnknown()
{
    --gObjects;
}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (riid == IID_IUnknown)
    {
        *object = static_cast<INonDelegatingUnknown*>(this);
        NonDelegatingAddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef()
{
    // The count starts at 0, so a new object has no owner until its creator adds the first
    // reference.
    const LONG count = ++mReferences;
    return static_cast<ULONG>(count > 1 ? count : 1);
}

ULONG CUnknown::NonDelegatingRelease()
{
    const LONG count = --mReferences;
    if (count == 0)
    {
        // Whatever the destructor hands this object to must not bring it back to 0.
        mReferences = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count > 1 ? count : 1);
}

HRESULT CClassFactory::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IClassFactory)
    {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef()
{
    return static_cast<ULONG>(++mReferences);
}

ULONG CClassFactory::Release()
{
    const LONG count = --mReferences;
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // An outer object must receive the non-delegating unknown first, as the inner object's other
    // interfaces delegate to the outer.
    if (outer && riid != IID_IUnknown)
        return E_NOINTERFACE;
    HRESULT result = S_OK;
    CUnknown* created = nullptr;
    try
    {
        created = mTemplate.create(outer, &result);
    }
    catch (...)
    {
        // No C++ exception may cross the COM boundary, so whatever the constructor throws becomes
        // this one code.
        return E_OUTOFMEMORY;
    }
    if (!created)
        return E_OUTOFMEMORY;
    if (FAILED(result))
    {
        // A create routine can return an object and still report failure; nothing has taken a
        // reference here, so it is deleted directly.
        delete created;
        return result;
    }
    // This temporary reference settles ownership: on success the count goes 1, 2, then back to 1
    // for the caller; if the query fails it goes 1, 0 and the release deletes the object.
    created->NonDelegatingAddRef();
    result = created->NonDelegatingQueryInterface(riid, object);
    created->NonDelegatingRelease();
    return result;
}

HRESULT CClassFactory::LockServer(BOOL lock)
{
    if (lock)
        ++gServerLocks;
    else
        --gServerLocks;
    return S_OK;
}
} // namespace asiolink

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                            void** object)
{
    using namespace asiolink;
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory)
        return E_NOINTERFACE;
    for (const FactoryTemplate& entry : kTemplates)
        if (*entry.clsid == clsid)
        {
            auto* factory = new (std::nothrow) CClassFactory(entry);
            if (!factory)
                return E_OUTOFMEMORY;
            // Raises the factory's count from 0 to the caller's single reference.
            factory->AddRef();
            *object = static_cast<IClassFactory*>(factory);
            return S_OK;
        }
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    using namespace asiolink;
    // A buffer-switch thread still in a host's callback runs the module's code when it returns.
    return ServerLockCount() <= 0 && ObjectCount() == 0 && BrevikASIO::AudioThreads() == 0 ? S_OK : S_FALSE;
}
