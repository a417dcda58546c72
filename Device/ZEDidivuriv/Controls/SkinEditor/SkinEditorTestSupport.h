// A temporary skin-source tree per test, removed afterwards, with helpers to lay files into it and
// read them back.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace QV::Testing
{
namespace fs = std::filesystem;

inline std::string Utf8(const WideString& text) { return text.ToNarrow().GetBuffer(); }

class TempTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A parameterized test's names hold a '/', which would make the folder a subfolder.
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        mRoot = fs::temp_directory_path() / ("skin-editor-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(mRoot);
        fs::create_directories(mRoot);
    }
    void TearDown() override { fs::remove_all(mRoot); }

    // relative takes either separator; folders on the way are made.
    void Put(const std::string& relative, const std::string& bytes = "") const
    {
        const fs::path path = mRoot / Host(relative);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string Get(const std::string& relative) const
    {
        std::ifstream in(mRoot / Host(relative), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Has(const std::string& relative) const { return fs::exists(mRoot / Host(relative)); }
    static std::string Host(std::string relative)
    {
        for (char& c : relative)
            if (c == '\\')
                c = '/';
        return relative;
    }
    WideString Root() const { return WideString(mRoot.string().c_str()); }

    fs::path mRoot;
};
} // namespace QV::Testing
