#!/usr/bin/env python3
"""Writes damaged and hostile packed parts (zip archives in upper-case
hexadecimal) into a folder, with cases.json describing each one.

Every part is made here, byte by byte, so that nothing binary is stored in
the repository. cases.json maps each part's file name to:
  expect  the kind of refusal (the word the tests look for), or "ok"
  prepare what the destination must hold before the part is unpacked:
          "link:NAME" a symbolic link NAME to a folder outside it,
          "dir:NAME" a folder NAME, "file:NAME" a file NAME.

Usage: make_hostile_parts.py OUTDIR [--big]
  --big adds a part of 1 GiB of zeros (declared honestly; it must unpack)
        and the same zeros declared as 1 MiB (it must be refused).
"""
import json
import os
import struct
import sys
import zlib

UNIX_FILE = 0o100644
UNIX_DIR = 0o040755
UNIX_LINK = 0o120777
UNIX_FIFO = 0o010644


class Entry:
    def __init__(self, name, data=b"", method=8, mode=UNIX_FILE, flags=0, **over):
        self.name = name if isinstance(name, bytes) else name.encode("utf-8")
        self.data = data
        self.method = method
        self.mode = mode
        self.flags = flags
        # crc, size, csize, central_crc: lies in the headers; payload: the
        # bytes stored; gap: bytes after the data that no entry owns;
        # offset: the local header the central record points to, in which
        # case no local header of its own is written.
        self.over = over


def build(entries, comment=b""):
    """A zip archive of the entries; `over` fields let a case lie."""
    out = bytearray()
    central = bytearray()
    for e in entries:
        if "payload" in e.over:
            payload = e.over["payload"]
        elif e.method == 8:
            c = zlib.compressobj(6, zlib.DEFLATED, -15)
            payload = c.compress(e.data) + c.flush()
        else:
            payload = e.data
        crc = e.over.get("crc", zlib.crc32(e.data))
        size = e.over.get("size", len(e.data))
        csize = e.over.get("csize", len(payload))
        offset = e.over.get("offset", len(out))
        if "offset" not in e.over:
            out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, e.flags, e.method, 0, 0x5A21,
                               crc, csize, size, len(e.name), 0) + e.name + payload
            out += e.over.get("gap", b"")
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 20, 20, e.flags,
                               e.method, 0, 0x5A21, e.over.get("central_crc", crc), csize, size,
                               len(e.name), 0, 0, 0, 0, (e.mode << 16) & 0xFFFFFFFF,
                               offset) + e.name
    cd_start = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                       cd_start, len(comment)) + comment
    return bytes(out)


def hexa(data):
    return data.hex().upper().encode("ascii")


def text(n, seed=1):
    words = [b"planning", b"projet", b"t\xc3\xa2che", b"ressource", b"d\xc3\xa9lai", b"jalon"]
    out = bytearray()
    while len(out) < n:
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        out += words[seed % len(words)] + (b"\n" if seed % 7 == 0 else b" ")
    return bytes(out[:n])


def deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def noise(n, seed=7):
    out = bytearray()
    while len(out) < n:
        seed = (seed * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        out += (seed >> 33).to_bytes(4, "little")
    return bytes(out[:n])


def overlapping():
    # Entry "a" is stored and its data holds the whole of entry "b", header
    # included: each is consistent on its own, but they share bytes.
    inner_data = text(500)
    inner = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x5A21, zlib.crc32(inner_data),
                        len(inner_data), len(inner_data), 1, 0) + b"b" + inner_data
    return build([Entry("a", inner, method=0), Entry("b", inner_data, method=0, offset=30 + 1)])


def digit_in_gap():
    # Bytes between two entries that neither owns, far from the headers and
    # from the end (which readers take in whole), hold a lower-case digit.
    first = noise(10000)
    data = build([Entry("g1.bin", first, method=0, gap=b"\0" * 40),
                  Entry("g2.bin", noise(100000, 9), method=0)])
    hexed = bytearray(hexa(data))
    hexed[2 * (30 + 6 + len(first)) + 10] = ord("a")
    return bytes(hexed)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    big = "--big" in sys.argv[2:]
    os.makedirs(out_dir, exist_ok=True)
    good = build([Entry("ok/a.txt", text(3000)), Entry("ok/b.bin", bytes(range(256)) * 8)])
    flipped = bytearray(build([Entry("f.txt", text(20000))]))
    flipped[30 + 5 + 200] ^= 0x55
    truncated_tail = build([Entry("t.txt", text(5000))])

    cases = {
        # Names that would land outside the destination, or nowhere.
        "dotdot": (build([Entry("../evil.txt", b"x")]), "BadName"),
        "dotdot_inner": (build([Entry("a/../../evil.txt", b"x")]), "BadName"),
        "absolute": (build([Entry("/tmp/evil.txt", b"x")]), "BadName"),
        "backslash": (build([Entry("..\\evil.txt", b"x")]), "BadName"),
        "drive": (build([Entry("C:/evil.txt", b"x")]), "BadName"),
        "drive_relative": (build([Entry("C:evil.txt", b"x")]), "BadName"),
        "empty_name": (build([Entry("", b"x")]), "BadName"),
        "dot_name": (build([Entry("./a.txt", b"x")]), "BadName"),
        "double_slash": (build([Entry("a//b.txt", b"x")]), "BadName"),
        # Entries that are not plain files or folders.
        # Links that lead outside, by themselves, through one another or
        # through a link already there, and entries written through a link.
        "symlink": (build([Entry("lien", b"../../outside", method=0, mode=UNIX_LINK)]),
                    "LinkOutside"),
        "symlink_absolute": (build([Entry("ok/lien", b"/etc/passwd", mode=UNIX_LINK)]),
                             "LinkOutside"),
        "symlink_chain": (build([Entry("ok/a", b"b", method=0, mode=UNIX_LINK),
                                 Entry("ok/b", b"../c", method=0, mode=UNIX_LINK),
                                 Entry("c", b"../x", method=0, mode=UNIX_LINK)]), "LinkOutside"),
        "symlink_loop": (build([Entry("ok/a", b"b/x", method=0, mode=UNIX_LINK),
                                Entry("ok/b", b"a/x", method=0, mode=UNIX_LINK)]), "LinkOutside"),
        "symlink_via_existing": (build([Entry("sortie", b"lien/canary.txt", mode=UNIX_LINK)]),
                                 "LinkOutside", "link:lien"),
        "symlink_then_file": (build([Entry("lien", b"ok", method=0, mode=UNIX_LINK),
                                     Entry("lien/x.txt", b"x")]), "ThroughLink"),
        "symlink_inside": (build([Entry("ok/a.txt", b"a"),
                                  Entry("ok/lien", b"a.txt", mode=UNIX_LINK),
                                  Entry("ok/d/haut", b"../../garder.txt", method=0,
                                        mode=UNIX_LINK)]), "ok"),
        "symlink_empty": (build([Entry("ok/lien", b"", method=0, mode=UNIX_LINK)]), "Corrupt"),
        "fifo": (build([Entry("pipe", b"", method=0, mode=UNIX_FIFO)]), "SpecialEntry"),
        "encrypted": (build([Entry("secret.txt", b"x" * 100, flags=1)]), "Encrypted"),
        "unknown_method": (build([Entry("m.txt", b"x" * 100, method=97, payload=b"?" * 20)]),
                           "Unsupported"),
        # Two names for one place.
        "duplicate": (build([Entry("a.txt", b"1"), Entry("a.txt", b"2")]), "Duplicate"),
        "duplicate_file_folder": (build([Entry("a/", b"", mode=UNIX_DIR), Entry("a", b"2")]),
                                  "Duplicate"),
        "case_duplicate": (build([Entry("ok/Lisez-moi.txt", b"1"), Entry("ok/lisez-moi.txt", b"2")]),
                           "SameOnMac"),
        "case_folder": (build([Entry("ok/Dossier/a.txt", b"1"), Entry("ok/dossier/b.txt", b"2")]),
                        "SameOnMac"),
        "normalisation_duplicate": (build([Entry("ok/\u00e9t\u00e9.txt", b"1"),
                                           Entry("ok/e\u0301te\u0301.txt", b"2")]), "SameOnMac"),
        "file_and_folder": (build([Entry("a", b"1"), Entry("a/b.txt", b"2")]), "Conflict"),
        # What is already in the destination.
        "through_link": (build([Entry("lien/x.txt", b"x")]), "ThroughLink", "link:lien"),
        "file_over_folder": (build([Entry("dossier", b"x")]), "Conflict", "dir:dossier"),
        "folder_over_file": (build([Entry("fichier/x.txt", b"x")]), "Conflict", "file:fichier"),
        # Damaged archives.
        "truncated_half": (good[: len(good) // 2], "NotZip"),
        "truncated_tail": (truncated_tail[:-5], "NotZip"),
        "no_central": (good[: good.find(b"PK\x01\x02")], "NotZip"),
        "not_zip": (bytes((i * 37) & 0xFF for i in range(999)), "NotZip"),
        "overlapping": (overlapping(), "NotZip"),
        "central_crc_differs": (build([Entry("c.txt", text(4000), central_crc=0x12345678)]),
                                "NotZip"),
        "flipped_bits": (bytes(flipped), "Corrupt"),
        "wrong_crc": (build([Entry("c.txt", text(4000), crc=0xDEADBEEF)]), "Corrupt"),
        "shorter_than_declared": (build([Entry("s.txt", text(4000), size=5000)]), "Corrupt"),
        "longer_than_declared": (build([Entry("bomb.txt", b"\0" * 200000, size=10)]),
                                 "TooLarge"),
        "stored_longer": (build([Entry("st.txt", b"y" * 100, method=0, size=10, csize=100)]),
                          "TooLarge"),
    }
    manifest = {}
    for name, case in cases.items():
        data, expect = case[0], case[1]
        prepare = case[2] if len(case) > 2 else ""
        path = os.path.join(out_dir, name + ".txt")
        with open(path, "wb") as f:
            f.write(hexa(data))
        manifest[name + ".txt"] = {"expect": expect, "prepare": prepare}

    # Text that is not upper-case hexadecimal of even length.
    good_hex = hexa(good)
    texts = {
        "empty": (b"", "Empty"),
        "odd_length": (good_hex + b"A", "OddLength"),
        "lower_case": (good_hex.lower(), "BadDigit"),
        "wrapped": (b"\n".join(good_hex[i:i + 60] for i in range(0, len(good_hex), 60)),
                    "BadDigit"),
        "line_end": (good_hex + b"\n", "BadDigit"),
        "crlf": (good_hex + b"\r\n", "BadDigit"),
        "not_hex": (b"GG" + good_hex[2:], "BadDigit"),
        "digit_in_gap": (digit_in_gap(), "BadDigit"),
        "late_bad_digit": (good_hex[:-20] + b"Z" + good_hex[-19:], "BadDigit"),
    }
    for name, (data, expect) in texts.items():
        with open(os.path.join(out_dir, name + ".txt"), "wb") as f:
            f.write(data)
        manifest[name + ".txt"] = {"expect": expect, "prepare": ""}

    # Entries too large to be inflated in one piece take another road.
    mib = 1 << 20
    big_text = text(mib) * 9
    flipped_big = bytearray(build([Entry("gros.txt", big_text)]))
    flipped_big[len(flipped_big) // 2] ^= 0x55
    for name, data, expect in (
            ("big_flipped_bits", bytes(flipped_big), "Corrupt"),
            ("big_wrong_crc", build([Entry("z.bin", b"\0" * (9 * mib), crc=1)]), "Corrupt"),
            ("big_shorter_than_declared", build([Entry("z.bin", b"\0" * (9 * mib),
                                                       size=9 * mib + 5)]), "Corrupt"),
            ("big_longer_than_declared", build([Entry("z.bin", b"\0" * (10 * mib),
                                                      size=9 * mib)]), "TooLarge"),
            ("big_good", build([Entry("ok/gros.txt", big_text)]), "ok")):
        with open(os.path.join(out_dir, name + ".txt"), "wb") as f:
            f.write(hexa(data))
        manifest[name + ".txt"] = {"expect": expect, "prepare": ""}

    # Valid parts that must unpack.
    many = build([Entry("petits/f%04d.txt" % i, b"%d" % i) for i in range(5000)])
    for name, data in (("good", good), ("many_tiny", many)):
        with open(os.path.join(out_dir, name + ".txt"), "wb") as f:
            f.write(hexa(data))
        manifest[name + ".txt"] = {"expect": "ok", "prepare": ""}
    if big:
        zeros = b"\0" * (1 << 20)
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        payload = b"".join(c.compress(zeros) for _ in range(1024)) + c.flush()
        crc = 0
        for _ in range(1024):
            crc = zlib.crc32(zeros, crc)
        data = build([Entry("zeros.bin", b"", crc=crc, size=1 << 30, payload=payload)])
        with open(os.path.join(out_dir, "gib_of_zeros.txt"), "wb") as f:
            f.write(hexa(data))
        manifest["gib_of_zeros.txt"] = {"expect": "ok", "prepare": ""}
        # The same stream declared as 1 MiB: inflating must stop at the
        # declared size, not fill the disk with the rest.
        bomb = build([Entry("zeros.bin", b"", crc=crc, size=1 << 20, payload=payload)])
        with open(os.path.join(out_dir, "gib_bomb.txt"), "wb") as f:
            f.write(hexa(bomb))
        manifest["gib_bomb.txt"] = {"expect": "TooLarge", "prepare": ""}

    with open(os.path.join(out_dir, "cases.json"), "w") as f:
        json.dump(manifest, f, indent=1, sort_keys=True)


if __name__ == "__main__":
    main()
