/*
 * Checks where a pressed key ends up: in a root window's own queue, in the default notification
 * centre, or nowhere. The fixture builds the application's side with a shell double, a manager
 * posting to the default centre and a recorder listening for the exit request. Since posting only
 * queues, tests look at pending counts or an empty log first and at deliveries after an idle pass.
 */
#include "Device/ZEDidivuriv/System/GlobalHotKeyManager.h"

#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/Notification/NotificationTestSupport.h"
#include "Device/ZEDidivuriv/System/EventParameters.h"

#include <gtest/gtest.h>

namespace QV
{
namespace
{
// The application's side: its hot keys post to the default centre, as the application sets them up.
class HotKeysTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mCenter = LNotificationCenterManager::GetDefaultCenter();
        mGlobal = RCPtr<LGlobalHotKeyManager>(new LGlobalHotKeyManager(mCenter->GetPostingReceiver()));
        // The double is given a plain pointer; mGlobal is the reference that keeps the manager
        // alive.
        mShell.mHotKeyManager = mGlobal.Get();
        mWindow = mShell.AddRootWindow("main");
        mApplication = RCPtr<testing::Recorder>(new testing::Recorder("application", &mLog));
        mApplication->RegisterWithDistributor(mCenter, NID_APP_EXIT_REQ, 0);
    }

    void TearDown() override
    {
        // The default centre is shared between tests, so the registration and any queued
        // notifications are removed lest a later test receive them.
        mApplication->UnregisterFromAll();
        mCenter->DiscardPending();
        mShell.mRootWindows.clear();
    }

    static KeyCode Pressed(ULONG virtualKey, ULONG modifiers)
    {
        // Builds the key as a key event would, while bindings come from parsed text, so the tests
        // also show that both forms match in the table.
        return KeyCode::FromKeyEvent(virtualKey, true, false, modifiers);
    }

    std::vector<std::string> mLog;
    Testing::ApplicationShellDouble mShell;
    NotificationCenterRCPtr mCenter;
    RCPtr<LGlobalHotKeyManager> mGlobal;
    RCPtr<Testing::LRootWindowDouble> mWindow;
    RCPtr<testing::Recorder> mApplication;
};

TEST_F(HotKeysTest, AKeyThatNoTableBindsPostsNothing)
{
    EXPECT_EQ(mWindow->GetHotKeyManager()->HandleKey(Pressed(0x41, 0)), S_FALSE);
    EXPECT_EQ(mGlobal->HandleKey(Pressed(0x41, 0)), S_FALSE);
    EXPECT_EQ(RouteUnhandledKey(mWindow.Get(), Pressed(0x41, 0)), S_FALSE);
    EXPECT_EQ(mCenter->GetPendingCount(), 0);
    EXPECT_EQ(mWindow->GetPendingCount(), 0);
}

TEST_F(HotKeysTest, ARootWindowBindingPostsToThatWindowsQueueOnly)
{
    const KeyCode key = KeyCode::Parse(u"Ctrl+VKEY_S");
    // The same key is bound in both tables, so the counts below tell which one was asked first.
    mWindow->GetHotKeyManager()->GetBindings().AddBinding(key, u"NID_SAVE_REQ");
    mGlobal->GetBindings().AddBinding(key, u"NID_GLOBAL_SAVE_REQ");
    RCPtr<testing::Recorder> listener(new testing::Recorder("window", &mLog));
    listener->RegisterWithDistributor(mWindow->GetDistributor(), u"NID_SAVE_REQ", 0);

    EXPECT_EQ(RouteUnhandledKey(mWindow.Get(), Pressed(0x53, KeyModifier::Ctrl)), S_OK);
    EXPECT_EQ(mCenter->GetPendingCount(), 0);
    EXPECT_EQ(mWindow->GetPendingCount(), 1);
    EXPECT_TRUE(mLog.empty());
    mWindow->Idle(false);
    EXPECT_EQ(mLog, std::vector<std::string>{"window"});
    listener->UnregisterFromAll();
}

TEST_F(HotKeysTest, AltF4AsksTheApplicationToExitAtTheNextIdlePass)
{
    ASSERT_EQ(BindApplicationExitKey(*mGlobal), S_OK);
    // 115 is the virtual key code of F4.
    EXPECT_EQ(RouteUnhandledKey(mWindow.Get(), Pressed(115, KeyModifier::Alt)), S_OK);
    EXPECT_TRUE(mLog.empty());
    testing::IdlePass().Run();
    ASSERT_EQ(mLog, std::vector<std::string>{"application"});
    const ConstNotificationRCPtr& received = mApplication->mReceived.front();
    EXPECT_TRUE(received->HasName(NID_APP_EXIT_REQ));
    auto key = RCPtr<LKeyParam>::Downcast(received->GetParameter());
    ASSERT_TRUE(key);
    // The parameter carries the manager's constant value and the key itself, which prints in the
    // text form it was bound by.
    EXPECT_EQ(key->mValue, 1);
    EXPECT_EQ(std::u16string(key->ToString().GetBuffer()), u"Alt+VKEY_F4");
}

TEST_F(HotKeysTest, AStringTableBindingOfAltF4WinsOverTheExit)
{
    RCPtr<Testing::LStringTableDouble> strings(new Testing::LStringTableDouble);
    strings->mEntries = {{u"GHK.NID_OPEN_APP_EDITOR_REQ", u"Alt+VKEY_F4"}};
    mGlobal->GetBindings().LoadFromStringTable(strings.Get(), u"GHK");
    EXPECT_EQ(BindApplicationExitKey(*mGlobal), S_FALSE);
    EXPECT_EQ(mGlobal->HandleKey(Pressed(115, KeyModifier::Alt)), S_OK);
    testing::IdlePass().Run();
    // The key now sends the editor request; the recorder listens only for the exit request, so its
    // log stays empty.
    EXPECT_TRUE(mLog.empty());
}

TEST_F(HotKeysTest, AControlWithoutRootWindowGoesToTheApplicationDirectly)
{
    mGlobal->GetBindings().AddBinding(KeyCode::Parse(u"VKEY_F1"), NID_APP_EXIT_REQ);
    // 112 is the virtual key code of F1. With no window the application's table is the first to
    // see the key.
    EXPECT_EQ(RouteUnhandledKey(nullptr, Pressed(112, 0)), S_OK);
    EXPECT_EQ(mCenter->GetPendingCount(), 1);
}
} // namespace
} // namespace QV
