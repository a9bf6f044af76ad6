"""Reads what the release checks need from a 32-bit PE file: the header's
time stamp, the imported DLLs, the resources and the version resource; and
the images of a .ico file, which the exe's icon resources are made from.
Only the Python standard library; enough of the formats for TavrelHud.exe.
"""

import struct

PE32_MAGIC = 0x10B
IMPORT_DIRECTORY, RESOURCE_DIRECTORY, DELAY_IMPORT_DIRECTORY = 1, 2, 13
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD


class PeImage:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ file")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe : pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        _, sections, self.timestamp, _, _, optional_size, _ = struct.unpack_from(
            "<HHIIIHH", data, pe + 4)
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != PE32_MAGIC:
            raise ValueError("not a 32-bit PE")
        self.directories = [struct.unpack_from("<II", data, optional + 96 + 8 * i)
                            for i in range(struct.unpack_from("<I", data, optional + 92)[0])]
        self.sections = []
        for i in range(sections):
            at = optional + optional_size + 40 * i
            name = data[at : at + 8].rstrip(b"\0").decode()
            size, rva, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append((name, rva, size, raw, raw_size))

    def offset(self, rva):
        for _, start, size, raw, raw_size in self.sections:
            if start <= rva < start + min(size, raw_size):
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} in no section")

    def section_at(self, offset):
        """The name of the section a file offset lies in, or "headers"."""
        for name, _, _, raw, raw_size in self.sections:
            if raw <= offset < raw + raw_size:
                return name
        return "headers"

    def c_string(self, rva):
        at = self.offset(rva)
        return self.data[at : self.data.index(b"\0", at)].decode()

    def directory(self, index):
        rva, size = self.directories[index] if index < len(self.directories) else (0, 0)
        return rva, size

    def imports(self):
        """The names of the DLLs in the import table, as written there."""
        rva, _ = self.directory(IMPORT_DIRECTORY)
        names = []
        while rva:
            name_rva = struct.unpack_from("<5I", self.data, self.offset(rva))[3]
            if name_rva == 0:
                break
            names.append(self.c_string(name_rva))
            rva += 20
        return names

    def has_delay_imports(self):
        return self.directory(DELAY_IMPORT_DIRECTORY)[0] != 0

    def resources(self):
        """{(type, name, language): bytes}, and every time stamp of the
        resource directories."""
        base_rva, _ = self.directory(RESOURCE_DIRECTORY)
        if base_rva == 0:
            return {}, []
        base = self.offset(base_rva)
        found, stamps = {}, []

        def walk(at, path):
            _, stamp, _, _, named, numbered = struct.unpack_from("<IIHHHH", self.data, base + at)
            stamps.append(stamp)
            for i in range(named + numbered):
                ident, target = struct.unpack_from("<II", self.data, base + at + 16 + 8 * i)
                key = path + (ident if not ident & 0x80000000 else ("named", ident),)
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, key)
                else:
                    data_rva, size = struct.unpack_from("<II", self.data, base + target)
                    start = self.offset(data_rva)
                    found[key] = self.data[start : start + size]

        walk(0, ())
        return found, stamps


def resources_of_type(resources, kind):
    """{name: bytes} of one resource type, whatever the language."""
    return {name: data for (type_, name, _), data in resources.items() if type_ == kind}


def _version_block(data, at):
    """(key, value, children, end) of one block of a VS_VERSIONINFO."""
    length, value_length, text = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end : key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6 : key_end].decode("utf-16-le")
    at = (key_end + 2 + 3) & ~3
    if text:
        value = data[at : at + 2 * value_length].decode("utf-16-le").split("\0")[0]
        at += 2 * value_length
    else:
        value = data[at : at + value_length]
        at += value_length
    children = []
    at = (at + 3) & ~3
    while at < end:
        child = _version_block(data, at)
        children.append(child[:3])
        at = (child[3] + 3) & ~3
    return key, value, children, end


def version_info(data):
    """(file version, product version, file date, {string name: value}) of
    an RT_VERSION resource; the versions as tuples of four numbers, the date
    as the 64-bit number of the fixed part."""
    key, fixed, children, _ = _version_block(data, 0)
    if key != "VS_VERSION_INFO":
        raise ValueError(f"version resource named {key!r}")
    fields = struct.unpack_from("<13I", fixed)
    if fields[0] != FIXED_FILE_INFO_SIGNATURE:
        raise ValueError("no VS_FIXEDFILEINFO")

    def four(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    strings = {}
    for child_key, _, tables in children:
        if child_key == "StringFileInfo":
            for _, _, entries in tables:
                strings.update({name: value for name, value, _ in entries})
    file_date = fields[11] << 32 | fields[12]
    return four(fields[2], fields[3]), four(fields[4], fields[5]), file_date, strings


def ico_images(ico):
    """The images of a .ico file in its order, as (width, height, the
    image's bytes: a BITMAPINFOHEADER, then the pixels bottom row first)."""
    images = []
    for i in range(struct.unpack_from("<H", ico, 4)[0]):
        entry = 6 + 16 * i
        width, height = (ico[entry] or 256), (ico[entry + 1] or 256)
        length, offset = struct.unpack_from("<II", ico, entry + 8)
        images.append((width, height, ico[offset : offset + length]))
    return images
