// What the skin editor's source generator reads from outside: the class list, the skeleton
// templates and the sources it wrote before, each any bytes or missing, with registered classes
// and a descriptor whose class and control names come from the input too. The generator then
// writes the class list, the registrations and the skeletons, twice.
//
// Input: a byte saying which of the five files exist, then for each a 16-bit length and its
// bytes; a count of registered classes and their names; then top-level controls, each a class
// (a registered one or any name) with children of any class and name.
//
// Checked: a class list the generator wrote reads back, holds every registered class but the
// framework's exactly once and is written the same again; a list it cannot read is left as it
// was; each registration line names its class as an escaped C string and a C++ type name; every
// skeleton is a file of identifier bytes in the skeleton folder, and nothing is written outside the
// tree; a second run of each writer finds its files written.
#include "Device/ZEDidivuriv/Application/SkinVocabulary.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/SourceGenerator.h"

#include <random>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace QV;
using namespace QV::SkinUtils;
namespace fs = std::filesystem;

namespace
{
[[noreturn]] void GeneratorFuzzFail(const char* what)
{
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

void GeneratorFuzzRequire(bool condition, const char* what)
{
    if (!condition)
        GeneratorFuzzFail(what);
}

class GeneratorFuzzInput
{
public:
    GeneratorFuzzInput(const std::uint8_t* data, std::size_t size) : mData(data), mSize(size) {}
    bool Empty() const { return mAt >= mSize; }
    std::uint8_t Byte() { return mAt < mSize ? mData[mAt++] : 0; }
    std::uint16_t Short()
    {
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | static_cast<std::uint16_t>(Byte()) << 8);
    }
    std::string Take(std::size_t n)
    {
        const std::size_t at = std::min(mAt, mSize);
        n = std::min(n, mSize - at);
        mAt = at + n;
        return std::string(reinterpret_cast<const char*>(mData) + at, n);
    }
    WideString Name()
    {
        const std::string bytes = Take(Byte() % 24);
        WideString name;
        name.Assign(bytes.data(), static_cast<int>(bytes.size()));
        return name;
    }

private:
    const std::uint8_t* mData;
    std::size_t mSize;
    std::size_t mAt = 0;
};

// Under the process's own folder: the tree's root, and a sibling nothing may write into. In
// memory where the host has it, as every input makes and removes a tree; gone at the end.
const fs::path& GeneratorFuzzFolder()
{
    static const fs::path folder = [] {
        std::error_code error;
        const fs::path memory("/dev/shm");
        const fs::path base = fs::is_directory(memory, error) ? memory : fs::temp_directory_path();
        static const fs::path made = base / ("source-generator-fuzz-" + std::to_string(std::random_device{}()));
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(made, ignored);
        });
        return made;
    }();
    return folder;
}

std::string Narrow(const WideString& text)
{
    return text.IsEmpty() ? std::string() : std::string(text.ToNarrow().GetBuffer());
}

std::string Contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Put(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

bool StartsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// The inside of a C string literal up to its closing quote: escapes only as EscapeCString makes
// them, no bare quote, backslash or control byte. Answers the position after the quote, or npos.
std::size_t EndOfCString(const std::string& text, std::size_t at)
{
    while (at < text.size())
    {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c == '"')
            return at + 1;
        if (c < 0x20 || c == 0x7F)
            return std::string::npos;
        if (c == '\\')
        {
            if (at + 1 >= text.size())
                return std::string::npos;
            const char next = text[at + 1];
            if (next == '\\' || next == '"' || next == 'n' || next == 't' || next == 'r')
                at += 2;
            else if (at + 3 < text.size() && next >= '0' && next <= '3' && text[at + 2] >= '0' && text[at + 2] <= '7' &&
                     text[at + 3] >= '0' && text[at + 3] <= '7')
                at += 4;
            else
                return std::string::npos;
            continue;
        }
        ++at;
    }
    return std::string::npos;
}

void CheckRegistrations(const std::string& text, const ControlClassList& list)
{
    const std::string head = "static void RegisterControlClasses(const ControlFactoryRCPtr & controlFactoryRCPtr)\n{\n";
    GeneratorFuzzRequire(StartsWith(text, head) && text.size() >= head.size() + 2 &&
                             text.compare(text.size() - 2, 2, "}\n") == 0,
                         "the registrations are not one function");
    std::istringstream lines(text.substr(head.size(), text.size() - head.size() - 2));
    std::string line;
    std::size_t count = 0;
    const std::string start = "\tcontrolFactoryRCPtr->RegisterControlClass(_T(\"";
    const std::string middle = "), LControl::Create<";
    while (std::getline(lines, line))
    {
        GeneratorFuzzRequire(StartsWith(line, start), "a registration line does not register");
        const std::size_t end = EndOfCString(line, start.size());
        GeneratorFuzzRequire(end != std::string::npos && line.compare(end, middle.size(), middle) == 0,
                             "a class name leaves its C string");
        const std::size_t type = end + middle.size();
        GeneratorFuzzRequire(line.size() >= type + 3 && line.compare(line.size() - 3, 3, ">);") == 0,
                             "a registration line does not end as one");
        GeneratorFuzzRequire(IsCppTypeName(line.substr(type, line.size() - 3 - type)),
                             "a registration names no C++ type");
        ++count;
    }
    const auto registrable = static_cast<std::size_t>(std::count_if(
        list.begin(), list.end(), [](const ControlClassInfo& entry) { return IsCppTypeName(entry.implementingClass); }));
    GeneratorFuzzRequire(count == registrable, "registrations and listed classes differ in number");
}

// Every file under the folder, relative to it, with its bytes.
std::vector<std::pair<std::string, std::string>> FilesUnder(const fs::path& folder)
{
    std::vector<std::pair<std::string, std::string>> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->is_regular_file())
            files.emplace_back(fs::relative(it->path(), folder).string(), Contents(it->path()));
    std::sort(files.begin(), files.end());
    return files;
}

// A skeleton's file is named after its class without the "L": identifier bytes only.
bool IsFileStem(const std::string& stem)
{
    return !stem.empty() && std::all_of(stem.begin(), stem.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

bool IsSkeletonFile(const std::string& relative)
{
    const std::string folder = "AppSkins/SkeletonSources/";
    if (!StartsWith(relative, folder))
        return false;
    const std::string name = relative.substr(folder.size());
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string extension = name.substr(dot);
    return (extension == ".h" || extension == ".cpp") && IsFileStem(name.substr(0, dot));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path root = GeneratorFuzzFolder() / "tree";
    const fs::path beside = GeneratorFuzzFolder() / "beside";
    fs::remove_all(GeneratorFuzzFolder());
    fs::create_directories(root);
    fs::create_directories(beside);

    GeneratorFuzzInput input(data, size);
    const char* const places[] = {"AppSkins/Application.classes", "SharedComponents/SkeletonTemplates/HeaderTemplate.h",
                                  "SharedComponents/SkeletonTemplates/SourceTemplate.cpp",
                                  "GeneratedCode/ControlClassRegistrations.h", "GeneratedCode/AppControls_pch.h"};
    const std::uint8_t present = input.Byte();
    for (std::size_t i = 0; i < std::size(places); ++i)
        if ((present & (1u << i)) != 0)
            Put(root / places[i], input.Take(input.Short()));

    GeneratorInputs inputs;
    inputs.frameworkClassNames = {u"LButton", u"LPanel", u"LDialog", u"LScrollView", u"LControl"};
    for (int n = input.Byte() % 6; n > 0; --n)
        inputs.registeredClasses.push_back(input.Byte() < 0x40 ? WideString(u"Framework.Button") : input.Name());

    // Top-level controls of the registered classes or of any class, with children.
    const AppSkinName skin(u"Main", {});
    std::vector<RCPtr<LControlDescriptor>> tops;
    for (int n = input.Byte() % 4; n > 0 && !input.Empty(); --n)
    {
        const std::uint8_t which = input.Byte();
        const WideString className = !inputs.registeredClasses.empty() && which < 0xC0
                                         ? inputs.registeredClasses[which % inputs.registeredClasses.size()]
                                         : input.Name();
        RCPtr<LControlDescriptor> top = LControlDescriptor::CreateForAppSkin(className, input.Name(), skin);
        top->AttachSkinDescriptor(LSkinDescriptor::Create(u"Default", className, u"", u"", u""));
        for (int c = input.Byte() % 4; c > 0; --c)
        {
            const WideString childClass = input.Name();
            top->InsertChild(LControlDescriptor::Create(childClass, input.Name(), className, u"Default"));
        }
        tops.push_back(top);
    }
    inputs.application = LApplicationDescriptor::Create(u"Panel", {LAppSkin::Create(skin, nullptr, nullptr, tops)});

    const WideString rootName(root.string().c_str());
    const fs::path listPath = root / places[0];
    const bool listExisted = fs::exists(listPath);
    const std::string listBefore = listExisted ? Contents(listPath) : std::string();
    {
        SourceGenerator generator(SkinSourceTree(rootName), inputs);
        ControlClassList stored;
        const HRESULT read = generator.ReadControlClassList(stored);
        GeneratorFuzzRequire(read == S_OK || read == E_FAIL, "reading the class list answers outside its results");
        GeneratorFuzzRequire(read == S_OK || stored.empty(), "a failed read left entries");

        const HRESULT listed = generator.WriteControlClassList();
        GeneratorFuzzRequire(listed == S_OK || listed == E_FAIL, "writing the class list answers outside its results");
        if (read != S_OK && listExisted)
        {
            GeneratorFuzzRequire(listed == E_FAIL, "a class list that cannot be read was replaced");
            GeneratorFuzzRequire(Contents(listPath) == listBefore, "a class list that cannot be read was changed");
        }
        if (listed == S_OK)
        {
            ControlClassList written;
            GeneratorFuzzRequire(generator.ReadControlClassList(written) == S_OK, "the written class list cannot be read");
            std::multiset<std::string> names, wanted;
            for (const ControlClassInfo& entry : written)
                names.insert(entry.name);
            for (const WideString& name : inputs.registeredClasses)
            {
                const std::string narrow = Narrow(name);
                if (!StartsWith(narrow, "Framework."))
                    wanted.insert(narrow);
            }
            GeneratorFuzzRequire(names == wanted, "the class list does not hold the registered classes");
            const std::string once = Contents(listPath);
            GeneratorFuzzRequire(generator.WriteControlClassList() == S_OK && Contents(listPath) == once,
                                 "the class list is written otherwise the second time");
        }

        ControlClassList list;
        const bool readable = generator.ReadControlClassList(list) == S_OK;
        const HRESULT registered = generator.WriteControlClassRegistrations();
        GeneratorFuzzRequire(registered == S_OK || registered == 1 || registered == E_FAIL,
                             "writing the registrations answers outside its results");
        GeneratorFuzzRequire(readable || registered == E_FAIL, "registrations without a class list");
        if (registered != E_FAIL)
        {
            CheckRegistrations(Contents(root / places[3]), list);
            GeneratorFuzzRequire(generator.WriteControlClassRegistrations() == 1,
                                 "the registrations are written again unchanged");
        }

        const HRESULT skeletons = generator.WriteControlClassSkeletons();
        GeneratorFuzzRequire(skeletons == S_OK || skeletons == 1 || skeletons == E_FAIL,
                             "writing the skeletons answers outside its results");
        if (skeletons != E_FAIL)
        {
            const std::string header = Contents(root / places[4]);
            std::istringstream lines(header);
            std::string line;
            while (std::getline(lines, line))
                if (StartsWith(line, "#include \""))
                    GeneratorFuzzRequire(line.size() > 13 && line.compare(line.size() - 3, 3, ".h\"") == 0 &&
                                             IsFileStem(line.substr(10, line.size() - 13)),
                                         "the header includes a file no skeleton has");
            GeneratorFuzzRequire(generator.WriteControlClassSkeletons() == 1, "the header is written again unchanged");
        }
    }

    GeneratorFuzzRequire(FilesUnder(beside).empty(), "a file was written beside the tree");
    std::set<std::string> known(std::begin(places), std::end(places));
    for (const auto& [relative, bytes] : FilesUnder(root))
        GeneratorFuzzRequire(known.count(relative) != 0 || IsSkeletonFile(relative), "a file was written outside its place");
    GeneratorFuzzRequire(fs::directory_entry(GeneratorFuzzFolder()).exists() &&
                             std::distance(fs::directory_iterator(GeneratorFuzzFolder()), fs::directory_iterator()) == 2,
                         "something was made beside the tree");
    return 0;
}
