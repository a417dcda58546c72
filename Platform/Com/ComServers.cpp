/*
 * Turns a class id into a loaded server and its class object. CoGetClassObject reads the server's
 * file name from the registry, loads the file or finds it among the loaded ones, and passes the
 * request to the server's export; CoCreateInstance builds on that with a short-lived factory. The
 * map of loaded servers, guarded by one lock, is filled by LoadServer and emptied by
 * CoFreeUnusedLibraries.
 */
#include "Platform/Com/ComServers.h"

#include "Platform/Kernel/RegistryView.h"
#include "Platform/Loader/Loader.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/Registry.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace
{
constexpr char16_t kClassesKey[] = u"\\Registry\\Machine\\Software\\Classes\\CLSID\\";
constexpr char16_t kServerSubKey[] = u"\\InprocServer32";

std::mutex gServersLock;
// Loaded servers by file; the module holds one reference of the loader's for each.
std::map<std::u16string, HMODULE>& Servers()
{
    // Allocated once and never deleted, so the map can still be used while other static objects
    // are destroyed at exit.
    static auto* servers = new std::map<std::u16string, HMODULE>;
    return *servers;
}

bool ServerFile(REFCLSID clsid, std::u16string* file)
{
    const std::u16string key =
        u"Software\\Classes\\CLSID\\" + com::GuidText(clsid) + std::u16string(kServerSubKey);
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS)
        return false;
    WCHAR text[MAX_PATH + 1] = {};
    // One character is held back from the call and the array starts zeroed, so the text ends in a
    // null even if the stored value has none.
    DWORD bytes = sizeof text - sizeof(WCHAR);
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(handle, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(text), &bytes);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS || type != REG_SZ || text[0] == 0)
        return false;
    *file = text;
    return true;
}

HMODULE LoadServer(const std::u16string& file)
{
    // Held across the load, so two callers asking for the same file cannot both load it and take
    // two loader references for one entry.
    std::lock_guard g(gServersLock);
    auto& servers = Servers();
    auto it = servers.find(file);
    if (it != servers.end())
        return it->second;
    // A failed load is not remembered; the next request tries the file again.
    HMODULE module = LoadLibraryW(file.c_str());
    if (module)
        servers[file] = module;
    return module;
}
} // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // The context is a set of bits: others may be given too, but the in-process one must be among
    // them.
    if (!(context & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    std::u16string file;
    if (!ServerFile(clsid, &file))
        return REGDB_E_CLASSNOTREG;
    HMODULE module = LoadServer(file);
    if (!module)
        return CO_E_DLLNOTFOUND;
    auto getClassObject = reinterpret_cast<DllGetClassObjectRoutine>(GetProcAddress(module, kDllGetClassObjectName));
    if (!getClassObject)
        return CO_E_ERRORINDLL;
    return getClassObject(clsid, riid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    void* factoryPointer = nullptr;
    HRESULT result = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, &factoryPointer);
    if (FAILED(result))
        return result;
    auto* factory = static_cast<IClassFactory*>(factoryPointer);
    result = factory->CreateInstance(outer, riid, object);
    // Gives back the reference that CoGetClassObject handed out, whether or not the object was
    // made.
    factory->Release();
    return result;
}

void CoFreeUnusedLibraries()
{
    std::vector<HMODULE> unload;
    {
        std::lock_guard g(gServersLock);
        auto& servers = Servers();
        for (auto it = servers.begin(); it != servers.end();)
        {
            // A server without this export stays loaded. The question is asked under gServersLock,
            // so a server must not call back into these functions while answering.
            auto canUnload = reinterpret_cast<DllCanUnloadNowRoutine>(GetProcAddress(it->second, kDllCanUnloadNowName));
            if (canUnload && canUnload() == S_OK)
            {
                unload.push_back(it->second);
                // erase returns the next entry; the old iterator is no longer valid.
                it = servers.erase(it);
            }
            else
                ++it;
        }
    }
    // The modules are freed after the lock is released, so code that runs during an unload can
    // take it.
    for (HMODULE module : unload)
        FreeLibrary(module);
}

namespace com
{
std::u16string GuidText(const GUID& guid)
{
    // 32 hex digits, four hyphens and two braces make 38 characters, plus the terminator.
    char text[39];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                  guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return std::u16string(text, text + 38);
}

void RegisterInprocServer(const CLSID& clsid, const std::u16string& file, platform::Bitness view)
{
    platform::RegistryView(view).SetString(kClassesKey + GuidText(clsid) + kServerSubKey, u"", file);
}

void UnregisterInprocServer(const CLSID& clsid, platform::Bitness view)
{
    // Deletes the key of the class itself, one level above the one RegisterInprocServer writes.
    platform::Registry::DeleteKey(platform::ViewPath(kClassesKey + GuidText(clsid), view));
}

size_t LoadedServerCount()
{
    std::lock_guard g(gServersLock);
    return Servers().size();
}
} // namespace com
