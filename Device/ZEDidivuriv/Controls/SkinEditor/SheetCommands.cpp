/*
 * Moves string tables between the host's working descriptor and a sheet file the user picks. Both
 * commands get the descriptor first, ask for a file, pass its path to a conversion routine and
 * show that routine's message when the answer is not S_OK. Only the import can mark the editor as
 * edited.
 */
#include "Device/ZEDidivuriv/Controls/SkinEditor/SheetCommands.h"

#include "Device/ZEDidivuriv/Controls/SkinEditor/LocalisationSheet.h"
#include "Device/ZEDidivuriv/System/FileDialog.h"
#include "Device/ZEDidivuriv/System/UserInterfaceHelpers.h"

namespace QV::SkinUtils
{
namespace
{
const WCHAR SaveTitle[] = u"Save Localization Spreadsheet";
const WCHAR SaveFilter[] = u"Tab Separated Values UTF-8 (*.ts8)|*.ts8|All Files (*.*)|*.*";
const WCHAR SaveExtension[] = u".ts8";
const WCHAR LoadTitle[] = u"Load Localization Spreadsheet";
// The load dialog lists .txt files first, not the .ts8 files the save dialog offers, so a saved
// sheet appears there only under All Files.
const WCHAR LoadFilter[] = u"Tab Separated Values Unicode (*.txt)|*.txt|All Files (*.*)|*.*";
const WCHAR LoadExtension[] = u".txt";
const WCHAR ImportingText[] = u"Importing String Tables...";
constexpr LONG AnyNameLength = -1;
} // namespace

HRESULT EditAndExportStringTables(ISheetCommandHost& host)
{
    LApplicationDescriptor* application = host.GetWorkingDescriptor();
    // Without a descriptor no file dialog opens.
    if (application == nullptr)
        return E_FAIL;
    RCPtr<LFileDialog> dialog(new LFileDialog(host.GetDocumentsFolder()));
    if (dialog->ShowSave(SaveFilter, SaveExtension, SaveTitle, AnyNameLength) != S_OK)
        return S_FALSE;
    WideString message;
    const HRESULT result = ExportStringTablesToFile(*application, dialog->GetFileName(), message);
    if (result != S_OK)
        host.ShowMessage(message);
    return result;
}

HRESULT ImportStringTables(ISheetCommandHost& host)
{
    // Made first and kept until the function returns, so the status text is set even when the
    // dialog is then cancelled.
    LBusyCursor busy{WideString(ImportingText)};
    LApplicationDescriptor* application = host.GetWorkingDescriptor();
    if (application == nullptr)
        return E_FAIL;
    RCPtr<LFileDialog> dialog(new LFileDialog(host.GetDocumentsFolder()));
    if (dialog->ShowOpen(LoadFilter, LoadExtension, LoadTitle, false) != S_OK)
        return S_FALSE;
    LONG count = 0;
    WideString message;
    const HRESULT result = ImportStringTablesFromFile(*application, dialog->GetFileName(), count, message);
    // An import that changes no entry is still S_OK, but it leaves the editor unmarked.
    if (result != S_OK)
        host.ShowMessage(message);
    else if (count > 0)
        host.MarkEdited();
    return result;
}
} // namespace QV::SkinUtils
