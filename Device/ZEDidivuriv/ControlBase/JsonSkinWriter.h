// Writes the skin model back into the skin-source tree as the JSON documents the reader takes:
// the application descriptor (AppSkins\<fileName>), the "Framework.Skinning" skin file
// (SharedComponents\Skins) and one control skin file per external control skin
// (AppSkins\<class>\<skin>.skn), with the images their parts use (Images, or
// SharedComponents\Images for those of the editor's skin alone), so that the tree reads back by
// itself. Every document is built before a file is written, and every file is written beside its
// target and renamed over it, so a failed save never leaves a truncated document. User-interface
// thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"

namespace QV
{
// 0, or E_FAIL when a document could not be built or written (the error goes to the debug
// stream). A skin or a value the reader could not take back (an unknown code, a class or skin
// name that is no file name) fails the save rather than writing a document that would not load.
HRESULT WriteApplicationDescriptor(const RCPtr<LApplicationDescriptor>& descriptor, const WideString& root,
                                   const WideString& fileName, bool descendIntoExternal);

// Every missing folder along the path; false when one cannot be made or a file is in the way.
bool CreateFolderPath(const WideString& path);
} // namespace QV
