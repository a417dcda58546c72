/*
 * Runs the driver loader against real registry keys and real files. One test loads an image, calls
 * the entry it gets back and then loads it again under another spelling of the name. The other
 * walks a table of broken services and checks that each gives null and its own expected status.
 */
#include "Platform/Kernel/DriverImage.h"

#include "Platform/Kernel/Format.h"
#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/Kernel/Registry.h"

#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace platform;

namespace
{
// The test image's DriverEntry is expected to return this value, so seeing it shows that the entry
// really ran.
constexpr NTSTATUS kTestImageEntryRan = static_cast<NTSTATUS>(0x20000D71);

class DriverImages : public platform::testing::KernelTest
{
protected:
    void TearDown() override
    {
        // mText stays empty unless the test called TextFile, so other tests have nothing to
        // remove.
        if (!mText.empty())
            std::filesystem::remove(mText);
        KernelTest::TearDown();
    }

    static std::u16string ServiceKey(const std::u16string& name) { return kServicesKey + name; }

    // A file that exists and is no image.
    std::string TextFile()
    {
        mText = (std::filesystem::temp_directory_path() /
                 ("vantor-not-an-image-" + std::to_string(::getpid()) + ".txt"))
                    .string();
        // The temporary stream is destroyed at the end of this statement, so the text is written
        // and the file closed before the path is returned.
        std::ofstream(mText) << "not an image\n";
        return mText;
    }

    std::string mText;
};

TEST_F(DriverImages, TheServicesImageIsEnteredThroughItsDriverEntryAndLoadedOnce)
{
    Registry::SetString(ServiceKey(u"testdrv"), u"ImagePath", Utf8ToUtf16(KERNEL_TEST_IMAGE));
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    DriverEntryRoutine entry = LoadDriverImage(u"testdrv", &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    ASSERT_NE(entry, nullptr);
    std::u16string path = ServiceKey(u"testdrv");
    // Both lengths are in bytes, two for each UTF-16 unit; the seven letters of testdrv alone add
    // 14.
    UNICODE_STRING registryPath{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2),
                                path.data()};
    EXPECT_EQ(entry(nullptr, &registryPath), kTestImageEntryRan);
    EXPECT_EQ(LoadDriverImage(u"TESTDRV", &status), entry) << "service names ignore case; one image";
}

TEST_F(DriverImages, AServiceWithoutAnEnterableImageIsRefusedWithTheReason)
{
    struct Case
    {
        const char* what;
        bool key;
        std::string imagePath; // empty: no value
        NTSTATUS expected;
    } cases[] = {
        {"no service key", false, "", STATUS_OBJECT_NAME_NOT_FOUND},
        {"no ImagePath", true, "", STATUS_OBJECT_NAME_NOT_FOUND},
        {"no such file", true, std::string(KERNEL_TEST_IMAGE) + ".missing", STATUS_OBJECT_NAME_NOT_FOUND},
        {"a file that is no image", true, TextFile(), STATUS_INVALID_IMAGE_FORMAT},
        {"an image without DriverEntry", true, KERNEL_NOT_AN_IMAGE, STATUS_PROCEDURE_NOT_FOUND},
    };
    for (auto& c : cases)
    {
        // All cases share one service name, so the key is dropped first to keep an ImagePath from
        // the previous case out of this one.
        Registry::DeleteKey(ServiceKey(u"baddrv"));
        if (c.key)
            Registry::CreateKey(ServiceKey(u"baddrv"));
        if (!c.imagePath.empty())
            Registry::SetString(ServiceKey(u"baddrv"), u"ImagePath", Utf8ToUtf16(c.imagePath));
        // Starts as success, which no case expects, so a status left unwritten fails the check.
        NTSTATUS status = STATUS_SUCCESS;
        EXPECT_EQ(LoadDriverImage(u"baddrv", &status), nullptr) << c.what;
        EXPECT_EQ(status, c.expected) << c.what;
    }
}
} // namespace
