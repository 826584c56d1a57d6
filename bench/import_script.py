#!/usr/bin/env python3
"""The first import as a sysop's own script would do it, in one process, standard library only.

    import_script.py [--no-diz] [--no-fbbs] EXCLUSIONS DIR LIST [DIR LIST ...]

EXCLUSIONS is the host path of MORVELAN.EXT; each DIR is an area's directory on the host and LIST
its .DIR. The exclusion list is read once; each list is read for its names; the directory is
walked and every file stat'ed; FILE_ID.DIZ is read with zipfile from each new ZIP and FILES.BBS
for what is left; then the lost files' records are appended in one write and the header's count
rewritten once (its other bytes kept). The speed bench times it beside the program and checks its records against the
program's, so a record it gets wrong fails the bench instead of flattering the program.

A .DIR is 147-byte records, the first a header whose word at 95 is the count of entries:
      0  name, a length byte and 12 characters ("FILE    .ZIP")
     13  description, a length byte and 78 characters
     95  size in 128-byte blocks, a little-endian word
     97  uploader, a length byte and 36 characters
    134  upload date, a length byte and 8 characters (MM/DD/YY)
    143  upload day, days since 1 January 1985, a little-endian word
"""

import os
import stat
import struct
import sys
import time
import zipfile

RECORD_BYTES = 147
NAME_AT, NAME_WIDTH = 0, 12
DESCRIPTION_AT, DESCRIPTION_WIDTH = 13, 78
BLOCKS_AT = 95
UPLOADER_AT, UPLOADER_WIDTH = 97, 36
DATE_AT, DATE_WIDTH = 134, 8
DAY_AT = 143
UPLOADER = b"Sysop"
CTRL_Z = 0x1A


def dos_lines(data):
    """DOS text as lines: CR ends a line (an LF right after it is skipped), Ctrl-Z ends the text."""
    end = data.find(b"\x1a")
    if end >= 0:
        data = data[:end]
    lines = data.replace(b"\r\n", b"\r").split(b"\r")
    if lines and not lines[-1]:
        lines.pop()
    return lines


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def read_exclusions(path):
    """Extensions from the "*.EXT" lines, and every line as a whole name."""
    extensions, names = set(), set()
    for line in dos_lines(read_bytes(path)):
        upper = line.upper()
        if upper.startswith(b"*"):
            dot = upper.find(b".")
            extensions.add(upper[max(dot, 0) : max(dot, 0) + 4])
        names.add(upper)
    return extensions, names


def excluded(upper_name, exclusions):
    extensions, names = exclusions
    dot = upper_name.find(b".")
    return upper_name[max(dot, 0) : max(dot, 0) + 4] in extensions or upper_name in names


def put_text(record, at, width, text):
    text = text[:width]
    record[at] = len(text)
    record[at + 1 : at + 1 + len(text)] = text


def stored_name(upper_name):
    """"FILE.ZIP" as the list stores it: "FILE    .ZIP"."""
    base, _, extension = upper_name.partition(b".")
    return base.ljust(8) + b"." + extension.ljust(3)[:3]


def one_line(member):
    """FILE_ID.DIZ as one description: CR a space, other control characters dropped, up to Ctrl-Z,
    78 characters at most. Reads no more of the member than that takes: an upload may be a bomb."""
    line = bytearray()
    while len(line) < DESCRIPTION_WIDTH:
        chunk = member.read(8192)
        if not chunk:
            break
        for byte in chunk:
            if byte == CTRL_Z:
                return bytes(line[:DESCRIPTION_WIDTH])
            if byte == 0x0D:
                line.append(0x20)
            elif byte >= 0x20:
                line.append(byte)
    return bytes(line[:DESCRIPTION_WIDTH])


def diz_of(path):
    """The FILE_ID.DIZ line of a ZIP, or None when it has none or cannot be read."""
    try:
        with zipfile.ZipFile(os.fsdecode(path)) as archive:  # it takes bytes for a file object
            for info in archive.infolist():
                if info.filename.isascii() and info.filename.upper() == "FILE_ID.DIZ":
                    with archive.open(info) as member:
                        return one_line(member)
    except Exception:  # a damaged, encrypted or unsupported upload is simply not described
        return None
    return None


def listing_descriptions(path):
    """FILES.BBS: a name in the first 12 columns, its description after; the first line for a
    name wins. Lines that continue a description (a space first) or leave it empty are not read."""
    descriptions = {}
    for line in dos_lines(read_bytes(path)):
        if len(line) < 15 or line[0:1] == b" " or line[13:14] == b".":
            continue
        key = line[:12].replace(b" ", b"").upper()
        if b"." not in key:
            key += b"."
        text = line[13:].lstrip(b" ")
        if text:
            descriptions.setdefault(key, text[:DESCRIPTION_WIDTH])
    return descriptions


def today_stamp():
    now = time.localtime()
    noon = lambda y, m, d: time.mktime((y, m, d, 12, 0, 0, 0, 0, -1))
    days = round((noon(now.tm_year, now.tm_mon, now.tm_mday) - noon(1985, 1, 1)) / 86400)
    return time.strftime("%m/%d/%y", now).encode(), days


def import_area(directory, list_path, exclusions, stamp, diz, fbbs):
    try:
        fd = os.open(list_path, os.O_RDWR | os.O_CLOEXEC)
    except OSError:
        return
    try:
        chunks = []
        while chunk := os.read(fd, 1 << 16):
            chunks.append(chunk)
        records = b"".join(chunks)
        old_count = max(len(records) // RECORD_BYTES, 1)
        header = bytearray(records[:RECORD_BYTES].ljust(RECORD_BYTES, b"\0"))
        listed = set()
        for at in range(RECORD_BYTES, old_count * RECORD_BYTES, RECORD_BYTES):
            size = min(records[at + NAME_AT], NAME_WIDTH)
            listed.add(records[at + NAME_AT + 1 : at + NAME_AT + 1 + size].replace(b" ", b""))

        added = []  # (host name, record)
        date_text, day = stamp
        try:
            entries = os.scandir(directory)
        except OSError:
            return
        with entries:
            for entry in entries:
                try:
                    status = entry.stat()
                except OSError:
                    continue
                if not stat.S_ISREG(status.st_mode) or status.st_size <= 0:
                    continue
                upper = entry.name.upper()
                if b"." not in upper:
                    upper += b"."
                if len(upper) > 12 or upper.replace(b" ", b"") in listed or excluded(upper, exclusions):
                    continue
                record = bytearray(RECORD_BYTES)
                put_text(record, NAME_AT, NAME_WIDTH, stored_name(upper))
                put_text(record, DESCRIPTION_AT, DESCRIPTION_WIDTH, b".")
                struct.pack_into("<H", record, BLOCKS_AT, min(max(status.st_size // 128, 1), 65534))
                put_text(record, UPLOADER_AT, UPLOADER_WIDTH, UPLOADER)
                put_text(record, DATE_AT, DATE_WIDTH, date_text)
                struct.pack_into("<H", record, DAY_AT, day & 0xFFFF)
                added.append((entry.name, record))

        def undescribed(record):
            return record[DESCRIPTION_AT] == 1 and record[DESCRIPTION_AT + 1] == ord(".")

        if diz:
            for name, record in added:
                if name.upper().endswith(b".ZIP"):
                    line = diz_of(os.path.join(directory, name))
                    if line:
                        put_text(record, DESCRIPTION_AT, DESCRIPTION_WIDTH, line)
        listing = os.path.join(directory, b"FILES.BBS")
        if fbbs and os.path.exists(listing):
            descriptions = listing_descriptions(listing)
            for _, record in added:
                if undescribed(record):
                    key = bytes(record[NAME_AT + 1 : NAME_AT + 1 + NAME_WIDTH]).replace(b" ", b"")
                    if key in descriptions:
                        put_text(record, DESCRIPTION_AT, DESCRIPTION_WIDTH, descriptions[key])

        tail = b"".join(record for _, record in added)
        struct.pack_into("<H", header, BLOCKS_AT, (old_count - 1 + len(added)) & 0xFFFF)
        try:
            written = os.pwrite(fd, tail, old_count * RECORD_BYTES) == len(tail)
            written = written and os.pwrite(fd, header, 0) == RECORD_BYTES
        except OSError:
            written = False
        if not written:
            sys.exit(f"import_script: could not write {os.fsdecode(list_path)}")
    finally:
        os.close(fd)


def main(argv):
    diz = "--no-diz" not in argv
    fbbs = "--no-fbbs" not in argv
    paths = [os.fsencode(a) for a in argv if a not in ("--no-diz", "--no-fbbs")]
    if len(paths) < 1 or len(paths) % 2 != 1:
        sys.exit(__doc__.split("\n\n")[1])
    exclusions = read_exclusions(paths[0])
    stamp = today_stamp()
    for directory, list_path in zip(paths[1::2], paths[2::2]):
        import_area(directory, list_path, exclusions, stamp, diz, fbbs)


if __name__ == "__main__":
    main(sys.argv[1:])
