/*
 * Runs the Win32 folder, file and stat calls against real files in a temporary folder, and checks
 * the outcome mostly through std::filesystem and stat, so that a wrong path translation cannot
 * hide behind itself. HostFolder makes and removes that folder around each test, and HostFonts
 * adds a data folder and a fontconfig setting inside it. The machine root, the user's data folder
 * and the environment variables belong to the whole process. Tests that change them must put them
 * back, and two of these tests cannot share a process at the same time.
 */
#include "Platform/Win32/Folders.h"

#include "Platform/Win32/Errors.h"
#include "Platform/Win32/FifoTestSupport.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/LowLevelIo.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{
// Widens byte by byte without decoding UTF-8, so it is right for ASCII names only. Names with
// other characters need win32::HostName for the comparison, in the other direction.
std::u16string WideName(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class HostFolder : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/vantor-folders-XXXXXX";
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // empty mRoot.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        mRoot = pattern;
    }
    // remove_all deletes a symbolic link itself and does not follow it, so links to the host's
    // font files go without harm to the fonts.
    void TearDown() override { std::filesystem::remove_all(mRoot); }

    void Touch(const std::string& name, const std::string& content = "x")
    {
        // The stream is a temporary: it is flushed and closed at the end of the statement, so the
        // next call sees the whole content. An existing file is truncated but keeps its mode.
        std::ofstream(mRoot + "/" + name) << content;
    }
    // Joins with a backslash on purpose, so that the calls under test have to translate a
    // separator. Checks on the host's side use mRoot with "/" instead.
    std::u16string At(const std::string& name) const { return WideName(mRoot) + u"\\" + WideName(name); }

    // Walks a whole search and returns its names in the order they were delivered, or nothing when
    // the search cannot start. It also checks how the search ends, so each listing test covers
    // that too.
    std::vector<std::u16string> List(const std::string& pattern)
    {
        std::vector<std::u16string> names;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(At(pattern).c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        // FindFirstFileW has already filled in the first entry, so it is stored before
        // FindNextFileW is asked for another.
        do
            names.emplace_back(found.cFileName);
        while (FindNextFileW(search, &found));
        // FindNextFileW returns FALSE for a bad handle as well. The error tells a finished listing
        // from a broken one, and is read before FindClose can set another.
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(search));
        return names;
    }

    std::string mRoot;
};

TEST_F(HostFolder, ListingsComeSortedByNameWithoutCaseWhateverTheDiskOrder)
{
    for (const char* name : {"b.txt", "C.txt", "a.TXT", "d.bin"})
        Touch(name);
    std::filesystem::create_directory(mRoot + "/Sub.txt");
    // Compared by plain code units "C.txt" would come before "a.TXT"; folded, the order is A, B,
    // C, S. The folder Sub.txt shows that a pattern matches folders as well as files.
    EXPECT_EQ(List("*.txt"), (std::vector<std::u16string>{u"a.TXT", u"b.txt", u"C.txt", u"Sub.txt"}));
    // In ".." the '?' takes the first dot, the '.' the second and the '*' nothing, so it matches.
    // "." has no second character, and "Sub.txt" has a 'u' where the dot should be.
    EXPECT_EQ(List("?.*"), (std::vector<std::u16string>{u"..", u"a.TXT", u"b.txt", u"C.txt", u"d.bin"}));
    EXPECT_EQ(List("*"), (std::vector<std::u16string>{u".", u"..", u"a.TXT", u"b.txt", u"C.txt", u"d.bin", u"Sub.txt"}));
}

TEST_F(HostFolder, AFindTellsAMissingFolderFromNoMatch)
{
    WIN32_FIND_DATAW found;
    // This folder opens but no name fits the pattern; in the second search the part before the
    // last separator, "missing", cannot be opened at all.
    EXPECT_EQ(FindFirstFileW(At("*.none").c_str(), &found), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(At("missing\\*").c_str(), &found), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(HostFolder, FoundEntriesCarryTheirKindAndSize)
{
    Touch("five.bin", "12345");
    std::filesystem::create_directory(mRoot + "/folder");
    WIN32_FIND_DATAW found;
    // "f*" leaves out "." and "..", and 'i' sorts before 'o', so the file comes first and the
    // folder second. The checks below rely on that order.
    HANDLE search = FindFirstFileW(At("f*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(found.cFileName), u"five.bin");
    EXPECT_EQ(found.nFileSizeLow, 5u);
    // 0x10 is the attribute bit that FindFirstFileW gives to folders; only that bit is tested, so
    // other attributes may change freely.
    EXPECT_EQ(found.dwFileAttributes & 0x10, 0u);
    ASSERT_TRUE(FindNextFileW(search, &found));
    EXPECT_EQ(found.dwFileAttributes & 0x10, 0x10u);
    FindClose(search);
}

TEST_F(HostFolder, ReplacingMoveSwapsTheWholeFile)
{
    Touch("old", "old content");
    Touch("new", "new");
    // Without the flag an existing target is refused before any rename, so both files are still in
    // place for the second attempt.
    ASSERT_FALSE(MoveFileExW(At("new").c_str(), At("old").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(MoveFileExW(At("new").c_str(), At("old").c_str(), MOVEFILE_REPLACE_EXISTING));
    std::ifstream in(mRoot + "/old");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "new");
    EXPECT_FALSE(std::filesystem::exists(mRoot + "/new"));
}

TEST_F(HostFolder, SpecialFoldersLieUnderTheMachineRootAndAreMadeOnRequest)
{
    win32::SetMachineRoot(WideName(mRoot));
    WCHAR path[MAX_PATH];
    // The root exists but nothing below it does, and without CSIDL_FLAG_CREATE the look-up makes
    // nothing. This has to come before the call that creates the folder.
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), E_FAIL);
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path),
              S_OK);
    EXPECT_EQ(std::u16string(path), WideName(mRoot) + u"\\ProgramData");
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path),
              S_OK);
    // None of the four levels below the root existed, so this shows that each parent is made along
    // the way and not just the last folder.
    EXPECT_TRUE(std::filesystem::is_directory(mRoot + "/Users/User/AppData/Local"));
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_FONTS | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_DEFAULT, path), S_OK);
    EXPECT_EQ(std::u16string(path), WideName(mRoot) + u"\\Windows\\Fonts");
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    EXPECT_EQ(std::u16string(path), WideName(mRoot) + u"\\Users\\User\\Documents");
    EXPECT_TRUE(std::filesystem::is_directory(mRoot + "/Users/User/Documents"));
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x0002, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
    // The root is process-wide and would otherwise point later tests at a deleted folder. Once it
    // has been set, MachineRoot no longer reads the environment variable in this process.
    win32::SetMachineRoot(u"");
}

// A file written anew takes the old one's place as the old one was: its mode, its owner. A file
// that no one may write is not replaced, by either call.
TEST_F(HostFolder, AReplacedFileKeepsItsModeAndAReadOnlyOneIsNotReplaced)
{
    namespace fs = std::filesystem;
    // The modes are 0600, 0640, 0744 and 0444. The last has no write bit for anyone, which is what
    // makes the file read-only and the replacement refused.
    const struct
    {
        fs::perms mode;
        bool replaced;
    } cases[] = {
        {fs::perms::owner_read | fs::perms::owner_write, true},
        {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, true},
        {fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read, true},
        {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, false},
    };
    for (const auto& c : cases)
    {
        // The trace shows the mode in decimal: 0640 appears as 416.
        SCOPED_TRACE(static_cast<int>(c.mode));
        // The file left by the previous case still has that case's mode, which writing to it would
        // not reset. The mode is set after the content, since a file of mode 0444 may not open for
        // writing.
        fs::remove(mRoot + "/old");
        Touch("old", "old content");
        fs::permissions(mRoot + "/old", c.mode);
        Touch("new", "new");
        // Taken before the call, because a successful replacement puts another file at this name
        // and the old owner and group can no longer be read.
        const struct stat before = [&] {
            struct stat status{};
            ::stat((mRoot + "/old").c_str(), &status);
            return status;
        }();

        EXPECT_EQ(ReplaceFileW(At("old").c_str(), At("new").c_str(), nullptr, REPLACEFILE_WRITE_THROUGH, nullptr,
                               nullptr),
                  c.replaced ? TRUE : FALSE);

        std::ifstream in(mRoot + "/old");
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text, c.replaced ? "new" : "old content");
        // "new" was created with the default mode, so equality here means that the old file's bits
        // were carried over to it.
        EXPECT_EQ(fs::status(mRoot + "/old").permissions(), c.mode);
        struct stat after{};
        ::stat((mRoot + "/old").c_str(), &after);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(fs::exists(mRoot + "/new"), !c.replaced);
        if (!c.replaced)
        {
            // Still the error of ReplaceFileW: the checks in between go straight to the host and
            // call nothing of the platform's.
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
            EXPECT_FALSE(MoveFileExW(At("new").c_str(), At("old").c_str(), MOVEFILE_REPLACE_EXISTING));
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
            EXPECT_TRUE(fs::exists(mRoot + "/new"));
        }
    }
    EXPECT_FALSE(ReplaceFileW(At("none").c_str(), At("new").c_str(), nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Stands for a program running outside a machine: no root is set, and the user's data folder is
// "share" in the temporary folder, which does not exist until a test or a look-up makes it.
class HostFonts : public HostFolder
{
protected:
    void SetUp() override
    {
        // Must come first, as the paths below are built from mRoot.
        HostFolder::SetUp();
        win32::SetMachineRoot(u"");
        home = mRoot + "/share";
        fonts = home + "/Windows/Fonts";
        win32::SetUserDataHome(WideName(home));
        const char* config = std::getenv("FONTCONFIG_FILE");
        // Copied, since a later setenv may invalidate the pointer from getenv. The optional keeps
        // "not set" apart from "set to nothing", so that TearDown can restore either.
        keptConfig = config != nullptr ? std::optional<std::string>(config) : std::nullopt;
    }
    void TearDown() override
    {
        keptConfig ? ::setenv("FONTCONFIG_FILE", keptConfig->c_str(), 1) : ::unsetenv("FONTCONFIG_FILE");
        win32::SetUserDataHome(u"");
        HostFolder::TearDown();
    }

    // The fonts folder's path, or empty when the look-up fails.
    std::u16string LookUp()
    {
        WCHAR path[MAX_PATH];
        // CSIDL_FLAG_CREATE is not needed: for the fonts the look-up makes the folders itself and
        // updates the links on each call. The token handle is ignored.
        if (SHGetFolderPathW(nullptr, CSIDL_FONTS, reinterpret_cast<HANDLE>(-1), SHGFP_TYPE_DEFAULT, path) != S_OK)
            return std::u16string();
        return path;
    }

    // The host's fonts and the TrueType files in `extra`.
    void AddFontFolder(const std::string& extra)
    {
        // Includes the host's own configuration, so its fonts stay listed beside the extra folder,
        // and adds a cache folder inside the temporary one. It takes effect at the next look-up
        // because fontconfig's configuration is loaded anew each time.
        const std::string config = mRoot + "/fonts.conf";
        std::ofstream(config) << "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
                                 "<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include><dir>"
                              << extra << "</dir><cachedir>" << mRoot << "/cache</cachedir></fontconfig>";
        ::setenv("FONTCONFIG_FILE", config.c_str(), 1);
    }

    // Each entry of the folder with what it links to ("" for no link).
    static std::map<std::string, std::string> Entries(const std::string& folder)
    {
        // is_symlink and read_symlink look at the entry itself, so a link whose target is gone is
        // still reported, with its target as stored.
        std::map<std::string, std::string> entries;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            entries[entry.path().filename().string()] =
                entry.is_symlink() ? std::filesystem::read_symlink(entry.path()).string() : std::string();
        return entries;
    }

    std::string home;
    std::string fonts;
    std::optional<std::string> keptConfig;
};

// The fonts a program finds by the system's folder are the host's, which a renderer reading font
// files by folder could otherwise never see outside a machine. The links made for fonts since
// removed go; what the user put there stays.
TEST_F(HostFonts, OutsideAMachineTheFontsFolderHoldsTheHostsFontsBesideTheUsersOwn)
{
    std::filesystem::create_directories(fonts);
    std::filesystem::create_directories(mRoot + "/collection");
    // The target is never created. A dangling link is still the user's entry, and a look-up that
    // went by existing targets would take it for a free name.
    std::filesystem::create_symlink(mRoot + "/mine.ttf", fonts + "/mine.ttf");
    std::filesystem::create_symlink(mRoot + "/collection", fonts + "/Collection");
    Touch("own.ttf");
    std::filesystem::copy_file(mRoot + "/own.ttf", fonts + "/own.ttf");

    ASSERT_EQ(LookUp(), WideName(fonts));
    // scripts/deps installs DejaVu, the face the system's icon titles use.
    ASSERT_TRUE(std::filesystem::is_regular_file(fonts + "/DejaVuSans.ttf"));
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((WideName(fonts) + u"\\*.ttf").c_str(), &found);
    EXPECT_NE(search, INVALID_HANDLE_VALUE);
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);

    // A font installed, then removed.
    std::filesystem::create_directories(mRoot + "/extra");
    // Copies the font's data through the link. It has to be a real font, as fontconfig would not
    // list a file holding just "x".
    std::filesystem::copy_file(fonts + "/DejaVuSans.ttf", mRoot + "/extra/Gone.ttf");
    AddFontFolder(mRoot + "/extra");
    ASSERT_EQ(LookUp(), WideName(fonts));
    EXPECT_EQ(Entries(fonts)["Gone.ttf"], mRoot + "/extra/Gone.ttf");
    std::filesystem::remove(mRoot + "/extra/Gone.ttf");
    // The record names Gone.ttf with the target the link still has, but fontconfig no longer lists
    // the font, so this look-up removes the link.
    ASSERT_EQ(LookUp(), WideName(fonts));

    const auto entries = Entries(fonts);
    EXPECT_EQ(entries.count("Gone.ttf"), 0u);
    EXPECT_TRUE(std::filesystem::is_regular_file(fonts + "/DejaVuSans.ttf"));
    EXPECT_EQ(entries.at("mine.ttf"), mRoot + "/mine.ttf");
    EXPECT_EQ(entries.at("Collection"), mRoot + "/collection");
    EXPECT_EQ(entries.at("own.ttf"), "");
}

// A "Windows" or "Fonts" that links to another folder is the user's: it serves as the fonts folder,
// and nothing there changes.
TEST_F(HostFonts, AFontsFolderThatLinksElsewhereIsUsedAsItIs)
{
    for (const char* linked : {"Windows", "Windows/Fonts"})
    {
        SCOPED_TRACE(linked);
        std::filesystem::remove_all(home);
        std::filesystem::remove_all(mRoot + "/elsewhere");
        const std::string elsewhere = mRoot + "/elsewhere";
        // With "Windows" linked, the fonts folder is the "Fonts" inside the target; with
        // "Windows/Fonts" linked, it is the target itself.
        const std::string userFonts = std::string(linked) == "Windows" ? elsewhere + "/Fonts" : elsewhere;
        std::filesystem::create_directories(userFonts + "/sub");
        std::filesystem::create_symlink(mRoot + "/mine.ttf", userFonts + "/mine.ttf");
        std::filesystem::create_symlink(userFonts + "/sub", userFonts + "/Folder");
        std::filesystem::create_directories(std::filesystem::path(home + "/" + linked).parent_path());
        std::filesystem::create_directory_symlink(elsewhere, home + "/" + linked);
        // Holds no ".made-links", so the comparison after the look-up also proves that no record
        // was written there.
        const auto before = Entries(userFonts);

        // The answer is the path through the data folder, not the place the link leads to.
        EXPECT_EQ(LookUp(), WideName(fonts));

        EXPECT_EQ(Entries(userFonts), before);
    }
}

// The record of the links made is written under a name of its own: whatever stands at a name it
// might have taken is neither written through nor waited on. What a killed start left of its own
// goes.
TEST_F(HostFonts, APipeAtTheRecordsTemporaryNameNeitherStopsTheLookUpNorIsTouched)
{
    std::filesystem::create_directories(fonts);
    // The process id is not the 16 hexadecimal digits that the clean-up looks for, so this entry
    // counts as the user's. The file below does have such a name and is a regular file, so it is
    // removed.
    const std::string taken = fonts + "/.made-links." + std::to_string(::getpid()) + ".new";
    win32::test::StrayFifoForWriters pipe(taken);
    ASSERT_TRUE(pipe.Made());
    std::ofstream(fonts + "/.made-links.0123456789abcdef.new") << "torn";

    EXPECT_EQ(LookUp(), WideName(fonts));

    EXPECT_FALSE(pipe.Released());
    EXPECT_TRUE(std::filesystem::is_fifo(taken));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(fonts + "/.made-links")));
    EXPECT_TRUE(std::filesystem::is_regular_file(fonts + "/DejaVuSans.ttf"));
    // Fails for any name that starts with ".made-links." except the pipe's, which covers both the
    // torn file and the temporary of this look-up.
    for (const auto& [name, target] : Entries(fonts))
        EXPECT_TRUE(name == ".made-links" || name.find(".made-links.") != 0 || name == taken.substr(fonts.size() + 1))
            << name << " left behind";
}

// The record of the links made, written again, keeps the mode it had: a private one stays private.
TEST_F(HostFonts, TheRecordOfTheLinksMadeKeepsItsModeWhenWrittenAgain)
{
    std::filesystem::create_directories(fonts);
    const std::string record = fonts + "/.made-links";
    // A record line for a link that is not in the folder. The look-up drops it, so the links
    // differ from the record and it has to be written again; with an unchanged record the test
    // would prove nothing.
    const std::string before = "Gone.ttf\t" + mRoot + "/gone/Gone.ttf\n";
    for (const mode_t mode : {0600, 0640})
    {
        SCOPED_TRACE(testing::Message() << std::oct << mode);
        std::ofstream(record, std::ios::trunc) << before;
        ::chmod(record.c_str(), mode);
        // Under this mask a newly created file could be readable by everyone, so 0600 and 0640 can
        // only come from the old record. The mask is process-wide and is put back before any check
        // that could end the test.
        const mode_t kept = ::umask(022);

        EXPECT_EQ(LookUp(), WideName(fonts));

        ::umask(kept);
        std::ifstream in(record);
        EXPECT_NE(std::string((std::istreambuf_iterator<char>(in)), {}), before) << "written again";
        struct stat status{};
        ASSERT_EQ(::lstat(record.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode);
    }
}

// Outside a machine a program started by a user keeps its data in the user's own data folder.
TEST_F(HostFolder, OutsideAMachineTheDataFoldersLieInTheUsersDataFolder)
{
    win32::SetMachineRoot(u"");
    const std::string home = mRoot + "/share";
    win32::SetUserDataHome(WideName(home));
    WCHAR path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), E_FAIL)
        << "not made unless asked";
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path),
              S_OK);
    EXPECT_EQ(std::u16string(path), WideName(home + "/ProgramData"));
    EXPECT_TRUE(std::filesystem::is_directory(home + "/ProgramData"));
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path),
              S_OK);
    EXPECT_EQ(std::u16string(path), WideName(home));
    // The documents folder has no place without a root, so the call fails before making anything,
    // even when asked to create.
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path), E_FAIL);
    win32::SetUserDataHome(u"");

    // Unset here, the environment names it: XDG_DATA_HOME, else the home's ".local/share".
    const char* savedData = std::getenv("XDG_DATA_HOME");
    const char* savedHome = std::getenv("HOME");
    // Copies, because the setenv calls below may invalidate what getenv returned. Afterwards the
    // pointers only tell whether a variable was set.
    const std::string keptData = savedData ? savedData : "";
    const std::string keptHome = savedHome ? savedHome : "";
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    EXPECT_EQ(win32::UserDataHome(), WideName(home));
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    ::setenv("HOME", mRoot.c_str(), 1);
    EXPECT_EQ(win32::UserDataHome(), WideName(mRoot + "/.local/share")) << "a relative one is ignored";
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    EXPECT_EQ(win32::UserDataHome(), u"");
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path),
              E_FAIL);
    savedData ? ::setenv("XDG_DATA_HOME", keptData.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    savedHome ? ::setenv("HOME", keptHome.c_str(), 1) : ::unsetenv("HOME");
}

// A backslash or a wildcard in a host's name is a character of that name: the folder the
// environment names is the one used, and nothing lands beside or above it. A name the platform's
// paths cannot hold is refused, with the reason.
TEST_F(HostFolder, AFolderNamedInTheEnvironmentIsTakenAsTheHostNamesIt)
{
    win32::SetMachineRoot(u"");
    win32::SetUserDataHome(u"");
    const char* savedData = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> keptData = savedData ? std::optional<std::string>(savedData) : std::nullopt;
    std::filesystem::create_directories(mRoot + "/a/b");
    // Read as separators, the backslashes of the first name would lead from a/b/x up three levels
    // to "victim" directly in mRoot, which is checked after the loop. The others hold wildcards
    // and a tab character.
    for (const std::string leaf : {"x\\..\\..\\..\\victim", "x*?<y>|\"z", "tab\there"})
    {
        SCOPED_TRACE(leaf);
        const std::string named = mRoot + "/a/b/" + leaf;
        ::setenv("XDG_DATA_HOME", named.c_str(), 1);
        WCHAR path[MAX_PATH];
        ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path),
                  S_OK);
        EXPECT_EQ(win32::HostName(path), named + "/ProgramData");
        EXPECT_EQ(win32::UserDataHomeRefusal(), "");
        const std::u16string file = std::u16string(path) + u"\\Settings.ini";
        std::FILE* stream = _wfsopen(file.c_str(), u"wb", _SH_DENYNO);
        ASSERT_NE(stream, nullptr);
        std::fclose(stream);
        EXPECT_TRUE(std::filesystem::is_regular_file(named + "/ProgramData/Settings.ini"));
        EXPECT_NE(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
        const std::vector<std::u16string> listed = List("a/b/*");
        // ".", ".." and the folder itself, which sorts last. It is removed at the end of each
        // pass, or the next count would be off.
        ASSERT_EQ(listed.size(), 3u);
        EXPECT_EQ(win32::HostName(listed[2]), leaf) << "listed as it is named";
        std::filesystem::remove_all(named);
    }
    EXPECT_FALSE(std::filesystem::exists(mRoot + "/victim"));
    EXPECT_FALSE(std::filesystem::exists(mRoot + "/a/b/x"));

    for (const std::string& name : {mRoot + "/\xFF\xFE", mRoot + "/\xEF\x81\x9C", mRoot + "/" + std::string(300, 'n')})
    {
        ::setenv("XDG_DATA_HOME", name.c_str(), 1);
        EXPECT_EQ(win32::UserDataHome(), u"");
        EXPECT_NE(win32::UserDataHomeRefusal().find("XDG_DATA_HOME names a folder"), std::string::npos)
            << win32::UserDataHomeRefusal();
        WCHAR path[MAX_PATH];
        EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path),
                  E_FAIL);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mRoot), {}), 1) << "only a/ is there";
    keptData ? ::setenv("XDG_DATA_HOME", keptData->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
}

// A file that a stream holds open is in use: deleting it is refused until the stream is closed,
// in this process as in any other.
TEST_F(HostFolder, AFileHeldOpenCannotBeDeleted)
{
    std::FILE* stream = _wfsopen(At("held").c_str(), u"wbx", _SH_DENYNO);
    ASSERT_NE(stream, nullptr);
    // The lock belongs to each opening of the file, so the stream conflicts with DeleteFileW's own
    // attempt even within one process.
    EXPECT_FALSE(DeleteFileW(At("held").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Renaming takes no lock, so an open file can be moved, and it can be deleted under its new
    // name once the stream is closed.
    EXPECT_TRUE(MoveFileExW(At("held").c_str(), At("moved").c_str(), MOVEFILE_REPLACE_EXISTING));
    std::fclose(stream);
    EXPECT_TRUE(DeleteFileW(At("moved").c_str()));
    EXPECT_FALSE(std::filesystem::exists(mRoot + "/moved"));
}

TEST_F(HostFolder, LowLevelFilesOpenAsAskedAndNeverTruncateUnlessTold)
{
    Touch("data", "abcdef");
    int fd = -1;
    EXPECT_EQ(_wsopen_s(&fd, At("data").c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYNO,
                        _S_IREAD | _S_IWRITE),
              EEXIST);
    EXPECT_EQ(fd, -1);
    // Without _O_EXCL an existing file is opened, and without _O_TRUNC its six bytes stay.
    ASSERT_EQ(_wsopen_s(&fd, At("data").c_str(), _O_RDWR | _O_CREAT | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE), 0);
    struct _stat64 status{};
    ASSERT_EQ(_fstat64(fd, &status), 0);
    EXPECT_EQ(status.st_size, 6);
    EXPECT_EQ(_lseek(fd, 2, 0), 2);
    char two[2];
    EXPECT_EQ(_read(fd, two, 2), 2);
    EXPECT_EQ(std::string(two, 2), "cd");
    // Grows the file from 6 to 8 bytes; the size is read again to see it.
    EXPECT_EQ(_chsize_s(fd, 8), 0);
    ASSERT_EQ(_fstat64(fd, &status), 0);
    EXPECT_EQ(status.st_size, 8);
    EXPECT_EQ(_close(fd), 0);
    EXPECT_EQ(_wsopen_s(&fd, WideName(mRoot).c_str(), _O_RDONLY, _SH_DENYNO, 0), EACCES); // a folder
    EXPECT_EQ(_wunlink(At("data").c_str()), 0);
    EXPECT_NE(_waccess(At("data").c_str(), 0), 0);
}
struct StatModeCase
{
    const char* name; // a folder when it ends in "/"
    bool readOnly;
    std::uint32_t mode;
};

TEST_F(HostFolder, StatReportsTheTypeWithThePermissionBitsOfThePlatform)
{
    // The write bits follow readOnly, 0666 against 0444, and the execute bits follow the last
    // extension, without case: "Setup.EXE" has them, "archive.exe.txt" does not.
    const StatModeCase cases[] = {
        {"folder/", false, _S_IFDIR | 0777},  {"notes.txt", false, _S_IFREG | 0666},
        {"locked.txt", true, _S_IFREG | 0444}, {"Setup.EXE", false, _S_IFREG | 0777},
        {"run.cmd", true, _S_IFREG | 0555},   {"archive.exe.txt", false, _S_IFREG | 0666},
    };
    for (const auto& c : cases)
    {
        std::string name = c.name;
        // The comma expression drops the slash first and then yields the name, so the checks below
        // use it without the slash.
        if (name.back() == '/')
            std::filesystem::create_directory(mRoot + "/" + (name.pop_back(), name));
        else
            Touch(name);
        if (c.readOnly)
            std::filesystem::permissions(mRoot + "/" + name, std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::remove);
        struct _stat64 status{};
        ASSERT_EQ(_wstat64(At(name).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_mode, c.mode) << name;
    }
    int fd = -1;
    // The same file reported 0777 by name above; through the descriptor the execute bits are
    // absent.
    ASSERT_EQ(_wsopen_s(&fd, At("Setup.EXE").c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0), 0);
    struct _stat64 status{};
    ASSERT_EQ(_fstat64(fd, &status), 0);
    EXPECT_EQ(status.st_mode, static_cast<std::uint32_t>(_S_IFREG | 0666)) << "a descriptor has no name";
    EXPECT_EQ(_close(fd), 0);
}
} // namespace
