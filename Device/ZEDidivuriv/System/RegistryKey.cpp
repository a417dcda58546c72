/*
 * Reads values and sub-key names from one registry key, given as a root number and a path. Each
 * read goes through a ScopedOpen, which takes the lock, opens the key if needed and undoes both at
 * its end. Reads can nest on one thread, as OpenSubKey does with GetSubKeyNames, so the lock must
 * allow its holder to take it again.
 */
#include "Device/ZEDidivuriv/System/RegistryKey.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace QV
{
namespace
{
// A root number is an index into this table, so the order is part of the interface: 2 is
// HKEY_LOCAL_MACHINE.
const HKEY kRoots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS};

// Room for a sub-key name and for the class name the count query asks for.
constexpr DWORD kNameChars = 255;
constexpr DWORD kClassChars = 260;
} // namespace

// All bits set marks a key that is not open; it is also what an unknown root number gives.
HKEY LRegistryKey::Closed() { return reinterpret_cast<HKEY>(~ULONG_PTR{0}); }

LRegistryKey::LRegistryKey(LONG root, const WideString& path, bool view64)
    : mHandle(Closed()), mRoot(root), mPath(path), mView64(view64)
{
}

LRegistryKey::~LRegistryKey()
{
    if (mHandle != Closed())
        RegCloseKey(mHandle);
}

HKEY LRegistryKey::GetRootHandle(LONG root)
{
    return root >= 0 && root < static_cast<LONG>(std::size(kRoots)) ? kRoots[root] : Closed();
}

bool LRegistryKey::IsOpen()
{
    Mutex::ScopedLock guard(mLock);
    return mHandle != Closed();
}

// The lock is held even when opening fails, so callers have to ask IsOpen before using the handle.
LRegistryKey::ScopedOpen::ScopedOpen(LRegistryKey& key) : mKey(key)
{
    mKey.mLock.Lock();
    mWasOpen = mKey.mHandle != Closed();
    if (mWasOpen)
        return;
    const REGSAM access = KEY_READ | (mKey.mView64 ? KEY_WOW64_64KEY : 0);
    HKEY opened = nullptr;
    if (RegOpenKeyExW(GetRootHandle(mKey.mRoot), mKey.mPath.GetBuffer(), 0, access, &opened) == ERROR_SUCCESS)
        mKey.mHandle = opened;
}

LRegistryKey::ScopedOpen::~ScopedOpen()
{
    // Only the scope that opened the key closes it; an inner one leaves the handle to the outer.
    if (!mWasOpen && mKey.mHandle != Closed())
    {
        RegCloseKey(mKey.mHandle);
        mKey.mHandle = Closed();
    }
    mKey.mLock.Unlock();
}

bool LRegistryKey::ScopedOpen::IsOpen() const { return mKey.mHandle != Closed(); }

HRESULT LRegistryKey::GetValue(const WideString& name, VariantEx& value)
{
    ScopedOpen open(*this);
    if (!open.IsOpen())
        return E_FAIL;
    DWORD type = 0;
    DWORD size = 0;
    // Without a buffer this call gives just the type and the size in bytes.
    if (RegQueryValueExW(mHandle, name.GetBuffer(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return E_FAIL;
    // Once the value is known, its reading does not change the answer: what could not be read
    // stays zero.
    std::vector<BYTE> data(size, 0);
    DWORD read = size;
    RegQueryValueExW(mHandle, name.GetBuffer(), nullptr, nullptr, data.data(), &read);
    switch (type)
    {
    case REG_SZ:
    {
        // One extra zero ends text stored without a terminator. An odd last byte is dropped: 5
        // bytes give two characters.
        std::vector<WCHAR> text(data.size() / sizeof(WCHAR) + 1, 0);
        std::memcpy(text.data(), data.data(), data.size() / sizeof(WCHAR) * sizeof(WCHAR));
        value.SetString(WideString(text.data()).ToNarrow());
        break;
    }
    case REG_DWORD:
    {
        DWORD number = 0;
        // At most four bytes are copied; shorter data leaves the rest of the number zero.
        std::memcpy(&number, data.data(), std::min<std::size_t>(sizeof number, data.size()));
        value.SetUInt32(number);
        break;
    }
    default:
        value.Deserialize(data.data(), static_cast<ULONG>(data.size()));
        break;
    }
    return S_OK;
}

HRESULT LRegistryKey::GetSubKeyNames(StringArray& names)
{
    ScopedOpen open(*this);
    if (!open.IsOpen())
        return E_FAIL;
    WCHAR className[kClassChars];
    DWORD classChars = kClassChars;
    DWORD count = 0;
    if (RegQueryInfoKeyW(mHandle, className, &classChars, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return E_FAIL;
    names.SetCount(count);
    for (DWORD i = 0; i < count; ++i)
    {
        WCHAR name[kNameChars + 1];
        // Set again on each pass, because the call overwrites it with the length of the name.
        DWORD chars = kNameChars + 1;
        if (RegEnumKeyExW(mHandle, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return E_FAIL;
        *names.GetAt(i) = WideString(name);
    }
    return S_OK;
}

RCPtr<LRegistryKey> LRegistryKey::OpenSubKey(const WideString& name)
{
    ScopedOpen open(*this);
    if (!open.IsOpen())
        return nullptr;
    StringArray names;
    if (GetSubKeyNames(names) != S_OK || names.Find(name, true, 0) < 0)
        return nullptr;
    // The new object holds just the path and opens its key when it is first read.
    return RCPtr<LRegistryKey>(new LRegistryKey(mRoot, mPath + WideString(u"\\") + name, mView64));
}
} // namespace QV
