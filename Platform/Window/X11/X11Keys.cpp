/*
 * Translates between X's numbers and the system's by linear search of two constant tables. The key
 * runs serve both directions: an offset into a run on one side is the same offset on the other,
 * and the first run that fits decides. The way back is not an exact inverse, since several keysyms
 * can share a key and the generic modifiers are turned into left ones first.
 */
#include "Platform/Window/X11/X11Keys.h"

#include "Platform/Window/Input.h"

#include <X11/cursorfont.h>
#include <X11/keysym.h>

namespace
{
// A run of keysyms that map one to one onto a run of virtual keys.
struct KeyRun
{
    // Both ends belong to the run; a single key has them equal.
    unsigned long firstKeysym;
    unsigned long lastKeysym;
    int firstKey;
};

// A run may join only keysyms whose virtual keys follow in the same order, as Left, Up, Right and
// Down do on both sides. XK_Return stands before XK_KP_Enter so that VK_RETURN leads back to the
// main key.
constexpr KeyRun kRuns[] = {
    {XK_A, XK_Z, 'A'},
    {XK_a, XK_z, 'A'},
    {XK_0, XK_9, '0'},
    {XK_F1, XK_F24, VK_F1},
    {XK_KP_0, XK_KP_9, VK_NUMPAD0},
    {XK_Left, XK_Down, VK_LEFT},
    {XK_BackSpace, XK_BackSpace, VK_BACK},
    {XK_Tab, XK_Tab, VK_TAB},
    {XK_Return, XK_Return, VK_RETURN},
    {XK_KP_Enter, XK_KP_Enter, VK_RETURN},
    {XK_Escape, XK_Escape, VK_ESCAPE},
    {XK_space, XK_space, VK_SPACE},
    {XK_Prior, XK_Prior, VK_PRIOR},
    {XK_Next, XK_Next, VK_NEXT},
    {XK_End, XK_End, VK_END},
    {XK_Home, XK_Home, VK_HOME},
    {XK_Insert, XK_Insert, VK_INSERT},
    {XK_Delete, XK_Delete, VK_DELETE},
    {XK_Caps_Lock, XK_Caps_Lock, VK_CAPITAL},
    {XK_Shift_L, XK_Shift_L, VK_LSHIFT},
    {XK_Shift_R, XK_Shift_R, VK_RSHIFT},
    {XK_Control_L, XK_Control_L, VK_LCONTROL},
    {XK_Control_R, XK_Control_R, VK_RCONTROL},
    {XK_Alt_L, XK_Alt_L, VK_LMENU},
    {XK_Alt_R, XK_Alt_R, VK_RMENU},
    {XK_Super_L, XK_Super_L, VK_LWIN},
    {XK_Super_R, XK_Super_R, VK_RWIN},
    {XK_KP_Multiply, XK_KP_Multiply, VK_MULTIPLY},
    {XK_KP_Add, XK_KP_Add, VK_ADD},
    {XK_KP_Subtract, XK_KP_Subtract, VK_SUBTRACT},
    {XK_KP_Decimal, XK_KP_Decimal, VK_DECIMAL},
    {XK_KP_Divide, XK_KP_Divide, VK_DIVIDE},
    {XK_semicolon, XK_semicolon, 0xBA},
    {XK_equal, XK_equal, 0xBB},
    {XK_comma, XK_comma, 0xBC},
    {XK_minus, XK_minus, 0xBD},
    {XK_period, XK_period, 0xBE},
    {XK_slash, XK_slash, 0xBF},
    {XK_grave, XK_grave, 0xC0},
    {XK_bracketleft, XK_bracketleft, 0xDB},
    {XK_backslash, XK_backslash, 0xDC},
    {XK_bracketright, XK_bracketright, 0xDD},
    {XK_apostrophe, XK_apostrophe, 0xDE},
};

// X.h has a macro of this name, so including Xlib.h above would break the struct.
struct CursorShape
{
    std::uint16_t id;
    unsigned int shape;
};

constexpr CursorShape kCursors[] = {
    {32512, XC_left_ptr},           {32513, XC_xterm},
    {32514, XC_watch},              {32515, XC_crosshair},
    {32516, XC_sb_up_arrow},        {32642, XC_bottom_right_corner},
    {32643, XC_bottom_left_corner}, {32644, XC_sb_h_double_arrow},
    {32645, XC_sb_v_double_arrow},  {32646, XC_fleur},
    {32648, XC_X_cursor},           {32649, XC_hand2},
    {32650, XC_watch},              {32651, XC_question_arrow},
};
} // namespace

namespace window::x11
{
int VirtualKeyFromKeysym(unsigned long keysym)
{
    // XK_c lies 2 past XK_a, so it gives 'A' + 2, which is 'C'.
    for (const KeyRun& run : kRuns)
        if (keysym >= run.firstKeysym && keysym <= run.lastKeysym)
            return run.firstKey + static_cast<int>(keysym - run.firstKeysym);
    return 0;
}

unsigned long KeysymFromVirtualKey(int virtualKey)
{
    // Generic modifiers stand for their left keys.
    if (virtualKey == VK_SHIFT)
        virtualKey = VK_LSHIFT;
    else if (virtualKey == VK_CONTROL)
        virtualKey = VK_LCONTROL;
    else if (virtualKey == VK_MENU)
        virtualKey = VK_LMENU;
    for (const KeyRun& run : kRuns)
    {
        // Capital letters' keys make small letters without Shift.
        if (run.firstKeysym == XK_A)
            continue;
        // The run's last virtual key, itself included: 'A' + 25 is 'Z'. For 'C' the small letters'
        // run then gives XK_a + 2, which is XK_c.
        const int lastKey = run.firstKey + static_cast<int>(run.lastKeysym - run.firstKeysym);
        if (virtualKey >= run.firstKey && virtualKey <= lastKey)
            return run.firstKeysym + static_cast<unsigned long>(virtualKey - run.firstKey);
    }
    return 0;
}

unsigned int FontCursorShape(std::uint16_t cursorId)
{
    for (const CursorShape& c : kCursors)
        if (c.id == cursorId)
            return c.shape;
    return XC_left_ptr;
}
} // namespace window::x11
