#!/usr/bin/env python3
"""The Debian package of the server side, one case per run:

  package     scripts/package from this build: its files with their modes and owners
              (dpkg-deb -c), its control data (dpkg-deb -f) with a dependency on the package
              of every library the programs load (ldd, dpkg -S), and the package installed
              into a scratch root (dpkg --root as root, else unpacked), where the unit's
              --check line passes against a release made there with the installed tools
  deployment  every `sh` block of docs/deployment.md, run as written on the machines its
              info string names (each a scratch root with stand-ins for systemctl,
              journalctl and apt-get, see stand_ins.py; the example addresses replaced by
              loopback ones, the example store by the running one of scripts/ceph); a
              launcher updates from the fleet they set up, again after the new release they
              put in place, and again once the fleet serves the release they published to
              the store

usage: package_e2e.py CASE --source DIR --build DIR --key PEM [--launcher EXE --engine DLL]
"""
import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "update"))
sys.path.insert(0, os.path.join(HERE, "..", "store"))
sys.path.insert(0, os.path.join(HERE, "..", "docs"))
import docs_e2e as docs  # noqa: E402
import stand_ins  # noqa: E402
import update_e2e as road  # noqa: E402
from publish_e2e import store_environment  # noqa: E402

check, read, write, Failure = road.check, road.read, road.write, road.Failure


def wait_until(condition, seconds=20):
    """Whether `condition` held within `seconds` (a server's log line comes within 20 here)."""
    return docs.wait_until(condition, seconds)


def run(command, **kw):
    done = subprocess.run(command, capture_output=True, text=True, timeout=kw.pop("timeout", 300), **kw)
    check(done.returncode == 0, "%s failed (%d):\n%s%s" % (command, done.returncode, done.stdout, done.stderr))
    return done.stdout


def build_package(args, out, env=None):
    run([os.path.join(args.source, "scripts", "package"), "--from", args.build, "--out", out], env=env)
    debs = [f for f in os.listdir(out) if f.endswith(".deb")]
    check(len(debs) == 1, "scripts/package made %s" % debs)
    return os.path.join(out, debs[0])


# What the package holds: path -> (mode, kind); every one owned by root.
EXPECTED = {
    "./usr/bin/zelk-server": "-rwxr-xr-x",
    "./usr/bin/zelk-release": "-rwxr-xr-x",
    "./lib/systemd/system/zelk-server.service": "-rw-r--r--",
    "./etc/logrotate.d/zelk-server": "-rw-r--r--",
    "./etc/zelk/private/": "drwx------",
    "./usr/share/doc/zelk-server/deployment.md": "-rw-r--r--",
    "./usr/share/doc/zelk-server/server.md": "-rw-r--r--",
    "./usr/share/doc/zelk-server/images/": "drwxr-xr-x",
    "./usr/share/doc/zelk-server/images/status_page.png": "-rw-r--r--",
    "./usr/share/doc/zelk-server/examples/zelk.conf.example": "-rw-r--r--",
    "./usr/share/doc/zelk-server/examples/zelk-server.env.login": "-rw-r--r--",
    "./usr/share/doc/zelk-server/examples/zelk-server.env.update": "-rw-r--r--",
    "./usr/share/doc/zelk-server/examples/zelk-server.env.store": "-rw-r--r--",
}


def library_packages(program):
    """The Debian packages of the libraries `program` names itself (its NEEDED entries, found
    where ldd finds them, then dpkg -S); the ones those load come with their packages."""
    needed = set(re.findall(r"NEEDED\s+(\S+)", run(["objdump", "-p", program])))
    packages = set()
    for line in run(["ldd", program]).splitlines():
        found = re.search(r"^\s*(\S+) => (/\S+)", line)
        if not found or found.group(1) not in needed:
            continue
        path = os.path.realpath(found.group(2))
        owner = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True)
        if owner.returncode != 0:  # merged /usr: the package may name the other spelling
            other = path[4:] if path.startswith("/usr/") else "/usr" + path
            owner = subprocess.run(["dpkg", "-S", other], capture_output=True, text=True)
        check(owner.returncode == 0, "no package holds %s (%s)" % (path, line.strip()))
        packages.add(owner.stdout.split(":")[0])
    check(len(packages) >= 4, "%s: only %s found among %s" % (program, packages, needed))
    return packages


ELSEWHERE = re.compile(r"docs/(\S+?\.md) in the zelk source")


def check_doc_links(doc, source_docs):
    """Every link of the installed guides leads to a file the package installed (and to a
    heading of it, when it names one); a link the package could not keep names its document
    in the source tree, which exists. Returns how many links were followed."""
    followed = 0
    for name in sorted(n for n in os.listdir(doc) if n.endswith(".md")):
        path = os.path.join(doc, name)
        text = read(path, "r")
        problems = docs.link_problems(path, text, os.path.exists, lambda p: read(p, "r"))
        check(not problems, "links of the installed guides that lead nowhere:\n  " + "\n  ".join(problems))
        followed += len(docs.LINK.findall(text))
        for elsewhere in ELSEWHERE.findall(text):
            check(os.path.isfile(os.path.join(source_docs, elsewhere)),
                  "%s names docs/%s, which the source tree lacks" % (name, elsewhere))
    return followed


def make_release(tool, folder, files):
    for name, data in files.items():
        write(os.path.join(folder, name), data)
    run([tool, "--quiet", folder])


def unit_check_line(root):
    service = stand_ins.unit_lines(root)
    pre, start = service["ExecStartPre"][0].split(), service["ExecStart"][0].split()
    check(pre[1] == "--check" and pre[:1] + pre[2:] == start, "the unit checks other arguments than it starts")
    check(pre[0] == "/usr/bin/zelk-server", "the unit runs %s, not the package's program" % pre[0])
    return service["ExecStartPre"][0]


def case_package(args, work):
    deb = build_package(args, os.path.join(work, "dist"))
    version = run([os.path.join(args.build, "server", "zelk-server"), "--version"]).split()[1]
    arch = run(["dpkg", "--print-architecture"]).strip()
    check(os.path.basename(deb) == "zelk-server_%s_%s.deb" % (version, arch), "the package is " + deb)

    listing = {}
    for line in run(["dpkg-deb", "-c", deb]).splitlines():
        fields = line.split()
        listing[fields[5]] = (fields[0], fields[1])
    for path, mode in EXPECTED.items():
        check(path in listing, "the package lacks %s:\n%s" % (path, "\n".join(sorted(listing))))
        check(listing[path] == (mode, "root/root"), "%s is %s, not %s root/root" % (path, listing[path], mode))
    files = [p for p, (m, _) in listing.items() if not m.startswith("d")]
    check(len(files) == len([p for p in EXPECTED if not p.endswith("/")]), "other files: %s" % sorted(files))

    control = {f: run(["dpkg-deb", "-f", deb, f]).strip() for f in
               ("Package", "Version", "Architecture", "Depends", "Recommends", "Maintainer", "Description")}
    check(control["Package"] == "zelk-server" and control["Version"] == version and control["Architecture"] == arch,
          "control: %s" % control)
    check("logrotate" in control["Recommends"] and control["Maintainer"] and control["Description"], str(control))
    declared = set(re.findall(r"(?:^|,|\|)\s*([a-z0-9][a-z0-9.+-]+)", control["Depends"]))
    for program in ("zelk-server", "zelk-release"):
        needed = library_packages(os.path.join(args.build, "server", program))
        check(needed, "ldd names no library of " + program)
        missing = needed - declared
        check(not missing, "%s loads libraries of %s, which Depends (%s) does not name"
              % (program, sorted(missing), control["Depends"]))
    conffiles = subprocess.run(["dpkg-deb", "-I", deb, "conffiles"], capture_output=True, text=True).stdout
    check(conffiles.split() == ["/etc/logrotate.d/zelk-server"], "conffiles: %r" % conffiles)

    # Installed into a scratch root, the unit's own check line passes against a release made
    # there by the installed release tool and linked as the unit reads it.
    root = os.path.join(work, "root")
    os.makedirs(root)
    env = dict(os.environ, ZELK_TEST_ROOT=root)
    run([sys.executable, stand_ins.__file__, "apt-get", "install", "-y", deb], env=env)
    for path in EXPECTED:
        check(os.path.exists(os.path.join(root, path)), "not installed: " + path)
    # The guides as installed: their links lead somewhere, and the deployment's links to the
    # server's guide are still links.
    doc = os.path.join(root, "usr/share/doc/zelk-server")
    links = check_doc_links(doc, os.path.join(args.source, "docs"))
    to_server = [t for t in docs.LINK.findall(read(os.path.join(doc, "deployment.md"), "r")) if t.startswith("server.md")]
    in_source = [t for t in docs.LINK.findall(read(os.path.join(args.source, "docs", "deployment.md"), "r"))
                 if t.startswith("server.md")]
    check(to_server and to_server == in_source, "the installed deployment.md links to %s of the server's guide, "
          "the source to %s" % (to_server, in_source))
    if os.geteuid() == 0:
        status = run(["dpkg-query", "--admindir=" + os.path.join(root, "var/lib/dpkg"), "-W",
                      "-f=${Status} ${Version}", "zelk-server"])
        check(status == "install ok installed " + version, "dpkg in the scratch root says: " + status)
    tool = root + "/usr/bin/zelk-release"
    release = root + "/srv/zelk/releases/v1"
    make_release(tool, release, {"zelk.exe": b"MZ the launcher", "data/film.bin": os.urandom(300000)})
    run([tool, "--quiet", "--link", root + "/srv/zelk/current", release])
    private = root + "/etc/zelk/private"
    address, port = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(1, 254), random.randint(2, 254)), 0
    with open(os.path.join(private, "zelk.conf"), "w") as f:
        f.write("secret %s\nupdate 1 %s:%d\n" % ("cd" * 32, address, road.ENTRY_PORT))
    shutil.copyfile(args.key, os.path.join(private, "server_private.pem"))
    credentials = os.path.join(work, "credentials")
    os.makedirs(credentials)
    for name in os.listdir(private):
        shutil.copyfile(os.path.join(private, name), os.path.join(credentials, "zelk_" + name))
    line = stand_ins.command_of(unit_check_line(root), root, credentials, {"ZELK_SERVER_ARGS": ""})
    done = subprocess.run(line, capture_output=True, text=True, timeout=60)
    lines = done.stdout.splitlines()
    check(done.returncode == 0 and lines and all(l.startswith("ok ") for l in lines),
          "the unit's check line in the installed tree: %d\n%s%s" % (done.returncode, done.stdout, done.stderr))
    check(any("ok release" in l and "2 files" in l for l in lines), "the check did not read the release: %s" % lines)
    print("package %s: %d files, Depends: %s; %d links of the installed guides lead somewhere; "
          "the unit's check passed in the scratch root" % (os.path.basename(deb), len(files), control["Depends"], links))


# The docs' blocks ----------------------------------------------------------------------

BLOCK = re.compile(r"^```sh machine=(\S+)\n(.*?)^```", re.M | re.S)
EXAMPLE_ADDRESSES = {"login": "198.51.100.10", "update1": "198.51.100.11", "update2": "198.51.100.12"}


def doc_blocks(path):
    """[(machines, text)] of the document's `sh` blocks, in order."""
    text = read(path, "r")
    blocks = [(m.group(1).split(","), m.group(2)) for m in BLOCK.finditer(text)]
    # A shell block without machines would go unrun: there must be none.
    bare = re.findall(r"^```(?:sh|bash|shell)\s*$", text, re.M)
    check(not bare, "docs/deployment.md has %d shell blocks that name no machine" % len(bare))
    return blocks


class Machine:
    def __init__(self, work, name, source):
        self.name = name
        self.root = os.path.join(work, name, "root")
        self.home = os.path.join(work, name, "home")
        os.makedirs(self.root)
        os.makedirs(self.home)
        self.bin = os.path.join(work, name, "stand-ins")
        os.makedirs(self.bin)
        for command in ("systemctl", "journalctl", "apt-get"):
            path = os.path.join(self.bin, command)
            with open(path, "w") as f:
                f.write('#!/bin/sh\nexec "%s" "%s" %s "$@"\n' % (sys.executable, stand_ins.__file__, command))
            os.chmod(path, 0o755)
        # The build machine is the top of the tree: its scripts are the repository's.
        if name == "build":
            os.symlink(os.path.join(source, "scripts"), os.path.join(self.home, "scripts"))

    def run_block(self, text, replacements, env):
        for example, here in replacements.items():
            text = text.replace(example, here)
        text = stand_ins.in_root(text, self.root)
        path = self.bin + os.pathsep + self.root + "/usr/bin" + os.pathsep + os.environ["PATH"]
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", text], cwd=self.home, capture_output=True,
                              text=True, timeout=300, env=dict(env, ZELK_TEST_ROOT=self.root, PATH=path))
        check(done.returncode == 0, "on %s:\n%s\nexited %d:\n%s%s" % (self.name, text, done.returncode, done.stdout,
                                                                        done.stderr))
        return done.stdout

    def server_log(self):
        path = self.root + "/var/log/zelk-server/zelk-server.log"
        return read(path, "r") if os.path.exists(path) else ""

    def stop(self):
        pid = stand_ins.running_pid(self.root)
        if pid:
            os.kill(pid, signal.SIGTERM)


class DocClient(road.World):
    """A user of the fleet the document set up: a profile of its own, the entry host at the
    login server's address."""

    def __init__(self, args, work, address):
        self.args = args
        self.root = os.path.join(work, "client")
        self.profile = os.path.join(self.root, "home")
        self.install = os.path.join(self.profile, "zelk")
        self.mutex = os.path.join(self.root, "mutex")
        self.engine_log = os.path.join(self.root, "engine.log")
        self.hosts = os.path.join(self.root, "hosts")
        self.launcher_bytes = read(args.launcher)
        self.servers = {}
        self.runs = 0
        for d in (self.profile, self.mutex):
            os.makedirs(d)
        with open(self.hosts, "w") as f:
            f.write("%s %s\n" % (address, road.ENTRY_HOST))


def case_deployment(args, work):
    blocks = doc_blocks(os.path.join(args.source, "docs", "deployment.md"))
    names = []
    for machines, _ in blocks:
        names += [m for m in machines if m not in names]
    check(set(names) == {"build", "login", "update1", "update2", "publisher"}, "the document's machines: %s" % names)
    machines = {n: Machine(work, n, args.source) for n in names}
    addresses = {n: road.World.pick_address() for n in EXAMPLE_ADDRESSES}
    store = store_environment()
    replacements = {example: addresses[n] for n, example in EXAMPLE_ADDRESSES.items()}
    replacements.update({"s3://zelk/stable": "s3://%s/tests/docs-%d" % (store["ZELK_S3_BUCKET"], random.getrandbits(48)),
                         "https://s3.example.net": store["ZELK_S3_ENDPOINT"]})
    # The build machine packages this build (the document's `scripts/package` makes a Release
    # build of its own: the same script, the programs already built). Nothing of the store
    # comes through the environment: only what the document's commands say.
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELK_S3_")}
    env.update(ZELK_PACKAGE_FROM=args.build, ZELK_PACKAGE_OUT=os.path.join(machines["build"].home, "dist"))
    launcher = read(args.launcher)
    first = {"zelk.exe": launcher, "zelken.dll": read(args.engine), "data/film.bin": os.urandom(3 << 20),
             "data/notes.txt": b"the first release\n"}
    second = dict(first, **{"data/notes.txt": b"the second release\n", "data/added.bin": os.urandom(100000)})
    third = dict(second, **{"data/notes.txt": b"the third release, from the store\n"})
    copied = False
    client = None
    on_second = False
    try:
        for n, (on, text) in enumerate(blocks):
            for name in on:
                m = machines[name]
                if name != "build" and not copied:
                    # What the document has the operator copy to every server.
                    build_home = machines["build"].home
                    deb = [f for f in os.listdir(os.path.join(build_home, "dist")) if f.endswith(".deb")]
                    check(len(deb) == 1, "the build machine made %s" % deb)
                    for other in (machines[x] for x in EXAMPLE_ADDRESSES):
                        shutil.copy(os.path.join(build_home, "dist", deb[0]), other.home)
                        shutil.copy(os.path.join(build_home, "zelk.conf"), other.home)
                        shutil.copy(store["ZELK_S3_CREDENTIALS"], os.path.join(other.home, "s3"))
                        make_release(args.release_tool, os.path.join(other.home, "release"), first)
                        make_release(args.release_tool, os.path.join(other.home, "release-v2"), second)
                    shutil.copy(args.key, os.path.join(machines["login"].home, "server_private.pem"))
                    publisher = machines["publisher"].home
                    shutil.copy(os.path.join(build_home, "dist", deb[0]), publisher)
                    shutil.copy(store["ZELK_S3_CREDENTIALS"], os.path.join(publisher, "s3-write"))
                    for name_, data in third.items():
                        write(os.path.join(publisher, "release-v3", name_), data)
                    copied = True
                said = m.run_block(text, replacements, env)
                if "zelk-server --version" in text:
                    check(re.search(r"^zelk-server \d+\.\d+\.\d+\.\d+ \(", said, re.M), "--version said: " + said)
                if "systemctl enable --now" in text:
                    check("listening on" in m.server_log() or wait_until(lambda: "listening on" in m.server_log()),
                          "%s is not serving:\n%s" % (name, m.server_log()))
            # Once the whole fleet serves, before the new release: a launcher updates from it.
            if not client and all(stand_ins.running_pid(machines[x].root) for x in EXAMPLE_ADDRESSES):
                client = DocClient(args, work, addresses["login"])
                client.run_launcher()
                client.check_installed(first)
            # Once every server has taken the second release on (and none the store's yet).
            if "systemctl reload" in text and client and not on_second:
                for x in EXAMPLE_ADDRESSES:
                    check(wait_until(lambda: "release swapped" in machines[x].server_log()),
                          "%s did not take the new release on:\n%s" % (x, machines[x].server_log()))
                on_second = True
                client.run_launcher()
                client.check_installed(second)
        check(client, "the document never brought the whole fleet up")
        check(on_second, "the fleet never served the second release")
        for name in EXAMPLE_ADDRESSES:
            check(wait_until(lambda: "s3://" in machines[name].server_log()),
                  "%s does not serve from the store:\n%s" % (name, machines[name].server_log()))
        client.run_launcher()
        client.check_installed(third)
        served = sum(machines[x].server_log().count(" done ") for x in EXAMPLE_ADDRESSES)
        print("deployment: %d blocks on %d machines; a launcher updated from the fleet's folder release, its "
              "next one, and the one published to the store (%d transfers in the last)" %
              (len(blocks), len(machines), served))
    finally:
        for m in machines.values():
            m.stop()
        for pid in client.case_processes() if client else []:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("case", choices=["package", "deployment"])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--release-tool")
    parser.add_argument("--launcher")
    parser.add_argument("--engine")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="zelk-package-")
    try:
        {"package": case_package, "deployment": case_deployment}[args.case](args, work)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
