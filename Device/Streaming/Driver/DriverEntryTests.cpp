/*
 * Checks which streaming core factory is in charge while the driver is loaded and after it is
 * unloaded. The tests install the package, load the driver, look at what
 * core::GetStreamingCoreFactory answers, and unload again. That answer is the state they share:
 * the running driver's core while it is loaded, otherwise the innermost loan, or null without one.
 * The package has to be installed before the load.
 */
#include "Device/Streaming/Driver/DriverEntry.h"
#include "Device/Streaming/Ks/AudioFilter.h"

#include "Device/Streaming/Driver/StreamingEngine.h"
#include "Device/Streaming/Ks/StreamingCore.h"
#include "Platform/Kernel/DriverImage.h"
#include "Platform/Kernel/KernelTestSupport.h"
#include "Simulation/Machine/CoreDoubles.h"
#include "Simulation/Machine/SimulatedMachine.h"

#include <functional>
#include <memory>
#include <optional>

using namespace platform;

namespace
{
class DriverImage : public platform::testing::KernelTest
{
};

TEST_F(DriverImage, TheServicesImageIsThisDriverAndItsEntryRunsItOnItsOwnEngineUntilUnload)
{
    sim::InstallPackage();
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    DriverEntryRoutine entry = LoadDriverImage(sim::kServiceName, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(entry, &DriverEntry) << "loading by name finds the image the program holds";
    // Loading the image by name only finds its entry routine; no core exists until the entry has
    // run.
    ASSERT_EQ(core::GetStreamingCoreFactory(), nullptr);

    ASSERT_EQ(ks::LoadDriver(entry, sim::kServiceKey), STATUS_SUCCESS);
    // The cast gives null for a factory of another class, such as a lent double, so it tells the
    // real engine apart.
    auto* engine = dynamic_cast<engine::StreamingEngine*>(core::GetStreamingCoreFactory());
    ASSERT_NE(engine, nullptr) << "DriverEntry made the real engine";
    EXPECT_NE(dynamic_cast<audio::AudioFilterFactories*>(engine->GetFilterFactories()), nullptr)
        << "the image brings its own audio filter factory code";

    ks::UnloadDriver();
    EXPECT_EQ(core::GetStreamingCoreFactory(), nullptr) << "the engine went with the driver";
}

TEST_F(DriverImage, TheDriversCoreIsTheOneItsStartWasGivenWhateverATestLends)
{
    sim::CoreDoubles filters;
    // The second and third cases both have doubles lent and differ in the load call: given filter
    // factories explicitly, the driver makes the real engine over them; loaded by name, it runs on
    // the loan.
    struct Case
    {
        const char* what;
        std::function<NTSTATUS()> load;
        bool lend;
        bool engine;
        core::FilterFactories* expectedFilters; // null: the image's own
    } cases[] = {
        {"by name", [] { return sim::LoadDriver(); }, false, true, nullptr},
        {"over filter doubles", [&] { return sim::LoadDriver(filters.GetFilterFactories()); }, true, true,
         filters.GetFilterFactories()},
        {"by name, doubles lent", [] { return sim::LoadDriver(); }, true, false, nullptr},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Made afresh for each case and kept past the unload, because the last check expects the
        // getter to fall back to it.
        std::optional<sim::CoreDoubles> lent;
        if (c.lend)
            lent.emplace();
        // The filter doubles above lend themselves too: only the innermost loan counts.
        std::unique_ptr<core::StreamingCoreLoan> none =
            c.lend ? nullptr : std::make_unique<core::StreamingCoreLoan>(nullptr);
        sim::InstallPackage();
        ASSERT_EQ(c.load(), STATUS_SUCCESS);
        core::StreamingCoreFactory* running = core::GetStreamingCoreFactory();
        auto* engine = dynamic_cast<engine::StreamingEngine*>(running);
        if (c.engine)
        {
            ASSERT_NE(engine, nullptr);
            if (c.expectedFilters)
                EXPECT_EQ(engine->GetFilterFactories(), c.expectedFilters);
            else
                EXPECT_NE(dynamic_cast<audio::AudioFilterFactories*>(engine->GetFilterFactories()), nullptr);
        }
        else
            EXPECT_EQ(running, &*lent) << "the doubles the test asked for";
        ks::UnloadDriver();
        // In the cases without doubles the null loan is the innermost one, so null is expected
        // even though filters is still alive.
        EXPECT_EQ(core::GetStreamingCoreFactory(), lent ? &*lent : nullptr) << "back to the loan";
    }
}
} // namespace
