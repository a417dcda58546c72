/*
 * Runs the dialogs against a request with real buffers and compares what was recorded, what was
 * written back and which error remained. The script is shared by the process, so the fixture
 * empties it before and after each test. A test queues its answers first, then makes the calls
 * that take them in the same order.
 */
#include "Platform/Win32/CommonDialogs.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

namespace
{
// Holds a request that is valid as it stands, with 64 units of room for the path and for the
// title; a test changes just the members it is about.
class CommonDialogsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        win32::ClearFileDialogs();
        mRequest.lStructSize = OPENFILENAMEW_SIZE;
        mRequest.lpstrFile = mFile.data();
        mRequest.nMaxFile = static_cast<DWORD>(mFile.size());
        mRequest.lpstrFileTitle = mTitle.data();
        mRequest.nMaxFileTitle = static_cast<DWORD>(mTitle.size());
    }
    void TearDown() override
    {
        // A presenter may refer to locals of the test that set it, so it must not outlive that
        // test.
        win32::SetFileDialogPresenter(nullptr);
        win32::ClearFileDialogs();
    }

    static win32::FileDialogAnswer Choose(std::u16string folder, std::vector<std::u16string> names)
    {
        return {win32::FileDialogAnswer::Kind::Choose, std::move(folder), std::move(names)};
    }

    std::array<WCHAR, 64> mFile{};
    std::array<WCHAR, 64> mTitle{};
    OPENFILENAMEW mRequest{};
};

TEST_F(CommonDialogsTest, ARequestIsRecordedAsTheDialogReadIt)
{
    // The literal's own terminator supplies the second zero that ends the list.
    mRequest.lpstrFilter = u"Text\0*.txt\0All\0*.*\0";
    mRequest.lpstrDefExt = u"txt";
    mRequest.lpstrTitle = u"Open";
    mRequest.lpstrInitialDir = u"C:\\data";
    mRequest.Flags = OFN_EXPLORER;
    // No answer is queued, so the dialog is cancelled, yet the request is still recorded.
    GetOpenFileNameW(&mRequest);
    const auto requests = win32::FileDialogRequests();
    ASSERT_EQ(requests.size(), 1u);
    using Filter = std::pair<std::u16string, std::u16string>;
    EXPECT_EQ(requests[0].filters, (std::vector<Filter>{{u"Text", u"*.txt"}, {u"All", u"*.*"}}));
    EXPECT_EQ(requests[0].defaultExtension, u"txt");
    EXPECT_EQ(requests[0].title, u"Open");
    EXPECT_EQ(requests[0].initialFolder, u"C:\\data");
    EXPECT_FALSE(requests[0].save);
}

TEST_F(CommonDialogsTest, OneChosenFileIsWrittenAsAFullPathWithItsTitle)
{
    win32::ScriptFileDialog(Choose(u"C:\\data", {u"x.txt"}));
    ASSERT_TRUE(GetSaveFileNameW(&mRequest));
    EXPECT_EQ(std::u16string(mFile.data()), u"C:\\data\\x.txt");
    EXPECT_EQ(std::u16string(mTitle.data()), u"x.txt");
}

TEST_F(CommonDialogsTest, SeveralFilesAreListedAfterTheirFolderOnlyInMultiSelectMode)
{
    // The same answer is queued twice so that the flags alone make the difference between the two
    // calls.
    win32::ScriptFileDialog(Choose(u"C:\\d", {u"a", u"b"}));
    win32::ScriptFileDialog(Choose(u"C:\\d", {u"a", u"b"}));
    mRequest.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER;
    ASSERT_TRUE(GetOpenFileNameW(&mRequest));
    // The folder takes 4 units and a zero, each name 1 and a zero, and the list ends with one more
    // zero: 10 in all. The explicit length is needed because a plain string would end at the first
    // zero.
    EXPECT_EQ(std::u16string(mFile.data(), 10), std::u16string(u"C:\\d\0a\0b\0\0", 10));
    mRequest.Flags = OFN_EXPLORER;
    ASSERT_TRUE(GetOpenFileNameW(&mRequest));
    EXPECT_EQ(std::u16string(mFile.data()), u"C:\\d\\a");
}

TEST_F(CommonDialogsTest, CancelFailureAndAShortBufferAreToldApart)
{
    // With neither an answer nor a presenter, the call counts as cancelled.
    EXPECT_FALSE(GetOpenFileNameW(&mRequest));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    win32::ScriptFileDialog({win32::FileDialogAnswer::Kind::Fail, {}, {}});
    EXPECT_FALSE(GetOpenFileNameW(&mRequest));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_DIALOGFAILURE);
    win32::ScriptFileDialog(Choose(u"C:\\a-folder-name-that-is-long", {u"and-a-long-file-name.txt"}));
    // The buffer really has 64 units; the smaller number alone makes the call fail.
    mRequest.nMaxFile = 16;
    EXPECT_FALSE(GetOpenFileNameW(&mRequest));
    EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
    // The size is checked before anything else, so this call needs no queued answer.
    mRequest.lStructSize = 0;
    EXPECT_FALSE(GetOpenFileNameW(&mRequest));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
}

TEST_F(CommonDialogsTest, AQueuedAnswerComesFirstThenThePresenterAndWithoutEitherTheUserCancels)
{
    std::vector<win32::FileDialogRequest> shown;
    // The presenter captures this by reference, so resetting it later changes what the presenter
    // answers without setting a new one.
    std::optional<win32::FileDialogAnswer> presented = Choose(u"C:\\shown", {u"p.txt"});
    win32::SetFileDialogPresenter([&](const win32::FileDialogRequest& request) {
        shown.push_back(request);
        return presented;
    });
    win32::ScriptFileDialog(Choose(u"C:\\queued", {u"q.txt"}));
    mRequest.lpstrTitle = u"Save";
    ASSERT_TRUE(GetSaveFileNameW(&mRequest));
    EXPECT_EQ(std::u16string(mFile.data()), u"C:\\queued\\q.txt");
    EXPECT_TRUE(shown.empty()) << "a queued answer shows nothing";

    // The queue is empty by now, so this call reaches the presenter.
    ASSERT_TRUE(GetSaveFileNameW(&mRequest));
    EXPECT_EQ(std::u16string(mFile.data()), u"C:\\shown\\p.txt");
    EXPECT_EQ(std::u16string(mTitle.data()), u"p.txt");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].save);
    EXPECT_EQ(shown[0].title, u"Save");

    // A presenter that cannot show the dialog here leaves it cancelled.
    presented.reset();
    EXPECT_FALSE(GetOpenFileNameW(&mRequest));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    // The presenter was asked a second time and had no answer; the call served from the queue
    // never reached it, which is why three requests are recorded but two shown.
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(win32::FileDialogRequests().size(), 3u) << "each call is recorded";
}
} // namespace
