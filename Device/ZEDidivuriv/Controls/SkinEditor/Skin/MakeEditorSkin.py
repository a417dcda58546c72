#!/usr/bin/env python3
"""Writes the skin editor's own skin, Framework.Skinning.appskin, from the fragments beside it.

Each fragment (*.json here) is one dialog's or panel's layout, or records several layouts share,
written as a skin file of its own: a JSON object whose arrays ("colorizers", "parts",
"nonClientLists", "looks", "controls", "stringTable", "subControls") are joined in file-name
order, and whose other keys ("font", "suffixes", ...) must be the same wherever they appear.
A named record may appear in several fragments only when every copy is the same, so that each
fragment can carry what it uses; two different records under one name are refused.

In "controls" and "subControls" a child may give "rect": [x, y, width, height] (pixels from its
parent's client area) instead of a whole "layout"; its draw and layout order are its place among
its siblings, and "visible", "tabStop", "collapsible" (true: its height may shrink to 0 and
grow back to the rectangle's), "docked" (true: it stays in place while its parent's content
scrolls, as a scroll view's bars must) and "clip" (false: it shows outside its parent, as a
combo box's list must) may stand beside it, and "centred" (true: a dialog's window opens centred
on the window that was active, its x and y then being offsets from there, and keeps its size), and
"widest" (pixels: the width it may grow to, as a drop-down list widening with its items does).

Sections that open and close stack: a child may give "below": the name of an earlier sibling, and
then stands that far below the sibling's bottom edge as the two rectangles say, following it up
when it closes and down when it opens; a collapsible sibling takes the space between them into
its own height, so that a closed section leaves no gap. "fits" (true) makes a child's height that
of its children, so that a container of sections shrinks and grows with them; its rectangle's
height is then 0. "fits" may instead name one of its children, whose height it then takes alone,
as a holder of pages takes the height of the page it shows.

Run it from anywhere; it writes beside itself, and the build embeds what it wrote. With --check
it writes nothing and fails when the file differs from what the fragments make."""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = "Framework.Skinning.appskin"

# The key that names a record of each joined array.
RECORD_KEYS = {
    "colorizers": lambda r: r["name"],
    "parts": lambda r: r["name"],
    "nonClientLists": lambda r: r["name"],
    "looks": lambda r: r["name"],
    "controls": lambda r: (r["class"], r["skin"]),
    "stringTable": lambda r: r["id"],
    "subControls": lambda r: r["name"],
}


class FragmentError(Exception):
    pass


def axis(position, size, maximum=0, docked=False, centred=False, after=None, fits=False):
    # A centred dialog keeps its size: its content does not follow a larger window.
    middle = 0.5 if centred else 0.0
    placed = {
        "position": {"anchor": middle, "docked": docked, "reference": "client", "relOffset": middle,
                     "absOffset": position},
        "size": {"reference": "self", "relOffset": 0.0, "absOffset": size},
        "minSize": {"reference": "self", "relOffset": 0.0, "absOffset": size if centred else 0},
        "maxSize": {"reference": "self", "relOffset": 0.0, "absOffset": size if centred else maximum},
    }
    if after is not None:
        sibling, gap = after
        placed["position"] = {"anchor": 0.0, "docked": docked, "reference": sibling, "relOffset": 1.0,
                              "absOffset": gap}
    if fits:
        placed["minSize"] = {"reference": "children" if fits is True else fits, "relOffset": 1.0, "absOffset": 0}
    return placed


def stacking(children, where):
    """For the children that stand below a sibling: (sibling's name, gap left to the child), and
    for each collapsible sibling the gap it takes into its height."""
    placed = {}
    after = {}
    carried = {}
    for child in children:
        name = child.get("name")
        below = child.get("below")
        if below is not None:
            sibling = placed.get(below)
            if sibling is None or "rect" not in child:
                raise FragmentError(f"{where}: child '{name}' is below '{below}', which is no earlier sibling "
                                    "with a 'rect'")
            gap = child["rect"][1] - (sibling["rect"][1] + sibling["rect"][3])
            if gap < 0:
                raise FragmentError(f"{where}: child '{name}' overlaps '{below}', which it is below")
            if sibling.get("collapsible", False):
                if carried.setdefault(below, gap) != gap:
                    raise FragmentError(f"{where}: the children below '{below}' leave different gaps")
                gap = 0
            after[name] = (below, gap)
        if "rect" in child:
            placed[name] = child
    return after, carried


RECT_KEYS = ("visible", "tabStop", "collapsible", "docked", "clip", "centred", "widest", "below", "fits")


def expand_child(child, order, where, after=None, carried=0):
    child = dict(child)
    if "rect" in child:
        if "layout" in child:
            raise FragmentError(f"{where}: child '{child.get('name')}' has both 'rect' and 'layout'")
        rect = child.pop("rect")
        if not (isinstance(rect, list) and len(rect) == 4 and all(isinstance(v, int) for v in rect)):
            raise FragmentError(f"{where}: child '{child.get('name')}': 'rect' is four whole numbers")
        x, y, width, height = rect
        collapsible = child.pop("collapsible", False)
        docked = child.pop("docked", False)
        centred = child.pop("centred", False)
        widest = child.pop("widest", 0)
        child.pop("below", None)
        fits = child.pop("fits", False)
        if not isinstance(widest, int) or widest < 0:
            raise FragmentError(f"{where}: child '{child.get('name')}': 'widest' is a whole number of pixels")
        if not (fits is True or fits is False or (isinstance(fits, str) and fits)):
            raise FragmentError(f"{where}: child '{child.get('name')}': 'fits' is true or the name of a child")
        if fits and (collapsible or height != 0):
            raise FragmentError(f"{where}: child '{child.get('name')}': a child that fits its children has a "
                                "height of 0 and does not collapse")
        height += carried
        child["layout"] = {"clip": child.pop("clip", True), "zOrder": order, "lOrder": order,
                           "tabStop": child.pop("tabStop", 0), "visible": child.pop("visible", True),
                           "xPlacement": axis(x, width, widest, docked, centred),
                           "yPlacement": axis(y, height, height if collapsible else 0, docked, centred, after, fits)}
    elif any(key in child for key in RECT_KEYS):
        raise FragmentError(f"{where}: child '{child.get('name')}': " + ", ".join(f"'{k}'" for k in RECT_KEYS) +
                            " go with 'rect'")
    return child


def expand_children(children, where):
    after, carried = stacking(children, where)
    return [expand_child(c, i, where, after.get(c.get("name")), carried.get(c.get("name"), 0))
            for i, c in enumerate(children)]


def expand(fragment, where):
    if "subControls" in fragment:
        fragment["subControls"] = expand_children(fragment["subControls"], where)
    for record in fragment.get("controls", []):
        if "subControls" in record:
            record["subControls"] = expand_children(record["subControls"], where)
    return fragment


def merge(fragments):
    """fragments: (file name, parsed object) in file-name order."""
    skin = {}
    seen = {key: {} for key in RECORD_KEYS}
    for name, fragment in fragments:
        if not isinstance(fragment, dict):
            raise FragmentError(f"{name}: a fragment is a JSON object")
        fragment = expand(fragment, name)
        for key, value in fragment.items():
            if key in RECORD_KEYS:
                if not isinstance(value, list):
                    raise FragmentError(f"{name}: '{key}' is an array")
                for record in value:
                    try:
                        identity = RECORD_KEYS[key](record)
                    except (KeyError, TypeError):
                        raise FragmentError(f"{name}: a record of '{key}' has no name") from None
                    first = seen[key].get(identity)
                    if first is None:
                        seen[key][identity] = (name, record)
                        skin.setdefault(key, []).append(record)
                    elif first[1] != record:
                        raise FragmentError(f"{name}: '{key}' record {identity!r} differs from the one in {first[0]}")
            elif key in skin and skin[key] != value:
                raise FragmentError(f"{name}: '{key}' differs from an earlier fragment's")
            else:
                skin[key] = value
    return skin


def read_fragments(folder):
    fragments = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".json"):
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as source:
            try:
                fragments.append((name, json.load(source)))
            except json.JSONDecodeError as error:
                raise FragmentError(f"{name}: {error}") from None
    return fragments


def make(folder):
    return json.dumps(merge(read_fragments(folder)), indent="\t", ensure_ascii=False) + "\n"


def main(arguments):
    try:
        text = make(HERE)
    except FragmentError as error:
        print(f"MakeEditorSkin: {error}", file=sys.stderr)
        return 1
    path = os.path.join(HERE, OUTPUT)
    if arguments == ["--check"]:
        with open(path, encoding="utf-8") as shipped:
            if shipped.read() != text:
                print(f"MakeEditorSkin: {OUTPUT} is not what the fragments make; run MakeEditorSkin.py",
                      file=sys.stderr)
                return 1
        return 0
    if arguments:
        print("usage: MakeEditorSkin.py [--check]", file=sys.stderr)
        return 2
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
