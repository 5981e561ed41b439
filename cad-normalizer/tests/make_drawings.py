"""Writes the cross-check drawings with ezdxf and, for each, what ezdxf reads back.

Usage: /usr/bin/python3 make_drawings.py <folder>
"""
import json
import re
import sys
from pathlib import Path

import ezdxf


def plan(doc, wall_layer, other_layer, s=1.0):
    doc.layers.add(wall_layer, color=3)
    doc.layers.add(other_layer, color=5)
    msp = doc.modelspace()
    msp.add_line((0, 0), (3000 * s, 0), dxfattribs={"layer": wall_layer})
    msp.add_line((0, 240 * s), (3000 * s, 240 * s), dxfattribs={"layer": wall_layer, "color": 1})
    msp.add_arc((500 * s, 500 * s), 100 * s, 350, 10, dxfattribs={"layer": other_layer})
    msp.add_circle((-200 * s, 50 * s), 25 * s, dxfattribs={"layer": other_layer})
    rect = [(0, 1000 * s), (3000 * s, 1000 * s), (3000 * s, 1200 * s), (0, 1200 * s)]
    if doc.dxfversion > "AC1009":
        msp.add_lwpolyline(rect, close=True, dxfattribs={"layer": wall_layer})
    else:
        # R12 has no light-weight polylines; a heavy one is not read.
        msp.add_polyline2d(rect, dxfattribs={"layer": other_layer})
    msp.add_text("label", dxfattribs={"layer": other_layer})
    # Paper space and block content stay out of the document.
    doc.layout("Layout1").add_line((0, 0), (9999, 0), dxfattribs={"layer": wall_layer})
    blk = doc.blocks.new("B1")
    blk.add_line((0, 0), (5000, 0), dxfattribs={"layer": wall_layer})
    msp.add_blockref("B1", (0, 5000))


def expectation(path):
    doc = ezdxf.readfile(path)
    ents = []
    for e in doc.modelspace():
        t = e.dxftype()
        if t not in ("LINE", "LWPOLYLINE", "ARC", "CIRCLE"):
            continue
        # ezdxf keeps \U+XXXX escapes of old drawings as they stand.
        layer = re.sub(r"\\U\+([0-9A-Fa-f]{4})", lambda m: chr(int(m.group(1), 16)), e.dxf.layer)
        rec = {"id": e.dxf.handle.upper(), "type": t, "layer": layer}
        if t == "LINE":
            rec["points"] = [[e.dxf.start.x, e.dxf.start.y], [e.dxf.end.x, e.dxf.end.y]]
        elif t == "LWPOLYLINE":
            rec["points"] = [[p[0], p[1]] for p in e.get_points("xy")]
        ents.append(rec)
    return {
        "version": doc.dxfversion,
        "insunits": doc.header.get("$INSUNITS", None),
        "entities": ents,
    }


def main(folder):
    out = Path(folder)
    out.mkdir(parents=True, exist_ok=True)
    made = {}

    r12 = ezdxf.new("R12")
    r12.header["$DWGCODEPAGE"] = "ANSI_1252"
    plan(r12, "墙体", "Türen")
    r12.saveas(out / "r12.dxf")
    r12.saveas(out / "r12-binary.dxf", fmt="bin")
    made["r12.dxf"] = made["r12-binary.dxf"] = None

    r2000 = ezdxf.new("R2000")
    r2000.encoding = "gbk"
    r2000.header["$INSUNITS"] = 4
    plan(r2000, "内墙", "家具")
    r2000.saveas(out / "r2000-gbk.dxf")
    r2000.saveas(out / "r2000-binary.dxf", fmt="bin")
    made["r2000-gbk.dxf"] = made["r2000-binary.dxf"] = None

    r2018 = ezdxf.new("R2018")
    r2018.header["$INSUNITS"] = 6
    plan(r2018, "A-外墙", "标注😀", s=0.001)
    r2018.saveas(out / "r2018.dxf")
    r2018.saveas(out / "r2018-binary.dxf", fmt="bin")
    made["r2018.dxf"] = made["r2018-binary.dxf"] = None

    for name in made:
        made[name] = expectation(out / name)
    (out / "expect.json").write_text(json.dumps(made, ensure_ascii=False), encoding="utf-8")


if __name__ == "__main__":
    main(sys.argv[1])
