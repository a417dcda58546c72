/*
 * Generates the C++ side of an application's skin classes from the class list in the AppSkins
 * folder. WriteControlClassList merges the registered classes into that list; the registrations
 * and the skeletons are then made from the list as it stands on disk, so it has to be written
 * first for new classes to appear in them. For a skeleton, the first control of the class in the
 * application's descriptors supplies the children, whose names become members and handlers in text
 * templates. Problems go to Report in words, and a step that cannot finish returns E_FAIL.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/SourceGenerator.h"

#include "Device/ZEDidivuriv/Application/SkinVocabulary.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinValues.h"
#include "Device/ZEDidivuriv/System/WholeFile.h"
#include "Device/ZEDidivuriv/Utilities/Storage/QVFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace QV::SkinUtils
{
namespace
{
using Json = nlohmann::json;
using namespace SkinVocabulary;

// Kept as an array, not a pointer, because its length is taken with std::size less the closing
// zero, here 10 characters.
const char FrameworkPrefix[] = "Framework.";
const WCHAR SkeletonFolderName[] = u"SkeletonSources";
const WCHAR HeaderTemplateFile[] = u"HeaderTemplate.h";
const WCHAR SourceTemplateFile[] = u"SourceTemplate.cpp";
const WCHAR AppControlsHeaderFile[] = u"AppControls_pch.h";

// The first rule whose word the class name holds gives the base class.
const struct
{
    const char16_t* word;
    const char* baseClass;
} BaseClassRules[] = {
    {u"Dialog", "LDialog"}, {u"Panel", "LPanel"}, {u"View", "LScrollView"}, {u"TabControl", "LTabControl"}};
const char DefaultBaseClass[] = "LControl";

const char AppControlsHeaderTop[] =
    "// =============================================================================\n"
    "// $HeadURL:  $\n"
    "// \n"
    "// Last Check-in: $LastChangedDate:  $  $LastChangedBy:  $  $Change:  $\n"
    "//\n"
    "// DESCRIPTION:\n"
    "// \n"
    "// ---\n"
    "// See source control log for revision comments.\n"
    "// \n"
    "// =============================================================================\n\n"
    "#if _MSC_VER\n"
    "#pragma once\n"
    "#endif\n\n"
    "#ifndef __APPCONTROLS_H__\n"
    "#define __APPCONTROLS_H__\n\n";
const char AppControlsHeaderEnd[] = "\n#endif // __APPCONTROLS_H__\n";

const char HandlerParameters[] =
    "(const NotificationDistributorRCPtr & distributorRCPtr, const ConstNotificationRCPtr & notificationRCPtr)";

// The std::string takes its copy before the temporary from ToNarrow dies, so the result does not
// point into it.
std::string Utf8(const WideString& text) { return text.ToNarrow().GetBuffer(); }
WideString Wide(const std::string& text) { return WideString(text.c_str()); }
WideString JoinedPath(const WideString& folder, const WideString& name) { return folder + WideString(FolderSeparator) + name; }

// These tests compare ASCII ranges and do not depend on the locale; bytes from 0x80 up are neither
// letters nor digits.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentifierByte(char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }

// Every occurrence, going on after each inserted replacement.
void ReplaceAll(std::string& text, const std::string& find, const std::string& replacement)
{
    // Going on behind the replacement lets the loop end even when the replacement holds the
    // searched text. The searched text must not be empty, since that matches at every position.
    for (std::size_t at = text.find(find); at != std::string::npos; at = text.find(find, at + replacement.size()))
        text.replace(at, find.size(), replacement);
}

// Gives the text with its quotes. The JSON library throws on bytes that are not valid UTF-8, so
// callers need a catch.
std::string JsonQuoted(const std::string& text) { return Json(text).dump(); }

// Turns a class name such as "LMainView" into "MainView" for file names and templates. The test
// for empty text is needed because substr(1) throws on it.
std::string WithoutFirst(const std::string& text) { return text.empty() ? text : text.substr(1); }

std::string UpperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

// An empty template counts as missing; otherwise an empty file would be written as the skeleton.
bool ReadTemplate(const WideString& path, std::string& text)
{
    return ReadWholeFile(path, text, MaxGeneratorInputBytes) == S_OK && !text.empty();
}
} // namespace

// Replaces byte by byte and never gives an empty result: "App.Main-View" becomes "App_Main_View",
// "2nd" becomes "_2nd" and an empty text "_". Different names can meet in one identifier, as "a.b"
// and "a-b" do, so code that needs unique names has to check for that itself, as WriteSkeleton
// does.
std::string MakeIdentifier(const std::string& text)
{
    std::string identifier = text;
    for (char& c : identifier)
        if (!IsIdentifierByte(c))
            c = '_';
    if (identifier.empty() || IsDigit(identifier.front()))
        identifier.insert(identifier.begin(), '_');
    return identifier;
}

// Accepts whatever MakeIdentifier returns, but changes nothing itself: names taken from the class
// list are refused rather than altered.
bool IsCppIdentifier(const std::string& text)
{
    return !text.empty() && !IsDigit(text.front()) && std::all_of(text.begin(), text.end(), IsIdentifierByte);
}

// Reads the text once from left to right, switching between "a name must come" and "a name has
// just ended". "LGrid<A::B, C>" passes: the bracket raises the depth to 1, "::" and the comma each
// demand another name, and the last bracket returns the depth to 0. "A<>" fails because a name
// must follow the opening bracket, and "A B" because a second name needs a separator.
bool IsCppTypeName(const std::string& text)
{
    // identifier ("::" identifier)* with template arguments of the same form, separated by ","
    std::size_t at = 0;
    // Counts the open angle brackets; a comma or a closing bracket is accepted only while it is
    // above 0.
    int depth = 0;
    bool wantName = true;
    while (at < text.size())
    {
        const char c = text[at];
        if (c == ' ')
        {
            ++at;
            continue;
        }
        if (wantName)
        {
            if (!IsLetter(c) && c != '_')
                return false;
            while (at < text.size() && IsIdentifierByte(text[at]))
                ++at;
            wantName = false;
            continue;
        }
        if (text.compare(at, 2, "::") == 0)
            at += 2;
        else if (c == '<')
            ++depth, ++at;
        else if (c == ',' && depth > 0)
            ++at;
        else if (c == '>' && depth > 0)
        {
            --depth, ++at;
            continue; // a closing bracket may be followed by another one, "," or the end
        }
        else
            return false;
        wantName = true;
    }
    // Refuses an unclosed "A<B", a dangling "A::" and an empty or blank text.
    return depth == 0 && !wantName;
}

// Makes text fit for a C++ string literal, and keeps line breaks and control characters out of
// reports. Bytes from 0x80 up pass unchanged.
std::string EscapeCString(const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        // Where char is signed, bytes from 0x80 up are negative and would count as control
        // characters below 0x20 without this cast.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"')
            out += {'\\', c};
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (byte < 0x20 || byte == 0x7F)
        {
            // Holds the backslash, three digits and the closing zero. Always writing three digits
            // matters: an octal escape ends after the third, so byte 1 followed by "7" becomes
            // "\0017" and the 7 stays a character of its own.
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", unsigned(byte));
            out += octal;
        }
        else
            out.push_back(c);
    }
    return out;
}

// A row of the list takes precedence over the naming rule; the first row with exactly this name
// counts. Without one, "App.MainPanel" gives the class "LApp_MainPanel" with the base "LPanel",
// and a name that holds none of the words gets "LControl".
ControlClassInfo GetControlClassInfo(const WideString& name, const ControlClassList& list)
{
    ControlClassInfo info{Utf8(name), {}, {}};
    const auto listed = std::find_if(list.begin(), list.end(), [&](const ControlClassInfo& e) { return e.name == info.name; });
    if (listed != list.end())
    {
        info.implementingClass = listed->implementingClass;
        info.baseClass = listed->baseClass;
    }
    // A row with an empty C++ class counts as no row at all: its base class is replaced below as
    // well.
    if (!info.implementingClass.empty())
        return info;
    info.implementingClass = MakeIdentifier("L" + info.name);
    info.baseClass = DefaultBaseClass;
    for (const auto& rule : BaseClassRules)
        if (name.Find(WideString(rule.word)) >= 0)
        {
            info.baseClass = rule.baseClass;
            break;
        }
    return info;
}

// On failure the caller's list is empty, never half filled. A missing file gives E_FAIL too, so
// callers that can start without a list have to test for the file themselves.
HRESULT SourceGenerator::ReadControlClassList(ControlClassList& list)
{
    list.clear();
    std::string bytes;
    const HRESULT read = ReadWholeFile(JoinedPath(mTree.GetAppSkinsFolder(), ControlClassListFile), bytes,
                                       MaxGeneratorInputBytes);
    // Other read failures stay silent here, because a missing list is normal for some callers.
    if (read == E_OUTOFMEMORY)
        Report("Application.classes is too large to read");
    if (read != S_OK)
        return E_FAIL;
    try
    {
        const Json document = JsonValues::ParseSkinJson(bytes);
        // A document without the key is a valid, empty list and not an error.
        if (!document.is_object() || !document.contains("classes"))
            return S_OK;
        const Json& classes = document.at("classes");
        // The exception goes to the catch below, so this case shares its report and result with
        // the errors of the JSON library.
        if (!classes.is_array())
            throw std::runtime_error("\"classes\" is not a list");
        // Rows are gathered aside because at and get throw on a missing key or a value that is no
        // text; one bad row then refuses the whole list.
        ControlClassList read;
        for (const Json& element : classes)
            read.push_back({element.at("Name").get<std::string>(), element.at("C++ Class").get<std::string>(),
                            element.at("C++ Base Class").get<std::string>()});
        list = std::move(read);
        return S_OK;
    }
    catch (const std::exception& error)
    {
        Report(std::string("Application.classes is not a valid class list: ") + error.what());
        return E_FAIL;
    }
}

// The registered classes decide which rows are written; the stored list supplies only their order
// and their C++ names. A stored class that is no longer registered therefore drops out, while
// edited class names of the others survive.
HRESULT SourceGenerator::WriteControlClassList()
{
    if (!mTree.IsSet())
    {
        Report("no skin-source root: Application.classes not written");
        return E_FAIL;
    }
    const WideString folder = mTree.GetAppSkinsFolder();
    ControlClassList stored;
    if (ReadControlClassList(stored) != S_OK && FileExists(JoinedPath(folder, ControlClassListFile)))
        return E_FAIL; // a corrupt list is kept for its owner to mend, not overwritten

    std::vector<WideString> names = mInputs.registeredClasses;
    std::sort(names.begin(), names.end(), WideStringLess());
    // Names before this position have their final place. With A, B, C, D registered and C, A
    // stored, C moves to the front and A follows, which gives C, A, B, D: stored order first, then
    // the new names sorted.
    std::size_t position = 0;
    for (const ControlClassInfo& entry : stored)
        for (std::size_t i = position; i < names.size(); ++i)
            if (Utf8(names[i]) == entry.name)
            {
                // The rotation shifts the names in between by one and keeps them sorted; a swap
                // could put them out of order.
                std::rotate(names.begin() + std::ptrdiff_t(position), names.begin() + std::ptrdiff_t(i),
                            names.begin() + std::ptrdiff_t(i) + 1);
                ++position;
                break;
            }

    std::string text = "{\n \"version\": 1,\n \"classes\":\n [\n";
    bool first = true;
    try
    {
        for (const WideString& name : names)
        {
            const ControlClassInfo info = GetControlClassInfo(name, stored);
            if (info.name.compare(0, std::size(FrameworkPrefix) - 1, FrameworkPrefix) == 0)
                continue;
            // A flag and not the index decides on the comma, since the first names may be
            // framework classes that were skipped.
            if (!first)
                text += ",\n";
            first = false;
            text += "  {\n   \"Name\": " + JsonQuoted(info.name) +
                    ",\n   \"C++ Class\": " + JsonQuoted(info.implementingClass) +
                    ",\n   \"C++ Base Class\": " + JsonQuoted(info.baseClass) + "\n  }";
        }
    }
    catch (const std::exception& error)
    {
        // Reached when a name is not valid UTF-8. Nothing has been written by then, so the stored
        // file stays as it was.
        Report(std::string("Application.classes not written: ") + error.what());
        return E_FAIL;
    }
    text += "\n ]\n}";
    CreateDirectoryPath(folder);
    if (ReplaceFileContents(JoinedPath(folder, ControlClassListFile), text) != S_OK)
    {
        Report("Application.classes could not be written");
        return E_FAIL;
    }
    return S_OK;
}

// Leaves a file with the same text untouched, so its time stamp does not make a build compile
// again whatever includes it. The result 1 is a success code for "unchanged"; callers must test
// for failure and not for S_OK alone. A file that cannot be read is simply written.
HRESULT SourceGenerator::WriteIfChanged(const WideString& path, const std::string& text)
{
    std::string old;
    if (ReadWholeFile(path, old, MaxGeneratorInputBytes) == S_OK)
    {
        // When there is no zero byte, find gives npos, the largest value, and min keeps the full
        // size.
        old.resize(std::min(old.size(), old.find('\0'))); // compared up to a zero byte
        if (old == text)
            return 1;
    }
    if (ReplaceFileContents(path, text) != S_OK)
    {
        Report(Utf8(GetFileNamePart(path)) + " could not be written");
        return E_FAIL;
    }
    return S_OK;
}

// Needs a readable list: unlike the other two writers it does not take a missing file for an empty
// one. A row with an unusable class name is reported and left out, and the remaining classes are
// still registered.
HRESULT SourceGenerator::WriteControlClassRegistrations()
{
    ControlClassList list;
    if (!mTree.IsSet() || ReadControlClassList(list) != S_OK)
    {
        Report("no class list: ControlClassRegistrations.h not written");
        return E_FAIL;
    }
    std::string text = "static void RegisterControlClasses(const ControlFactoryRCPtr & controlFactoryRCPtr)\n{\n";
    for (const ControlClassInfo& entry : list)
    {
        // The class name goes into the code as it stands, so it must have the form of a type;
        // template arguments and namespaces are allowed. The control name goes into a string
        // literal and only needs escaping.
        if (!IsCppTypeName(entry.implementingClass))
        {
            Report("class \"" + EscapeCString(entry.name) + "\" not registered: \"" +
                   EscapeCString(entry.implementingClass) + "\" is no C++ class name");
            continue;
        }
        text += "\tcontrolFactoryRCPtr->RegisterControlClass(_T(\"" + EscapeCString(entry.name) +
                "\"), LControl::Create<" + entry.implementingClass + ">);\n";
    }
    text += "}\n";
    const WideString folder = mTree.GetGeneratedCodeFolder();
    CreateDirectoryPath(folder);
    return WriteIfChanged(JoinedPath(folder, ControlClassRegistrationsFile), text);
}

// Compares the C++ class name exactly, not the control's name from the skins.
bool SourceGenerator::IsFrameworkClass(const std::string& implementingClass) const
{
    return std::any_of(mInputs.frameworkClassNames.begin(), mInputs.frameworkClassNames.end(),
                       [&](const WideString& name) { return Utf8(name) == implementingClass; });
}

// Stricter than the test for registrations: "LMainView" on "LScrollView" qualifies, "LGrid<A>" and
// "App::LView" do not. A lone "L" is refused because nothing would be left for the file name once
// the first letter is dropped.
bool SourceGenerator::Qualifies(const ControlClassInfo& entry) const
{
    const std::string& impl = entry.implementingClass;
    if (impl.empty() || impl.front() != 'L' || impl.find('<') != std::string::npos ||
        impl.find("::") != std::string::npos || entry.baseClass.empty() || entry.baseClass.front() != 'L')
        return false;
    // Both become file names and C++ names.
    return IsCppIdentifier(impl) && impl.size() > 1 && IsCppIdentifier(entry.baseClass);
}

// Walks the descriptors of all skins depth first with a stack of its own and returns the hits in
// the order of the tree, so the first hit comes from the earliest skin that has one. Without an
// application the result is empty.
std::vector<RCPtr<LControlDescriptor>> SourceGenerator::CollectClassInstances(const std::string& name) const
{
    std::vector<RCPtr<LControlDescriptor>> instances;
    if (!mInputs.application)
        return instances;
    std::set<const LControlDescriptor*> visited;
    std::vector<RCPtr<LControlDescriptor>> pending;
    const auto& skins = mInputs.application->GetSkins();
    for (ULONG s = 0; s < skins.GetCount(); ++s)
    {
        const auto& tops = skins.GetData()[s]->GetChildren();
        // Pushed from last to first, so that the first child is popped first. Testing before the
        // decrement lets the unsigned counter stop at 0 without wrapping into the loop.
        for (ULONG t = tops.GetCount(); t-- > 0;)
            pending.push_back(tops.GetData()[t]);
        while (!pending.empty())
        {
            const RCPtr<LControlDescriptor> descriptor = pending.back();
            pending.pop_back();
            // A descriptor reached by two ways is taken once, and a ring of descriptors cannot
            // keep the loop running.
            if (!descriptor || !visited.insert(descriptor.Get()).second)
                continue;
            if (Utf8(descriptor->GetName()) == name) // the control's own class
            {
                instances.push_back(descriptor);
                // The search does not go below a hit, so a control of the same class nested inside
                // it is not listed.
                continue;
            }
            if (const ControlDescriptorList* children = descriptor->GetChildren())
                for (ULONG c = children->GetCount(); c-- > 0;)
                    pending.push_back(children->GetData()[c]);
        }
    }
    return instances;
}

// First builds one text block per template marker from the children, then fills in the two
// templates. All checks on children come before the first write, so a refused child leaves no new
// file behind. Both files are replaced without comparing them to what is there, unlike those that
// go through WriteIfChanged.
HRESULT SourceGenerator::WriteSkeleton(const ControlClassInfo& entry, const LControlDescriptor& instance,
                                       const ControlClassList& list)
{
    const std::string& impl = entry.implementingClass;
    std::string declarations, handlerDeclarations, lookups, registrations, handlers;
    // Two children whose names give one member would declare it twice: the class would not compile.
    std::map<std::string, std::string> memberOwners;
    // A control without children leaves the blocks empty, and their markers simply vanish from the
    // templates.
    if (const ControlDescriptorList* children = instance.GetChildren())
        for (ULONG c = 0; c < children->GetCount(); ++c)
        {
            const RCPtr<LControlDescriptor>& child = children->GetData()[c];
            const ControlClassInfo childInfo = GetControlClassInfo(child->GetName(), list);
            // The name is used bare in a forward declaration and, without its first letter, in the
            // cast: "LButton" gives "ButtonRCPtr::Downcast". Template or namespace names that pass
            // for registrations do not work here.
            if (!IsCppIdentifier(childInfo.implementingClass) || childInfo.implementingClass.size() < 2)
            {
                Report("no skeleton for " + impl + ": the class of child \"" + EscapeCString(Utf8(child->GetControlName())) +
                       "\" is no C++ identifier");
                return E_FAIL;
            }
            const std::string controlName = Utf8(child->GetControlName());
            // A child "okButton" gives the member "mOkButtonRCPtr" and the handler
            // "OnOkButtonNotification". Raising the first letter also makes "okButton" and
            // "OkButton" meet in one member, which the check below catches.
            std::string member = MakeIdentifier(controlName);
            if (member[0] >= 'a' && member[0] <= 'z')
                member[0] = char(member[0] - 'a' + 'A');
            const std::string variable = "m" + member + "RCPtr";
            // A failed emplace keeps the earlier entry and points to it, so the report can name
            // both children.
            if (const auto [owner, added] = memberOwners.emplace(variable, controlName); !added)
            {
                Report("no skeleton for " + impl + ": the children \"" + EscapeCString(owner->second) + "\" and \"" +
                       EscapeCString(controlName) + "\" both give the member " + variable);
                return E_FAIL;
            }
            const std::string handler = "On" + member + "Notification";
            declarations += "\tRCPtr<class " + childInfo.implementingClass + ">\t\t\t\t" + variable + ";\n";
            handlerDeclarations += "\tNHRESULT " + handler + HandlerParameters + ";\n";
            // The look-up uses the control's own name, escaped, and not the identifier made from
            // it, because GetChild is asked for the name in the skin.
            lookups += "\t\tTHROW_IF_NULL(" + variable + " = " + WithoutFirst(childInfo.implementingClass) +
                       "RCPtr::Downcast(GetChild(_T(\"" + EscapeCString(controlName) +
                       "\"))), \"Child Control Not Found\");\n";
            registrations += "\t\tVERIFY_SUCCEEDED(mNotificationHandlerRCPtr->RegisterForNotification(&" + impl +
                             "::" + handler + ", " + variable + ", NID_VALUE_CHANGE)); \n";
            handlers += "NHRESULT " + impl + "::" + handler + HandlerParameters +
                        "\n{\n\treturn NH_FORWARD_TO_BASE;\n}\n\n\n";
        }

    const WideString templates = mTree.GetSkeletonTemplatesFolder();
    const WideString folder = JoinedPath(mTree.GetAppSkinsFolder(), SkeletonFolderName);
    const std::string fileBase = WithoutFirst(impl);
    std::string source;
    if (!ReadTemplate(JoinedPath(templates, SourceTemplateFile), source))
    {
        Report("no skeleton for " + impl + ": SourceTemplate.cpp is missing or empty");
        return E_FAIL;
    }
    // The class names go in before the blocks, so a control name inside a block that happens to
    // hold "$ClassName$" is not altered.
    ReplaceAll(source, "$ClassNameNoL$", fileBase);
    ReplaceAll(source, "$ClassName$", impl);
    ReplaceAll(source, "$ChildrenDefinitions$", lookups);
    // Markers are matched letter by letter, so this spelling has to agree with the one in the
    // template.
    ReplaceAll(source, "$ChildrenNotifiations$", registrations);
    ReplaceAll(source, "$ChildrenNotificationMethods$", handlers);
    if (ReplaceFileContents(JoinedPath(folder, Wide(fileBase + ".cpp")), source) != S_OK)
    {
        Report(fileBase + ".cpp could not be written");
        return E_FAIL;
    }

    std::string header;
    if (!ReadTemplate(JoinedPath(templates, HeaderTemplateFile), header))
    {
        Report("no skeleton header for " + impl + ": HeaderTemplate.h is missing or empty");
        return E_FAIL;
    }
    // Has to run before "$BaseNameNoL$" is filled in, since the include line would no longer be
    // found afterwards. It goes only for framework base classes; other bases keep an include of
    // their own header.
    if (IsFrameworkClass(entry.baseClass))
        ReplaceAll(header, "#include \"$BaseNameNoL$.h\"\n", "");
    ReplaceAll(header, "$CLASSNAMENOLTOUPPER$", UpperAscii(fileBase));
    ReplaceAll(header, "$ClassNameNoL$", fileBase);
    ReplaceAll(header, "$ClassName$", impl);
    ReplaceAll(header, "$BaseNameNoL$", WithoutFirst(entry.baseClass));
    ReplaceAll(header, "$BaseName$", entry.baseClass);
    ReplaceAll(header, "$ChildrenDeclarations$", declarations);
    ReplaceAll(header, "$ChildrenNotificationDeclarations$", handlerDeclarations);
    if (ReplaceFileContents(JoinedPath(folder, Wide(fileBase + ".h")), header) != S_OK)
    {
        Report(fileBase + ".h could not be written");
        return E_FAIL;
    }
    return S_OK;
}

// Several control names may share one C++ class; the set lets its header appear once, at the place
// of the first row. The order otherwise follows the class list.
HRESULT SourceGenerator::WriteAppControlsHeader(const ControlClassList& list)
{
    std::string text = AppControlsHeaderTop;
    std::set<std::string> included;
    for (const ControlClassInfo& entry : list)
        if (Qualifies(entry) && !IsFrameworkClass(entry.implementingClass) && included.insert(entry.implementingClass).second)
            text += "#include \"" + WithoutFirst(entry.implementingClass) + ".h\"\n";
    return WriteIfChanged(JoinedPath(mTree.GetGeneratedCodeFolder(), AppControlsHeaderFile),
                          text + AppControlsHeaderEnd);
}

// A missing class list is treated as empty and still gives an AppControls header, just without
// includes; a list that exists but cannot be read stops the run before anything is written.
HRESULT SourceGenerator::WriteControlClassSkeletons()
{
    if (!mTree.IsSet())
    {
        Report("no skin-source root: skeletons not written");
        return E_FAIL;
    }
    ControlClassList list;
    if (ReadControlClassList(list) != S_OK &&
        FileExists(JoinedPath(mTree.GetAppSkinsFolder(), ControlClassListFile)))
        return E_FAIL;
    const WideString folder = JoinedPath(mTree.GetAppSkinsFolder(), SkeletonFolderName);
    // Only negative results are failures; a positive success code passes.
    if (!DirectoryExists(folder) && CreateDirectoryPath(folder) < 0)
    {
        Report("the skeleton folder could not be made");
        return E_FAIL;
    }
    for (const ControlClassInfo& entry : list)
    {
        if (!Qualifies(entry))
        {
            // Reports only names that look like ordinary classes but hold a wrong character or are
            // too short, such as "LMain-View". Templates, namespaced names and names without the
            // leading L are passed over silently.
            if (!entry.implementingClass.empty() && entry.implementingClass.front() == 'L' &&
                entry.implementingClass.find_first_of("<") == std::string::npos &&
                entry.implementingClass.find("::") == std::string::npos && !entry.baseClass.empty() &&
                entry.baseClass.front() == 'L')
                Report("no skeleton for \"" + EscapeCString(entry.implementingClass) + "\": its classes are no C++ identifiers");
            continue;
        }
        const std::vector<RCPtr<LControlDescriptor>> instances = CollectClassInstances(entry.name);
        // Without an instance there are no children to build members from, and a framework class
        // gets no skeleton.
        if (instances.empty() || IsFrameworkClass(entry.implementingClass))
            continue;
        // The result is dropped on purpose of the loop: a failure has already been reported and
        // the next classes still get their turn. The return value of the whole run comes from the
        // header alone.
        WriteSkeleton(entry, *instances.front(), list);
    }
    return WriteAppControlsHeader(list);
}
} // namespace QV::SkinUtils
