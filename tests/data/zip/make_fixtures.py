#!/usr/bin/env python3
"""Writes crafted ZIP archives that hide the EICAR test file from a strict
reader while common extractors still deliver it. Run from anywhere:
    python3 tests/data/zip/make_fixtures.py
Each archive's name says its trick; every one holds the 68-byte test file
as a member named eicar.com."""
import os
import struct
import zlib

EICAR = b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
assert len(EICAR) == 68

DOS_TIME = 0x58210000  # 2024-01-01 00:00
OUT = os.path.dirname(os.path.abspath(__file__))


def deflate(data):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


class Member:
    """One entry: its local record (unless it shares another's) and its
    central header, each field overridable."""

    def __init__(self, name, content=b"", deflated=False, **central):
        self.name = name.encode()
        self.content = content
        self.method = 8 if deflated else 0
        self.data = deflate(content) if deflated else content
        self.local_flags = 0
        self.shares = None  # index of the member whose local header this entry uses
        self.central = dict(flags=0, crc=zlib.crc32(content), csize=len(self.data), usize=len(content),
                            disk=0, extra=b"", offset=None)
        self.central.update(central)
        self.local_usize = None  # the local header's uncompressed size, when it differs


def local_record(m):
    c = m.central
    usize = c["usize"] if m.local_usize is None else m.local_usize
    return struct.pack("<IHHHIIIIHH", 0x04034B50, 20, m.local_flags, m.method, DOS_TIME, zlib.crc32(m.content),
                       len(m.data), usize, len(m.name), 0) + m.name + m.data


def central_header(m, offset):
    c = m.central
    return struct.pack("<IHHHHIIIIHHHHHII", 0x02014B50, 20, 20, c["flags"], m.method, DOS_TIME, c["crc"],
                       c["csize"], c["usize"], len(m.name), len(c["extra"]), 0, c["disk"], 0, 0,
                       offset) + m.name + c["extra"]


def end_record(count, size, offset, comment_length=0):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count & 0xFFFF, count & 0xFFFF, size, offset, comment_length)


def archive(members, count=None, base=0, comment_length=0):
    """Local records, central directory and end record; base is where the
    archive will start in the file (offsets are written from it)."""
    body = b""
    offsets = []
    for m in members:
        if m.shares is None:
            offsets.append(base + len(body))
            body += local_record(m)
        else:
            offsets.append(offsets[m.shares])
    directory = b"".join(central_header(m, m.central["offset"] if m.central["offset"] is not None else at)
                         for m, at in zip(members, offsets))
    total = len(members) if count is None else count
    return body + directory + end_record(total, len(directory), base + len(body), comment_length)


def eicar(**central):
    return Member("eicar.com", EICAR, **central)


def readme():
    return Member("readme.txt", b"nothing to see here\n")


def shared_header():
    copy = Member("copy.com", EICAR)
    copy.shares = 0
    return archive([eicar(), copy])


def offset_inside_member():
    # A third entry claims a header inside the test file's data.
    first = readme()
    start = len(local_record(first))
    bogus = Member("bogus.txt", b"x", offset=start + 30 + len("eicar.com") + 20)
    return archive([first, eicar(), bogus])


def poisoned(**central):
    return archive([eicar(), Member("poison.bin", b"p", **central)])


def zip64_marker_without_field():
    return poisoned(usize=0xFFFFFFFF)


def short_zip64_field():
    return poisoned(csize=0xFFFFFFFF, extra=struct.pack("<HHI", 1, 4, 7))


def zip64_field_past_its_block():
    # The test file's ZIP64 field claims more bytes than the extra block holds.
    return archive([eicar(usize=0xFFFFFFFF, extra=struct.pack("<HHQ", 1, 100, len(EICAR)))])


def zip64_field_too_short():
    # Both sizes marked as overflowed, the field holds only the first.
    return archive([eicar(usize=0xFFFFFFFF, csize=0xFFFFFFFF, extra=struct.pack("<HHQ", 1, 8, len(EICAR)))])


def wrong_disk_number():
    return poisoned(disk=3)


def count_too_high():
    return archive([eicar()], count=3)


def huge_compressed_size():
    m = Member("eicar.com", EICAR, deflated=True)
    m.central["csize"] = 0x7FFFFFF0
    return archive([m])


def bad_zip64_end_record():
    # A locator pointing at no ZIP64 end record, before a sound classic end record.
    plain = archive([eicar()])
    end = plain[-22:]
    locator = struct.pack("<IIQI", 0x07064B50, 0, 0x1000, 1)
    return plain[:-22] + locator + end


def encrypted_flag_local_only():
    m = eicar()
    m.local_flags = 1
    return archive([m])


def two_end_records():
    # A decoy archive whose end record's comment runs exactly to the end of
    # the file, and after it the real archive, followed by a few stray bytes.
    decoy_without_end = archive([readme()])[:-22]
    real_start = len(decoy_without_end) + 22
    real = archive([eicar()], base=real_start) + b"\0" * 10
    decoy_end = end_record(1, len(decoy_without_end) - len(local_record(readme())), len(local_record(readme())),
                           comment_length=len(real))
    return decoy_without_end + decoy_end + real


def comment_past_end():
    return archive([eicar()], comment_length=100)


def declared_size_too_small():
    m = Member("eicar.com", EICAR, deflated=True, usize=10)
    m.local_usize = 10
    return archive([m])


def declared_size_too_large():
    # Declared past the archive step's 15 MiB member limit; the real content is 68 bytes.
    m = Member("eicar.com", EICAR, deflated=True, usize=20 * 1024 * 1024)
    m.local_usize = 20 * 1024 * 1024
    return archive([m])


def wrapped_entry_count():
    # 65,537 entries: the 16-bit count says 1. The padding entries all share
    # one small member's header.
    members = [eicar(), readme()]
    for _ in range(65535):
        pad = readme()
        pad.shares = 1
        members.append(pad)
    return archive(members)


FIXTURES = [shared_header, offset_inside_member, zip64_marker_without_field, short_zip64_field, zip64_field_past_its_block,
            zip64_field_too_short, wrong_disk_number,
            count_too_high, huge_compressed_size, bad_zip64_end_record, encrypted_flag_local_only, two_end_records,
            comment_past_end, declared_size_too_small, declared_size_too_large, wrapped_entry_count]

if __name__ == "__main__":
    for make in FIXTURES:
        with open(os.path.join(OUT, make.__name__ + ".zip"), "wb") as out:
            out.write(make())
