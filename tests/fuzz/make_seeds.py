#!/usr/bin/env python3
"""Writes the kept inputs (seeds) of the client-side fuzz targets that are made rather than
found: whole conversations, resources.dat and upgrade.dat files, command lines, pictures,
compiled resources and hosts files. Run it from anywhere; the files go to
tests/fuzz/corpus/NAME/seed_*. Compiled resources are taken from a build folder
(default build/, give another as the first argument)."""
import hashlib
import os
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CORPUS = os.path.join(ROOT, "tests", "fuzz", "corpus")
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")

# fuzz_conversation: messages, fixes, timing bits.
(PROBE_ANSWER, PUZZLE, KEY_CHALLENGE, LOGIN_RESULT, LOGIN_FINISHED, SERVER_LIST, MANIFEST_NOTICE,
 FILE_ANSWER, DATA_BLOCK, TRANSFER_END, CONNECT_ACCEPT, CONNECT_REFUSE, PING, ECHO, RAW,
 AUTO) = range(16)
ALL_FIXES = 7
CHAIN = 0x40
SILENT = 0x80


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed_" + name), "wb") as f:
        f.write(data)


def record(message, body=b"", fixes=ALL_FIXES, timing=0):
    return bytes([message, fixes, timing]) + struct.pack("<H", len(body)) + body


def auto(n):
    return b"".join(record(AUTO) for _ in range(n))


def conversations():
    login = auto(4)  # puzzle, key challenge, login result, login finished
    write("fuzz_conversation", "fresh_install", bytes([0]) + auto(90))
    write("fuzz_conversation", "up_to_date", bytes([3]) + auto(2))
    server_list = struct.pack("<hIHH", 1, 0, 0, 1)
    write("fuzz_conversation", "check_due_nothing_new",
          bytes([3]) + record(PROBE_ANSWER, bytes(8)) + login + record(SERVER_LIST, server_list))
    write("fuzz_conversation", "damaged_file", bytes([7]) + auto(90))
    write("fuzz_conversation", "wrap", bytes([8]) + auto(90))
    # The first server refuses the file and the second the connect: the pass fails, the
    # version is reported again and a second manifest follows.
    refused = record(FILE_ANSWER, bytes(28))
    write("fuzz_conversation", "two_manifests",
          bytes([0]) + login + auto(2) + refused + record(CONNECT_REFUSE, bytes(5)) + auto(90))
    # A ping and an echo in the middle of the download, and a datagram of no message.
    write("fuzz_conversation", "control_messages",
          bytes([0]) + login + auto(3) + record(PING, bytes(8), timing=CHAIN) +
          record(ECHO, b"echo", timing=CHAIN) + record(RAW, b"\x00" * 20, timing=CHAIN) + auto(80))
    # Silence: the client resends and gives up in virtual time.
    write("fuzz_conversation", "silent_servers",
          bytes([0]) + login + b"".join(record(AUTO, timing=SILENT) for _ in range(40)))


def chunk_identity(data):
    """The identity of a file below 1 MiB: one 64 KiB chunk per 65536 bytes, chained."""
    size = len(data)
    chain_h = bytes(16)
    digests = b""
    for start in range(0, size, 65536):
        step = data[start:start + 65536]
        buffer = step + bytes(65536 - len(step))
        d = hashlib.md5(buffer).digest()
        chain_h = hashlib.md5(chain_h + d).digest()
        digests += chain_h
    return struct.pack("<q", size) + hashlib.md5(digests).digest()


def manifest_image(entries, title=b"release"):
    body = title + b"\0" + struct.pack("<h", len(entries))
    for identity, name in entries:
        body += identity + name + b"\0"
    tail = bytes(16) + body
    return hashlib.md5(tail).digest() + tail


def resources_files():
    # The files fuzz_resources_file puts in its data folder.
    film, part = b"\x5a" * 3000, b"\xa5" * 300
    matching = manifest_image([(chunk_identity(film), b"film.bin"), (chunk_identity(part), b"data\\part.bin")])
    write("fuzz_resources_file", "all_match", matching + b"\0")  # odd length: the digest is redone
    write("fuzz_resources_file", "all_match_exact", matching)
    one_off = manifest_image([(chunk_identity(film), b"film.bin"), (chunk_identity(part[:-1]), b"data/part.bin"),
                              (chunk_identity(b"x"), b"missing.bin")])
    write("fuzz_resources_file", "some_differ", one_off)
    write("fuzz_resources_file", "too_long", manifest_image([(chunk_identity(film), b"f" * 100)] * 40))


def stamps():
    wall = 1700000000
    for mode, name, checked in ((1, "sealed_fresh", wall - 3600), (3, "sealed_check_due", wall - 3600),
                                (5, "sealed_answer_no_check", wall - 60), (1, "sealed_old", wall - 700000),
                                (7, "sealed_short_answer", wall + 3000), (0, "unsealed", wall)):
        stamp = bytes(20) + struct.pack("<i", checked) + bytes(range(28))
        write("fuzz_upgrade_file", name, bytes([mode]) + stamp)
    write("fuzz_upgrade_file", "short", bytes([1]) + bytes(30))


def command_lines():
    lines = ["zelk.exe zelk://00010002/fid.abababababababababababababababababababababababab/"
             "chan.abcdefghijklmnopabcdefghijklmnop/name.gbgc -oem host.exe",
             "zelk.exe CHAN.abcdefghijklmnopabcdefghijklmno -background",
             "chan.abcdefghijklmnopabcdefghijklmnop\tx/y"]
    for i, line in enumerate(lines):
        write("fuzz_channel_fragment", "line_%d" % i, line.encode("utf-16-le"))


def pictures():
    res = os.path.join(ROOT, "src", "resources")
    ico = open(os.path.join(res, "zelk.ico"), "rb").read()
    tray = open(os.path.join(res, "tray.ico"), "rb").read()
    bmp = open(os.path.join(res, "banner.bmp"), "rb").read()
    write("fuzz_pictures", "icon_file", b"\x00" + ico)
    write("fuzz_pictures", "tray_icon_file", b"\x00" + tray)
    count = struct.unpack_from("<H", ico, 4)[0]
    for i in range(count):
        size, at = struct.unpack_from("<II", ico, 6 + 16 * i + 8)
        write("fuzz_pictures", "icon_image_%d" % i, b"\x01" + ico[at:at + size])
    write("fuzz_pictures", "bmp_file", b"\x02" + bmp)
    write("fuzz_pictures", "load_image", b"\x03" + bmp)
    write("fuzz_pictures", "extract_icon", b"\x04" + ico + (b"" if len(ico) % 2 == 0 else b"\0"))
    write("fuzz_pictures", "extract_companion", b"\x04" + ico + (b"\0" if len(ico) % 2 == 0 else b""))


def compiled_resources():
    for name, path in (("zelk_res", os.path.join(BUILD, "src", "platform", "posix", "winapi", "zelk.res")),
                       ("small_res", os.path.join(BUILD, "tests", "unit", "winapi", "small.res"))):
        if os.path.exists(path):
            write("fuzz_read_res", name, open(path, "rb").read())
        else:
            print("make_seeds: no %s (build the tree first)" % path, file=sys.stderr)


def hosts_files():
    write("fuzz_hosts_file", "plain", b"# hosts\n127.0.0.77   entry.zelk.example alias.zelk.example\n"
          b"#127.0.0.9  second.zelk.example\nbad-line second.zelk.example\n"
          b"127.0.0.5    second.zelk.example   # the first line that names it\r\n127.0.0.6 localhost")
    write("fuzz_hosts_file", "long_comment", b"#" + b"x" * 1022 + b"127.0.0.9 entry.zelk.example\n"
          b"127.0.0.5 entry.zelk.example\n")


if __name__ == "__main__":
    conversations()
    resources_files()
    stamps()
    command_lines()
    pictures()
    compiled_resources()
    hosts_files()
