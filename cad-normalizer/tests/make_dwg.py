"""Writes a small R2000 (AC1015) DWG drawing for the DWG tests, from a JSON description.

Usage: /usr/bin/python3 make_dwg.py <out.dwg> <drawing.json>

The JSON has "layers": [{"name", "color"}] and "entities": a list of
{"type": "LINE", "layer", "points": [[x, y], [x, y]]} or
{"type": "LWPOLYLINE", "layer", "flag", "points": [[x, y], ...], "bulges": [...]}.
The "flag" is the DWG object's own flag word (512 closed, 16 bulges stored, 1 extrusion
stored), so the tests exercise what LibreDWG delivers for real files.

The file holds what a reader needs and no more: the file header with its section
locators, a header-variable section of zeros, no classes, a *MODEL_SPACE block record,
the layers, the entities and the object map.
"""
import json
import struct
import sys

NSEC = 3  # section locator records: header variables, classes, object map
ENTITY_TYPES = (19, 77)


def crc16_table():
    table = []
    for i in range(256):
        crc = i
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
        table.append(crc)
    return table


CRC_TABLE = crc16_table()


def crc16(seed, data):
    crc = seed
    for b in data:
        crc = (crc >> 8) ^ CRC_TABLE[(crc ^ b) & 0xFF]
    return crc & 0xFFFF


class Bits:
    """A DWG bit stream: most significant bit first, raw values little-endian."""

    def __init__(self):
        self.bits = []

    def b(self, v):
        self.bits.append(1 if v else 0)

    def n(self, value, count):
        for i in range(count - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def raw(self, data):
        for byte in data:
            self.n(byte, 8)

    def rc(self, v):
        self.n(v & 0xFF, 8)

    def rs(self, v):
        self.raw(struct.pack("<H", v & 0xFFFF))

    def rl(self, v):
        self.raw(struct.pack("<I", v & 0xFFFFFFFF))

    def rd(self, v):
        self.raw(struct.pack("<d", v))

    def bb(self, v):
        self.n(v, 2)

    def bs(self, v):
        if v == 0:
            self.bb(2)
        elif v == 256:
            self.bb(3)
        elif 0 <= v < 256:
            self.bb(1)
            self.rc(v)
        else:
            self.bb(0)
            self.rs(v)

    def bl(self, v):
        if v == 0:
            self.bb(2)
        elif 0 <= v < 256:
            self.bb(1)
            self.rc(v)
        else:
            self.bb(0)
            self.rl(v)

    def bd(self, v):
        if v == 0.0:
            self.bb(2)
        elif v == 1.0:
            self.bb(1)
        else:
            self.bb(0)
            self.rd(v)

    def dd(self, v):
        self.bb(3)  # the full value, not patched from the default
        self.rd(v)

    def tv(self, text):
        data = text.encode("latin-1")
        self.bs(len(data))
        self.raw(data)

    def h(self, code, value):
        data = value.to_bytes((value.bit_length() + 7) // 8, "big") if value else b""
        self.n(code, 4)
        self.n(len(data), 4)
        self.raw(data)

    def to_bytes(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        out = bytearray()
        for i in range(0, len(bits), 8):
            byte = 0
            for bit in bits[i : i + 8]:
                byte = (byte << 1) | bit
            out.append(byte)
        return bytes(out)


def modular_short(v):
    out = b""
    while True:
        word = v & 0x7FFF
        v >>= 15
        if v:
            out += struct.pack("<H", word | 0x8000)
        else:
            return out + struct.pack("<H", word)


def modular_char(v):
    """Signed modular char; the values here are never negative."""
    out = bytearray()
    while True:
        byte = v & 0x7F
        v >>= 7
        if v or byte & 0x40:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def object_bytes(type_code, handle, data, handles):
    """One object: the size, the data stream with its bit size, the handle stream, the CRC."""
    head = Bits()
    head.bs(type_code)
    head_bits_before_size = len(head.bits)
    head.rl(0)  # bit size, filled in below
    head.h(0, handle)
    head.bs(0)  # no extended data
    if type_code not in ENTITY_TYPES:
        head.bl(0)  # no reactors (an entity has them after its preview flag)
    body_bits = head.bits + data.bits
    bit_size = len(body_bits)
    size_field = Bits()
    size_field.rl(bit_size)
    body_bits[head_bits_before_size : head_bits_before_size + 32] = size_field.bits
    stream = Bits()
    stream.bits = body_bits + handles.bits
    payload = stream.to_bytes()
    framed = modular_short(len(payload)) + payload
    return framed + struct.pack("<H", crc16(0xC0C1, framed))


def entity_common(bits, layer_handle):
    bits.b(0)  # no preview picture
    bits.bb(2)  # model space
    bits.bl(0)  # reactors
    bits.b(1)  # no previous/next links
    bits.bs(256)  # colour by layer
    bits.bd(1.0)  # linetype scale
    bits.bb(0)  # linetype by layer
    bits.bb(0)  # plot style by layer
    bits.bs(0)  # visible
    bits.rc(29)  # line weight by layer


def entity_handles(layer_handle):
    h = Bits()
    h.h(3, 0)  # extension dictionary
    h.h(5, layer_handle)
    return h


def main(out_path, spec_path):
    spec = json.load(open(spec_path, encoding="utf-8"))
    objects = []  # (handle, bytes)
    next_handle = [0x20]

    def new_handle():
        next_handle[0] += 1
        return next_handle[0]

    model = new_handle()
    d = Bits()
    d.tv("*MODEL_SPACE")
    d.b(0)  # 64-flag
    d.bs(0)  # xref index + 1
    d.b(0)  # xref dependent
    for _ in range(5):  # anonymous, attributes, xref, overlaid, loaded
        d.b(0)
    for _ in range(3):
        d.bd(0.0)  # base point
    d.tv("")  # xref path
    d.rc(0)  # no inserts
    d.tv("")  # description
    d.bl(0)  # no preview
    h = Bits()
    h.h(4, 0)  # owner: the block control object
    h.h(3, 0)  # extension dictionary
    h.h(5, 0)  # xref block
    h.h(3, 0)  # BLOCK entity
    h.h(4, 0)  # first entity
    h.h(4, 0)  # last entity
    h.h(3, 0)  # ENDBLK entity
    h.h(5, 0)  # layout
    objects.append((model, object_bytes(49, model, d, h)))

    layer_handles = {}
    for layer in spec.get("layers", []):
        handle = new_handle()
        layer_handles[layer["name"]] = handle
        d = Bits()
        d.tv(layer["name"])
        d.b(0)
        d.bs(0)
        d.b(0)
        d.bs(0x06)  # on, plotted
        d.bs(layer.get("color", 7))
        h = Bits()
        h.h(4, 0)  # owner: the layer control object
        h.h(3, 0)  # extension dictionary
        h.h(5, 0)  # xref block
        h.h(5, 0)  # plot style
        h.h(5, 0)  # linetype
        objects.append((handle, object_bytes(51, handle, d, h)))

    for ent in spec["entities"]:
        handle = new_handle()
        layer = layer_handles.get(ent.get("layer", ""), 0)
        d = Bits()
        entity_common(d, layer)
        pts = ent["points"]
        if ent["type"] == "LINE":
            (x1, y1), (x2, y2) = pts
            d.b(1)  # z values are zero
            d.rd(x1)
            d.dd(x2)
            d.rd(y1)
            d.dd(y2)
            d.b(1)  # thickness 0
            d.b(1)  # extrusion (0, 0, 1)
            objects.append((handle, object_bytes(19, handle, d, entity_handles(layer))))
        else:
            flag = ent.get("flag", 0)
            bulges = ent.get("bulges", [0.0] * len(pts))
            d.bs(flag)
            if flag & 4:
                d.bd(0.0)
            if flag & 8:
                d.bd(0.0)
            if flag & 2:
                d.bd(0.0)
            if flag & 1:
                d.bd(0.0)
                d.bd(0.0)
                d.bd(1.0)
            d.bl(len(pts))
            if flag & 16:
                d.bl(len(bulges))
            d.rd(pts[0][0])
            d.rd(pts[0][1])
            for x, y in pts[1:]:
                d.dd(x)
                d.dd(y)
            if flag & 16:
                for b in bulges:
                    d.bd(b)
            objects.append((handle, object_bytes(77, handle, d, entity_handles(layer))))

    # Header variables: zeros, which read as zero values and null handles; LibreDWG takes
    # a section much longer than the variables for another kind of section.
    header_data = bytes(1000)
    header_section = (
        bytes.fromhex("CF7B1F23FDDE38A95F7C68B84E6D335F")
        + struct.pack("<I", len(header_data))
        + header_data
    )
    header_section += struct.pack("<H", crc16(0xC0C1, header_section[16:]))
    header_section += bytes.fromhex("3084E0DC0221C756A0839747B192CCA0")

    classes_section = bytes.fromhex("8DA1C4B8C4A9F8C5C0DCF45FE7CFB68A") + struct.pack("<I", 0)
    classes_section += struct.pack("<H", crc16(0xC0C1, classes_section[16:]))
    classes_section += bytes.fromhex("725E3B473B56073A3F230BA018304975")

    file_header_size = 0x19 + NSEC * 9 + 2 + 16
    header_at = file_header_size
    classes_at = header_at + len(header_section)
    objects_at = classes_at + len(classes_section)
    body = bytearray()
    locations = []
    for handle, data in objects:
        locations.append((handle, objects_at + len(body)))
        body += data
    map_at = objects_at + len(body)

    entries = b""
    last_handle = 0
    last_location = 0
    for handle, location in sorted(locations):
        entries += modular_char(handle - last_handle) + modular_char(location - last_location)
        last_handle, last_location = handle, location
    section = struct.pack(">H", len(entries) + 2) + entries
    object_map = section + struct.pack(">H", crc16(0xC0C1, section))
    empty = struct.pack(">H", 2)
    object_map += empty + struct.pack(">H", crc16(0xC0C1, empty))

    head = bytearray(b"AC1015")
    head += bytes(5) + bytes([0])  # maintenance version 0
    head += bytes([1])
    head += struct.pack("<I", 0)  # no preview image
    head += bytes([0x17, 0x00])  # writer version
    head += struct.pack("<H", 30)  # ANSI_1252
    head += struct.pack("<I", NSEC)
    for number, at, size in (
        (0, header_at, len(header_section)),
        (1, classes_at, len(classes_section)),
        (2, map_at, len(object_map)),
    ):
        head += bytes([number]) + struct.pack("<II", at, size)
    head += struct.pack("<H", crc16(0, head) ^ 0xA598)  # the mask for three records
    head += bytes.fromhex("95A04E2899821AE55E41E05F9D3A4D00")
    assert len(head) == file_header_size

    with open(out_path, "wb") as f:
        f.write(bytes(head) + header_section + classes_section + bytes(body) + object_map)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
