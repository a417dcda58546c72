#!/usr/bin/env python3
"""Writes the panel's application descriptor (Application.dsc) and draws the images its parts use
(Images/*.png), all from the tables below, so that the shipped skin is ours alone and can be made
again. Run it from anywhere; it writes beside itself, and the build embeds what it wrote."""

import json
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# ---------------------------------------------------------------------------------------------
# Images: RGBA pixel rows drawn by small functions, written as 8-bit RGBA PNGs.

def png(width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # no filter
        for x in range(width):
            rows.extend(pixel(x, y))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(4))


DARK = (0x1C, 0x1F, 0x24, 0xFF)
SLATE = (0x2B, 0x30, 0x38, 0xFF)
STEEL = (0x46, 0x4D, 0x58, 0xFF)
EDGE = (0x0E, 0x10, 0x13, 0xFF)
ORANGE = (0xFF, 0x7A, 0x1A, 0xFF)
PANEL_GREY = (0x5A, 0x5F, 0x66, 0xFF)


def background(x, y):
    # A dark vertical gradient with a faint brushed line every fourth row.
    c = mix(SLATE, DARK, y / 299)
    return mix(c, EDGE, 0.25) if y % 4 == 0 else c


def panel_texture(x, y):
    return mix(SLATE, STEEL, 0.15) if (x + y) % 8 == 0 else SLATE


def bevel(width, height, top, bottom):
    def draw(x, y):
        if x == 0 or y == 0 or x == width - 1 or y == height - 1:
            return EDGE
        return mix(top, bottom, y / (height - 1))
    return draw


def thumb(x, y):
    # Two rows of 16, at rest and disabled: a round knob on transparency, lit from above.
    row, y = divmod(y, 16)
    dx, dy = x - 7.5, y - 7.5
    d = (dx * dx + dy * dy) ** 0.5
    if d > 7.5:
        return (0, 0, 0, 0)
    if d > 6.5:
        return EDGE
    knob = mix(ORANGE, (0xB0, 0x48, 0x00, 0xFF), (dy + 6.5) / 13)
    return knob if row == 0 else mix(mix(STEEL, SLATE, (dy + 6.5) / 13), PANEL_GREY, 0.5)


def slider_track(x, y):
    # Three rows of 22, at rest, focused and disabled: a groove along the thumb's path (the
    # thumb's centre runs from 8 to 132, 11 down) on transparency.
    row, y = divmod(y, 22)
    rim = (EDGE, ORANGE, mix(EDGE, SLATE, 0.5))[row]
    inside = (DARK, DARK, mix(DARK, SLATE, 0.5))[row]
    if not 8 <= y <= 14 or not 3 <= x <= 136:
        return (0, 0, 0, 0)
    # Rounded ends: the corners of the groove stay clear.
    if (x in (3, 136)) and y in (8, 14):
        return (0, 0, 0, 0)
    if y in (8, 14) or x in (3, 136):
        return rim
    return inside


def combo(x, y):
    # Rows of 22: the face at rest, then disabled. Left the face of 120; right, 18 square, the
    # drop button with its arrow pointing down.
    row, y = divmod(y, 22)
    if x < 120:
        face = bevel(120, 22, SLATE, DARK)(x, y)
        return face if row == 0 else mix(face, PANEL_GREY, 0.5)
    x -= 120
    if y >= 18:
        return (0, 0, 0, 0)
    button = bevel(18, 18, STEEL, SLATE)(x, y)
    # A triangle 9 wide and 5 high, its point down, in the middle of the square.
    inside = 6 <= y <= 10 and abs(x - 8.5) <= (10 - y) + 0.5
    arrow = ORANGE if row == 0 else mix(STEEL, PANEL_GREY, 0.5)
    face = arrow if inside else button
    return face if row == 0 else mix(face, PANEL_GREY, 0.5)


def menu_frame(x, y):
    # 24 x 24: 8-pixel corners and edges of a popup menu's frame, a light rim outside.
    rim = x == 0 or y == 0 or x == 23 or y == 23
    return STEEL if rim else mix(DARK, SLATE, 0.5)


IMAGES = {
    "backgroundLarge.png": (480, 300, background),
    "panelTexture.png": (32, 32, panel_texture),
    # Rows of 24: the faces at rest; the small face hovered, then pressed (lit from below).
    "buttons.png": (96, 72, lambda x, y: bevel(64, 24, STEEL, SLATE)(x, y) if x < 64 and y < 24
                    else bevel(32, 24, SLATE, DARK)(x - 64, y) if y < 24
                    else bevel(32, 24, mix(STEEL, ORANGE, 0.25), SLATE)(x % 32, y - 24) if y < 48
                    else bevel(32, 24, EDGE, mix(SLATE, ORANGE, 0.35))(x % 32, y - 48)),
    "combo.png": (138, 44, combo),
    "sliderThumb.png": (16, 32, thumb),
    "sliderTrack.png": (140, 66, slider_track),
    "menuFrame.png": (24, 24, menu_frame),
}

# ---------------------------------------------------------------------------------------------
# The descriptor.

COLORIZERS = [
    ("PanelDark", "#1C1F24FF"),
    ("Accent", "#FF7A1AFF"),
    ("Text", "#E6E8EBFF"),
    ("TextDisabled", "#80868EFF"),
    ("Warning", "#E83A2EFF"),
]


def image_part(name, width, height, resize, image, x, y):
    return {"name": name, "width": width, "height": height, "resize": resize,
            "imageFile": image, "imageLocX": x, "imageLocY": y}


def colour_part(name, colorizer, alpha=1.0):
    return {"name": name, "width": 1, "height": 1, "resize": "stretch",
            "colorizer": colorizer, "colorizerAlphaMod": alpha}


FRAME = [  # name, x, y, width, height in menuFrame.png
    ("menuFrameTopLeft", 0, 0, 8, 8), ("menuFrameTop", 8, 0, 8, 8), ("menuFrameTopRight", 16, 0, 8, 8),
    ("menuFrameLeft", 0, 8, 8, 8), ("menuFrameRight", 16, 8, 8, 8),
    ("menuFrameBottomLeft", 0, 16, 8, 8), ("menuFrameBottom", 8, 16, 8, 8), ("menuFrameBottomRight", 16, 16, 8, 8),
]

PARTS = [
    image_part("backgroundLarge", 480, 300, "stretch", "backgroundLarge.png", 0, 0),
    image_part("panelTexture", 32, 32, "tile", "panelTexture.png", 0, 0),
    image_part("buttonFace", 64, 24, "stretch", "buttons.png", 0, 0),
    image_part("buttonSmallFace", 32, 24, "stretch", "buttons.png", 64, 0),
    image_part("buttonSmallHoverFace", 32, 24, "stretch", "buttons.png", 64, 24),
    image_part("buttonSmallPressedFace", 32, 24, "stretch", "buttons.png", 64, 48),
    image_part("comboFace", 120, 22, "stretch", "combo.png", 0, 0),
    image_part("comboFaceDisabled", 120, 22, "stretch", "combo.png", 0, 22),
    image_part("comboArrow", 18, 18, "stretch", "combo.png", 120, 0),
    image_part("comboArrowDisabled", 18, 18, "stretch", "combo.png", 120, 22),
    image_part("sliderThumb", 16, 16, "center", "sliderThumb.png", 0, 0),
    image_part("sliderThumbDisabled", 16, 16, "center", "sliderThumb.png", 0, 16),
    image_part("sliderTrack", 140, 22, "stretch", "sliderTrack.png", 0, 0),
    image_part("sliderTrackFocused", 140, 22, "stretch", "sliderTrack.png", 0, 22),
    image_part("sliderTrackDisabled", 140, 22, "stretch", "sliderTrack.png", 0, 44),
] + [image_part(n, w, h, "tile" if n.endswith(("Top", "Left", "Right", "Bottom")) and not n.endswith(("TopLeft",
    "TopRight", "BottomLeft", "BottomRight")) else "stretch", "menuFrame.png", x, y) for n, x, y, w, h in FRAME] + [
    colour_part("panelFill", "PanelDark"),
    colour_part("menuFill", "PanelDark", 0.95),
    colour_part("menuHighlight", "Accent", 0.35),
    colour_part("clear", "PanelDark", 0.0),
    colour_part("textNormal", "Text"),
    colour_part("textDisabled", "TextDisabled"),
    colour_part("textAccent", "Accent"),
    colour_part("textWarning", "Warning"),
]

# Corners keep two edges, edges three, each eight pixels in from the frame's outside (the right
# and bottom offsets are added to the look's size).
EDGES = {
    "menuFrameTopLeft": {"offsetLeft": 0, "offsetTop": 0, "width": 8, "height": 8},
    "menuFrameTop": {"offsetLeft": 8, "offsetTop": 0, "offsetRight": -8, "height": 8},
    "menuFrameTopRight": {"offsetTop": 0, "offsetRight": 0, "width": 8, "height": 8},
    "menuFrameLeft": {"offsetLeft": 0, "offsetTop": 8, "offsetBottom": -8, "width": 8},
    "menuFrameRight": {"offsetTop": 8, "offsetRight": 0, "offsetBottom": -8, "width": 8},
    "menuFrameBottomLeft": {"offsetLeft": 0, "offsetBottom": 0, "width": 8, "height": 8},
    "menuFrameBottom": {"offsetLeft": 8, "offsetRight": -8, "offsetBottom": 0, "height": 8},
    "menuFrameBottomRight": {"offsetRight": 0, "offsetBottom": 0, "width": 8, "height": 8},
}
NON_CLIENT_LISTS = [{"name": "popupMenuFrame", "parts": [dict({"name": n}, **EDGES[n]) for n, *_ in FRAME]}] + [
    # The combo box's drop button lies on its face, 2 pixels in from the right, top and bottom, so
    # that a press on it is a press on the box.
    {"name": name, "parts": [{"name": part, "offsetTop": 2, "offsetRight": -2, "offsetBottom": -2, "width": 18}]}
    for name, part in (("comboBoxArrow", "comboArrow"), ("comboBoxArrowDisabled", "comboArrowDisabled"))]


def client(part, inset=0):
    # The right and bottom offsets are added to the look's size: an inset is negative there.
    return {"name": part, "offsetLeft": inset, "offsetTop": inset, "offsetRight": -inset, "offsetBottom": -inset}


def text(part, x_alignment, inset, right_inset=None):
    right = inset if right_inset is None else right_inset
    return {"xAlignment": x_alignment, "xRelOffset": [0.0, 1.0], "xAbsOffset": [inset, -right],
            "yAlignment": 0.5, "yRelOffset": [0.0, 1.0], "yAbsOffset": [0, 0], "part": part}


LOOKS = [
    {"name": "mainBackground", "clientPart": client("backgroundLarge")},
    {"name": "panel", "clientPart": client("panelTexture")},
    {"name": "buttonSmall", "clientPart": client("buttonSmallFace"), "text": text("textNormal", 0.5, 1)},
    {"name": "buttonSmallHover", "clientPart": client("buttonSmallHoverFace"), "text": text("textNormal", 0.5, 1)},
    {"name": "buttonSmallDisabled", "clientPart": client("buttonSmallFace"), "text": text("textDisabled", 0.5, 1)},
    {"name": "buttonSmallPressed", "clientPart": client("buttonSmallPressedFace"),
     "text": text("textAccent", 0.5, 1)},
    # The choice's text stops short of the drop-down button on the right.
    {"name": "comboBox", "clientPart": client("comboFace"), "nonClientList": "comboBoxArrow",
     "text": text("textNormal", 0.0, 6, 24)},
    {"name": "comboBoxDisabled", "clientPart": client("comboFaceDisabled"), "nonClientList": "comboBoxArrowDisabled",
     "text": text("textDisabled", 0.0, 6, 24)},
    {"name": "sliderThumb", "clientPart": client("sliderThumb")},
    {"name": "sliderThumbDisabled", "clientPart": client("sliderThumbDisabled")},
    {"name": "sliderTrack", "clientPart": client("sliderTrack")},
    {"name": "sliderTrackFocused", "clientPart": client("sliderTrackFocused")},
    {"name": "sliderTrackDisabled", "clientPart": client("sliderTrackDisabled")},
    {"name": "popupMenu", "clientPart": client("menuFill", 8), "nonClientList": "popupMenuFrame"},
    {"name": "labelText", "clientPart": client("panelFill"), "text": text("textNormal", 0.0, 2)},
    {"name": "labelCaption", "clientPart": client("panelFill"), "text": text("textAccent", 0.0, 2)},
    {"name": "menuShortcut", "clientPart": client("clear"), "text": text("textAccent", 0.0, 2)},
    {"name": "labelValue", "clientPart": client("panelFill"), "text": text("textNormal", 0.5, 2)},
    {"name": "labelWarning", "clientPart": client("panelFill"), "text": text("textWarning", 0.0, 2)},
    {"name": "buttonText", "clientPart": client("buttonFace", 2), "text": text("textNormal", 0.5, 4)},
    {"name": "menuItemText", "clientPart": client("menuFill"), "text": text("textNormal", 0.0, 6)},
    {"name": "menuItemCurrent", "clientPart": client("menuHighlight"), "text": text("textNormal", 0.0, 6)},
    {"name": "menuItemDisabled", "clientPart": client("menuFill"), "text": text("textDisabled", 0.0, 6)},
]


def axis(position, size, reference="client", size_reference="self", size_rel=0.0, docked=False, rel=0.0, fixed=False):
    """fixed: the size is also the least and the most the control takes, which makes a top
    control's window one of fixed size."""
    limit = size if fixed else 0
    return {
        "position": {"anchor": 0.0, "docked": docked, "reference": reference, "relOffset": rel, "absOffset": position},
        "size": {"reference": size_reference, "relOffset": size_rel, "absOffset": size},
        "minSize": {"reference": "self", "relOffset": 0.0, "absOffset": limit},
        "maxSize": {"reference": "self", "relOffset": 0.0, "absOffset": limit},
    }


def from_end(position, size, docked=False):
    """At `position` (negative) from the parent's far edge."""
    return axis(position, size, "parent", docked=docked, rel=1.0)


def fill(inset):
    """Stretched over the parent's client area, inset on every side."""
    return axis(inset, -inset, size_reference="client", size_rel=1.0)


def entry(key, text, help_text):
    return {"id": key, "help": help_text, "strings": [{"lcid": 9, "text": text}]}


def child(name, cls, skin, order, x, y, label=None, help_text=None, tab_stop=0, visible=True, strings=(), clip=True):
    """strings: (key, text, help) rows of the control's own table, which its class reads; clip=False lets
    the child show outside its parent."""
    record = {"name": name, "class": cls, "skin": skin}
    table = ([entry("LABEL", label, help_text)] if label is not None else []) + [entry(*row) for row in strings]
    if table:
        record["stringTable"] = table
    x_axis = x if isinstance(x, dict) else axis(*x)
    y_axis = y if isinstance(y, dict) else axis(*y)
    record["layout"] = {"clip": clip, "zOrder": order, "lOrder": order, "tabStop": tab_stop, "visible": visible,
                        "xPlacement": x_axis, "yPlacement": y_axis}
    return record


LABEL = "Framework.Label"
# The properties' captions are wide enough for their longest text ("Sample Rate (streaming)"); the
# choices start beside them.
CAPTION = 168
BESIDE = CAPTION + 4
BUTTON = "Framework.Button"

HARDWARE_CONFIG_ERROR = [
    ("HARDWARE_CONFIG_ERROR_TITLE", "Error", "Caption of the box shown when the driver is missing"),
    ("HARDWARE_CONFIG_ERROR_MESSAGE",
     "This control panel must exit because the Driver Interface process was not found. If this error persists, "
     "you may need to reinstall the driver package.", "Message of the box shown when the driver is missing"),
]
CLOCK_SOURCES = [
    ("CLOCK_SOURCE_INTERNAL", "Internal", "Clock source: the device's own clock"),
    ("CLOCK_SOURCE_SPDIF", "S/PDIF Coax", "Clock source: the coaxial S/PDIF input"),
    ("CLOCK_SOURCE_WORDCLOCK", "Word Clock", "Clock source: the word clock input"),
    ("CLOCK_SOURCE_ADAT", "ADAT", "Clock source: the ADAT input"),
    ("CLOCK_SOURCE_AES", "AES", "Clock source: the AES input"),
]
RATE_NOT_SUPPORTED = [
    ("SAMPLE_RATE_NOT_SUPPORTED_TITLE", "VANTOR 8 Control Panel Error",
     "Caption of the box shown for a rate the panel offers no button for"),
    ("SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_1", "The Sample Rate", "Text before the rate in that box"),
    ("SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_2",
     "is not supported by this control panel, but the driver reports that it is available.  Please download and "
     "install the latest driver package for your device.", "Text after the rate in that box"),
]

CONTROLS = [
    ("ControlPanel.MainControl", "Default", ["mainBackground"], [
        child("viewDevice", "ControlPanel.View.Device", "Default", 0, fill(8), axis(32, 236)),
        child("buttonMinimize", BUTTON, "Caption", 1, (432, 20), (6, 20), "_", "Minimizes the panel's window"),
        child("buttonClose", BUTTON, "Caption", 2, (454, 20), (6, 20), "x", "Closes the panel"),
        child("statusBar", "Framework.StatusBar", "Default", 3, fill(0), axis(276, 24)),
    ]),
    ("ControlPanel.View.Device", "Default", ["panel"], [
        child("labelProductName", LABEL, "Title", 0, (8, 200), (6, 24), "VANTOR 8",
              "Product name at the top of the device page"),
        child("labelAttachedState", LABEL, "Default", 1, (8, 200), (32, 18)),
        child("labelStreamingStatus", LABEL, "Default", 2, (8, 200), (52, 18)),
        child("labelVersionCaption", LABEL, "Caption", 3, (220, 110), (6, 18), "Driver Version",
              "Caption beside the installed driver package's version"),
        child("labelVersionNumber", LABEL, "Value", 4, (332, 80), (6, 18), "N/A",
              "Shown until the installed version has been read"),
        child("buttonSupport", BUTTON, "Default", 5, (332, 80), (30, 24), "Support",
              "Opens the support page in the browser", tab_stop=1),
        child("panelDriverStandardProperties", "ControlPanel.Panel.DriverStandardProperties", "Default", 6,
              (8, 420), (78, 150), strings=CLOCK_SOURCES),
    ]),
    ("ControlPanel.Panel.DriverStandardProperties", "Default", ["panel"], [
        child("labelClockSource", LABEL, "Caption", 0, (6, CAPTION), (6, 18), "Clock Source",
              "Caption of the clock source choice"),
        child("comboBoxClockSource", "Framework.ComboBox", "Default", 1, (6 + BESIDE, 120), (4, 22), tab_stop=2),
        child("panelSampleRate", "ControlPanel.Panel.SampleRate", "Default", 2, (6, BESIDE + 120), (32, 26),
              strings=RATE_NOT_SUPPORTED),
        child("panelBufferSize", "ControlPanel.Panel.BufferSize", "Default", 3, (6, 408), (62, 30)),
        child("labelBufferInfo", LABEL, "Default", 4, (6, 250), (96, 18), "Buffer sizes are in samples",
              "Note below the buffer size choice", visible=False),
        child("labelClockExternalAbsent", LABEL, "Warning", 5, (6, 390), (118, 18), "External clock not present",
              "Warning while the chosen external clock gives no signal", visible=False),
        child("labelClockRateMismatch", LABEL, "Warning", 6, (6, 390), (118, 18),
              "External clock rate does not match", "Warning while the external clock runs at another rate",
              visible=False),
        # The latencies are kept current but not shown.
        child("labelInputLatencyLabel", LABEL, "Caption", 7, (262, 80), (6, 18), "Input Latency",
              "Caption of the input latency in samples", visible=False),
        child("labelInputLatency", LABEL, "Value", 8, (344, 50), (6, 18), visible=False),
        child("labelOutputLatencyLabel", LABEL, "Caption", 9, (262, 80), (26, 18), "Output Latency",
              "Caption of the output latency in samples", visible=False),
        child("labelOutputLatency", LABEL, "Value", 10, (344, 50), (26, 18), visible=False),
        child("labelRoundTripLatencyLabel", LABEL, "Caption", 11, (262, 80), (46, 18), "Round Trip Latency",
              "Caption of the round-trip latency in samples", visible=False),
        child("labelRoundTripLatency", LABEL, "Value", 12, (344, 50), (46, 18), visible=False),
    ]),
    ("ControlPanel.Panel.SampleRate", "Default", ["panel"], [
        child("labelSampleRate", LABEL, "Caption", 0, (0, CAPTION), (4, 18), "Sample Rate",
              "Caption of the sample rate choice"),
        child("comboBoxSampleRate", "Framework.ComboBox", "Default", 1, (BESIDE, 120), (2, 22), tab_stop=3),
    ]),
    # Sizes that double are chosen in the combo box, sizes that grow by a step on the slider; the
    # panel shows the parts of the device's mode.
    ("ControlPanel.Panel.BufferSize", "Default", ["panel"], [
        child("labelBufferSize", LABEL, "Caption", 0, (0, CAPTION), (6, 18), "Preferred Buffer Size",
              "Caption of the buffer size slider"),
        child("buttonDec", BUTTON, "Small", 1, (BESIDE, 24), (4, 22), "-", "Steps the buffer size down",
              tab_stop=4),
        child("slider", "Framework.Slider", "Default", 2, (BESIDE + 28, 140), (4, 22), tab_stop=5),
        child("buttonInc", BUTTON, "Small", 3, (BESIDE + 172, 24), (4, 22), "+", "Steps the buffer size up",
              tab_stop=6),
        child("labelValue", LABEL, "Value", 4, (BESIDE + 200, 36), (6, 18)),
        child("labelBufferSizePow2", LABEL, "Caption", 5, (0, CAPTION), (6, 18), "Preferred Buffer Size",
              "Caption of the buffer size list"),
        child("comboBoxBuffer", "Framework.ComboBox", "Default", 6, (BESIDE, 120), (4, 22), tab_stop=7),
    ]),
    # Closed, focused, hovered, hovered and focused, open, open and hovered, then disabled.
    ("Framework.ComboBox", "Default", ["comboBox"] * 6 + ["comboBoxDisabled"], [
        # The list the box drops down, shown below it while open.
        child("listBox", "Framework.ListBox", "Default", 0, fill(0), axis(22, 96, "parent"), visible=False,
              clip=False),
    ]),
    # The thumb travels between the two markers, along the track's groove; the slider's looks are
    # at rest, focused and disabled.
    ("Framework.Slider", "Default", ["sliderTrack", "sliderTrackFocused", "sliderTrackDisabled"], [
        child("thumb", BUTTON, "Thumb", 0, (0, 16), (3, 16)),
        child("thumbStart", BUTTON, "Thumb", 1, (0, 16), (3, 16), visible=False),
        child("thumbEnd", BUTTON, "Thumb", 2, (124, 16), (3, 16), visible=False),
    ]),
    # Every entry of a context menu is made from the template; the bar shows only on a menu the
    # window is too short for, whose entries scroll.
    ("Framework.PopupMenu", "Default", ["popupMenu"], [
        child("templateItem", "Framework.MenuItem", "Default", 0, fill(0), (0, 20)),
        child("vBar", "Framework.ScrollBar", "Default", 1, from_end(-14, 14, docked=True),
              axis(0, 0, size_reference="client", size_rel=1.0, docked=True)),
    ]),
    ("Framework.StatusBar", "Default", ["panel"], [
        child("labelStatus", LABEL, "Default", 0, fill(6), fill(2), "Ready", "Status line at rest"),
    ]),
    # Rows are made from the template; the bar runs down the right edge, docked so that it stays
    # there while the rows scroll.
    ("Framework.ListBox", "Default", ["popupMenu"], [
        child("vBar", "Framework.ScrollBar", "Default", 0, from_end(-14, 14, docked=True),
              axis(0, 0, size_reference="client", size_rel=1.0, docked=True)),
        child("templateItem", "Framework.ListBoxItem", "Default", 1, axis(0, -14, "client", "client", 1.0), (0, 20)),
    ]),
    ("Framework.ScrollBar", "Default", ["panel"], [
        child("dec", BUTTON, "Arrow", 0, fill(0), (0, 14)),
        child("channel", "Framework.ScrollChannel", "Default", 1, fill(0), axis(14, -28, "client", "client", 1.0)),
        child("inc", BUTTON, "Arrow", 2, fill(0), from_end(-14, 14)),
    ]),
    ("Framework.ScrollChannel", "Default", ["panel"], [
        child("thumb", BUTTON, "Thumb", 0, fill(0), (0, 16)),
    ]),
    # The entry under the pointer or the keys, and one whose submenu is open, is lit; one that cannot
    # be chosen is grey (looks 0 to 5 at rest, 6 disabled, 7 to 12 current, 13 current and disabled).
    ("Framework.MenuItem", "Default", ["menuItemText"] * 6 + ["menuItemDisabled"] + ["menuItemCurrent"] * 6
     + ["menuItemDisabled"], [
        child("checkBox", BUTTON, "Small", 0, (2, 12), (4, 12)),
        child("hotKeyLabel", LABEL, "Shortcut", 1, from_end(-60, 56), fill(0)),
    ]),
    ("Framework.ListBoxItem", "Default", ["menuItemText"], None),
    (LABEL, "Default", ["labelText"], None),
    (LABEL, "Caption", ["labelCaption"], None),
    # On the entry's own ground, lit or not.
    (LABEL, "Shortcut", ["menuShortcut"], None),
    (LABEL, "Value", ["labelValue"], None),
    (LABEL, "Warning", ["labelWarning"], None),
    (LABEL, "Title", ["labelText"], None),
    (BUTTON, "Default", ["buttonText"], None),
    # Disabled (look 6) with grey text, as the buffer-size steps are without a device.
    (BUTTON, "Small", ["buttonSmall"] * 6 + ["buttonSmallDisabled"], None),
    # The window's buttons: at rest, hovered, pressed, the same three with the focus, and disabled.
    (BUTTON, "Caption", ["buttonSmall", "buttonSmallHover", "buttonSmallPressed", "buttonSmall", "buttonSmallHover",
                         "buttonSmallPressed", "buttonSmall"], None),
    (BUTTON, "Arrow", ["buttonSmall"], None),
    # A knob that cannot be moved (its slider is off, as the buffer size without a device) is grey.
    (BUTTON, "Thumb", ["sliderThumb"] * 6 + ["sliderThumbDisabled"], None),
]


def control_skin(cls, skin, looks, children):
    record = {"class": cls, "skin": skin, "lookList": looks}
    if children is not None:
        record["subControls"] = children
    return record


def skin_string(key, text, help_text):
    return {"id": key, "help": help_text, "strings": [{"lcid": 9, "text": text}]}


SKINS = [{
    "name": "Default",
    "stringTable": [
        skin_string("ATTACHED_STATE_ATTACHED", "Hardware Connected", "Attached state while the device is plugged in"),
        skin_string("ATTACHED_STATE_NOT_ATTACHED", "Hardware Not Connected", "Attached state without a device"),
        skin_string("STREAMING_STATUS_STREAMING", "Streaming", "Streaming state while audio runs"),
        skin_string("STREAMING_STATUS_NOT_STREAMING", "Not Streaming", "Streaming state while no audio runs"),
        skin_string("SAMPLE_RATE_LABEL_STREAMING", "Sample Rate (streaming)",
                    "Caption of the sample rate while audio runs"),
        skin_string("SAMPLE_RATE_LABEL_NOT_STREAMING", "Sample Rate", "Caption of the sample rate while no audio runs"),
        skin_string("URL_SUPPORT", "https://support.quenmark.com/vantor-8",
                    "The support page the Support button opens; only an http or https address is opened"),
        skin_string("HARDWARE_CONFIG_ERROR_TITLE", "Error", "Caption of the box shown when the driver is missing"),
        skin_string("HARDWARE_CONFIG_ERROR_MESSAGE",
                    "This control panel must exit because the Driver Interface process was not found. If this error "
                    "persists, you may need to reinstall the driver package.",
                    "Message of the box shown when the driver is missing"),
        skin_string("GHK.NID_OPEN_APP_EDITOR_REQ", "Ctrl+Shift+VKEY_E",
                    "The keys that open the skin editor, anywhere in the panel"),
        skin_string("EXCEPTION_ID",
                    "The application has encountered Error ID %d.  Please contact Brevik Technical Support.",
                    "The application's error text; %d is the error's number"),
    ],
    "subControls": [
        # The window keeps the size its background and parts are drawn for.
        child("mainControl", "ControlPanel.MainControl", "Default", 0, axis(100, 480, "parent", fixed=True),
              axis(100, 300, "parent", fixed=True), "VANTOR 8 Control Panel", "Title of the main window",
              strings=HARDWARE_CONFIG_ERROR),
        child("contextMenu", "Framework.PopupMenu", "Default", 1, axis(0, 160, "parent"), axis(0, 62, "parent"),
              visible=False),
    ],
}]

DESCRIPTOR = {
    "version": 2,
    "name": "Application",
    "locales": [9],
    "colorizers": [{"name": n, "color": c, "type": "solid"} for n, c in COLORIZERS],
    "parts": PARTS,
    "nonClientLists": NON_CLIENT_LISTS,
    "looks": LOOKS,
    "controls": [control_skin(*c) for c in CONTROLS],
    "skins": SKINS,
}


def main():
    with open(os.path.join(HERE, "Application.dsc"), "w", encoding="utf-8", newline="\n") as out:
        out.write(json.dumps(DESCRIPTOR, indent="\t", ensure_ascii=False))
    for name, (width, height, pixel) in IMAGES.items():
        with open(os.path.join(HERE, "Images", name), "wb") as out:
            out.write(png(width, height, pixel))


if __name__ == "__main__":
    main()
