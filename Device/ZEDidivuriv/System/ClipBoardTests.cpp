/*
 * Checks the clipboard service against a clipboard that the win32 helpers can reset, fill as
 * another program would, hold open and count reads on. The first group follows the item through
 * SetText and GetText, mostly by comparing object identity and read counts. The second sends edit
 * requests through the default notification centre to control doubles and reads the shell's log.
 * The last makes single subscriptions fail through an overridden Subscribe.
 */
#include "Device/ZEDidivuriv/System/ClipBoard.h"

#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/Notification/NotificationQueue.h"
#include "Platform/Win32/Clipboard.h"
#include "Platform/Win32/Errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace QV
{
namespace
{
// Anything that is not a text item gives a marker string, so a wrong kind of item shows up as a
// failed comparison.
std::u16string TextOf(const RCPtr<LRefCountedObject>& item)
{
    auto text = RCPtr<LClipboardText>::Downcast(item);
    return text ? std::u16string(text->GetBuffer()) : u"<not text>";
}

class ClipboardTest : public ::testing::Test
{
protected:
    void SetUp() override { win32::ResetClipboard(); }
    // Initialize subscribes at the default centre, which is not part of the fixture, so the
    // subscriptions are taken off here. The clipboard is reset at both ends to keep one test's
    // content out of the next.
    void TearDown() override
    {
        mClipboard->UnregisterFromAll();
        win32::ResetClipboard();
    }

    RCPtr<LClipboard> mClipboard = LClipboard::Create();
};

// The same pointer and an unchanged read count together show that GetText answered from the stored
// item. The format list also fixes the order in which WriteText puts the two blocks.
TEST_F(ClipboardTest, SetTextThenGetTextReturnsTheSameItemWithoutReading)
{
    RCPtr<LClipboardText> text = LClipboard::CreateTextData(u"hello");
    ASSERT_EQ(mClipboard->SetText(text), S_OK);
    const unsigned reads = win32::ClipboardReadCount();
    EXPECT_EQ(mClipboard->GetText().Get(), text.Get());
    EXPECT_EQ(win32::ClipboardReadCount(), reads);
    EXPECT_EQ(win32::ClipboardFormats(), (std::vector<UINT>{CF_UNICODETEXT, CF_TEXT}));
}

TEST_F(ClipboardTest, AnotherProgramsTextGivesANewItem)
{
    RCPtr<LClipboardText> text = LClipboard::CreateTextData(u"mine");
    mClipboard->SetText(text);
    // This moves the sequence number past the one SetText stored, which forces a read. The second
    // GetText below must then find the new number stored and read nothing.
    win32::SetClipboardTextFromOtherProgram(u"theirs");
    RCPtr<LRefCountedObject> item = mClipboard->GetText();
    EXPECT_NE(item.Get(), text.Get());
    EXPECT_EQ(TextOf(item), u"theirs");
    const unsigned reads = win32::ClipboardReadCount();
    EXPECT_EQ(mClipboard->GetText().Get(), item.Get());
    EXPECT_EQ(win32::ClipboardReadCount(), reads);
}

TEST_F(ClipboardTest, AnObjectStaysInTheProcessWhileItsFormatIsThere)
{
    // Any object that is not an LClipboardText takes the announcement branch of SetText: 0x200 is
    // CF_PRIVATEFIRST, and its block is empty because no data was given.
    RCPtr<LRefCountedObject> object(new LTaggableObject);
    ASSERT_EQ(mClipboard->SetText(object), S_OK);
    EXPECT_EQ(win32::ClipboardFormats(), std::vector<UINT>{0x200});
    EXPECT_TRUE(win32::ClipboardBlock(0x200).empty());

    // Something else moves the sequence number on while the format stays.
    ASSERT_TRUE(OpenClipboard(nullptr));
    // The clipboard is not emptied first, so the private format survives and GetText has to rely
    // on it instead of the number.
    SetClipboardData(0x0300, nullptr);
    CloseClipboard();
    EXPECT_EQ(mClipboard->GetText().Get(), object.Get());
}

TEST_F(ClipboardTest, AnotherProgramsTextReplacesTheProcessesObject)
{
    RCPtr<LRefCountedObject> object(new LTaggableObject);
    mClipboard->SetText(object);
    // The private format is gone after this, so the stored object must give way to the text.
    win32::SetClipboardTextFromOtherProgram(u"theirs");
    EXPECT_EQ(TextOf(mClipboard->GetText()), u"theirs");
}

TEST_F(ClipboardTest, AnEmptyClipboardGivesNull)
{
    mClipboard->SetText(LClipboard::CreateTextData(u"x"));
    win32::ResetClipboard();
    // With neither text format present, GetText must drop the "x" it had kept.
    EXPECT_EQ(mClipboard->GetText().Get(), nullptr);
}

TEST_F(ClipboardTest, ANullItemLeavesTheClipboardAlone)
{
    win32::SetClipboardTextFromOtherProgram(u"kept");
    const DWORD sequence = GetClipboardSequenceNumber();
    // The unchanged number shows that a null item returns before the clipboard is opened. The
    // write that follows would answer S_FALSE if that early return had left the busy flag set.
    EXPECT_EQ(mClipboard->SetText(nullptr), S_OK);
    EXPECT_EQ(GetClipboardSequenceNumber(), sequence);
    EXPECT_EQ(mClipboard->SetText(LClipboard::CreateTextData(u"next")), S_OK);
    EXPECT_EQ(TextOf(mClipboard->GetText()), u"next");
}

TEST_F(ClipboardTest, NonAsciiTextRoundTripsAndGoesOutWholeInUtf8)
{
    mClipboard->SetText(LClipboard::CreateTextData(u"caf\u00E9 \u20AC \u4E2D"));
    const std::vector<unsigned char> text = win32::ClipboardBlock(CF_TEXT);
    // U+00E9 takes two bytes in UTF-8, U+20AC and U+4E2D three each; the closing 0 shows that the
    // terminator is part of the block.
    EXPECT_EQ(text, (std::vector<unsigned char>{'c', 'a', 'f', 0xC3, 0xA9, ' ', 0xE2, 0x82, 0xAC, ' ', 0xE4, 0xB8, 0xAD, 0}));
    // Both blocks are taken before other content is put on the clipboard. Each is then offered
    // alone to a new clipboard object, which has no stored item, so each read goes through the
    // branch for its own format.
    const std::vector<unsigned char> unicode = win32::ClipboardBlock(CF_UNICODETEXT);
    RCPtr<LClipboard> narrowReader = LClipboard::Create();
    win32::SetClipboardBlockFromOtherProgram(CF_TEXT, text);
    EXPECT_EQ(TextOf(narrowReader->GetText()), u"caf\u00E9 \u20AC \u4E2D");

    RCPtr<LClipboard> reader = LClipboard::Create();
    win32::SetClipboardBlockFromOtherProgram(CF_UNICODETEXT, unicode);
    EXPECT_EQ(TextOf(reader->GetText()), u"caf\u00E9 \u20AC \u4E2D");
}

TEST_F(ClipboardTest, EightBitTextFromAnotherProgramEndsAtItsFirstIllegalSequence)
{
    // 0xE9 opens a three-byte sequence and 0x80 could continue it, but the 0 cannot, so the text
    // ends after "caf".
    win32::SetClipboardBlockFromOtherProgram(CF_TEXT, {'c', 'a', 'f', 0xE9, 0x80, 0});
    EXPECT_EQ(TextOf(mClipboard->GetText()), u"caf");
}

TEST_F(ClipboardTest, ABlockWithoutTerminatorIsReadWithinItsSize)
{
    // Five bytes hold two whole units, "ab"; the odd 'c' is left out. In the narrow case below no
    // zero is found, so the block's size of 2 is the length.
    win32::SetClipboardBlockFromOtherProgram(CF_UNICODETEXT, {'a', 0, 'b', 0, 'c'});
    EXPECT_EQ(TextOf(mClipboard->GetText()), u"ab");
    win32::SetClipboardBlockFromOtherProgram(CF_TEXT, {'x', 'y'});
    EXPECT_EQ(TextOf(mClipboard->GetText()), u"xy");
}

TEST_F(ClipboardTest, AClipboardThatCannotBeOpenedKeepsTheItemAndFailsTheWrite)
{
    RCPtr<LClipboardText> text = LClipboard::CreateTextData(u"a");
    mClipboard->SetText(text);
    win32::SetClipboardTextFromOtherProgram(u"b");
    win32::HoldClipboardOpen(true);
    // The number has changed and text is available, yet opening fails, so the earlier item comes
    // back.
    EXPECT_EQ(mClipboard->GetText().Get(), text.Get());
    EXPECT_EQ(mClipboard->SetText(LClipboard::CreateTextData(u"c")), E_FAIL);
    win32::HoldClipboardOpen(false);
}

// An edit-capable text box inside a panel that has the focus.
class EditCommandsTest : public ClipboardTest
{
protected:
    // The panel has the focus and is given the text box as its edit target, so a command reaches
    // the text box only if the lookup goes on from the focused control.
    void SetUp() override
    {
        ClipboardTest::SetUp();
        mWindow = mShell.AddRootWindow("main");
        mShell.mActiveRootWindow = mWindow;
        mTextBox = RCPtr<Testing::LControlDouble>(new Testing::LControlDouble(&mShell.mLog, "textBox"));
        mPanel = RCPtr<Testing::LControlDouble>(new Testing::LControlDouble(&mShell.mLog, "panel", mTextBox));
        mWindow->mFocus = mPanel;
        mCenter = LNotificationCenterManager::GetDefaultCenter();
    }

    void TearDown() override
    {
        mShell.mRootWindows.clear();
        mShell.mActiveRootWindow = nullptr;
        ClipboardTest::TearDown();
    }

    // The tests look at the log straight after this call, so they depend on Distribute delivering
    // before it returns.
    void Send(const WCHAR* name) { mCenter->Distribute(LNotification::Create(name)); }

    // Declared before the controls and so destroyed after them: they were given a pointer to its
    // log.
    Testing::ApplicationShellDouble mShell;
    RCPtr<Testing::LRootWindowDouble> mWindow;
    RCPtr<Testing::LControlDouble> mTextBox;
    RCPtr<Testing::LControlDouble> mPanel;
    NotificationCenterRCPtr mCenter;
};

TEST_F(EditCommandsTest, EachRequestRunsItsCommandOnTheFocusedEditTarget)
{
    ASSERT_EQ(mClipboard->Initialize(), S_OK);
    mTextBox->mCanPerformEdit = true;
    for (bool& available : mTextBox->mAvailable)
        available = true;
    Send(NID_EDIT_CUT_REQ);
    Send(NID_EDIT_COPY_REQ);
    Send(NID_EDIT_PASTE_REQ);
    Send(NID_EDIT_DELETE_REQ);
    // The numbers are the command values in the order sent: cut 1, copy 2, paste 3, delete 0.
    EXPECT_EQ(mShell.mLog, (std::vector<std::string>{"textBox.PerformEdit 1", "textBox.PerformEdit 2",
                                                      "textBox.PerformEdit 3", "textBox.PerformEdit 0"}));
}

TEST_F(EditCommandsTest, PasteWithoutAnEditTargetDoesNothingAndAnswersHandled)
{
    ASSERT_EQ(mClipboard->Initialize(), S_OK);
    // Paste is marked available, but the text box does not yet offer itself as an edit target, so
    // the lookup finds nothing and the log stays empty. Once it does, paste is available while
    // cut, never marked, is still refused.
    mTextBox->mAvailable[EditPaste] = true;
    EXPECT_FALSE(mClipboard->IsEditFocusAvailable(EditPaste));
    Send(NID_EDIT_PASTE_REQ);
    EXPECT_TRUE(mShell.mLog.empty());
    mTextBox->mCanPerformEdit = true;
    EXPECT_TRUE(mClipboard->IsEditFocusAvailable(EditPaste));
    EXPECT_FALSE(mClipboard->IsEditFocusAvailable(EditCut));
}

TEST_F(EditCommandsTest, NothingHappensBeforeInitialize)
{
    mTextBox->mCanPerformEdit = true;
    mTextBox->mAvailable[EditCopy] = true;
    // Subscribes directly, without Initialize, so the request does reach ReceiveNotification and
    // is dropped there because mInitialized is false.
    mClipboard->RegisterWithDistributor(mCenter, NID_EDIT_COPY_REQ, 0);
    Send(NID_EDIT_COPY_REQ);
    EXPECT_TRUE(mShell.mLog.empty());
}

// Refuses one subscription, or raises a runtime error at it.
class RefusingClipboard : public LClipboard
{
public:
    RefusingClipboard(const WCHAR* refused, bool raise) : mRefused(refused), mRaise(raise) {}

protected:
    HRESULT Subscribe(Handler::Member member, const NotificationDistributorRCPtr& distributor,
                      const WCHAR* name) override
    {
        // The name is held as a string, so the comparison is by content and not by pointer. Other
        // names go to the real Subscribe, so subscriptions ahead of the refused one are really
        // made.
        if (std::u16string(name) != mRefused)
            return LClipboard::Subscribe(member, distributor, name);
        if (mRaise)
            throw std::runtime_error("refused");
        return E_INVALIDARG;
    }

private:
    std::u16string mRefused;
    bool mRaise;
};

TEST(ClipboardInitializeTest, ARefusedSubscriptionRaisesFailedResultWithItsLine)
{
    const std::pair<const WCHAR*, int> cases[] = {
        {NID_EDIT_CUT_REQ, 41}, {NID_EDIT_COPY_REQ, 42}, {NID_EDIT_PASTE_REQ, 43}, {NID_EDIT_DELETE_REQ, 44}};
    for (const auto& [name, line] : cases)
    {
        RCPtr<RefusingClipboard> clipboard(new RefusingClipboard(name, false));
        try
        {
            clipboard->Initialize();
            // Reached only if Initialize returns instead of throwing; the number tells which case
            // it was.
            ADD_FAILURE() << line;
        }
        catch (const FailedResultException& error)
        {
            // 80070057 is E_INVALIDARG, the result the override returns, and the number at the end
            // comes from the request's row in Initialize.
            EXPECT_EQ(std::string(error.what()), "Failed Result : QVRESULT = 80070057 : QV::LClipboard::Initialize : "
                                                 "Device/ZEDidivuriv/System/ClipBoard : Line " +
                                                     std::to_string(line));
        }
        clipboard->UnregisterFromAll();
    }
}

TEST(ClipboardInitializeTest, ARuntimeErrorWhileSubscribingGivesEFail)
{
    // Paste is the third request, so cut and copy are already subscribed when the error is thrown;
    // they are taken off at the end. Initialize must turn the error into a result and let no
    // exception out.
    RCPtr<RefusingClipboard> clipboard(new RefusingClipboard(NID_EDIT_PASTE_REQ, true));
    EXPECT_EQ(clipboard->Initialize(), E_FAIL);
    clipboard->UnregisterFromAll();
}
} // namespace
} // namespace QV
