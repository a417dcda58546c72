// The in-process server's COM plumbing: the module's counts of objects and server locks, the base
// of its objects, the class factory and the table of the classes it serves.
#pragma once

#include "Platform/Com/Com.h"

#include <atomic>

namespace asiolink
{
struct INonDelegatingUnknown
{
    virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// An object of the module: counted while it exists, reference-counted through its non-delegating
// unknown, and delegating its IUnknown to the outer object when aggregated.
class CUnknown : public INonDelegatingUnknown
{
public:
    explicit CUnknown(IUnknown* outer);
    virtual ~CUnknown();
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

protected:
    // The outer object, or null when the object stands alone.
    IUnknown* Outer() const { return mOuter; }

private:
    IUnknown* mOuter;
    std::atomic<LONG> mReferences{0};
};

using CreateInstanceRoutine = CUnknown* (*)(IUnknown* outer, HRESULT* result);

struct FactoryTemplate
{
    const char16_t* name;
    const CLSID* clsid;
    CreateInstanceRoutine create;
};

class CClassFactory final : public IClassFactory
{
public:
    explicit CClassFactory(const FactoryTemplate& entry) : mTemplate(entry) {}

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
    HRESULT LockServer(BOOL lock) override;

private:
    ~CClassFactory() = default;

    const FactoryTemplate& mTemplate;
    // Hosts may share one factory between threads.
    std::atomic<LONG> mReferences{0};
};

// Objects of the module that exist now, and server locks held.
LONG ObjectCount();
LONG ServerLockCount();
} // namespace asiolink

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object);
extern "C" HRESULT DllCanUnloadNow();
