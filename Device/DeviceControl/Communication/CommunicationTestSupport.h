// The recording client library and the package key, for the binding's and the layer's tests.
#pragma once

#include "Device/DeviceControl/Communication/TestLibrary/FakeVelnor.h"
#include "Platform/Kernel/Format.h"
#include "Platform/Kernel/Registry.h"
#include "Platform/Kernel/RegistryView.h"
#include "Platform/Loader/Loader.h"

#include <gtest/gtest.h>

#include <string>

namespace communication_testing
{
inline const std::u16string kPackageKey =
    u"\\Registry\\Machine\\Software\\Quenmark\\Audio\\Drivers\\{cbd765d0-3e45-4fce-807f-207e980055d5}";

inline std::u16string Wide(const std::string& s)
{
    return platform::Utf8ToUtf16(s);
}

// The folder and file of a built library, as the installer would write them.
inline void PointRegistryAt(const std::string& library)
{
    const platform::RegistryView view(platform::Bitness::Bits32);
    const size_t slash = library.rfind('/');
    view.SetString(kPackageKey, u"SoftwarePath", Wide(library.substr(0, slash)));
    view.SetString(kPackageKey, u"DeviceInterfaceLib", Wide(library.substr(slash + 1)));
}

inline void ForgetPackageKey()
{
    platform::Registry::DeleteKey(platform::ViewPath(kPackageKey, platform::Bitness::Bits32));
    platform::Registry::DeleteKey(platform::ViewPath(kPackageKey, platform::Bitness::Bits64));
}

// Holds the recording library loaded for the test's look at its state, and resets that state.
class FakeLibrary
{
public:
    explicit FakeLibrary(const char* path = FAKE_VELNOR) : mModule(LoadLibraryW(Wide(path).c_str()))
    {
        auto state = reinterpret_cast<fake_velnor::StateFn>(GetProcAddress(mModule, "FakeVelnor_State"));
        mState = state ? state() : nullptr;
        if (mState)
        {
            *mState = {};
            for (int i = 0; i < fake_velnor::kExports; ++i)
                mState->results[i] = 100 + i;
        }
    }
    ~FakeLibrary()
    {
        if (mState)
            *mState = {};
        if (mModule)
            FreeLibrary(mModule);
    }
    FakeLibrary(const FakeLibrary&) = delete;
    FakeLibrary& operator=(const FakeLibrary&) = delete;

    fake_velnor::State& State() { return *mState; }
    bool IsLoaded() const { return mState != nullptr; }

private:
    HMODULE mModule;
    fake_velnor::State* mState = nullptr;
};
} // namespace communication_testing
