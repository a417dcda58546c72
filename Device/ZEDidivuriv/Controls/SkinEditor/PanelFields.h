// How the editor's panels move values in and out of their children: a numeric field is set and
// read in its user units through the control's normalised value, so that the field's own
// "NID_VALUE_CHANGE" goes out only when the value changes; a button is on from half its range.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"

#include <cmath>

namespace QV::EditorFields
{
inline void SetValue(LControl& field, double value)
{
    field.OnValueChange(field.ValueToFraction(value));
}

inline double GetValue(const LControl& field)
{
    return field.FractionToValue(field.GetValue());
}

inline bool IsOn(const LControl& button)
{
    return button.GetValue() >= 0.5;
}

// Halves away from zero: 2.5 gives 3, -2.5 gives -3.
inline double RoundHalfAway(double value)
{
    return std::round(value);
}

// A field's value as the whole number the records hold.
inline LONG Whole(const LControl& field)
{
    return static_cast<LONG>(RoundHalfAway(GetValue(field)));
}

// An expand button tells whether its section is open: its "LABEL_OPEN" text while on, its "LABEL"
// while off. A skin without the open text leaves its label as it is.
inline void ShowWhetherOpen(LControl& expand)
{
    const WideString open = expand.GetTableString(u"LABEL_OPEN");
    if (!open.IsEmpty())
        expand.SetText(IsOn(expand) ? open : expand.GetTableString(u"LABEL"));
}

// A sub-panel opens and closes downwards, so that the ones below it follow.
inline void Show(LControl& control, bool shown)
{
    constexpr int VerticalAxis = 1;
    if (shown)
        control.StartExpand(VerticalAxis);
    else
        control.StartCollapse(VerticalAxis);
}

// A child of a parent that may itself be missing: a panel with a broken layout finds nothing.
template <class T, class Parent> RCPtr<T> Part(const Parent& parent, const WCHAR* name)
{
    return parent ? parent->template GetPart<T>(name) : RCPtr<T>();
}

// A tab control's page of that name and class; null when the control or the page is missing.
template <class T, class Tabs> RCPtr<T> Page(const Tabs& tabs, const WCHAR* name)
{
    return tabs ? RCPtr<T>(dynamic_cast<T*>(tabs->GetPage(name).Get())) : RCPtr<T>();
}
} // namespace QV::EditorFields
