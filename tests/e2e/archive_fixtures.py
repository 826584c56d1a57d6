#!/usr/bin/env python3
"""Writes the archives the front-end tests read, into the directory given.

Every archive is made here: ZIP with zipfile (and, for shrunk, reduced and imploded members, a
writer of those streams), ARJ with arj, ARC with arc, LZH with jlha and the jLHA library (MakeLzh.java), and
byte by byte where nothing in Debian writes the form (RAR 1.5 to 5, LZH entries with hostile
names or links). For each archive whose member is expected to come out, NAME.expected holds the
member's bytes.

RAR compressed data is written as literal-only streams: Huffman tables that give each of the 256
byte values an 8-bit code, so the stream is valid RAR 2 or RAR 3 compression that any decoder must
read, and the bytes after the tables are the data itself.
"""

import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

OUT = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
DOS_TIME = (1995 - 1980) << 25 | 1 << 21 | 1 << 16  # 1995-01-01 00:00

# Long and repetitive enough that every method really compresses it.
ROOT = b"".join(b"Morvelan test tool %d: the root copy of the description.\r\n" % i for i in range(40))
SUB = b"The copy in a subdirectory, which must never win over the root one.\r\n" * 10
BIG_BYTES = 200 * 1024 * 1024
MID_BYTES = 4 * 1024 * 1024


def pattern(size):
    unit = bytes(range(256)) + b"Morvelan"
    return (unit * (size // len(unit) + 1))[:size]


def out(name):
    return os.path.join(OUT, name)


def write(name, data, expected=None):
    with open(out(name), "wb") as f:
        f.write(data)
    if expected is not None:
        with open(out(name) + ".expected", "wb") as f:
            f.write(expected)


def expect(name, data):
    with open(out(name) + ".expected", "wb") as f:
        f.write(data)


def flip_in(data, needle, offset=5):
    i = data.index(needle)
    b = bytearray(data)
    b[i + offset] ^= 0xFF
    return bytes(b)


def run(args, cwd, **kw):
    subprocess.run(args, cwd=cwd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, **kw)


# ---------------------------------------------------------------- ZIP


def zip_entries(name, entries):
    """Entries: (stored name, method, flags, compressed, crc, size, external attributes)."""
    body = b""
    central = b""
    for stored, method, flags, data, crc, size, attrs in entries:
        raw = stored if isinstance(stored, bytes) else stored.encode()
        version = 20 if method == 8 else 10
        made_by = (3 << 8 | 20) if attrs else 20
        local = struct.pack("<IHHHIIIIHH", 0x04034B50, version, flags, method, DOS_TIME, crc, len(data), size, len(raw), 0)
        central += struct.pack("<IHHHHIIIIHHHHHII", 0x02014B50, made_by, version, flags, method, DOS_TIME, crc,
                               len(data), size, len(raw), 0, 0, 0, 0, attrs, len(body)) + raw
        body += local + raw + data
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(body), 0)
    return body + central + end


def zip_odd(stored, data, local_extra=b"", central_extra=b"", flags=0, comment=b"", size=None):
    """One deflated member with the extra fields given, and the archive comment given; size, when
    given, is the original size the headers claim."""
    raw = stored.encode()
    packed = zlib.compress(data, 9)[2:-4]
    crc = zlib.crc32(data)
    size = len(data) if size is None else size
    local = struct.pack("<IHHHIIIIHH", 0x04034B50, 20, flags, 8, DOS_TIME, crc, len(packed), size, len(raw),
                        len(local_extra)) + raw + local_extra
    central = struct.pack("<IHHHHIIIIHHHHHII", 0x02014B50, 20, 20, flags, 8, DOS_TIME, crc, len(packed), size,
                          len(raw), len(central_extra), 0, 0, 0, 0, 0) + raw + central_extra
    body = local + packed
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(body), len(comment))
    return body + central + end + comment


def zip_plain(stored, data, method=8, attrs=0):
    packed = data if method == 0 else zlib.compress(data, 9)[2:-4]
    return (stored, method, 0, packed, zlib.crc32(data), len(data), attrs)


def shrink(data):
    """PKZIP Shrink: LZW from 9 to 13 bits, wider codes signalled by 256 1."""
    bits = []
    width = 9

    def emit(code):
        bits.extend((code >> i) & 1 for i in range(width))

    table = {bytes([i]): i for i in range(256)}
    next_code = 257
    w = b""
    for c in data:
        wc = w + bytes([c])
        if wc in table:
            w = wc
            continue
        emit(table[w])
        if next_code < 8192:
            if next_code == 1 << width and width < 13:
                emit(256)
                emit(1)
                width += 1
            table[wc] = next_code
            next_code += 1
        w = bytes([c])
    if w:
        emit(table[w])
    packed = bytearray((len(bits) + 7) // 8)
    for i, bit in enumerate(bits):
        packed[i // 8] |= bit << (i % 8)
    return bytes(packed)


def implode_literals(data):
    """PKZIP Implode with a 4K window and two trees: every byte a literal (a 1 bit, then the byte
    itself). The length and distance trees are still given, 64 codes of 6 bits each."""
    tree = bytes([3]) + bytes([0xF5]) * 4  # 4 bytes follow; each: 16 codes of length 6
    bits = []
    for c in data:
        bits.append(1)
        bits.extend((c >> i) & 1 for i in range(8))
    packed = bytearray((len(bits) + 7) // 8)
    for i, bit in enumerate(bits):
        packed[i // 8] |= bit << (i % 8)
    return tree + tree + bytes(packed)


# A self-extractor's stub: an MZ program whose code and messages hold what looks like the start of
# every kind, none of it a valid header.
SFX_STUB = (b"MZ\x90\x00\x03" + bytes(range(256)) * 8 + b"PK\x05\x06 -lh5- \x60\xea\x29\x00 Rar!\x1a\x07\x00 "
            + b"Rar!\x1a\x07\x01\x00 Extracting to the current directory...\r\n" + bytes(3000))


def zip_moved(archive, by):
    """The ZIP's offsets moved by `by` bytes, as PKSFX leaves them after its stub."""
    data = bytearray(archive)
    end = data.rindex(b"PK\x05\x06")
    count, size, start = struct.unpack_from("<HII", data, end + 10)
    struct.pack_into("<I", data, end + 16, start + by)
    at = start
    for _ in range(count):
        local, = struct.unpack_from("<I", data, at + 42)
        struct.pack_into("<I", data, at + 42, local + by)
        name, extra, comment = struct.unpack_from("<HHH", data, at + 28)
        at += 46 + name + extra + comment
    return bytes(data)


def reduce_lz(data, factor):
    """Reduce's first stage: LZ77 behind DLE (90h), lengths 3 and up in V's low 8 - factor bits
    (all of them set: one more byte adds to the length), distances up to 256 << factor."""
    dle = 0x90
    low = 0x7F >> (factor - 1)
    max_length, max_distance = low + 255 + 3, 256 << factor
    chains = {}
    out = bytearray()
    i = 0
    while i < len(data):
        best_length, best_distance = 0, 0
        for j in reversed(chains.get(data[i:i + 3], [])[-64:]):
            if i - j > max_distance:
                break
            n = 0
            while i + n < len(data) and n < max_length and data[j + n] == data[i + n]:
                n += 1
            v = ((i - j - 1) >> 8) << (8 - factor) | min(n - 3, low)
            if n > best_length and v != 0:  # V = 0 is DLE's own escape
                best_length, best_distance = n, i - j
        step = best_length if best_length >= 3 else 1
        if step > 1:
            d, n = best_distance - 1, best_length - 3
            out += bytes([dle, (d >> 8) << (8 - factor) | min(n, low)])
            if n >= low:
                out.append(n - low)
            out.append(d & 0xFF)
        else:
            out += bytes([dle, 0]) if data[i] == dle else bytes([data[i]])
        for k in range(i, i + step):
            chains.setdefault(data[k:k + 3], []).append(k)
        i += step
    return bytes(out)


def reduce(data, factor, max_followers):
    """PKZIP Reduce (method factor + 1): the first stage, then follower sets of at most
    max_followers bytes for each byte, 256 of them from byte 255 down, bits from the low end."""
    import collections
    stage = reduce_lz(data, factor)
    after = collections.defaultdict(collections.Counter)
    last = 0
    for c in stage:
        after[last][c] += 1
        last = c
    sets = [[c for c, _ in sorted(after[j].items(), key=lambda kv: (-kv[1], kv[0]))[:max_followers]]
            for j in range(256)]
    bits = []

    def put(value, count):
        bits.extend((value >> i) & 1 for i in range(count))

    for j in range(255, -1, -1):
        put(len(sets[j]), 6)
        for c in sets[j]:
            put(c, 8)
    last = 0
    for c in stage:
        followers = sets[last]
        if not followers:
            put(c, 8)
        elif c in followers:
            put(0, 1)
            put(followers.index(c), max(1, (len(followers) - 1).bit_length()))
        else:
            put(1, 1)
            put(c, 8)
        last = c
    packed = bytearray((len(bits) + 7) // 8)
    for i, bit in enumerate(bits):
        packed[i // 8] |= bit << (i % 8)
    return bytes(packed)


# DLE bytes of its own, a run longer than any one match and a copy from far back.
REDUCE_DATA = ROOT + b"\x90 a DLE, and two: \x90\x90.\r\n" + b"-" * 400 + b"\r\n" + ROOT[:500]


def make_zips(work):
    write("zip_stored.zip", zip_entries("", [zip_plain("SUB/FILE_ID.DIZ", SUB, 0), zip_plain("File_Id.Diz", ROOT, 0)]),
          ROOT)
    write("zip_deflated.zip", zip_entries("", [zip_plain("SUB/FILE_ID.DIZ", SUB), zip_plain("File_Id.Diz", ROOT)]), ROOT)
    shrunk = ("File_Id.Diz", 1, 0, shrink(ROOT), zlib.crc32(ROOT), len(ROOT), 0)
    write("zip_shrunk.zip", zip_entries("", [zip_plain("SUB/FILE_ID.DIZ", SUB), shrunk]), ROOT)
    imploded = ("FILE_ID.DIZ", 6, 0, implode_literals(ROOT), zlib.crc32(ROOT), len(ROOT), 0)
    write("zip_imploded.zip", zip_entries("", [imploded]), ROOT)
    write("zip_damaged.zip", flip_in(zip_entries("", [zip_plain("FILE_ID.DIZ", ROOT, 0)]), ROOT))
    write("zip_shrunk_damaged.zip", flip_in(zip_entries("", [shrunk]), shrink(ROOT), 20))
    write("zip_link.zip", zip_entries("", [zip_plain("FILE_ID.DIZ", b"/etc/passwd", 0, 0o120777 << 16)]))
    write("zip_dotdot.zip", zip_entries("", [zip_plain("../FILE_ID.DIZ", ROOT)]))
    write("zip_absolute.zip", zip_entries("", [zip_plain("/FILE_ID.DIZ", ROOT)]))
    write("zip_directory.zip", zip_entries("", [("FILE_ID.DIZ/", 0, 0, b"", 0, 0, 0o40755 << 16)]))
    write("zip_escape.zip", zip_entries("", [zip_plain(b"\x1b[2J\x1b[31mESC.DIZ", ROOT)]), ROOT)
    big = pattern(BIG_BYTES)
    write("zip_big.zip", zip_entries("", [zip_plain("FILE_ID.DIZ", big)]), big[:65536])
    del big
    with open(os.path.join(work, "FILE_ID.DIZ"), "wb") as f:
        f.write(ROOT)
    run(["zip", "-q", "-P", "secret", out("zip_encrypted.zip"), "FILE_ID.DIZ"], work)
    plain = zip_entries("", [zip_plain("SUB/FILE_ID.DIZ", SUB), zip_plain("File_Id.Diz", ROOT)])
    write("zip_sfx.zip", SFX_STUB + zip_moved(plain, len(SFX_STUB)), ROOT)
    write("zip_leading.zip", b"Uploaded by a BBS that put this line first.\r\n" + plain, ROOT)
    write("zip_shrunk_sfx.zip", SFX_STUB + zip_moved(zip_entries("", [shrunk]), len(SFX_STUB)), ROOT)
    for factor, followers in ((1, 32), (2, 2), (3, 5), (4, 63)):
        reduced = ("FILE_ID.DIZ", factor + 1, 0, reduce(REDUCE_DATA, factor, followers), zlib.crc32(REDUCE_DATA),
                   len(REDUCE_DATA), 0)
        write("zip_reduced%d.zip" % factor, zip_entries("", [zip_plain("SUB/FILE_ID.DIZ", SUB), reduced]), REDUCE_DATA)
    write("zip_reduced_damaged.zip", flip_in(zip_entries("", [reduced]), reduced[3], len(reduced[3]) - 40))
    write("zip_tokenized.zip", zip_entries("", [("FILE_ID.DIZ", 7, 0, ROOT, zlib.crc32(ROOT), len(ROOT), 0)]))
    # As PKUNZIP read them: the end record behind the longest comment, or before bytes that follow
    # the archive; an extra field nothing can parse; a name flagged UTF-8.
    write("zip_comment40000.zip", zip_odd("FILE_ID.DIZ", ROOT, comment=pattern(40000)), ROOT)
    write("zip_comment65535.zip", zip_odd("FILE_ID.DIZ", ROOT, comment=b"PK\x05\x06" + pattern(65531)), ROOT)
    write("zip_trailing30000.zip", zip_odd("FILE_ID.DIZ", ROOT) + pattern(30000), ROOT)
    odd_extras = {  # (local, central)
        "zip_extra_1byte.zip": (b"\0", b"\0"),  # left by an alignment tool
        "zip_extra_padding.zip": (b"\0" * 8, struct.pack("<HHBI", 0x5455, 5, 1, 0) + b"\0" * 3),
        # An extended timestamp with no room for its flags, and only in the central header.
        "zip_extra_time_empty.zip": (b"", struct.pack("<HH", 0x5455, 0)),
        "zip_extra_aes_short.zip": (struct.pack("<HHH", 0x9901, 2, 2), b""),
        # A field that says it runs past the end of the extra area, in either header.
        "zip_extra_overrun_local.zip": (struct.pack("<HH", 0x1234, 10), b""),
        "zip_extra_overrun_central.zip": (b"", struct.pack("<HH", 0x1234, 10)),
    }
    for name, (local_extra, central_extra) in odd_extras.items():
        write(name, zip_odd("FILE_ID.DIZ", ROOT, local_extra, central_extra), ROOT)
    write("zip_utf8_directory.zip", zip_odd("K\u00e4til\u00f6t/FILE_ID.DIZ", ROOT, flags=0x800), ROOT)
    # The walk's own reader judges by the CRC, as libarchive would.
    write("zip_comment40000_oversize.zip", zip_odd("FILE_ID.DIZ", ROOT, comment=pattern(40000), size=100))
    write("zip_comment40000_damaged.zip", flip_in(zip_odd("FILE_ID.DIZ", ROOT, comment=pattern(40000)),
                                                  zlib.compress(ROOT, 9)[2:12]))
    write("zip_empty.zip", zip_entries("", []))
    write("zip_truncated.zip", zip_entries("", [zip_plain("FILE_ID.DIZ", ROOT)])[:-30])


# ---------------------------------------------------------------- ARJ


def arj_blocks(data):
    """Yields (offset, basic header bytes) of each file header after the main one."""
    offset = 0
    first = True
    while True:
        size = struct.unpack_from("<H", data, offset + 2)[0]
        if size == 0:
            return
        basic = data[offset + 4:offset + 4 + size]
        pos = offset + 4 + size + 4
        while True:
            ext = struct.unpack_from("<H", data, pos)[0]
            pos += 2
            if ext == 0:
                break
            pos += ext + 4
        if not first:
            yield offset, basic
            pos += struct.unpack_from("<I", basic, 12)[0]
        first = False
        offset = pos


def arj_rename(data, old, new):
    """Renames a member, the basic header's size and CRC made to fit."""
    for offset, basic in arj_blocks(data):
        name_at = basic[0]
        end = basic.index(b"\0", name_at)
        if basic[name_at:end] != old:
            continue
        new_basic = basic[:name_at] + new + basic[end:]
        new_basic = bytearray(new_basic)
        struct.pack_into("<H", new_basic, 24, 0)  # the name part starts at 0
        head = b"\x60\xEA" + struct.pack("<H", len(new_basic)) + bytes(new_basic)
        head += struct.pack("<I", zlib.crc32(bytes(new_basic)))
        return data[:offset] + head + data[offset + 4 + len(basic) + 4:]
    raise ValueError(old)


def arj_methods(data):
    return [basic[5] for _, basic in arj_blocks(data)]


def make_arjs(work):
    os.makedirs(os.path.join(work, "SUB"), exist_ok=True)
    with open(os.path.join(work, "SUB", "FILE_ID.DIZ"), "wb") as f:
        f.write(SUB)
    with open(os.path.join(work, "File_Id.Diz"), "wb") as f:
        f.write(ROOT)
    for method in range(5):
        name = "arj_m%d.arj" % method
        run(["arj", "a", "-m%d" % method, "-y", out(name), "SUB/FILE_ID.DIZ"], work)
        run(["arj", "a", "-m%d" % method, "-y", out(name), "File_Id.Diz"], work)
        data = open(out(name), "rb").read()
        assert arj_methods(data) == [method, method], (name, arj_methods(data))
        expect(name, ROOT)
    shutil.copy(out("arj_m1.arj"), out("arj_m1.sdn"))
    shutil.copy(out("arj_m1.arj"), out("misnamed_arj.zip"))
    expect("arj_m1.sdn", ROOT)
    expect("misnamed_arj.zip", ROOT)
    run(["arj", "a", "-m0", "-y", out("arj_root.arj"), "File_Id.Diz"], work)
    good = open(out("arj_root.arj"), "rb").read()
    write("arj_sfx.arj", SFX_STUB + open(out("arj_m1.arj"), "rb").read(), ROOT)
    os.remove(out("arj_root.arj"))
    write("arj_damaged.arj", flip_in(good, ROOT))
    write("arj_dotdot.arj", arj_rename(good, b"File_Id.Diz", b"../FILE_ID.DIZ"))
    write("arj_absolute.arj", arj_rename(good, b"File_Id.Diz", b"/FILE_ID.DIZ"))
    write("arj_dash.arj", arj_rename(good, b"File_Id.Diz", b"-FILE_ID.DIZ"))
    run(["arj", "a", "-gsecret", "-y", out("arj_encrypted.arj"), "File_Id.Diz"], work)
    os.symlink("/etc/passwd", os.path.join(work, "FILE_ID.DIZ"))
    run(["arj", "a", "-hbu", "-y", out("arj_link.arj"), "FILE_ID.DIZ"], work)
    os.remove(os.path.join(work, "FILE_ID.DIZ"))
    big = pattern(BIG_BYTES)
    with open(os.path.join(work, "FILE_ID.DIZ"), "wb") as f:
        f.write(big)
    run(["arj", "a", "-m4", "-y", out("arj_big.arj"), "FILE_ID.DIZ"], work)
    expect("arj_big.arj", big[:65536])
    os.remove(os.path.join(work, "FILE_ID.DIZ"))


# ---------------------------------------------------------------- ARC


def make_arcs(work):
    import random
    random.seed(7)
    contents = {
        "arc_stored.arc": b"tiny",
        "arc_packed.arc": b"A" * 200 + b"B" * 200 + b"xy",
        "arc_squeezed.arc": bytes(random.choice(b"aaaaaaaabbbbccde") for _ in range(3000)),
        "arc_crunched.arc": ROOT,
        "arc_squashed.arc": ROOT,
    }
    methods = {"arc_stored.arc": 2, "arc_packed.arc": 3, "arc_squeezed.arc": 4, "arc_crunched.arc": 8,
               "arc_squashed.arc": 9}
    for name, data in contents.items():
        d = tempfile.mkdtemp(dir=work)
        with open(os.path.join(d, "FILE_ID.DIZ"), "wb") as f:
            f.write(data)
        with open(os.path.join(d, "OTHER.TXT"), "wb") as f:
            f.write(SUB)
        run(["arc", "aq" if name == "arc_squashed.arc" else "a", "x.arc", "OTHER.TXT", "FILE_ID.DIZ"], d)
        archive = open(os.path.join(d, "x.arc"), "rb").read()
        at = archive.index(b"FILE_ID.DIZ") - 2
        assert archive[at + 1] == methods[name], (name, archive[at + 1])
        write(name, archive, data)
    crunched = open(out("arc_crunched.arc"), "rb").read()
    at = crunched.index(b"FILE_ID.DIZ") + 27 + 40
    write("arc_damaged.arc", crunched[:at] + bytes(b ^ 0x55 for b in crunched[at:at + 20]) + crunched[at + 20:])
    write("arc_truncated.arc", crunched[:-100])
    at = crunched.index(b"FILE_ID.DIZ") - 1
    write("pak_crushed.arc", crunched[:at] + b"\x0a" + crunched[at + 1:])  # method 10, PAK's crushing
    d = tempfile.mkdtemp(dir=work)
    with open(os.path.join(d, "FILE_ID.DIZ"), "wb") as f:
        f.write(ROOT)
    run(["arc", "agsecret", "x.arc", "FILE_ID.DIZ"], d)
    shutil.copy(os.path.join(d, "x.arc"), out("arc_encrypted.arc"))
    d = tempfile.mkdtemp(dir=work)
    big = pattern(MID_BYTES)
    with open(os.path.join(d, "FILE_ID.DIZ"), "wb") as f:
        f.write(big)
    run(["arc", "a", "x.arc", "FILE_ID.DIZ"], d)
    write("arc_big.arc", open(os.path.join(d, "x.arc"), "rb").read(), big[:65536])


# ---------------------------------------------------------------- LZH


def lzh_crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def lzh_level1(name, data, directory=None, method=b"-lh0-", os_id=b"M", unix_mode=None):
    """A level-1 header and its stored data; directory as LHA keeps it, parts ended by FFh."""
    ext_headers = [] if directory is None else [b"\x02" + directory]
    if unix_mode is not None:
        ext_headers.append(b"\x50" + struct.pack("<H", unix_mode))
    # Each extended header: type, data, then the size of the next one (0 ends them).
    chain = b""
    for i, h in enumerate(ext_headers):
        chain += h
        nxt = ext_headers[i + 1] if i + 1 < len(ext_headers) else None
        chain += struct.pack("<H", len(nxt) + 2 if nxt else 0)
    first = struct.pack("<H", len(ext_headers[0]) + 2) if ext_headers else b"\0\0"
    base = method + struct.pack("<IIIBB", len(chain) + len(data), len(data), 0x1E210000, 0x20, 1)
    base += bytes([len(name)]) + name + struct.pack("<H", lzh_crc16(data)) + os_id + first
    header = bytes([len(base)]) + bytes([sum(base) & 0xFF]) + base
    return header + chain + data


def lzh_level0(name, data, method=b"-lh0-"):
    """A level-0 header and its stored data; the name keeps its directories, '\\' between them."""
    base = method + struct.pack("<IIIBB", len(data), len(data), 0x1E210000, 0x20, 0)
    base += bytes([len(name)]) + name + struct.pack("<H", lzh_crc16(data))
    return bytes([len(base)]) + bytes([sum(base) & 0xFF]) + base + data


def macbinary(name, data):
    """The 128-byte MacBinary header MacLHA puts before a member's data, and the data padded to a
    multiple of 128 bytes, as MacLHA stores them (its length and CRC cover all of it)."""
    import calendar
    header = bytearray(128)
    header[1] = len(name)
    header[2:2 + len(name)] = name
    header[0x41:0x49] = b"TEXTttxt"
    struct.pack_into(">II", header, 0x53, len(data), 0)
    mac_time = calendar.timegm((1995, 1, 1, 0, 0, 0)) + 2082844800
    struct.pack_into(">II", header, 0x5B, mac_time, mac_time)
    return bytes(header) + data + bytes(-len(data) % 128)


def make_lzhs(work):
    sub = lzh_level1(b"FILE_ID.DIZ", SUB, directory=b"SUB\xff")
    root = lzh_level1(b"File_Id.Diz", ROOT)
    write("lzh_lh0.lzh", sub + root + b"\0", ROOT)
    write("lzh_damaged.lzh", flip_in(root + b"\0", ROOT))
    write("lzh_truncated.lzh", (root + b"\0")[:-200])
    write("lzh_link.lzh", lzh_level1(b"FILE_ID.DIZ|/etc/passwd", b"", method=b"-lhd-", os_id=b"U",
                                     unix_mode=0o120777) + b"\0")
    write("lzh_dotdot.lzh", lzh_level1(b"FILE_ID.DIZ", ROOT, directory=b"..\xff") + b"\0")
    write("lzh_dotdot_level0.lzh", lzh_level0(b"..\\FILE_ID.DIZ", ROOT) + b"\0")
    write("lzh_level0.lzh", lzh_level0(b"FILE_ID.DIZ", ROOT) + b"\0", ROOT)
    mac = macbinary(b"FILE_ID.DIZ", ROOT)
    write("lzh_macbinary.lzh", lzh_level1(b"FILE_ID.DIZ", mac, os_id=b"m") + b"\0", mac)
    write("lzh_sfx.lzh", SFX_STUB + sub + root + b"\0", ROOT)
    write("lzh_absolute.lzh", lzh_level1(b"FILE_ID.DIZ", ROOT, directory=b"\xffetc\xff") + b"\0")
    write("lzh_method.lzh", lzh_level1(b"FILE_ID.DIZ", ROOT, method=b"-lh9-") + b"\0")
    with open(os.path.join(work, "root.bin"), "wb") as f:
        f.write(ROOT)
    with open(os.path.join(work, "sub.bin"), "wb") as f:
        f.write(SUB)
    java = ["java", "-cp", "/usr/share/java/jlha.jar", os.path.join(HERE, "MakeLzh.java")]
    for name, level, method in (("lzh_lh1.lzh", 1, "-lh1-"), ("lzh_lh5_level0.lzh", 0, "-lh5-"),
                                ("lzh_lh6_level1.lzh", 1, "-lh6-"), ("lzh_lh7_level2.lzh", 2, "-lh7-")):
        run(java + [out(name), str(level), method, "SUB/FILE_ID.DIZ=sub.bin", "File_Id.Diz=root.bin"], work)
        data = open(out(name), "rb").read()
        assert data.count(method.encode()) == 2, name
        expect(name, ROOT)
    big = pattern(MID_BYTES)
    with open(os.path.join(work, "big.bin"), "wb") as f:
        f.write(big)
    run(java + [out("lzh_big.lzh"), "2", "-lh5-", "FILE_ID.DIZ=big.bin"], work)
    expect("lzh_big.lzh", big[:65536])


# ---------------------------------------------------------------- RAR 1.5 to 4

RAR4_MARK = b"Rar!\x1a\x07\x00"


def rar4_block(kind, flags, body, add=b""):
    head = struct.pack("<BHH", kind, flags, 7 + len(body)) + body
    return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head + add


def rar4_main(solid=False):
    return RAR4_MARK + rar4_block(0x73, 0x08 if solid else 0, b"\0" * 6)


def rar4_file(name, data, packed=None, version=29, method=0x30, flags=0, host=0, attrs=0x20, crc=None, comment=None):
    """A file header and its data. Up to RAR 2.x a file comment sits in the header after the name
    (flag 08h), as a comment block of its own, and the header's CRC leaves it out."""
    packed = data if packed is None else packed
    crc = zlib.crc32(data) if crc is None else crc
    body = struct.pack("<IIBIIBBHI", len(packed), len(data), host, crc, 0x1E210000, version, method, len(name), attrs)
    if comment is None:
        return rar4_block(0x74, 0x8000 | flags, body + name, packed)
    comment_body = struct.pack("<HBBH", len(comment), 15, 0x30, zlib.crc32(comment) & 0xFFFF) + comment
    comment_block = rar4_block(0x75, 0, comment_body)
    head = struct.pack("<BHH", 0x74, 0x8008 | flags, 7 + len(body) + len(name) + len(comment_block)) + body + name
    return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head + comment_block + packed


def rar4_old_subblock(sub_type, fields, data):
    """An old-style sub-block (type 77h: Unix owner, OS/2 extended attributes, NTFS streams), whose
    CRC covers its data too."""
    head = struct.pack("<BHHIHB", 0x77, 0x8000, 14 + len(fields), len(data), sub_type, 0) + fields
    return struct.pack("<H", zlib.crc32(head + data) & 0xFFFF) + head + data


def rar4_mac_subblock(file_type, creator, data=b""):
    """The Mac OS sub-block (type 77h, sub-type 102h) after a file made there: its file type and
    creator in the header, whose CRC covers the header alone, not the data after it."""
    head = struct.pack("<BHHIHB", 0x77, 0x8000, 22, len(data), 0x102, 0) + file_type + creator
    return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head + data


RAR4_END = rar4_block(0x7B, 0x4000, b"")


class BitWriter:
    """Bits most significant first, as RAR reads them."""

    def __init__(self):
        self.bits = []

    def put(self, value, count):
        self.bits.extend((value >> (count - 1 - i)) & 1 for i in range(count))

    def data(self):
        padded = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, padded[i:i + 8])), 2) for i in range(0, len(padded), 8))


def rar3_literals(data):
    """RAR 2.9 LZ block: every byte value an 8-bit code, two 1-bit codes in the other tables."""
    w = BitWriter()
    w.put(0, 1)  # LZ, not PPMd
    w.put(0, 1)  # fresh tables
    # Bit-length code: symbols 0, 1, 8 and 9 of length 2, so their codes are 00, 01, 10, 11.
    for sym in range(20):
        w.put(2 if sym in (0, 1, 8, 9) else 0, 4)
    code = {0: 0, 1: 1, 8: 2}
    # Bytes 0 to 254 get 8-bit codes equal to themselves; 255 and the end-of-block symbol 256 get
    # the 9-bit codes 1FEh and 1FFh.
    code[9] = 3
    lengths = [8] * 255 + [9, 9] + [0] * 42 + [1, 1] + [0] * 58 + [1, 1] + [0] * 15 + [1, 1] + [0] * 26
    assert len(lengths) == 404
    for length in lengths:
        w.put(code[length], 2)
    for b in data:
        w.put(0x1FE, 9) if b == 255 else w.put(b, 8)
    w.put(0x1FF, 9)  # end of block
    w.put(1, 2)  # end of file; the next file of a solid archive brings its own tables
    return w.data()


def rar2_literals(data):
    """RAR 2.0 block: the same idea with its own table sizes (298, 48 and 28 codes)."""
    w = BitWriter()
    w.put(0, 1)  # not audio
    w.put(0, 1)  # fresh tables
    for sym in range(19):
        w.put(2 if sym in (0, 1, 2, 8) else 0, 4)
    code = {0: 0, 1: 1, 2: 2, 8: 3}
    lengths = [8] * 256 + [0] * 42 + [1, 1] + [0] * 46 + [1, 1] + [0] * 26
    assert len(lengths) == 374
    for length in lengths:
        w.put(code[length], 2)
    for b in data:
        w.put(b, 8)
    return w.data()


# RAR 1.5: the prefix tables of its numbers (limits on the next 16 bits, first bit count, the
# value each bit count starts from), for the literal and flags places.
RAR15_TABLES = {
    "hf0": ([0x8000, 0xC000, 0xE000, 0xF200, 0xF200, 0xF200, 0xF200, 0xF200, 0xFFFF], 4,
            [0, 0, 0, 0, 0, 8, 16, 24, 33, 33, 33, 33, 33]),
    "hf1": ([0x2000, 0xC000, 0xE000, 0xF000, 0xF200, 0xF200, 0xF7E0, 0xFFFF], 5,
            [0, 0, 0, 0, 0, 0, 4, 44, 60, 76, 80, 80, 127]),
    "hf2": ([0x1000, 0x2400, 0x8000, 0xC000, 0xFA00, 0xFFFF, 0xFFFF, 0xFFFF], 5,
            [0, 0, 0, 0, 0, 0, 2, 7, 53, 117, 233, 0, 0]),
    "hf3": ([0x800, 0x2400, 0xEE00, 0xFE80, 0xFFFF, 0xFFFF, 0xFFFF], 6,
            [0, 0, 0, 0, 0, 0, 0, 2, 16, 218, 251, 0, 0]),
    "hf4": ([0xFF00, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF], 8,
            [0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0]),
}


def rar15_number(w, table, value):
    limits, bits, base = RAR15_TABLES[table]
    low = 0
    for limit in limits:
        span = ((limit - low) >> (16 - bits)) + (1 if limit == 0xFFFF else 0)
        if base[bits] <= value < base[bits] + span:
            w.put((low >> (16 - bits)) + value - base[bits], bits)
            return
        low = limit
        bits += 1
    raise ValueError("no code for %d in %s" % (value, table))


def rar15_promote(ranked, next_place, place, limit):
    """The ranked tables of RAR 1.5: the entry used moves up past those of its count; all counts
    go back into eight bands when one would pass the limit."""
    while True:
        entry = ranked[place]
        new_place = next_place[entry & 0xFF]
        next_place[entry & 0xFF] += 1
        entry += 1
        if entry & 0xFF and (entry & 0xFF) <= limit:
            ranked[place], ranked[new_place] = ranked[new_place], entry
            return
        for i in range(256):
            ranked[i] = (ranked[i] & ~0xFF) | (7 - i // 32)
        next_place[:] = [(7 - band) * 32 for band in range(7)] + [0] * 249


class Rar15Literals:
    """RAR 1.5 data of literals alone (flags FFh; after a run of them, literals without flags),
    the model followed as the decoder follows it. Solid members go on with the same object."""

    def __init__(self):
        self.chars = [i << 8 for i in range(256)]
        self.char_places = [0] * 256
        self.flags = [((0x100 - i) & 0xFF) << 8 for i in range(256)]
        self.flag_places = [0] * 256
        self.avr_plc = 0x3500
        self.num_huf = 0

    def member(self, data):
        w = BitWriter()
        st_mode = False
        count = 0  # flags left in the byte; the first byte holds one more
        for n, b in enumerate(data):
            if not st_mode:
                count -= 1
                if count < 0:
                    place = next(i for i, e in enumerate(self.flags) if e >> 8 == 0xFF)
                    rar15_number(w, "hf2", place)
                    rar15_promote(self.flags, self.flag_places, place, 0xFF)
                    count = 7
            place = next(i for i, e in enumerate(self.chars) if e >> 8 == b)
            a = self.avr_plc
            table = "hf4" if a > 0x75FF else "hf3" if a > 0x5DFF else "hf2" if a > 0x35FF else \
                "hf1" if a > 0xDFF else "hf0"
            if st_mode:
                rar15_number(w, table, place + 1)
            else:
                rar15_number(w, table, place)
                if self.num_huf >= 16 and count == 0:
                    st_mode = True
                self.num_huf += 1
            self.avr_plc += place
            self.avr_plc -= self.avr_plc >> 8
            rar15_promote(self.chars, self.char_places, place, 0xA1)
        return w.data()


def rar15_literals(data):
    return Rar15Literals().member(data)


def make_rar4s():
    sub = rar4_file(b"SUB\\FILE_ID.DIZ", SUB)
    root = rar4_file(b"File_Id.Diz", ROOT)
    write("rar4_stored.rar", rar4_main() + sub + root + RAR4_END, ROOT)
    write("rar4_solid.rar", rar4_main(True) + rar4_file(b"SUB\\FILE_ID.DIZ", SUB, method=0x33, packed=rar3_literals(SUB))
          + rar4_file(b"File_Id.Diz", ROOT, method=0x33, packed=rar3_literals(ROOT), flags=0x10) + RAR4_END, ROOT)
    write("rar3_compressed.rar", rar4_main() + rar4_file(b"FILE_ID.DIZ", ROOT, method=0x33, packed=rar3_literals(ROOT))
          + RAR4_END, ROOT)
    write("rar2_compressed.rar", rar4_main() + rar4_file(b"FILE_ID.DIZ", ROOT, version=20, method=0x33,
                                                         packed=rar2_literals(ROOT)) + RAR4_END, ROOT)
    comment = b"The best tool of 1995, uploaded by the author himself.\r\n"
    commented = rar4_main() + rar4_file(b"FILE_ID.DIZ", ROOT, version=20, comment=comment) + RAR4_END
    write("rar20_comment.rar", commented, ROOT)
    owner = rar4_old_subblock(0x101, struct.pack("<HH", 6, 5), b"sysop" + b"users")
    owned = rar4_main() + rar4_file(b"FILE_ID.DIZ", ROOT, version=20, host=3, attrs=0o100644) + owner + RAR4_END
    write("rar20_subblock.rar", owned, ROOT)
    write("rar20_subblock_damaged.rar", flip_in(owned, b"sysop", 1))
    # Made on a Mac: each file followed by its type and creator; libarchive fails the CRC of the
    # first, which it reckons over the data too.
    first = (rar4_main() + rar4_file(b"READ.ME", b"Read me first.\r", version=20, host=4)
             + rar4_mac_subblock(b"TEXT", b"ttxt", b"\0" * 32))
    mac = (first + rar4_file(b"FILE_ID.DIZ", ROOT, version=20, host=4) + rar4_mac_subblock(b"TEXT", b"R*ch", b"\0" * 32)
           + RAR4_END)
    write("rar20_mac.rar", mac, ROOT)
    write("rar20_mac_damaged.rar", flip_in(mac, b"ttxt", 1))
    write("rar20_mac_truncated.rar", first[:-10])  # in the sub-block's data, which its CRC leaves out
    write("rar4_sfx.rar", SFX_STUB + rar4_main() + sub + root + RAR4_END, ROOT)
    write("rar2_sfx.rar", SFX_STUB + rar4_main() + rar4_file(b"FILE_ID.DIZ", ROOT, version=20, method=0x33,
                                                            packed=rar2_literals(ROOT)) + RAR4_END, ROOT)
    write("rar15_stored.rar", rar4_main() + rar4_file(b"FILE_ID.DIZ", ROOT, version=15) + RAR4_END, ROOT)
    write("rar15_literals.rar", rar4_main() + rar4_file(b"FILE_ID.DIZ", ROOT, version=15, method=0x33,
                                                        packed=rar15_literals(ROOT)) + RAR4_END, ROOT)
    solid15 = Rar15Literals()
    write("rar15_solid.rar", rar4_main(True) + rar4_file(b"SUB\\FILE_ID.DIZ", SUB, version=15, method=0x33,
                                                        packed=solid15.member(SUB))
          + rar4_file(b"File_Id.Diz", ROOT, version=15, method=0x33, packed=solid15.member(ROOT), flags=0x10)
          + RAR4_END, ROOT)
    write("rar15_damaged.rar", rar4_main() + rar4_file(b"FILE_ID.DIZ", ROOT, version=15, method=0x33,
                                                       packed=rar15_literals(ROOT), crc=zlib.crc32(ROOT) ^ 1)
          + RAR4_END)
    write("rar15_compressed.rar", rar4_main() + rar4_file(b"FILE_ID.DIZ", ROOT, version=15, method=0x33,
                                                          packed=rar2_literals(ROOT)) + RAR4_END)
    write("rar4_damaged.rar", flip_in(rar4_main() + root + RAR4_END, ROOT))
    write("rar4_link.rar", rar4_main() + rar4_file(b"FILE_ID.DIZ", b"/etc/passwd", host=3, attrs=0o120777) + RAR4_END)
    write("rar4_dotdot.rar", rar4_main() + rar4_file(b"..\\FILE_ID.DIZ", ROOT) + RAR4_END)
    write("rar4_absolute.rar", rar4_main() + rar4_file(b"/FILE_ID.DIZ", ROOT, host=3, attrs=0o100644) + RAR4_END)
    write("rar4_encrypted.rar", rar4_main() + rar4_file(b"FILE_ID.DIZ", ROOT, flags=0x04) + RAR4_END)
    # Headers encrypted too (rar -hp): what follows the main header is ciphertext.
    write("rar4_encrypted_headers.rar", RAR4_MARK + rar4_block(0x73, 0x80, b"\0" * 6) + bytes(range(7, 200)))
    big = pattern(MID_BYTES)
    write("rar4_big.rar", rar4_main() + rar4_file(b"FILE_ID.DIZ", big) + RAR4_END, big[:65536])
    # The CRC judges a long member's first part too, so damage past it is found.
    late = 65536 + 1000
    write("rar4_big_damaged.rar", flip_in(rar4_main() + rar4_file(b"FILE_ID.DIZ", big) + RAR4_END, big[late:late + 64]))
    # The first volume of a member that goes on in the next: its first part is all there is.
    write("rar4_split.rar", rar4_main() + rar4_file(b"FILE_ID.DIZ", big, packed=big[:100 * 1024], flags=0x02)
          + RAR4_END, big[:65536])
    mid = pattern(100 * 1024)
    rar2_big = rar4_main() + rar4_file(b"FILE_ID.DIZ", mid, version=20, method=0x33, packed=rar2_literals(mid)) + RAR4_END
    write("rar2_big.rar", rar2_big, mid[:65536])
    at = len(rar2_big) - len(RAR4_END) - 20000  # in the literals of the data's last 20000 bytes
    write("rar2_big_damaged.rar", rar2_big[:at] + bytes([rar2_big[at] ^ 0xFF]) + rar2_big[at + 1:])
    write("rar14.rar", b"RE~^" + b"\0" * 60)


# ---------------------------------------------------------------- RAR 5


def vint(n):
    out_bytes = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out_bytes.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out_bytes)


def rar5_block(kind, flags, body, extra=b"", data=None):
    fields = vint(kind)
    header_flags = (1 if extra else 0) | (2 if data is not None else 0) | flags
    fields += vint(header_flags)
    if extra:
        fields += vint(len(extra))
    if data is not None:
        fields += vint(len(data))
    fields += body + extra
    sized = vint(len(fields)) + fields
    return struct.pack("<I", zlib.crc32(sized)) + sized + (data or b"")


def rar5_main(solid=False):
    return b"Rar!\x1a\x07\x01\x00" + rar5_block(1, 0, vint(4 if solid else 0))


def blake2sp(data):
    """BLAKE2sp: the input's 64-byte blocks to eight BLAKE2s leaves in turn, a root over theirs."""
    node = dict(digest_size=32, fanout=8, depth=2, leaf_size=0, inner_size=32)
    leaves = [hashlib.blake2s(b"".join(data[j:j + 64] for j in range(64 * i, len(data), 512)),
                              node_offset=i, node_depth=0, last_node=i == 7, **node).digest() for i in range(8)]
    return hashlib.blake2s(b"".join(leaves), node_offset=0, node_depth=1, last_node=True, **node).digest()


def rar5_file(name, data, host=0, attrs=0x20, solid=False, extra=b"", directory=False, copy_of=None, stored=None,
              flags=0, compression=0, blake2=False):
    """A file header and its data; copy_of makes it a file copy, which repeats that earlier
    member's data (its size and CRC) and stores none of its own. With blake2 the data's BLAKE2sp
    hash stands in an extra record instead of its CRC."""
    file_flags = (0 if blake2 else 0x04) | (0x01 if directory else 0)
    stored = data if stored is None else stored
    if copy_of is not None:
        extra += rar5_record(5, vint(5) + vint(0) + vint(len(copy_of)) + copy_of)
        stored = b""
    if blake2:
        extra += rar5_record(2, vint(0) + blake2sp(data))
    body = vint(file_flags) + vint(len(data)) + vint(attrs) + (b"" if blake2 else struct.pack("<I", zlib.crc32(data)))
    body += vint(compression | (0x40 if solid else 0)) + vint(host) + vint(len(name)) + name
    return rar5_block(2, flags, body, extra, stored)


RAR5_END = rar5_block(5, 0, vint(0))


def rar5_delta(data, channels):
    """RAR 5 compressed data (one block, last of the file) that sends all of data through a delta
    filter of that many channels: each channel's bytes in turn, each the previous byte of its
    channel less this one. The main table gives bytes 0 to 254 8-bit codes equal to themselves,
    byte 255 and the filter symbol 256 the 9-bit codes 1FEh and 1FFh; the other tables two 1-bit
    codes each, never used."""
    w = BitWriter()
    for sym in range(20):  # bit lengths 0, 1, 8 and 9 get the 2-bit codes 00, 01, 10, 11
        w.put(2 if sym in (0, 1, 8, 9) else 0, 4)
    code = {0: 0, 1: 1, 8: 2, 9: 3}
    lengths = [8] * 255 + [9, 9] + [0] * 49 + [1, 1] + [0] * 62 + [1, 1] + [0] * 14 + [1, 1] + [0] * 42
    for length in lengths:
        w.put(code[length], 2)

    def number(value):  # a filter's start or length: its byte count less one, then the bytes, low first
        count = max(1, (value.bit_length() + 7) // 8)
        w.put(count - 1, 2)
        for i in range(count):
            w.put(value >> (8 * i) & 0xFF, 8)

    w.put(0x1FF, 9)
    number(0)  # starts at the next byte
    number(len(data))
    w.put(0, 3)  # delta
    w.put(channels - 1, 5)
    for c in range(channels):
        previous = 0
        for b in data[c::channels]:
            w.put(0x1FE, 9) if (previous - b) & 0xFF == 255 else w.put((previous - b) & 0xFF, 8)
            previous = b
    body = w.data()
    last_bits = len(w.bits) - 8 * (len(body) - 1)
    size = len(body).to_bytes(3, "little")
    flags = 0x80 | 0x40 | (2 << 3) | (last_bits - 1)  # tables, last block, a 3-byte size
    return bytes([flags, 0x5A ^ flags ^ size[0] ^ size[1] ^ size[2]]) + size + body


def rar5_record(kind, body):
    inner = vint(kind) + body
    return vint(len(inner)) + inner


def make_rar5s():
    root = rar5_file(b"File_Id.Diz", ROOT)
    write("rar5_stored.rar", rar5_main() + rar5_file(b"SUB/FILE_ID.DIZ", SUB) + root + RAR5_END, ROOT)
    write("rar5_solid.rar", rar5_main(True) + rar5_file(b"SUB/FILE_ID.DIZ", SUB) + rar5_file(b"File_Id.Diz", ROOT)
          + RAR5_END, ROOT)
    write("rar5_sfx.rar", SFX_STUB + rar5_main() + rar5_file(b"SUB/FILE_ID.DIZ", SUB) + root + RAR5_END, ROOT)
    original = rar5_file(b"DOCS/ORIGINAL.DIZ", ROOT)
    write("rar5_copy.rar", rar5_main() + rar5_file(b"SUB/FILE_ID.DIZ", SUB) + original
          + rar5_file(b"FILE_ID.DIZ", ROOT, copy_of=b"DOCS/ORIGINAL.DIZ") + RAR5_END, ROOT)
    write("rar5_copy_missing.rar", rar5_main() + rar5_file(b"FILE_ID.DIZ", ROOT, copy_of=b"DOCS/ORIGINAL.DIZ")
          + original + RAR5_END)
    write("rar5_damaged.rar", flip_in(rar5_main() + root + RAR5_END, ROOT))
    link = rar5_record(5, vint(1) + vint(0) + vint(11) + b"/etc/passwd")
    write("rar5_link.rar", rar5_main() + rar5_file(b"FILE_ID.DIZ", b"", host=1, attrs=0o120777, extra=link) + RAR5_END)
    write("rar5_dotdot.rar", rar5_main() + rar5_file(b"../FILE_ID.DIZ", ROOT) + RAR5_END)
    write("rar5_absolute.rar", rar5_main() + rar5_file(b"/FILE_ID.DIZ", ROOT, host=1, attrs=0o100644) + RAR5_END)
    crypt = rar5_record(1, vint(0) + vint(0) + bytes([15]) + b"S" * 16 + b"I" * 16)
    write("rar5_encrypted.rar", rar5_main() + rar5_file(b"FILE_ID.DIZ", ROOT, extra=crypt) + RAR5_END)
    # An archive encryption header (type 4) before everything else: the rest is ciphertext.
    write("rar5_encrypted_headers.rar", b"Rar!\x1a\x07\x01\x00"
          + rar5_block(4, 0, vint(0) + vint(0) + bytes([15]) + b"S" * 16) + bytes(range(7, 200)))
    big = pattern(MID_BYTES)
    write("rar5_big.rar", rar5_main() + rar5_file(b"FILE_ID.DIZ", big) + RAR5_END, big[:65536])
    late = 65536 + 1000
    write("rar5_big_damaged.rar", flip_in(rar5_main() + rar5_file(b"FILE_ID.DIZ", big) + RAR5_END, big[late:late + 64]))
    # The first volume of a stored member that goes on in the next (block flag 10h).
    write("rar5_split.rar", rar5_main() + rar5_file(b"FILE_ID.DIZ", big, stored=big[:100 * 1024], flags=0x10)
          + RAR5_END, big[:65536])
    # A main block with an extra record libarchive does not know: unar reads it.
    main_extra = b"Rar!\x1a\x07\x01\x00" + rar5_block(1, 0, vint(0), rar5_record(9, b"abcdef"))
    write("rar5_main_extra.rar", main_extra + root + RAR5_END, ROOT)
    write("rar5_main_extra_damaged.rar", flip_in(main_extra + root + RAR5_END, ROOT))
    hashed = main_extra + rar5_file(b"File_Id.Diz", ROOT, blake2=True) + RAR5_END
    write("rar5_main_extra_blake2.rar", hashed, ROOT)
    write("rar5_main_extra_blake2_damaged.rar", flip_in(hashed, ROOT))
    # Method 3 (normal), a 128 KiB dictionary. Libarchive reads the first; the second's filter
    # spans more than half the dictionary, which libarchive refuses and unar reads.
    write("rar5_delta.rar", rar5_main() + rar5_file(b"FILE_ID.DIZ", ROOT, compression=3 << 7,
                                                    stored=rar5_delta(ROOT, 3)) + RAR5_END, ROOT)
    wide = pattern(100 * 1024)
    write("rar5_delta_wide.rar", rar5_main() + rar5_file(b"FILE_ID.DIZ", wide, compression=3 << 7,
                                                         stored=rar5_delta(wide, 2)) + RAR5_END, wide[:65536])


def main():
    os.makedirs(OUT, exist_ok=True)
    work = tempfile.mkdtemp(dir=OUT, prefix="work.")
    try:
        make_zips(tempfile.mkdtemp(dir=work))
        make_arjs(tempfile.mkdtemp(dir=work))
        make_arcs(tempfile.mkdtemp(dir=work))
        make_lzhs(tempfile.mkdtemp(dir=work))
        make_rar4s()
        make_rar5s()
    finally:
        shutil.rmtree(work)


main()
