// The system's open and save dialogs for the framework: a filter given as one "|"-separated text,
// the folder of the last accepted file remembered for the next dialog of the same object, and a
// save dialog that can refuse names longer than a limit. Runs modally on the calling thread.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Array.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <memory>

namespace QV
{
class LFileDialog : public virtual LRefCountedObject
{
public:
    explicit LFileDialog(const WideString& startingFolder);
    ~LFileDialog() override;

    // S_OK when a file was chosen; E_FAIL on cancel or failure. In multi-select mode the chosen
    // paths are the selection.
    HRESULT ShowOpen(const WideString& filter, const WideString& defaultExtension, const WideString& title,
                     bool multiSelect);
    // ShowSaveAs with an empty starting name.
    HRESULT ShowSave(const WideString& filter, const WideString& defaultExtension, const WideString& title,
                     LONG maxNameLength);
    // S_OK when a name was chosen and accepted; E_FAIL on cancel, failure or a name longer than
    // maxNameLength (told in a message box); E_INVALIDARG, showing nothing, for a limit of 0. A
    // negative limit accepts any name. An empty starting name proposes "Untitled".
    HRESULT ShowSaveAs(const WideString& filter, const WideString& defaultExtension, const WideString& title,
                       const WideString& startingName, LONG maxNameLength);

    WideString GetFileName() const;
    // The full paths of the last open dialog in multi-select mode.
    Array<WideString> GetSelection() const;

private:
    struct Data;
    std::unique_ptr<Data> mData;
};
} // namespace QV
