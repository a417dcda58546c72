// The application editor's two spreadsheet commands: save the working descriptor's string tables
// as a sheet, and load a translated sheet into them. Both start in the user's documents folder;
// a cancelled dialog does nothing, a failure is told to the user and changes nothing.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"

namespace QV::SkinUtils
{
// What the commands need of the application editor that runs them.
class ISheetCommandHost
{
public:
    virtual ~ISheetCommandHost() = default;
    // The editor's working copy; null when it has none.
    virtual LApplicationDescriptor* GetWorkingDescriptor() = 0;
    // The tables changed: the unsaved-changes flag set, the title updated and every view of the
    // tables shown anew.
    virtual void MarkEdited() = 0;
    virtual void ShowMessage(const WideString& text) = 0;
    virtual WideString GetDocumentsFolder() = 0;
};

// 0 when saved, S_FALSE when cancelled, else the failure (told to the user).
HRESULT EditAndExportStringTables(ISheetCommandHost& host);
// 0 when read (the editor marked edited when an entry changed), S_FALSE when cancelled, else the
// failure (told to the user).
HRESULT ImportStringTables(ISheetCommandHost& host);
} // namespace QV::SkinUtils
