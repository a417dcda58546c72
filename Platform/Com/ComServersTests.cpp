/*
 * Tests the text form of class ids and the ways in which finding a server fails: no registration,
 * registration in the other view only, and a file that does not load. No test here loads a real
 * server.
 */
#include "Platform/Com/ComServers.h"

#include <gtest/gtest.h>

namespace
{
using platform::Bitness;

// The leading 0x0a shows whether zeros are kept when the id is printed.
constexpr CLSID kClass{0x0a1b2c3d, 0x4e5f, 0x6071, {0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9}};

TEST(GuidText, IsBracedLowerCaseInTheRegistrysForm)
{
    EXPECT_EQ(com::GuidText(kClass), u"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}");
}

class Servers : public ::testing::Test
{
protected:
    // Cleans the 64-bit view only; a test that writes to the 32-bit view removes its own entry.
    void TearDown() override
    {
        com::UnregisterInprocServer(kClass, Bitness::Bits64);
        EXPECT_EQ(com::LoadedServerCount(), 0u);
    }
};

TEST_F(Servers, AClassWithoutAServerIsNotRegistered)
{
    // Starts non-null, so the check below proves that the failed call cleared it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(Servers, AServerRegisteredInTheOtherViewIsNotSeen)
{
    com::RegisterInprocServer(kClass, u"/nowhere/server.so", Bitness::Bits32);
    void* object = nullptr;
    // The lookup reads the caller's own view, which the tests take to be the 64-bit one.
    EXPECT_EQ(CoGetClassObject(kClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object),
              REGDB_E_CLASSNOTREG);
    com::UnregisterInprocServer(kClass, Bitness::Bits32);
}

TEST_F(Servers, AServerFileThatDoesNotLoadIsReported)
{
    com::RegisterInprocServer(kClass, u"/nowhere/server.so", Bitness::Bits64);
    void* object = nullptr;
    EXPECT_EQ(CoGetClassObject(kClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object),
              CO_E_DLLNOTFOUND);
    EXPECT_EQ(com::LoadedServerCount(), 0u);
}
} // namespace
