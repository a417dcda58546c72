// The settings store: XML property-list files opened by path, values read and written under
// key paths inside a dict named after the application, changed files written back on save or
// close. A file that exists but cannot be read starts anew and is rewritten at the next save,
// changed or not, once it is kept beside itself (FileAside.h). Not locked: the user-interface
// thread alone calls it.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <memory>

namespace QV
{
// An open file, by a number no other file is ever given; 0 is never one.
using IniFileHandle = ULONG_PTR;

struct IIniFileManager
{
    // Results: 0 success; -1 a missing or mistyped key path, an index out of range, or a failed
    // save; -3 a handle that names no open file; OpenFile answers 1 for a path open already.
    static constexpr LONG Failed = -1;
    static constexpr LONG StaleHandle = -3;

    virtual LONG Initialize(const WideString& unused) = 0;
    virtual LONG CloseAll() = 0;
    virtual LONG OpenFile(const WideString& path, const WideString& applicationName,
                          const WideString& applicationValue, IniFileHandle* handle) = 0;
    virtual LONG SaveFile(IniFileHandle file) = 0;
    virtual bool HasKey(IniFileHandle file, const WideString& key) = 0;
    virtual LONG CloseFile(IniFileHandle file, bool save) = 0;
    virtual LONG GetInt(IniFileHandle file, const WideString& key, LONG defaultValue, LONG* value) = 0;
    virtual LONG SetInt(IniFileHandle file, const WideString& key, LONG value) = 0;
    virtual LONG GetString(IniFileHandle file, const WideString& key, WideString defaultValue, WideString* value) = 0;
    virtual LONG SetString(IniFileHandle file, const WideString& key, WideString value) = 0;
    virtual LONG GetChildCount(IniFileHandle file, const WideString& key, LONG* count) = 0;
    virtual LONG GetChildKey(IniFileHandle file, const WideString& key, LONG index, WideString* name) = 0;
    virtual LONG GetArraySize(IniFileHandle file, const WideString& key, LONG* count) = 0;
    virtual LONG SetArraySize(IniFileHandle file, const WideString& key, LONG count) = 0;
    virtual LONG GetArrayItemString(IniFileHandle file, const WideString& key, LONG index, WideString* value) = 0;
    virtual LONG SetArrayItemString(IniFileHandle file, const WideString& key, LONG index, WideString value) = 0;
    virtual LONG RemoveArrayItem(IniFileHandle file, const WideString& key, LONG index) = 0;

protected:
    ~IIniFileManager() = default;
};

class CIniFileManagerProxy;

// The object the application holds; every operation is its proxy's.
class LIniFileManager : public IIniFileManager, public virtual LRefCountedObject
{
public:
    LIniFileManager();
    ~LIniFileManager() override;

    LONG Initialize(const WideString& unused) override;
    LONG CloseAll() override;
    LONG OpenFile(const WideString& path, const WideString& applicationName, const WideString& applicationValue,
                  IniFileHandle* handle) override;
    LONG SaveFile(IniFileHandle file) override;
    bool HasKey(IniFileHandle file, const WideString& key) override;
    LONG CloseFile(IniFileHandle file, bool save) override;
    LONG GetInt(IniFileHandle file, const WideString& key, LONG defaultValue, LONG* value) override;
    LONG SetInt(IniFileHandle file, const WideString& key, LONG value) override;
    LONG GetString(IniFileHandle file, const WideString& key, WideString defaultValue, WideString* value) override;
    LONG SetString(IniFileHandle file, const WideString& key, WideString value) override;
    LONG GetChildCount(IniFileHandle file, const WideString& key, LONG* count) override;
    LONG GetChildKey(IniFileHandle file, const WideString& key, LONG index, WideString* name) override;
    LONG GetArraySize(IniFileHandle file, const WideString& key, LONG* count) override;
    LONG SetArraySize(IniFileHandle file, const WideString& key, LONG count) override;
    LONG GetArrayItemString(IniFileHandle file, const WideString& key, LONG index, WideString* value) override;
    LONG SetArrayItemString(IniFileHandle file, const WideString& key, LONG index, WideString value) override;
    LONG RemoveArrayItem(IniFileHandle file, const WideString& key, LONG index) override;

    // True when the key path holds what GetInt reads as a number: a bool, an integer or a finite
    // real. Text or a NaN also reads as 0, which a caller may need to tell from a stored 0.
    bool HoldsNumber(IniFileHandle file, const WideString& key);

private:
    std::unique_ptr<CIniFileManagerProxy> mProxy;
};

using LIniFileManagerRCPtr = RCPtr<LIniFileManager>;
} // namespace QV
