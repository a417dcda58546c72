// A GoogleTest fixture that boots a fresh machine for each test and fails the test for every
// verifier report it did not expect, including what is still live when the machine shuts down.
#pragma once

#include "Platform/Kernel/KernelMachine.h"
#include "Platform/Kernel/Wdm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform::testing
{
class KernelTest : public ::testing::Test
{
protected:
    virtual MachineOptions Options() const { return {}; }

    void SetUp() override
    {
        Machine::SetViolationHook(
            [this](Violation v, const std::string& text)
            {
                std::lock_guard g(mLock);
                mReports.push_back({v, text});
            });
        Machine::Boot(Options());
    }

    void TearDown() override
    {
        // With more than one processor the run depends on the seed that placed the DPCs.
        if (HasFailure() && Machine::Processors() > 1)
        {
            RecordProperty("machine_seed", std::to_string(Machine::Seed()));
            std::fprintf(stderr, "machine seed %u: VANTOR_MACHINE_SEED=%u places the DPCs the same way\n",
                         Machine::Seed(), Machine::Seed());
        }
        Machine::Shutdown();
        Machine::SetViolationHook(nullptr);
        std::lock_guard g(mLock);
        for (auto& [v, text] : mReports)
            if (!mExpected.count(v))
                ADD_FAILURE() << "kernel verifier: " << ViolationName(v) << ": " << text;
    }

    // Reports of this kind are what the test is about, not failures.
    void ExpectViolation(Violation v)
    {
        std::lock_guard g(mLock);
        mExpected.insert(v);
    }

    size_t Reports(Violation v)
    {
        std::lock_guard g(mLock);
        return static_cast<size_t>(
            std::count_if(mReports.begin(), mReports.end(), [v](auto& r) { return r.first == v; }));
    }

    std::vector<std::string> ReportTexts(Violation v)
    {
        std::lock_guard g(mLock);
        std::vector<std::string> out;
        for (auto& [kind, text] : mReports)
            if (kind == v)
                out.push_back(text);
        return out;
    }

    // Shuts the machine down inside the test, so that what shutdown reports can be checked here.
    void ShutdownNow() { Machine::Shutdown(); }

private:
    std::mutex mLock;
    std::vector<std::pair<Violation, std::string>> mReports;
    std::set<Violation> mExpected;
};

// A thread of the test's own whose progress the test can check while virtual time stands still.
class Background
{
public:
    template <typename F>
    explicit Background(F&& f)
        : mThread(
              [this, f = std::forward<F>(f)]() mutable
              {
                  f();
                  mDone.store(true);
              })
    {
    }
    ~Background() { Join(); }
    bool Done() const { return mDone.load(); }
    void Join()
    {
        if (mThread.joinable())
            mThread.join();
    }

private:
    std::atomic<bool> mDone{false};
    std::thread mThread;
};

// Runs f on a thread of its own and moves time on whenever the machine stands still with a thread
// in a kernel wait: a call that waits for the bus, a timer or a driver's own delay ends without the
// real-time pause an idle machine takes to move time by itself, and time never moves under work
// the machine could still run.
template <typename F>
void WhileTimeMoves(F&& f)
{
    Background call(std::forward<F>(f));
    while (!call.Done())
        if (Machine::WaitForStandstill(std::chrono::microseconds(200)) && !call.Done())
            Machine::AdvanceMs(1);
}

// A due time relative to now, which the kernel takes as negative 100 ns units.
inline LARGE_INTEGER Relative(LONGLONG hundredNs)
{
    LARGE_INTEGER t;
    t.QuadPart = -hundredNs;
    return t;
}
} // namespace platform::testing
