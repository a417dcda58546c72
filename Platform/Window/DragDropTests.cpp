/*
 * Tests file drops from both ends: whole drags over real windows with a target that records its
 * calls, and drop blocks read directly, including malformed ones. The fixture gives each drag test
 * a parent window with a child inside it and exactly one initialisation of the library. Reference
 * counts on the recording target show when a registration holds it and when it lets go.
 */
#include "Platform/Window/DragDrop.h"

#include "Platform/Win32/ComLibrary.h"
#include "Platform/Window/Input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Counts references without deleting itself, since it is a member of the fixture; the count starts
// at 1 for that owner, so a registration shows as 2.
class RecordingTarget final : public IDropTarget
{
public:
    HRESULT QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }

    HRESULT DragEnter(IDataObject* data, DWORD, POINTL point, DWORD* effect) override
    {
        calls.push_back("enter");
        entered = point;
        FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium{};
        // Reads the names the way a program would: the count first, then each name, then the
        // medium is released. Refusing the effect afterwards shows that a refusal in DragEnter
        // does not stop the drag, because DragOver is asked again.
        if (data->GetData(&format, &medium) == S_OK)
        {
            const auto drop = reinterpret_cast<HDROP>(medium.hGlobal);
            const UINT count = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
            for (UINT i = 0; i < count; ++i)
            {
                WCHAR name[MAX_PATH];
                DragQueryFileW(drop, i, name, MAX_PATH);
                files.emplace_back(name);
            }
            ReleaseStgMedium(&medium);
        }
        *effect = DROPEFFECT_NONE;
        return S_OK;
    }
    HRESULT DragOver(DWORD, POINTL, DWORD* effect) override
    {
        // The offer is copy, move and link; masking it leaves copy, so the effect expected from an
        // accepted drag is DROPEFFECT_COPY.
        calls.push_back("over");
        *effect = accept ? (*effect & DROPEFFECT_COPY) : DROPEFFECT_NONE;
        return S_OK;
    }
    HRESULT DragLeave() override
    {
        calls.push_back("leave");
        return S_OK;
    }
    HRESULT Drop(IDataObject*, DWORD, POINTL, DWORD* effect) override
    {
        calls.push_back("drop");
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }

    ULONG references = 1;
    bool accept = true;
    std::vector<std::string> calls;
    std::vector<std::u16string> files;
    POINTL entered{};
};

class FileDrops : public testing::Test
{
protected:
    void SetUp() override
    {
        // Other work on this thread may have left the library initialised; each test starts from
        // its own single initialisation, and what was there before comes back after.
        for (; win32::ComInitializeCount() > 0; ++inherited)
            CoUninitialize();
        OleInitialize(nullptr);
        parent = CreateWindowExW(0, u"STATIC", nullptr, WS_POPUP | WS_VISIBLE, 100, 100, 200, 200, nullptr, nullptr,
                                 nullptr, nullptr);
        // Sits at screen 110 to 160 both ways, as the parent's corner is at 100, 100.
        child = CreateWindowExW(0, u"STATIC", nullptr, WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, parent, nullptr, nullptr,
                                nullptr);
    }

    void TearDown() override
    {
        // The windows go first, so that registrations a test left behind release the target while
        // it still exists. After that the initialisation made by SetUp is undone and the inherited
        // ones are put back.
        DestroyWindow(parent);
        OleUninitialize();
        for (; inherited > 0; --inherited)
            CoInitialize(nullptr);
    }

    ULONG inherited = 0;
    HWND parent = nullptr;
    HWND child = nullptr;
    RecordingTarget target;
};

TEST_F(FileDrops, TheShellsDragEndsInADropOnlyWhenTheTargetTookTheFiles)
{
    struct Case
    {
        bool accept;
        bool drop;
        std::vector<std::string> calls;
        DWORD effect;
    };
    // Accepted and dropped, refused, and accepted but only dragged over: the last two must end in
    // "leave" with no effect.
    const Case cases[] = {
        {true, true, {"enter", "over", "drop"}, DROPEFFECT_COPY},
        {false, true, {"enter", "over", "leave"}, DROPEFFECT_NONE},
        {true, false, {"enter", "over", "leave"}, DROPEFFECT_NONE},
    };
    ASSERT_EQ(RegisterDragDrop(parent, &target), S_OK);
    for (const Case& c : cases)
    {
        target.calls.clear();
        target.files.clear();
        target.accept = c.accept;
        // The point lies over the child, which has no target of its own, so the search has to
        // climb to the parent.
        const DWORD effect = window::DragFiles(POINT{120, 125}, {u"/tmp/a.wav", u"/tmp/b c.wav"}, 0, c.drop);
        EXPECT_EQ(target.calls, c.calls);
        EXPECT_EQ(effect, c.effect);
        EXPECT_EQ(target.files, (std::vector<std::u16string>{u"/tmp/a.wav", u"/tmp/b c.wav"}))
            << "a point over the child reaches the parent's target";
        EXPECT_EQ(target.entered.x, 120);
        EXPECT_EQ(target.entered.y, 125);
    }
    EXPECT_EQ(window::DragFiles(POINT{5, 5}, {u"/tmp/a.wav"}, 0, true), DROPEFFECT_NONE) << "no window there";
    // The drags took and gave back their own references, leaving the fixture's and the
    // registration's.
    EXPECT_EQ(target.references, 2u);
    EXPECT_EQ(RevokeDragDrop(parent), S_OK);
    EXPECT_EQ(target.references, 1u);
    EXPECT_EQ(RevokeDragDrop(parent), DRAGDROP_E_NOTREGISTERED);
}

TEST_F(FileDrops, RegistrationNeedsAWindowAndTheLibraryAndHappensOnce)
{
    EXPECT_EQ(RegisterDragDrop(nullptr, &target), DRAGDROP_E_INVALIDHWND);
    EXPECT_EQ(RegisterDragDrop(parent, nullptr), E_INVALIDARG);
    ASSERT_EQ(RegisterDragDrop(parent, &target), S_OK);
    EXPECT_EQ(RegisterDragDrop(parent, &target), DRAGDROP_E_ALREADYREGISTERED);
    EXPECT_EQ(target.references, 2u);
    // The child has no target yet and is a real window, so the missing initialisation is the one
    // reason left to refuse it. The library is initialised again below because TearDown undoes one
    // initialisation.
    OleUninitialize();
    EXPECT_EQ(RegisterDragDrop(child, &target), CO_E_NOTINITIALIZED);
    OleInitialize(nullptr);
}

TEST_F(FileDrops, ADestroyedWindowLetsGoOfItsTarget)
{
    ASSERT_EQ(RegisterDragDrop(child, &target), S_OK);
    // No revoke comes before this: destroying the window must drop the registration and its
    // reference.
    DestroyWindow(child);
    EXPECT_EQ(target.references, 1u);
    EXPECT_EQ(RevokeDragDrop(child), DRAGDROP_E_NOTREGISTERED);
}

// Runs through buffer sizes around the length of "second": 7 units just fit the name and its
// terminator, 4 cut it to three letters, and 1 holds the terminator alone.
TEST(DropFiles, FileNamesAreCopiedWithinTheBuffer)
{
    const HGLOBAL memory = window::MakeFileDrop({u"one", u"second"});
    const auto drop = reinterpret_cast<HDROP>(memory);
    struct Case
    {
        UINT index;
        UINT count;
        UINT answer;
        std::u16string copied;
    };
    const Case cases[] = {
        {1, 10, 6, u"second"}, {1, 7, 6, u"second"}, {1, 4, 3, u"sec"},
        {1, 1, 0, u""},        {0, 10, 3, u"one"},   {2, 10, 0, u"~~~~~~~~~"},
    };
    for (const Case& c : cases)
    {
        WCHAR buffer[10];
        // The filler shows what was written. For index 2, which does not exist, all nine marks
        // must still be there; the last unit is zero so that the buffer can be compared as a
        // string.
        std::fill(std::begin(buffer), std::end(buffer), u'~');
        buffer[9] = 0;
        EXPECT_EQ(DragQueryFileW(drop, c.index, buffer, c.count), c.answer);
        EXPECT_EQ(std::u16string(buffer), c.copied) << "index " << c.index << " count " << c.count;
    }
    EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0), 2u);
    EXPECT_EQ(DragQueryFileW(drop, 1, nullptr, 0), 6u);
    GlobalFree(memory);
}

TEST(DropFiles, AMalformedBlockGivesNoFilesAndANameRunningPastTheBlockIsLeftOut)
{
    // Header: offset of the list, point, non-client flag, wide flag.
    auto make = [](DWORD offset, BOOL wide, const std::u16string& list) {
        // Builds the block by hand so that each field can be wrong by itself: 20 bytes of header,
        // then the list exactly as given, with no terminator added.
        const HGLOBAL memory = GlobalAlloc(GHND, 20 + list.size() * sizeof(WCHAR));
        auto* block = static_cast<std::uint8_t*>(GlobalLock(memory));
        std::memcpy(block, &offset, 4);
        std::memcpy(block + 16, &wide, 4);
        std::memcpy(block + 20, list.data(), list.size() * sizeof(WCHAR));
        GlobalUnlock(memory);
        return memory;
    };
    struct Case
    {
        DWORD offset;
        BOOL wide;
        std::u16string list;
        UINT files;
    };
    // The lists with zeros inside are given with their lengths, as a plain literal would stop at
    // the first zero. An offset of 4000 lies past the block and 8 lies inside the header; both
    // give no files. In the last case "ok" is complete and counts, while the name after it runs
    // into the end of the block.
    const Case cases[] = {
        {20, TRUE, std::u16string(u"a\0b\0\0", 5), 2},
        {20, FALSE, std::u16string(u"a\0b\0\0", 5), 0},
        {4000, TRUE, std::u16string(u"a\0\0", 3), 0},
        {8, TRUE, std::u16string(u"a\0\0", 3), 0},
        {20, TRUE, u"unterminated", 0},
        {20, TRUE, std::u16string(u"ok\0unterminated", 15), 1},
    };
    for (const Case& c : cases)
    {
        const HGLOBAL memory = make(c.offset, c.wide, c.list);
        EXPECT_EQ(DragQueryFileW(reinterpret_cast<HDROP>(memory), 0xFFFFFFFFu, nullptr, 0), c.files)
            << "offset " << c.offset << " wide " << c.wide;
        GlobalFree(memory);
    }
}
} // namespace
