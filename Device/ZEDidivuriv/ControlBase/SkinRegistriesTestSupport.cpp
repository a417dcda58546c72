// Every test of this program must leave the process-wide skin registries as it found them:
// empty. A value a test forgot to release would change what later tests find there.
#include "Device/ZEDidivuriv/ControlBase/Colorizer.h"
#include "Device/ZEDidivuriv/ControlBase/ControlDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/DockedPart.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"

#include <gtest/gtest.h>

namespace QV::Testing
{
namespace
{
// GoogleTest calls this listener once a test's body has run and its fixture is destroyed, so what
// is still registered has outlived the test. A failure added here still counts against that test.
class RegistriesEmptyAfterEachTest : public ::testing::EmptyTestEventListener
{
    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        const struct
        {
            const char* name;
            ULONG count;
        } registries[] = {
            {"colorizer", LColorizer::GetRegistry().GetCount()},
            {"part description", LVisualPartDescriptor::GetRegistry().GetCount()},
            {"docked part", LDockedPart::GetRegistry().GetCount()},
            {"non-client list", LNonClientList::GetRegistry().GetCount()},
            {"look description", LLookDescriptorBase::GetRegistry().GetCount()},
            {"skin identifier", LSkinIdentifier::GetRegistry().GetCount()},
            {"control identifier", LControlIdentifier::GetRegistry().GetCount()},
            {"skin descriptor", LSkinDescriptor::GetRegistry().GetCount()},
            {"control descriptor", LControlDescriptor::GetRegistry().GetCount()},
        };
        // Each registry that is not empty gives a failure of its own. One leaked control
        // identifier therefore reports two, because it keeps its skin identifier registered as
        // well.
        for (const auto& registry : registries)
            if (registry.count != 0)
                ADD_FAILURE() << test.test_suite_name() << "." << test.name() << " left " << registry.count << " "
                              << registry.name << " entries registered";
        if (GetPendingLookDescriptor())
            ADD_FAILURE() << test.test_suite_name() << "." << test.name() << " left a pending look descriptor";
    }
};

// Initialising this constant runs the lambda before the tests start, so linking this source into
// the program is enough and no test has to ask for the check. Append hands the listener to
// GoogleTest, which deletes it.
[[maybe_unused]] const bool Installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new RegistriesEmptyAfterEachTest);
    return true;
}();
} // namespace
} // namespace QV::Testing
