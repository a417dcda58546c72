/*
 * Checks the generated device tree under a recording top that stands in for the root, without a
 * device or a communication layer. Most tests build a Tree, which wires the device at ID 1000,
 * then call the device or a leaf and look at the result and at what reached the top. They cover
 * the ID runs, defaults, exact error texts and the routing of own, foreign and special IDs. The
 * last test uses a leaf that was never wired.
 */
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/GeneratedModules.h"

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModule.h"
#include "Device/DeviceControl/GeneratedCode/Engine/Src/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
using namespace QV;
using namespace engine_testing;

// A bare top of a tree that keeps what reaches it.
class RecordingTop : public LParameterizedModule
{
public:
    // It has no parameters of its own and is not an LRootModule, so a leaf finds no communication
    // object through it.
    RecordingTop() : LParameterizedModule(0) {}
    LONG SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value, bool localOnly) override
    {
        ++writes;
        lastID = descriptor.ParamID;
        lastValue = value;
        lastLocalOnly = localOnly;
        // None of the leaf's own answers (-1, 1 or E_FAIL) equals 7, so a 7 shows that the result
        // came from the top.
        return 7;
    }
    // Doubling the ID lets a test see both that the read arrived here and which ID it carried.
    VariantFast GetParamValue(const ParamDescriptor& descriptor) override { return Int(descriptor.ParamID * 2); }

    int writes = 0;
    LONG lastID = 0;
    VariantFast lastValue;
    bool lastLocalOnly = false;
};

struct Tree
{
    RCPtr<RecordingTop> top{new RecordingTop()};
    RCPtr<LDevice> device = LDevice::Create();
    Tree()
    {
        // The top needs its ID first: the device's wiring measures every offset from it, and a top
        // still at 0 would make the first leaf's offset 1000 instead of 0 and throw.
        top->SetFirstParamID(nullptr, First, 0);
        device->SetFirstParamID(top.Get(), First, 0);
    }
};

// Returns a fixed text when nothing is thrown, so a missing error fails the comparison. Exceptions
// other than logic_error pass through to the test framework.
std::string ErrorOf(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::logic_error& e)
    {
        return e.what();
    }
    return "no error";
}

TEST(GeneratedModules, DeviceMapsEveryIDToItsModule)
{
    Tree tree;
    // Plain pointers are enough for comparing, because the tree keeps the modules alive until the
    // test ends.
    const LParameterizedModule* versions = tree.device->GetVersionsModule().Get();
    const LParameterizedModule* properties = tree.device->GetDriverStandardPropertiesModule().Get();
    const LParameterizedModule* audio = tree.device->GetAudioStatusModule().Get();
    const LParameterizedModule* hardware = tree.device->GetHardwareConfigModule().Get();
    // Takes both ends of each run and the IDs just outside the model, 999 and 1012. The negative
    // ID checks that the unsigned distance does not wrap into a run.
    const struct
    {
        LONG id;
        const LParameterizedModule* module;
    } cases[] = {
        {First - 1, nullptr}, {First + 0, versions}, {First + 1, versions},  {First + 2, properties},
        {First + 8, properties}, {First + 9, audio}, {First + 10, audio},    {First + 11, hardware},
        {First + 12, nullptr},  {-200, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(tree.device->FindParamModule(c.id).Get(), c.module);
    }
}

// The counts 2 + 7 + 2 + 1 make up the 12 parameters, and each start is the previous start plus
// its count. Each leaf's parent must be the device, not the top.
TEST(GeneratedModules, WiringGivesEachLeafItsRun)
{
    Tree tree;
    const struct
    {
        LParameterizedModule* module;
        LONG first;
        LONG count;
    } cases[] = {
        {tree.device->GetVersionsModule().Get(), First, 2},
        {tree.device->GetDriverStandardPropertiesModule().Get(), First + 2, 7},
        {tree.device->GetAudioStatusModule().Get(), First + 9, 2},
        {tree.device->GetHardwareConfigModule().Get(), First + 11, 1},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.module->GetFirstParamID(), c.first);
        EXPECT_EQ(c.module->GetParamCount(), c.count);
        EXPECT_EQ(c.module->GetParent(), tree.device.Get());
    }
    // The interface getters must hand out the same objects as the module getters, not copies.
    EXPECT_EQ(tree.device->GetVersions().Get(), tree.device->GetVersionsModule().Get());
    EXPECT_EQ(tree.device->GetHardwareConfig().Get(), tree.device->GetHardwareConfigModule().Get());
}

TEST(GeneratedModules, DefaultsTable)
{
    Tree tree;
    // The number is the bytes s, p, d, f packed from the top down, 0x73706466. Written out in
    // decimal, it also checks the shifts that build the tag in the module code.
    const VariantFast spdif = Arr({Arr({Int(0), Int(1936745574)})});
    const VariantFast defaults[ModelParamCount] = {
        VariantFast(),
        VariantFast(),
        Int(256),
        Arr({Int(64), Int(4096), Int(32)}),
        Dbl(44100.0),
        Arr({Int(0), Bool(false), Dbl(44100.0)}),
        Int(0),
        spdif,
        Bool(true),
        Bool(false),
        Bool(false),
        Int(0),
    };
    for (LONG offset = 0; offset < ModelParamCount; ++offset)
    {
        SCOPED_TRACE(offset);
        // Asking the leaf that owns the ID, not the table directly, also tests the leaf's step
        // from ID to model-wide offset.
        const LParameterizedModuleRCPtr module = tree.device->FindParamModule(First + offset);
        const VariantFast value = module->GetParamValueDefault(First + offset);
        // The type is compared separately so that the test does not depend on how Equals treats,
        // say, Int(0) against Bool(false).
        EXPECT_EQ(value.GetType(), defaults[offset].GetType());
        EXPECT_TRUE(value.Equals(defaults[offset])) << Text(value);
    }
}

// The whole message is compared, including the source path and line number taken from each leaf's
// row. The device has no parameters of its own, so its two cases expect the base class's text
// instead.
TEST(GeneratedModules, ChecksRaiseLogicErrorsNamingTheirPlace)
{
    // All cases share this tree and run in order. The first one moves audio status to 1008 before
    // its check throws, so the later audio case reads 1011, which is foreign to both 1008-1009 and
    // 1009-1010.
    Tree tree;
    auto audio = tree.device->GetAudioStatusModule();
    const struct
    {
        const char* name;
        std::function<void()> action;
        std::string text;
    } cases[] = {
        {"audio status wired one ID early",
         [&] { audio->SetFirstParamID(tree.device.Get(), First + 8, 0); },
         "Logic Error : Invalid FirstParamID : QV::LAudioStatus::SetFirstParamID : "
         "Device/DeviceControl/GeneratedCode/Engine/Src/AudioStatus : Line 79"},
        {"versions reading a foreign ID",
         [&] { tree.device->GetVersionsModule()->GetParamValueLocal(Id(First + 2)); },
         "Logic Error : QV::LVersions::GetParamValueLocal : Device/DeviceControl/GeneratedCode/Engine/Src/Versions : "
         "Line 103"},
        {"properties reading a foreign ID",
         [&] { tree.device->GetDriverStandardPropertiesModule()->GetParamValueLocal(Id(First + 9)); },
         "Logic Error : QV::LDriverStandardProperties::GetParamValueLocal : "
         "Device/DeviceControl/GeneratedCode/Engine/Src/DriverStandardProperties : Line 128"},
        {"audio status reading a foreign ID",
         [&] { audio->GetParamValueLocal(Id(First + 11)); },
         "Logic Error : QV::LAudioStatus::GetParamValueLocal : Device/DeviceControl/GeneratedCode/Engine/Src/AudioStatus "
         ": Line 103"},
        {"hardware config reading a foreign ID",
         [&] { tree.device->GetHardwareConfigModule()->GetParamValueLocal(Id(First + 10)); },
         "Logic Error : QV::LHardwareConfig::GetParamValueLocal : "
         "Device/DeviceControl/GeneratedCode/Engine/Src/HardwareConfig : Line 98"},
        {"versions default of a foreign ID",
         [&] { tree.device->GetVersionsModule()->GetParamValueDefault(First + 2); },
         "Logic Error : QV::LVersions::GetParamValueDefault : Device/DeviceControl/GeneratedCode/Engine/Src/Versions : "
         "Line 233"},
        {"properties default of a foreign ID",
         [&] { tree.device->GetDriverStandardPropertiesModule()->GetParamValueDefault(First + 1); },
         "Logic Error : QV::LDriverStandardProperties::GetParamValueDefault : "
         "Device/DeviceControl/GeneratedCode/Engine/Src/DriverStandardProperties : Line 329"},
        {"hardware config default of a foreign ID",
         [&] { tree.device->GetHardwareConfigModule()->GetParamValueDefault(First + 10); },
         "Logic Error : QV::LHardwareConfig::GetParamValueDefault : "
         "Device/DeviceControl/GeneratedCode/Engine/Src/HardwareConfig : Line 218"},
        {"device reading an ordinary ID",
         [&] { tree.device->GetParamValueLocal(Id(First)); },
         "Logic Error : LParameterizedModule::GetParamValueLocal : "
         "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleInterface : Line 123"},
        {"device writing an ordinary ID",
         [&] { tree.device->SetParamValueLocal(Id(First), Int(1), false); },
         "Logic Error : LParameterizedModule::SetParamValueLocal : "
         "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleInterface : Line 109"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorOf(c.action), c.text);
    }
}

// The device forwards special IDs to its parent instead of throwing as it does for ordinary ones.
// The write's fromDevice flag must arrive as the top's localOnly, and reading -129 must give the
// doubled -258.
TEST(GeneratedModules, ModulesWithoutParametersPassSpecialIDsUp)
{
    Tree tree;
    EXPECT_EQ(tree.device->SetParamValueLocal(Id(-200), Int(3), true), 7);
    EXPECT_EQ(tree.top->lastID, -200);
    EXPECT_TRUE(tree.top->lastLocalOnly);
    EXPECT_EQ(tree.device->GetParamValueLocal(Id(-129)).GetInt32(), -258);
}

// An own ID gives the top's 7 and one write. The other cases must be answered by the leaf itself:
// -1 for foreign, past-the-end and non-special negative IDs, and 1 for a special ID that came from
// the device.
TEST(GeneratedModules, LeafWritesGoUpForOwnIDsOnly)
{
    Tree tree;
    auto audio = tree.device->GetAudioStatusModule();
    const struct
    {
        const char* name;
        LONG id;
        bool fromDevice;
        LONG result;
        int writesUp;
    } cases[] = {
        {"own ID from the device", First + 9, true, 7, 1},
        {"own ID from the model", First + 10, false, 7, 1},
        {"foreign ID", First + 2, false, -1, 0},
        {"ID past the model", First + 12, true, -1, 0},
        {"special ID from the device", -200, true, 1, 0},
        {"other negative ID", -5, false, -1, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Reset for each case, because they share one top and the expected counts are per call.
        tree.top->writes = 0;
        EXPECT_EQ(audio->SetParamValueLocal(Id(c.id), Bool(true), c.fromDevice), c.result);
        EXPECT_EQ(tree.top->writes, c.writesUp);
        // The recorded flag is checked only when a write arrived; otherwise it would still be the
        // one from an earlier case.
        if (c.writesUp == 1)
        {
            EXPECT_EQ(tree.top->lastLocalOnly, c.fromDevice);
        }
    }
}

// The same special ID that gives 1 when it comes from the device must fail when the model writes
// it here. The write count shows that the leaf does not fall back to its parent.
TEST(GeneratedModules, LeafSpecialWriteWithoutARootToSendItIsAFailure)
{
    Tree tree;
    EXPECT_EQ(tree.device->GetAudioStatusModule()->SetParamValueLocal(Id(-200), Int(1), false), E_FAIL);
    EXPECT_EQ(tree.top->writes, 0);
}

// The expected 2022 is 1011 doubled, so the value came from the top and not from the leaf's
// default of 0.
TEST(GeneratedModules, LeafReadsComeFromTheTop)
{
    Tree tree;
    EXPECT_EQ(tree.device->GetHardwareConfigModule()->GetParamValueLocal(Id(First + 11)).GetInt32(), (First + 11) * 2);
}

// The first ID is still 0, so IDs 0 and 1 count as the leaf's own, yet with no parent writes fail
// and reads are empty. FindParamModule answers the leaf even for 5, outside its run: a leaf does
// not check the range, so the device has to do that before asking it.
TEST(GeneratedModules, UnattachedModulesAnswerTheBaseResults)
{
    auto versions = LVersions::Create();
    EXPECT_EQ(versions->GetParent(), nullptr);
    EXPECT_EQ(versions->GetFirstParamID(), 0);
    EXPECT_EQ(versions->SetParamValue(Id(0), Int(1), false), -1);
    EXPECT_TRUE(versions->GetParamValue(Id(0)).IsEmpty());
    EXPECT_EQ(versions->StoreParamValue(Id(0), Int(1)), E_FAIL);
    EXPECT_TRUE(versions->FetchParamValue(Id(0)).IsEmpty());
    EXPECT_EQ(versions->IsModuleEnabled(), 1);
    EXPECT_EQ(versions->FindParamModule(5).Get(), versions.Get());
}
} // namespace
