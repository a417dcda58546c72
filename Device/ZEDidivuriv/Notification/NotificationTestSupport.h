// Listeners and an idle pass for the tests of notifications.
#pragma once

#include "Device/ZEDidivuriv/Notification/NotificationQueue.h"

#include <functional>
#include <string>
#include <vector>

namespace QV::testing
{
// Writes its name into a shared log for every notification it receives and then runs what the
// test asks of it.
class Recorder : public LNotificationClient
{
public:
    Recorder(std::string name, std::vector<std::string>* log) : mName(std::move(name)), mLog(log) {}

    void ReceiveNotification(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification) override
    {
        mLog->push_back(mName);
        mReceived.push_back(notification);
        if (mOnReceive)
            mOnReceive(distributor, notification);
    }

    std::string mName;
    std::vector<std::string>* mLog;
    std::vector<ConstNotificationRCPtr> mReceived;
    std::function<void(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)> mOnReceive;
};

// Stands in for the application's idle handling: the first pass after messages sends "NID_IDLE",
// and passes repeat while work remains and fewer than two have run.
class IdlePass
{
public:
    // The idle steps of the root windows, which answer whether they have work left.
    std::vector<std::function<bool(bool firstPass)>> mRootWindowSteps;

    bool OnIdle(LONG idleCount)
    {
        const bool firstPass = idleCount == 0;
        bool more = LNotificationCenterManager::GetInstance()->ProcessQueues(firstPass);
        for (auto step = mRootWindowSteps.rbegin(); step != mRootWindowSteps.rend(); ++step)
            more |= (*step)(firstPass);
        return more && idleCount < 2;
    }

    // One idle period after messages; answers the number of passes it took.
    LONG Run()
    {
        LONG count = 0;
        while (OnIdle(count))
            ++count;
        return count + 1;
    }
};
} // namespace QV::testing
