#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

The seeds are small, valid-looking inputs that lead each target into its main paths; the fuzzer
finds the rest. Inputs that take several parts are laid out as the target reads them with
libFuzzer's FuzzedDataProvider: texts from the front (a backslash doubled, a backslash and any
other byte ending the text), numbers from the back.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile


def text_part(text: bytes) -> bytes:
    """A text as ConsumeRandomLengthString reads it back."""
    return text.replace(b"\\", b"\\\\") + b"\\E"


def text_field(text: bytes, width: int) -> bytes:
    return bytes([len(text)]) + text.ljust(width, b"\0")


def dir_record(name=b"", description=b"", blocks=0, uploader=b"", date=b"", day=0) -> bytes:
    record = (text_field(name, 12) + text_field(description, 78) + b"\0\0\0" + struct.pack("<H", blocks) +
              text_field(uploader, 36) + text_field(date, 8) + struct.pack("<H", day) + b"\0\0")
    assert len(record) == 147
    return record


def header(count: int) -> bytes:
    return dir_record(blocks=count)


def area_record(name: bytes, base: bytes, path: bytes, flags: int = 0) -> bytes:
    record = text_field(name, 39) + text_field(base, 8) + text_field(path, 77) + bytes([flags]) + b"\0" * 4
    assert len(record) == 132
    return record


def seeds():
    s = {}
    s["text"] = {
        "readme": b"README",
        "padded": b"FILE    .ZIP",
        "long_name": b"ABCDEFGHI.TXT",
        "dot_first": b".PROFILE",
        "colour_codes": b"^4Files^0 Area\x031x",
        "directory": b"c:\\bbs\\files\\",
        "relative": b"D:X\\.\\Y\\..\\..\\..\\Z.ARJ",
        "number": b"  -$7FFF",
    }
    # The text, then from the back: the line length (two bytes), the sizes of the pieces.
    s["dos_text"] = {
        "crlf": text_part(b"LINE ONE\r\nLINE TWO\r\n") + b"\x03\x01\x50\x00",
        "cr_lf_alone": text_part(b"A\rB\nC\r\r\n\nD\x1aAFTER") + b"\x02\x05\x00",
        "long_line": text_part(b"X" * 120 + b"\r\nY") + b"\x07\x28\x00",
        "utf8": text_part(b"\xef\xbb\xbfCaf\xc3\xa9 cr\xc3\xa8me \xe2\x80\x94\r\n\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\r\n"
                          b"\xf0\x9f\x98\x80\xe2\x80\xa6\n") + b"\x01\x02\x03\x04\x0c\x00",
        "utf8_broken": text_part(b"Caf\xc3\xa9\r\nCaf\x82\r\n\xed\xa0\x80\xc0\xaf") + b"\x03\x50\x00",
    }
    s["config"] = {
        "full": b"c:\\bbs\\\r\nYes\r\nJane Sysop\r\nyes\r\n",
        "one_line": b"D:\\BOARD",
        "empty_lines": b"\r\n\r\n\r\n\r\nextra\r\n\x1a",
        "utf8": b"\xef\xbb\xbfc:\\b\xc3\xa9\r\nyes\r\nJ\xc3\xbcrgen M\xc3\xbcller \xe2\x80\x94 Sysop\r\nyes\r\n",
        "arguments": b"--dry-run\0--log\0run.log\0/3\0--\0--help",
        "bad_option": b"/2\0--frob\0--log=",
    }
    s["file_list_record"] = {
        "list": (dir_record(b"NEW     .ZIP", b"A fine tool", 12, b"Jane Sysop", b"03/15/95", 3725)
                 + text_part(b"New description") + header(2)
                 + dir_record(b"OLD     .ARJ", b".", 40) + dir_record(b"README  .   ", b"Notes")
                 + text_part(b"Better words") + text_part(b"ADDED.ZIP") + b"\x01\x00\x07\x00\x10\x00\x20\x00\x01\x02\x02"),
        "damaged": b"\xff" * 147 + text_part(b"x" * 90) + b"\xee" * 300 + b"\x03\x01\x00\x00\x00\x00\x00\x00",
    }
    databases = area_record(b"^4New^0 Files", b"NEW", b"c:\\files\\new") + area_record(
        b"Passed over", b"OLD", b"D:\\OLD", 1) + area_record(b"Other drive", b"UP", b"e:\\up")
    s["area_record"] = {
        "all_areas": databases + b"\x00" + struct.pack("<I", 0x0000003C),
        "one_area": databases + b"\x02\x01" + struct.pack("<I", 0x0000001C),
        "long_texts": b"\xff" * 132 + b"\x00" + struct.pack("<I", 0x07FFFFFF),
    }
    listing = (b"NEW.ZIP      A fine new tool\r\n"
               b"README       Read this first\r\n"
               b" INDENTED.TXT never used\r\n"
               b"TOOL.ARJ      " + b"x" * 90 + b"\r\n"
               b"short\r\n"
               b"DOT.TXT      .dot in column 14\r\n"
               b"new.zip      second line for the same file\x1aafter\r\n")
    s["fbbs"] = {
        "listing": text_part(listing) + dir_record(b"NEW     .ZIP", b".") + dir_record(b"README  .   ", b".")
        + dir_record(b"TOOL    .ARJ", b".") + dir_record(b"OTHER   .ZIP", b"kept") + b"\x02\x02\x02\x02\x01",
        "matched_names": text_part(listing) + b"\x00" * 147 * 3 + b"\x03\x07\x83\x00",
        "utf8_listing": text_part(b"\xef\xbb\xbfNEW.ZIP      Caf\xc3\xa9 \xe2\x80\x94 \xe2\x95\x94\xe2\x95\x90\r\n"
                                  b"OLD.ZIP      " + b"\xc3\xa9" * 90 + b"\r\n")
        + dir_record(b"NEW     .ZIP", b".") + dir_record(b"OLD     .ZIP", b".") + b"\x02\x02\x01",
    }
    diz = b"A FINE TOOL\r\nfor every board\r\n\x1ajunk"
    s["diz"] = {
        "text": text_part(diz) + header(2) + dir_record(b"x", b".") + text_part(b"TOOL  v1.0\r\n<<ok>>\r\n")
        + dir_record(b"x", b"kept") + b"\x0c\x0d\x00",
        "long_text": text_part(b"WORD " * 40 + b"\r\n") + header(0) + b"\x0c\x00",
        "controls": text_part(b"\x1b[31mRED\x1b[0m\t\x07\r\n\xb3\xc4 box\r\n") + b"\x00",
    }
    s["exclusion_list"] = {
        "rules": text_part(b"FILE.ZIP") + text_part(b"*.TXT") + b"*.ZIP\r\nREADME.\r\n*.HTML\r\n*ABC.ARJ\r\n  SPACED\r\n",
        "name_rule": text_part(b"README.") + text_part(b"") + b"readme.\r\n\x1a*.\r\n",
        "no_match": text_part(b"NOEXT.") + text_part(b"*.*") + b"*ZIP\r\n*.*\r\n",
    }
    s["mount_table"] = {
        "table": b"# the board's drives\r\nmount C /\r\nMOUNT d: \"/tmp\"\r\nrem note\r\nmount e /usr/../etc/\n",
        "errors": b"mount D\nmount C / extra\n",
        "twice": b"mount Z /tmp\nmount z /\n",
        "emulator": b"@mount c / -t cdrom -label CD\nmount -u C\nmount d ~ -freesize 10 -t dir\n"
                    b"mount e /tmp -t overlay\nimgmount f /x.iso -t iso\nmount g /tmp -ro -usecd 0\n",
        "config": b"config /dev/null\nconfig ~/missing.conf\n",
    }
    s["dos_paths"] = {
        "absolute": b"C:\\FILES\\NEW\\NEW.DIR\n/tmp",
        "relative": b"NEW\\..\\..\\..\\..\\UTIL\\morvelan.cfg\nrelative/path",
        "other_drive": b"d:area\\sub\\..\\FILES.BBS.\n/a:/b::c",
        "mixed_case": b"c:/files/old/./x\n",
    }
    # Texts: the sysop's name, MORVELAN.EXT, then the list and the file names; from the back, in the
    # order taken: the number of records, then per file whether it takes a record's name and its
    # size (as size + 1, big-endian).
    def files_tail(count, sizes):
        taken = [count - 1]
        for size in sizes:
            taken += [0] + list(struct.pack(">I", size + 1))
        return bytes(reversed(taken))
    listed = header(2) + dir_record(b"OLD     .ZIP", b"kept", 3) + dir_record(b"README  .   ", b".")
    s["lost_files"] = {
        "area": text_part(b"Jane Sysop") + text_part(b"*.BAK\r\nSKIP.ME\r\n") + listed
        + b"".join(text_part(n) for n in (b"NEW.ZIP", b"README", b"X.BAK", b"OLD.ZIP", b"SKIP.ME", b"EMPTY.TXT"))
        + files_tail(3, [1000, 10, 5000, 20, 30, 0]),
        "fresh_list": text_part(b"") + text_part(b"") + header(0)
        + b"".join(text_part(n) for n in (b"A", b"B.C", b"LONGNAME.ARJ")) + files_tail(1, [1, 128 * 70000, 129]),
    }
    # Texts: the command line, an archive path and a program directory for the pass's command
    # line, a member name and stored paths; from the back: the archiver, then the entry types.
    s["archiver_command_line"] = {
        "pkunzip": text_part(b" C:\\FILES\\TOOL.ZIP C:\\BBS\\UTIL\\ FILE_ID.DIZ") + text_part(b"C:\\FILES\\TOOL.ZIP")
        + text_part(b"C:\\BBS\\") + text_part(b"FILE_ID.DIZ") + text_part(b"sub/file_id.diz")
        + text_part(b"FILE_ID.DIZ") + text_part(b"../FILE_ID.DIZ") + b"\x00\x01\x00\x00",
        "arj": text_part(b" e  D:\\AREA\\GAME.ARJ\tC:\\BBS\\  FILE_ID.DIZ README") + text_part(b"game.arj")
        + text_part(b"/srv/bbs/util/") + text_part(b"file_id.diz") + text_part(b"./FILE_ID.DIZ") + b"\x02\x01",
        "refused": text_part(b" x TOOL.RAR C:\\BBS\\ ..\\X *.DIZ") + b"\x03",
    }
    return s


# Archives of every kind, as the front ends' tests make them; the first byte of an input says
# which program reads it and whether a link stands at the member's name.
EXTRACT_SEEDS = {
    "zip_deflated.zip": 0, "zip_shrunk.zip": 0, "zip_link.zip": 0, "zip_dotdot.zip": 0x80,
    "rar4_link.rar": 3, "rar5_link.rar": 3, "rar3_compressed.rar": 3, "rar5_stored.rar": 0x83,
    "lzh_lh5_level0.lzh": 2, "lzh_lh1.lzh": 2, "lzh_link.lzh": 2,
    "arj_m1.arj": 1, "arj_link.arj": 1, "arc_packed.arc": 4, "arc_squeezed.arc": 0x84,
    "zip_reduced3.zip": 0, "zip_sfx.zip": 0, "rar20_comment.rar": 3, "rar20_subblock.rar": 3,
    "rar5_copy.rar": 3, "lzh_macbinary.lzh": 2, "lzh_sfx.lzh": 2, "rar15_literals.rar": 3, "rar15_solid.rar": 3,
    "rar20_mac.rar": 3, "rar5_delta.rar": 3, "rar5_main_extra_blake2.rar": 3,
}


def extract_seeds():
    fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e", "archive_fixtures.py")
    work = tempfile.mkdtemp()
    try:
        subprocess.run([sys.executable, fixtures, work], check=True, stdout=subprocess.DEVNULL)
        seeds = {}
        for name, first in EXTRACT_SEEDS.items():
            with open(os.path.join(work, name), "rb") as archive:
                seeds[name] = bytes([first]) + archive.read()
        return seeds
    finally:
        shutil.rmtree(work)


def rar15_seeds():
    """The RAR 1.5 data of the front ends' fixtures, laid out as the rar15 target reads it."""
    fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e", "archive_fixtures.py")
    work = tempfile.mkdtemp()
    try:
        subprocess.run([sys.executable, fixtures, work], check=True, stdout=subprocess.DEVNULL)
        members = {}
        for name in ("rar15_literals.rar", "rar15_solid.rar"):
            with open(os.path.join(work, name), "rb") as archive:
                data = archive.read()
            at, found = 7, []
            while at + 7 <= len(data) and data[at + 2] != 0x7B:
                flags, size = struct.unpack_from("<HH", data, at + 3)
                packed = struct.unpack_from("<I", data, at + 7)[0] if flags & 0x8000 else 0
                if data[at + 2] == 0x74:
                    found.append((struct.unpack_from("<I", data, at + 11)[0], data[at + size:at + size + packed]))
                at += size + packed
            members[name] = found
    finally:
        shutil.rmtree(work)
    (size, packed), = members["rar15_literals.rar"]
    (size1, packed1), (size2, packed2) = members["rar15_solid.rar"]
    layout = lambda first, second, split: struct.pack("<I", first)[:3] + struct.pack("<H", second) \
        + struct.pack("<I", split)[:3]
    return {
        "literals": layout(size, 0, len(packed)) + packed,
        "solid": layout(size1, size2, len(packed1)) + packed1 + packed2,
    }


def main():
    corpus = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    wanted = set(sys.argv[1:])
    all_seeds = seeds()
    if not wanted or "archiver_extract" in wanted:
        all_seeds["archiver_extract"] = extract_seeds()
    if not wanted or "rar15" in wanted:
        all_seeds["rar15"] = rar15_seeds()
    for target, files in all_seeds.items():
        if wanted and target not in wanted:
            continue
        directory = os.path.join(corpus, target)
        os.makedirs(directory, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(directory, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
