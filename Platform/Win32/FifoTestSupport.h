// A named pipe standing where a reader expects a file, for tests of readers that must not wait
// for a writer. A reader that does wait is let go once the patience runs out (the pipe's other end
// opens and closes, so that it reads nothing), and the test fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace win32::test
{
class StrayFifo
{
public:
    explicit StrayFifo(std::filesystem::path path, std::chrono::milliseconds patience = std::chrono::seconds(20))
        : mPath(std::move(path)), mMade(::mkfifo(mPath.c_str(), 0600) == 0)
    {
        if (mMade)
            mGuard = std::thread([this, patience] { Guard(patience); });
    }
    ~StrayFifo()
    {
        mStop = true;
        if (mGuard.joinable())
            mGuard.join();
    }
    StrayFifo(const StrayFifo&) = delete;
    StrayFifo& operator=(const StrayFifo&) = delete;

    bool Made() const { return mMade; }
    // Whether a reader still held the pipe, or waited to open it, when the patience ran out.
    bool ReaderWaited() const { return mWaited; }

private:
    void Guard(std::chrono::milliseconds patience)
    {
        const auto giveUp = std::chrono::steady_clock::now() + patience;
        while (!mStop)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (std::chrono::steady_clock::now() < giveUp)
                continue;
            // Opens only while a reader has the pipe open or waits in its open.
            const int writer = ::open(mPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
            {
                mWaited = true;
                ::close(writer);
            }
        }
    }

    std::filesystem::path mPath;
    bool mMade;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mWaited{false};
    std::thread mGuard;
};
} // namespace win32::test

namespace win32::test
{
// A named pipe standing where a writer makes its file, for tests of writers that must not wait for
// a reader. A writer that does wait is let go once the patience runs out (the pipe's other end
// opens and takes what comes until the test ends), and the test fails instead of hanging.
class StrayFifoForWriters
{
public:
    explicit StrayFifoForWriters(std::filesystem::path path,
                                 std::chrono::milliseconds patience = std::chrono::seconds(20))
        : mPath(std::move(path)), mMade(::mkfifo(mPath.c_str(), 0600) == 0)
    {
        if (mMade)
            mGuard = std::thread([this, patience] { Guard(patience); });
    }
    ~StrayFifoForWriters()
    {
        mStop = true;
        if (mGuard.joinable())
            mGuard.join();
    }
    StrayFifoForWriters(const StrayFifoForWriters&) = delete;
    StrayFifoForWriters& operator=(const StrayFifoForWriters&) = delete;

    bool Made() const { return mMade; }
    // Whether the patience ran out and the pipe's reading end was opened.
    bool Released() const { return mReleased; }

private:
    void Guard(std::chrono::milliseconds patience)
    {
        const auto giveUp = std::chrono::steady_clock::now() + patience;
        int reader = -1;
        while (!mStop)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (std::chrono::steady_clock::now() < giveUp)
                continue;
            if (reader < 0 && (reader = ::open(mPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) >= 0)
                mReleased = true;
            char taken[4096];
            while (reader >= 0 && ::read(reader, taken, sizeof taken) > 0)
            {
            }
        }
        if (reader >= 0)
            ::close(reader);
    }

    std::filesystem::path mPath;
    bool mMade;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mReleased{false};
    std::thread mGuard;
};
} // namespace win32::test
