/*
 * Checks the two DLL exports and the class factory through their COM interfaces, without creating
 * a driver object. Each test gets its factory from DllGetClassObject and releases it again. The
 * object and lock counts belong to the whole process, so every test must leave them at zero for
 * the others.
 */
#include "Device/ASIO/Common/BrevikAsio.h"
#include "Device/ASIO/Common/ComServer.h"

#include <gtest/gtest.h>

namespace
{
using namespace asiolink;

constexpr CLSID kOtherClsid{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

struct ExportCase
{
    const char* name;
    const CLSID* clsid;
    const IID* iid;
    HRESULT result;
};

// The last row passes a class id as the interface id, which is a valid GUID that no factory
// answers to.
const ExportCase kExportCases[] = {
    {"another class", &kOtherClsid, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
    {"the package class as IClassFactory", &kPackageClsid, &IID_IClassFactory, S_OK},
    {"the package class as IUnknown", &kPackageClsid, &IID_IUnknown, S_OK},
    {"an interface no factory has", &kPackageClsid, &kPackageClsid, E_NOINTERFACE},
};

class Exports : public ::testing::TestWithParam<ExportCase>
{
};

TEST_P(Exports, DllGetClassObjectServesThePackageClassOnly)
{
    const ExportCase& c = GetParam();
    // Starts as a non-null value so that the check for null proves a failing call cleared it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(DllGetClassObject(*c.clsid, *c.iid, &object), c.result);
    if (c.result != S_OK)
    {
        EXPECT_EQ(object, nullptr);
        return;
    }
    auto* factory = static_cast<IClassFactory*>(object);
    // A new factory holds exactly the reference it was handed out with.
    EXPECT_EQ(factory->AddRef(), 2u);
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(factory->Release(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Asiolink, Exports, ::testing::ValuesIn(kExportCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Exports, ANullOutPointerIsRefused)
{
    EXPECT_EQ(DllGetClassObject(kPackageClsid, IID_IClassFactory, nullptr), E_POINTER);
}

TEST(ClassFactory, AnswersItsOwnInterfacesOnly)
{
    void* object = nullptr;
    ASSERT_EQ(DllGetClassObject(kPackageClsid, IID_IClassFactory, &object), S_OK);
    auto* factory = static_cast<IClassFactory*>(object);
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->QueryInterface(kPackageClsid, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    ASSERT_EQ(factory->QueryInterface(IID_IUnknown, &other), S_OK);
    // Both interfaces come from the same IClassFactory base, so the pointers are equal.
    EXPECT_EQ(other, object);
    // Two references were held, one from DllGetClassObject and one from the successful query.
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(factory->Release(), 0u);
}

TEST(ClassFactory, RefusesAggregationForAnyInterfaceButIUnknown)
{
    void* object = nullptr;
    ASSERT_EQ(DllGetClassObject(kPackageClsid, IID_IClassFactory, &object), S_OK);
    auto* factory = static_cast<IClassFactory*>(object);
    // The factory merely serves as a non-null outer object; the call is refused before anything
    // uses it.
    IUnknown* outer = factory;
    void* created = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(outer, kPackageClsid, &created), E_NOINTERFACE);
    EXPECT_EQ(created, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, kPackageClsid, nullptr), E_POINTER);
    EXPECT_EQ(ObjectCount(), 0);
    factory->Release();
}

TEST(DllCanUnloadNow, WaitsForEveryServerLock)
{
    void* object = nullptr;
    ASSERT_EQ(DllGetClassObject(kPackageClsid, IID_IClassFactory, &object), S_OK);
    auto* factory = static_cast<IClassFactory*>(object);
    // A live factory alone does not keep the module loaded.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    factory->LockServer(TRUE);
    // The lock outlasts the factory that took it.
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    ASSERT_EQ(DllGetClassObject(kPackageClsid, IID_IClassFactory, &object), S_OK);
    factory = static_cast<IClassFactory*>(object);
    // The lock count is the module's, so a second factory can undo the first one's lock.
    factory->LockServer(FALSE);
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}
} // namespace
