#!/usr/bin/env python3
"""Writes the kept inputs (seeds) of the server-side fuzz targets that are made rather than
found: command lines with configuration files, key files, release folders' manifests and
names, admin request heads, and update-role sequences that reach the stream's cruise, the
clients' ping answers and a full table. The files go to tests/fuzz/corpus/NAME/seed_*.
zelk-release and openssl come from the build folder (default build/, give another as the
first argument) and the system.

Private keys are never kept in the tree, not even throwaway ones: `--keys DIR` writes fresh
key seeds of fuzz_key_file into DIR (scripts/fuzz does so into the target's working corpus
before each run), and the kept corpus holds only the public form."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CORPUS = os.path.join(ROOT, "tests", "fuzz", "corpus")
BUILD = sys.argv[1] if len(sys.argv) > 1 and sys.argv[1] != "--keys" else os.path.join(ROOT, "build")
KEYS_INTO = sys.argv[2] if len(sys.argv) > 2 and sys.argv[1] == "--keys" else None


def write(target, name, data):
    folder = KEYS_INTO if target == "fuzz_key_file" and KEYS_INTO else os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed_" + name), "wb") as f:
        f.write(data)


def server_options():
    """u16 length | configuration file | arguments separated by NUL ("@" names the file)."""
    def seed(name, config, args):
        write("fuzz_server_options", name, struct.pack("<H", len(config)) + config + b"\0".join(args))
    group = (b"secret " + b"ab" * 32 + b"\n# the fleet\nupdate 1 198.51.100.11:8000\n"
             b"update 2 198.51.100.12:8000\n")
    seed("alone", b"", [b"--release", b"r", b"--key", b"k"])
    seed("fleet_update", group, [b"--release", b"r", b"--config", b"@", b"--roles", b"update", b"--update-id", b"2"])
    seed("fleet_login", group, [b"--release", b"r", b"--key", b"k", b"--config", b"@", b"--roles", b"entry,login",
                                b"--listen", b"198.51.100.10:8000"])
    seed("unknown_word", b"secret " + b"0" * 64 + b"\ncolour " + b"x" * 200 + b"\n", [b"--release", b"r",
                                                                                   b"--key", b"k", b"--config", b"@"])
    seed("admin_store", b"", [b"--release", b"s3://bucket/prefix", b"--cache-dir", b"c", b"--cache-bytes", b"2G",
                              b"--key", b"k", b"--admin", b"0.0.0.0:9100", b"--admin-token", b"t",
                              b"--store-poll", b"2.5", b"--max-transfers", b"64", b"--threads", b"0"])
    seed("rates_faults", b"", [b"--release", b"r", b"--key", b"k", b"--start-rate", b"8", b"--max-rate", b"4",
                               b"--loss", b"5", b"--seed", b"0x10", b"--refuse-connect", b"3", b"--watch",
                               b"--rollout", b"12.5", b"--previous", b"p"])


def key_files(tmp, private=True):
    """Throwaway keys made here (never a key anything trusts): the form the login needs, and
    forms it refuses. The private ones only where asked for (see the module's text)."""
    def openssl(*args):
        return subprocess.run(["openssl"] + list(args), check=True, capture_output=True).stdout
    path = os.path.join(tmp, "key.pem")
    with open(path, "wb") as f:
        f.write(openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"))
    write("fuzz_key_file", "public_only", openssl("pkey", "-in", path, "-pubout"))
    if not private:
        return
    for bits, exponent in ((1024, 3), (1024, 65537), (512, 3)):
        key = openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:%d" % bits,
                      "-pkeyopt", "rsa_keygen_pubexp:%d" % exponent)
        write("fuzz_key_file", "rsa%d_e%d" % (bits, exponent), key)
    write("fuzz_key_file", "ec", open(path, "rb").read())
    write("fuzz_key_file", "with_passphrase", openssl("pkey", "-in", path, "-aes128", "-passout", "pass:x"))


def release_checks(tmp):
    """The folder the target makes (zelk.exe "MZ", data/a.bin of 300 'f'), released by the
    real tool: its manifest loads and every file matches; a damaged copy; and names."""
    folder = os.path.join(tmp, "release")
    os.makedirs(os.path.join(folder, "data"))
    with open(os.path.join(folder, "zelk.exe"), "wb") as f:
        f.write(b"MZ")
    with open(os.path.join(folder, "data", "a.bin"), "wb") as f:
        f.write(b"f" * 300)
    subprocess.run([os.path.join(BUILD, "server", "zelk-release"), "--quiet", folder], check=True,
                   capture_output=True)
    image = open(os.path.join(folder, ".zelk-manifest"), "rb").read()
    write("fuzz_release_checks", "manifest", b"\0" + image)
    damaged = bytearray(image)
    damaged[-3] ^= 0x20
    write("fuzz_release_checks", "manifest_damaged_digest_fixed", b"\1" + bytes(damaged))
    names = [b"zelk.exe", b"data/a.bin", "片库/说明.txt".encode(), b"../up", b"CON.txt", b"a/b/", b"resources.dat",
             b"x_del.3", b"trailing.", b"case/A.bin"]
    write("fuzz_release_checks", "names", b"\2" + b"\0".join(names))


def admin_heads():
    token = b"fuzz-head-token-0123456789"  # the target's own
    write("fuzz_admin_head", "metrics", b"GET /metrics HTTP/1.1\r\nHost: zelk\r\nAuthorization: Bearer " + token +
          b"\r\n\r\n")
    write("fuzz_admin_head", "no_token", b"GET /status.json?since=3 HTTP/1.1\r\nHost: zelk\r\n\r\n")
    write("fuzz_admin_head", "two_in_a_row", (b"GET / HTTP/1.1\r\nHost: z\r\nAuthorization: Bearer " + token +
                                              b"\r\n\r\n") * 2)
    write("fuzz_admin_head", "post_with_body", b"POST /metrics HTTP/1.1\r\nHost: z\r\nContent-Length: 5\r\n"
          b"Authorization: Bearer " + token + b"\r\n\r\nhello")
    write("fuzz_admin_head", "half_head", b"GET /metrics HTTP/1.1\r\nHost: z\r\nAuthoriz")
    write("fuzz_admin_head", "http10_chunked", b"HEAD / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")


def transfers():
    """u8 op | u16 n | body: 1 FileRequest (2: of entry op >> 6), 4 time passes (8 ms x op >> 4),
    8 another source, 32 the second client."""
    def step(op, body=b""):
        return bytes([op]) + struct.pack("<H", len(body)) + body
    identity = b"\0" * 24
    zoom = 0xC3                             # entry 3: the fuzz release's 4 MiB file

    def blocks(op, offset, received):
        # BlockRequest: transfer id (filled in) | 0 | window offset | u16 n | n bitmap bytes
        return step(op, struct.pack("<IIIH", 0, 0, offset, len(received)) + received)
    # A stream that runs for seconds, its client asking every 8 ms with its window moving
    # on, and its echoes and pings answered: the rate control's start ends in the cruise.
    stream = step(zoom, identity)
    for k in range(300):
        stream += blocks(0x16, k * 4096, b"\xff" * 32)
    write("fuzz_server_transfer", "cruise", stream)
    # The first client falls silent (only the second answers now) and the second finds the
    # table full: after two seconds of silence the first gives way.
    wait = step(0xF4 | 0x20)               # 120 ms pass, the second client active
    write("fuzz_server_transfer", "full_table",
          step(zoom, identity) + blocks(0x16, 0, b"\xff" * 8) + step(zoom | 0x20, identity) + wait * 20 +
          step(zoom | 0x20, identity))


def main():
    tmp = tempfile.mkdtemp(prefix="zelk-seeds-")
    if KEYS_INTO:
        try:
            key_files(tmp)
        finally:
            shutil.rmtree(tmp)
        return
    try:
        server_options()
        key_files(tmp, private=False)
        release_checks(tmp)
        admin_heads()
        transfers()
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
