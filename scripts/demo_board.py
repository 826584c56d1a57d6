#!/usr/bin/env python3
"""Makes a small demo board in an empty directory.

    scripts/demo_board.py BOARD_DIR MORVELAN_BINARY

BOARD_DIR/C is drive C. C:\\BBS\\UTIL holds a link to the program, MORVELAN.CFG, MORVELAN.DRV
and MORVELAN.EXT; C:\\BBS\\FBOARDS.DAT lists five areas under C:\\FILES, each with a .DIR list,
files the list names and lost files: archives with a FILE_ID.DIZ inside, files that a FILES.BBS
describes, a file the exclusion list keeps out, and one area passed over by its flag.
"""

import os
import shutil
import subprocess
import sys
import tempfile

AREA_RECORD_BYTES = 132
LIST_RECORD_BYTES = 147
DATE_TEXT = "03/15/95"
DAY_NUMBER = 3725  # days from 1 January 1985 to 15 March 1995


def text_field(text, field_bytes):
    data = text.encode("cp437")[: field_bytes - 1]
    return bytes([len(data)]) + data + bytes(field_bytes - 1 - len(data))


def word(value):
    return bytes([value & 0xFF, value >> 8])


def area_record(name, list_base, path, flags=0):
    record = text_field(name, 40) + text_field(list_base, 9) + text_field(path, 78) + bytes([flags]) + bytes(4)
    assert len(record) == AREA_RECORD_BYTES
    return record


def dir_name(name):
    base, _, ext = name.partition(".")
    return base.ljust(8) + "." + ext.ljust(3)


def list_record(file_name, description, size_bytes, uploader):
    blocks = min(max(size_bytes // 128, 1), 65534)
    record = (text_field(dir_name(file_name), 13) + text_field(description, 79) + bytes(3) + word(blocks)
              + text_field(uploader, 37) + text_field(DATE_TEXT, 9) + word(DAY_NUMBER) + bytes(2))
    assert len(record) == LIST_RECORD_BYTES
    return record


def list_file(records):
    header = bytes(95) + word(len(records)) + bytes(LIST_RECORD_BYTES - 97)
    return header + b"".join(records)


def dos_text(lines):
    return "".join(line + "\r\n" for line in lines).encode("cp437")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def payload(label, size_bytes):
    line = f"{label} - demo file of the Morvelan demo board\r\n".encode()
    return (line * (size_bytes // len(line) + 1))[:size_bytes]


# How each archiver is asked to pack FILE_ID.DIZ and one more member, in the current directory.
ARCHIVERS = {
    ".ZIP": ("zip", lambda archive, members: ["zip", "-q", archive] + members),
    ".ARJ": ("arj", lambda archive, members: ["arj", "a", "-y", "-i", archive] + members),
    ".LZH": ("lha", lambda archive, members: ["lha", "aq", archive] + members),
    ".ARC": ("arc", lambda archive, members: ["arc", "a", archive] + members),
}


def make_archive(target, diz_lines, member_name, member_size):
    """Packs FILE_ID.DIZ and one member into target; False when the archiver is missing."""
    ext = os.path.splitext(target)[1].upper()
    program, command = ARCHIVERS[ext]
    if shutil.which(program) is None:
        print(f"demo board: {program} is not installed, {os.path.basename(target)} left out", file=sys.stderr)
        return False
    with tempfile.TemporaryDirectory() as work:
        write(os.path.join(work, "FILE_ID.DIZ"), dos_text(diz_lines))
        write(os.path.join(work, member_name), payload(member_name, member_size))
        archive = os.path.join(work, "OUT" + ext)
        subprocess.run(command(archive, ["FILE_ID.DIZ", member_name]), cwd=work, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.move(archive, target)
    os.chmod(target, 0o644)
    return True


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    board, binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    drive_c = os.path.join(board, "C")

    def host(dos_path):
        assert dos_path[:3].upper() == "C:\\"
        return os.path.join(drive_c, *[p for p in dos_path[3:].split("\\") if p])

    util = host("C:\\BBS\\UTIL")
    os.makedirs(util, exist_ok=True)
    os.symlink(binary, os.path.join(util, "morvelan"))
    mount_dir = f'"{drive_c}"' if " " in drive_c else drive_c
    write(os.path.join(util, "MORVELAN.DRV"), f"# The demo board's drive\nmount C {mount_dir}\n".encode())
    write(os.path.join(util, "MORVELAN.CFG"), dos_text(["C:\\BBS", "No", "Demo Sysop", "Yes"]))
    write(os.path.join(util, "MORVELAN.EXT"), dos_text(["*.BAK", "*.DIR", "FILES.BBS", "DESCRIPT.ION"]))

    areas = []

    def area(name, list_base, path, listed, lost, fbbs=None, flags=0):
        """listed: (name, description, size) the list names; lost: (name, size) or archives."""
        areas.append(area_record(name, list_base, path, flags))
        records = []
        for file_name, description, size_bytes in listed:
            write(host(path + "\\" + file_name), payload(file_name, size_bytes))
            records.append(list_record(file_name, description, size_bytes, "Demo Sysop"))
        write(host(path + "\\" + list_base + ".DIR"), list_file(records))
        for item in lost:
            if item[0] == "archive":
                _, file_name, diz_lines, member, size_bytes = item
                make_archive(host(path + "\\" + file_name), diz_lines, member, size_bytes)
            else:
                file_name, size_bytes = item
                write(host(path + "\\" + file_name), payload(file_name, size_bytes))
        if fbbs:
            write(host(path + "\\FILES.BBS"), dos_text(fbbs))

    area("^1New ^3Uploads", "NEW", "C:\\FILES\\NEW",
         listed=[("README.TXT", "Read me first: what the new-uploads area holds", 900),
                 ("OLDTOOL.ZIP", "An older toolkit, kept for its fans", 5000)],
         lost=[("archive", "TOOLKIT.ZIP", ["Demo Toolkit v1.2", "Handy tools for the sysop"], "TOOLKIT.EXE", 12000),
               ("archive", "EDITOR.ARJ", ["Tiny Editor 3.0 - a text editor", "for DOS boxes"], "EDITOR.EXE", 8000),
               ("NOTES.TXT", 2500),
               ("SCRATCH.BAK", 300)],
         fbbs=["NOTES.TXT    Release notes for the board's new uploads",
               "TOOLKIT.ZIP  (FILES.BBS would say this if the archive had no FILE_ID.DIZ)"])
    area("Games", "GAMES", "C:\\FILES\\GAMES",
         listed=[("TETRIS.ZIP", "Falling blocks, the classic", 20000)],
         lost=[("archive", "SPACEWAR.LZH", ["SpaceWar! Two ships, one star,", "no mercy"], "SPACEWAR.EXE", 15000),
               ("archive", "ANCIENT.ARC", ["Ancient Adventure - a text game", "from long ago"], "ANCIENT.EXE", 6000),
               ("CHESS.ZIP", 4000)],
         fbbs=["CHESS.ZIP    Chess against the computer (no FILE_ID.DIZ inside)"])
    area("Offline ^4CD-ROM^0 (passed over)", "CDROM", "C:\\FILES\\CDROM",
         listed=[("INDEX.TXT", "Index of the CD-ROM", 1000)],
         lost=[("LOST.ZIP", 3000)], flags=1)
    area("Text files", "TEXT", "C:\\FILES\\TEXT",
         listed=[("FAQ.TXT", "Frequently asked questions", 3000), ("RULES.TXT", "The board's rules", 1200)],
         lost=[])
    area("Utilities", "UTILS", "C:\\FILES\\UTILS",
         listed=[],
         lost=[("archive", "UNPACK.ZIP", ["UnPack 2.1: every archive,", "one command"], "UNPACK.EXE", 9000)])
    write(host("C:\\BBS\\FBOARDS.DAT"), b"".join(areas))


if __name__ == "__main__":
    main()
