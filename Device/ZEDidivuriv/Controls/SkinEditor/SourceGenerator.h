// Keeps an application's own control-class sources in step with the registered control classes
// and the descriptor: the class list "Application.classes" (its entries survive every run and
// the other files follow it), the registration header, a skeleton header and source per class
// the descriptor uses, and "AppControls_pch.h" including every skeleton header.
//
// Names come from skins, the class list and the editor's free-text boxes, and end up in JSON, in
// C++ that gets compiled and in file names: JSON is written through the JSON library, names enter
// C strings escaped, classes that must be C++ identifiers are checked, and an entry that fails is
// skipped and reported. Each writer catches its own errors, reports them and leaves its files as
// they were; every file is written beside its target and renamed over it.
// User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Controls/SkinEditor/SkinSourceTree.h"
#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"

#include <string>
#include <vector>

namespace QV::SkinUtils
{
// One entry of the class list, UTF-8.
struct ControlClassInfo
{
    std::string name;              // "Name": the registered class name
    std::string implementingClass; // "C++ Class"
    std::string baseClass;         // "C++ Base Class"

    bool operator==(const ControlClassInfo&) const = default;
};
using ControlClassList = std::vector<ControlClassInfo>;

// What the generator reads of the running application: the registered class names, the
// framework's own class names and the descriptor whose controls decide which skeletons exist.
struct GeneratorInputs
{
    std::vector<WideString> registeredClasses;
    std::vector<WideString> frameworkClassNames;
    RCPtr<LApplicationDescriptor> application;
};

// A class list above this size is refused unread; so are templates above it.
inline constexpr std::size_t MaxGeneratorInputBytes = 4u << 20;

// Bytes other than [A-Za-z0-9_] become "_"; "_" goes in front of an empty result or a digit.
std::string MakeIdentifier(const std::string& text);
// A plain C++ identifier.
bool IsCppIdentifier(const std::string& text);
// A C++ identifier, a qualified one ("QV::LSlider") or a template id ("LList<QV::LItem>").
bool IsCppTypeName(const std::string& text);
// The text as the inside of a C string literal.
std::string EscapeCString(const std::string& text);

// The list's entry for the class, or one derived from the name: "L" + its identifier form, and a
// base class from the first of Dialog, Panel, View, TabControl it holds (else LControl).
ControlClassInfo GetControlClassInfo(const WideString& name, const ControlClassList& list);

class SourceGenerator
{
public:
    SourceGenerator(const SkinSourceTree& tree, const GeneratorInputs& inputs) : mTree(tree), mInputs(inputs) {}

    // 0; E_FAIL for a missing file (list empty) or, with a report, for one above the limit or
    // not a valid class list.
    HRESULT ReadControlClassList(ControlClassList& list);
    // 0 when written; E_FAIL, the stored list untouched, for a corrupt stored list or a write
    // that failed.
    HRESULT WriteControlClassList();
    // 0 when written, 1 when the file already held the text; E_FAIL without a readable class
    // list or for a failed write.
    HRESULT WriteControlClassRegistrations();
    // The skeletons of every listed class the descriptor uses, then "AppControls_pch.h": 0 when
    // that was written, 1 when it held the text already; E_FAIL when the skeleton folder cannot
    // be made, the class list is corrupt or the header cannot be written.
    HRESULT WriteControlClassSkeletons();

    // What was skipped or failed, one line each, in order.
    const std::vector<std::string>& GetReport() const { return mReport; }

private:
    bool IsFrameworkClass(const std::string& implementingClass) const;
    bool Qualifies(const ControlClassInfo& entry) const;
    std::vector<RCPtr<LControlDescriptor>> CollectClassInstances(const std::string& name) const;
    HRESULT WriteSkeleton(const ControlClassInfo& entry, const LControlDescriptor& instance,
                          const ControlClassList& list);
    // "AppControls_pch.h": one include per skeleton header of the list; as WriteIfChanged.
    HRESULT WriteAppControlsHeader(const ControlClassList& list);
    HRESULT WriteIfChanged(const WideString& path, const std::string& text);
    void Report(const std::string& line) { mReport.push_back(line); }

    SkinSourceTree mTree;
    GeneratorInputs mInputs;
    std::vector<std::string> mReport;
};
} // namespace QV::SkinUtils
