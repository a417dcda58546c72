// Tools for the tests of the look-editing panels: the window with the editor's classes, and
// registered parts made to order.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Colorizer.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PanelFields.h"

namespace QV::Testing
{
// The window whose factory knows the editor's classes.
using LookEditingWindow = EditorPanelWindow;

// A colour part of that size in one colour, registered without a name.
inline ConstRCPtr<LVisualPartDescriptor> ColourPart(LONG width, LONG height, const LColor& color,
                                                    const ImageRef& mask = ImageRef())
{
    return LVisualPartDescriptor::CreateFromColorizer(
        LColorizer::CreateAnonymous(LColorizer::Solid, color, LColor(0, 0, 0, 0), 0, 0, 0, 0),
        {width, height}, LVisualPartDescriptor::Stretch, 1.0f, mask);
}

inline double FieldValue(const ControlRCPtr& field)
{
    return field ? EditorFields::GetValue(*field) : -1;
}
} // namespace QV::Testing
