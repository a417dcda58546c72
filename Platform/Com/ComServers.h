// In-process servers found by class id: the registry names each server's file under
// "Software\Classes\CLSID\{class id}\InprocServer32" (default value) in the caller's own view; the
// file is loaded by the module loader and asked for its class object. A loaded server stays
// until CoFreeUnusedLibraries finds that it can unload.
#pragma once

#include "Platform/Com/Com.h"
#include "Platform/Kernel/Process.h"

#include <string>

// REGDB_E_CLASSNOTREG for a class without a server, CO_E_DLLNOTFOUND for a server file that does
// not load, CO_E_ERRORINDLL for one without the export; otherwise the server's own answer.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID riid, void** object);
// The class object's CreateInstance, the factory released afterwards.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object);
// Unloads every loaded server whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

namespace com
{
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case.
std::u16string GuidText(const GUID& guid);
// What an installer writes: the server's file for the class, in the view of the given bitness.
void RegisterInprocServer(const CLSID& clsid, const std::u16string& file, platform::Bitness view);
void UnregisterInprocServer(const CLSID& clsid, platform::Bitness view);
// Servers loaded now.
size_t LoadedServerCount();
} // namespace com
