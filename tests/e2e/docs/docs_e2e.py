#!/usr/bin/env python3
"""The README and the guides under docs/ against the tree they describe, one case per run:

  links     every Markdown link and image of README.md and docs/*.md names a file that
            exists, and every #anchor a heading of the page it points at
  commands  every fenced block of README.md and the guides is marked for what it is:
              ```sh            run here as written, in a scratch folder whose build/ is this
                               build and whose /tmp, /srv and /var/log are its own, the
                               example loopback addresses replaced by drawn ones; what each
                               block must have done is in RUNS below
              ```sh help       the cheap form of a block that needs a whole machine, a maker's
                               certificate or a build of its own: every script's sub-command,
                               option and ZELK_ setting the block names is in that script's
                               --help, every cmake -D variable in this build's cache, every
                               --target one of its targets
              ```sh machine=M  docs/deployment.md's, run by package_e2e.deployment
              ```text REASON   not commands (a listing, a diagram), with the reason
            (docs/architecture.md describes the code and holds diagrams only: its fences are
            left alone); and every `ctest -R PATTERN` of the guides still finds tests

usage: docs_e2e.py CASE --source DIR --build DIR [--launcher EXE --engine DLL --server EXE
                   --release-tool EXE --key PEM]
"""
import argparse
import glob
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "update"))
import update_e2e as road  # noqa: E402

check, read, write, Failure = road.check, road.read, road.write, road.Failure


def documents(source):
    return [os.path.join(source, "README.md")] + sorted(glob.glob(os.path.join(source, "docs", "*.md")))


# Links ----------------------------------------------------------------------------------

FENCE = re.compile(r"^```[^\n]*\n.*?^```[ \t]*$", re.M | re.S)
CODE_SPAN = re.compile(r"`[^`\n]*`")
LINK = re.compile(r"!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")


def slug(heading):
    """The anchor a heading gets on the forges that render these pages: lower case, the
    markup and every mark but '-' and '_' dropped, blanks made hyphens."""
    text = heading.strip().lower().replace("`", "")
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    kept = "".join(c for c in text if c in " -_" or unicodedata.category(c)[0] in "LN")
    return kept.replace(" ", "-")


def anchors(text):
    found, seen = set(), {}
    for line in FENCE.sub("", text).split("\n"):
        m = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not m:
            continue
        s = slug(m.group(1))
        n = seen.get(s, 0)
        seen[s] = n + 1
        found.add(s if n == 0 else "%s-%d" % (s, n))
    return found


def link_problems(path, text, exists, page_text):
    """[problem] of one page's links. exists(path) and page_text(path) look at the tree."""
    problems = []
    prose = CODE_SPAN.sub("", FENCE.sub("", text))
    for target in LINK.findall(prose):
        if re.match(r"^[a-z][a-z0-9+.-]*:", target):
            continue  # http:, https:, mailto: point outside the tree
        name, _, anchor = target.partition("#")
        where = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
        if not exists(where):
            problems.append("%s: %s names no file" % (os.path.basename(path), target))
        elif anchor and anchor not in anchors(page_text(where)):
            problems.append("%s: %s: no heading #%s there" % (os.path.basename(path), target, anchor))
    return problems


# Pages made up to show each fault the check must find, and links it must take.
LINK_CASES = [
    ("[a](other.md) ![b](images/shot.png) [c](#the-heading) [d](other.md#more-words-here)", []),
    ("[gone](missing.md)", ["missing.md names no file"]),
    ("![gone](images/none.png)", ["images/none.png names no file"]),
    ("[a](#no-such-heading)", ["no heading #no-such-heading"]),
    ("[a](other.md#Title)", ["no heading #Title"]),
    ("`[not a link](missing.md)` and\n```text a listing\n[nor this](missing.md)\n```\n", []),
    ("[web](https://example.net/x) [mail](mailto:a@example.net)", []),
]


def case_links(args):
    page = "/doc/page.md"
    fake = {page: "# The heading\n", "/doc/other.md": "# Title\n## More `words`, here\n", "/doc/images/shot.png": ""}
    for text, expected in LINK_CASES:
        fake[page] = "# The heading\n" + text
        got = link_problems(page, fake[page], lambda p: p in fake, lambda p: fake[p])
        check(len(got) == len(expected) and all(e in g for e, g in zip(expected, got)),
              "the link check on %r found %s, not %s" % (text, got, expected))
    check(slug("Several users on one machine, and the `Global\\` mutexes") ==
          "several-users-on-one-machine-and-the-global-mutexes", "slug")
    problems, count = [], 0
    for path in documents(args.source):
        text = read(path, "r")
        count += len(LINK.findall(CODE_SPAN.sub("", FENCE.sub("", text))))
        problems += link_problems(path, text, os.path.exists, lambda p: read(p, "r"))
    check(not problems, "links that lead nowhere:\n  " + "\n  ".join(problems))
    check(count > 20, "only %d links found: the pages or the pattern changed" % count)
    print("links: %d links and images in %d pages, every one resolves" % (count, len(documents(args.source))))


# Blocks ---------------------------------------------------------------------------------

BLOCK = re.compile(r"^```([^\n]*)\n(.*?)^```[ \t]*$", re.M | re.S)


def blocks(source):
    """[(page, info, text)] of every fenced block of the README and the guides."""
    out = []
    for path in documents(source):
        if os.path.basename(path) == "architecture.md":
            continue
        for m in BLOCK.finditer(read(path, "r")):
            out.append((os.path.relpath(path, source), m.group(1).strip(), m.group(2)))
    return out


def engine_line(scratch, out):
    log = os.path.join(scratch.tmp, "zelk-try", "engine.log")
    check(os.path.exists(log) and " -shortcut 1 -autostart 1" in read(log, "r"),
          "the engine's command line has no appended options:\n" + out)


def pngs(*names):
    def done(scratch, out=None):
        paths = [os.path.join(scratch.tmp, n) for n in names]
        return all(os.path.exists(p) and read(p)[:8] == b"\x89PNG\r\n\x1a\n" for p in paths)

    def checked(scratch, out):
        check(done(scratch), "the block saved no %s:\n%s" % (" and ".join(names), out))
    return done, checked


def said(text):
    return lambda scratch, out: text in out or text in scratch.server_log()


def logged(text):
    return lambda scratch, out: check(said(text)(scratch, out), "neither the block nor its server said %r:\n%s\n%s"
                                      % (text, out, scratch.server_log()))


def releases(scratch):
    """Two release folders beside each other, as the publishing blocks expect them, and the
    key the blocks name."""
    for n, note in (("v1", b"the first release\n"), ("v2", b"the second release\n")):
        folder = os.path.join(scratch.root, "srv", "zelk", "releases", n)
        write(os.path.join(folder, "zelk.exe"), read(scratch.args.launcher))
        write(os.path.join(folder, "data", "notes.txt"), note)
    os.makedirs(os.path.join(scratch.root, "var", "log", "zelk-server"))
    shutil.copy(scratch.args.key, os.path.join(scratch.top, "server_private.pem"))


def current_link(scratch):
    releases(scratch)
    for n in ("v1", "v2"):
        subprocess.run([scratch.args.release_tool, "--quiet", "--link", os.path.join(scratch.root, "srv/zelk/current"),
                        os.path.join(scratch.root, "srv/zelk/releases", n)], check=True, capture_output=True)


def serving_entry(scratch):
    """A zelk-server where the block's hosts file points the entry host, with a release of
    the launcher and the engine, so the launcher the block starts can update and hand over."""
    release = os.path.join(scratch.work, "served")
    write(os.path.join(release, "zelk.exe"), read(scratch.args.launcher))
    shutil.copy(scratch.args.engine, os.path.join(release, "zelken.dll"))
    subprocess.run([scratch.args.release_tool, "--quiet", release], check=True, capture_output=True)
    scratch.start_server(release)


def windows_ship(scratch):
    """The Linux programs under the shipped names: the block only copies and serves them."""
    ship = os.path.join(scratch.top, "build-windows-release", "ship")
    os.makedirs(ship)
    shutil.copy(scratch.args.launcher, os.path.join(ship, "zelk.exe"))
    shutil.copy(scratch.args.engine, os.path.join(ship, "zelken.dll"))


def release_folder(scratch):
    write(os.path.join(scratch.top, "release", "zelk.exe"), read(scratch.args.launcher))
    write(os.path.join(scratch.top, "release", "data", "notes.txt"), b"published\n")


def ok(text):
    return lambda scratch, out: check(text in out, "the block did not say %r:\n%s" % (text, out))


def manifest_made(scratch, out):
    check(os.path.exists(os.path.join(scratch.top, "rel", ".zelk-manifest")), "no release made:\n" + out)


def engine_started(scratch, out):
    check("login client=" in scratch.server_log() and os.path.exists(scratch.engine_log),
          "the launcher did not reach the engine through the hosts file:\n%s\n%s" % (out, scratch.server_log()))


# Each `sh` block: (page, a phrase only it holds, what to set up, the condition that ends a
# block which serves on (None: the block ends by itself), the check of what it did).
RUNS = [
    ("docs/developing.md", "ctest --test-dir build -R StatusBoard", None, None,
     lambda s, out: (ok("tests passed")(s, out), ok("[  PASSED  ]")(s, out))),
    ("docs/launcher.md", "t=/tmp/zelk-try", None, None, engine_line),
    # The launcher copies itself into the profile and hands over to that copy, which updates
    # and starts the engine after the block's own command has ended.
    ("docs/launcher.md", "ZELK_HOSTS=/tmp/zelk-hosts", serving_entry,
     lambda s, out: os.path.exists(s.engine_log), engine_started),
    # With no update server reachable the OEM launcher keeps trying: its block ends once both
    # of its screenshots are saved.
    ("docs/launcher.md", "-oem /tmp/zelk-host.exe", None) + pngs("oem-install.png", "oem-update.png"),
    ("docs/windows.md", "mkdir rel && cp build-windows-release", windows_ship, said("listening on"), manifest_made),
    ("docs/server.md", "zelk-release --link /srv/zelk/current /srv/zelk/releases/v1", releases,
     said("release swapped"), logged("release swapped")),
    ("docs/server.md", "echo 10 > /srv/zelk/rollout", current_link, said("rollout share 10% -> 50%"),
     logged("rollout share 10% -> 50%")),
    ("docs/server.md", "scripts/ceph up", release_folder, None,
     lambda s, out: (ok("published to s3://")(s, out), check(not glob.glob(os.path.join(s.ceph, "run", "*.pid")),
                                                            "scripts/ceph down left processes:\n" + out))),
]

# What a block's `# later` line stands for: the operator waits until the server the block
# started in the background serves, which is when it has its SIGHUP handler in place.
PRELUDE = r"""
zelk_docs_ready() {
  local pid=$! i mask
  for i in $(seq 300); do
    mask=$(awk '/^SigCgt/ {print $2}' /proc/$pid/status 2>/dev/null || true)
    case "$(readlink /proc/$pid/exe 2>/dev/null)" in
      */zelk-server) [ -n "$mask" ] && (( 0x$mask & 2 )) && return 0 ;;
    esac
    sleep 0.1
  done
  echo "the server started before '# later' never came to serve" >&2
  return 1
}
"""


class Scratch:
    """One block's machine: a top folder whose build/ and scripts are this tree's, a root for
    /srv and /var/log, a /tmp of its own, and loopback addresses drawn for the examples'."""

    def __init__(self, args, work, text):
        self.args = args
        self.work = work
        self.top = os.path.join(work, "top")
        self.root = os.path.join(work, "root")
        self.tmp = os.path.join(work, "tmp")
        self.home = os.path.join(work, "home")
        self.engine_log = os.path.join(work, "engine.log")
        self.ceph = os.path.join(work, "ceph")
        for d in (self.top, self.root, self.tmp, self.home, os.path.join(work, "mutex")):
            os.makedirs(d)
        os.symlink(os.path.abspath(args.build), os.path.join(self.top, "build"))
        for name in ("scripts", "src", "tests", "bench", "cmake", "engine", "server", "packaging", "docs"):
            if os.path.exists(os.path.join(args.source, name)):
                os.symlink(os.path.abspath(os.path.join(args.source, name)), os.path.join(self.top, name))
        self.addresses = {}
        for example in re.findall(r"\b127\.\d+\.\d+\.\d+\b", text):
            if example not in self.addresses:
                self.addresses[example] = road.World.pick_address()
        self.server = None
        self.server_log_path = os.path.join(self.root, "var", "log", "zelk-server", "zelk-server.log")

    def here(self, text):
        for example, drawn in self.addresses.items():
            text = re.sub(re.escape(example) + r":8000\b", "%s:%d" % (drawn, road.ENTRY_PORT), text)
            text = re.sub(re.escape(example) + r"\b", drawn, text)
        text = text.replace("entry.zelk.example", road.ENTRY_HOST)
        text = text.replace("/tmp/", self.tmp + "/").replace("/srv/", self.root + "/srv/")
        text = text.replace("/var/log/", self.root + "/var/log/")
        return re.sub(r"^# later\b.*$", r"\g<0>\nzelk_docs_ready", text, flags=re.M)

    def start_server(self, release):
        drawn = list(self.addresses.values())
        check(len(drawn) == 1, "the block names %d addresses; the server needs one" % len(drawn))
        os.makedirs(os.path.dirname(self.server_log_path), exist_ok=True)
        self.server = subprocess.Popen(
            [self.args.server, "--release", release, "--key", self.args.key, "--listen",
             "%s:%d" % (drawn[0], road.ENTRY_PORT), "--log", self.server_log_path],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check(wait_until(lambda: "listening on" in self.server_log()), "the block's server did not start")

    def server_log(self):
        return read(self.server_log_path, "r") if os.path.exists(self.server_log_path) else ""

    def environment(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("ZELK_S3_", "USERPROFILE"))}
        env.update(HOME=self.home, ZELK_MUTEX_DIR=os.path.join(self.work, "mutex"),
                   ZELK_ENGINE_LOG=self.engine_log, ZELK_CEPH_DIR=self.ceph)
        return env

    def stop(self):
        if self.server:
            self.server.kill()
            self.server.wait()
        # The store's daemons run in sessions of their own: a block that failed before its
        # `scripts/ceph down` leaves them to this.
        if glob.glob(os.path.join(self.ceph, "run", "*.pid")):
            subprocess.run([os.path.join(self.args.source, "scripts", "ceph"), "down"], env=self.environment(),
                           capture_output=True, timeout=60)


def wait_until(condition, seconds=60):
    """Real time, for real processes: whether `condition` held within `seconds`."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return False


def run_block(args, work, page, text, prepare, until, verify):
    scratch = Scratch(args, work, text)
    try:
        if prepare:
            prepare(scratch)
        script = PRELUDE + scratch.here(text)
        out_path = os.path.join(work, "output")
        with open(out_path, "w") as out:
            shell = subprocess.Popen(["bash", "-euo", "pipefail", "-c", script], cwd=scratch.top, stdout=out,
                                     stderr=subprocess.STDOUT, env=scratch.environment(), start_new_session=True)
        try:
            def finished():
                if shell.poll() not in (None, 0):
                    return True
                if until:
                    return until(scratch, read(out_path, "r"))
                return shell.poll() == 0
            ended = wait_until(finished, 120)
            output = read(out_path, "r")
            check(ended, "%s: the block did not finish within 120 s:\n%s\n%s" % (page, text, output))
            check(shell.poll() in (None, 0), "%s: the block exited %s:\n%s\n%s" % (page, shell.poll(), text, output))
            verify(scratch, output)
        finally:
            try:
                os.killpg(shell.pid, signal.SIGKILL)
            except OSError:
                pass
            shell.wait()
    finally:
        scratch.stop()


SCRIPT_LINE = re.compile(r"(?:^|\s)scripts/([a-z]+)((?:\s+(?!#)\S+)*)")


def help_problems(args, text):
    """[problem] of one `sh help` block: what it names that the tools it calls do not know."""
    problems = []
    helps = {}
    cache = read(os.path.join(args.build, "CMakeCache.txt"), "r")
    targets = None
    for line in text.replace("\\\n", " ").split("\n"):
        line = line.split("#", 1)[0] if not line.lstrip().startswith("#") else line
        if line.lstrip().startswith("#"):
            # A comment line of a block still names settings: ZELK_SIGN_CERT=... and the like.
            words = re.findall(r"\b(ZELK_[A-Z0-9_]+)=", line)
            script = "windows" if words else None
        else:
            words, script = shlex.split(line) if line.strip() else [], None
        if not words:
            continue
        if words[0] == "cmake":
            for var in re.findall(r"-D([A-Z_0-9]+)=", line):
                if not re.search(r"^%s:" % var, cache, re.M):
                    problems.append("cmake -D%s is no cache variable of this build" % var)
            if "--target" in words:
                if targets is None:
                    # Make's trees list their targets under "help", Ninja's through its tool.
                    lister = (["ninja", "-C", args.build, "-t", "targets", "all"]
                              if re.search(r"^CMAKE_GENERATOR:INTERNAL=Ninja", cache, re.M)
                              else ["cmake", "--build", args.build, "--target", "help"])
                    targets = subprocess.run(lister, capture_output=True, text=True).stdout
                for t in words[words.index("--target") + 1:]:
                    if t.startswith("-"):
                        break
                    if not re.search(r"\b%s\b" % re.escape(t), targets):
                        problems.append("cmake --target %s is no target of this build" % t)
            continue
        for m in SCRIPT_LINE.finditer(line):
            script = m.group(1)
        if not script:
            continue
        if script not in helps:
            path = os.path.join(args.source, "scripts", script)
            if not os.path.exists(path):
                problems.append("scripts/%s does not exist" % script)
                continue
            helps[script] = subprocess.run([path, "--help"], capture_output=True, text=True, timeout=30).stdout
        said = helps[script]
        named = re.findall(r"\b(ZELK_[A-Z0-9_]+)=", line)
        after = re.search(r"scripts/%s((?:\s+\S+)*)" % script, line)
        for word in (after.group(1).split() if after else []):
            if word != "--help" and (word.startswith("--") or re.match(r"^[a-z]+$", word)):
                named.append(word.split("=")[0])
        for word in named:
            if word not in said:
                problems.append("scripts/%s --help does not know %s" % (script, word))
    return problems


# `ctest --test-dir build -R P`, `ctest -R P` or `-R P` (the Windows tree's are left out).
CTEST_PATTERN = re.compile(r"`(?:ctest (?:--test-dir build )?)?-R '?([^'` ]+)'?(?: [^`]*)?`")


# Blocks made up to show each fault the help check must find, and lines it must take.
HELP_CASES = [
    ("scripts/windows --entry 198.51.100.10:8000 release\nZELK_SIGN_PKCS12=a.pfx scripts/windows release", []),
    ("scripts/windows --bogus test", ["does not know --bogus"]),
    ("scripts/windows launch   # a sub-command it has not", ["does not know launch"]),
    ("ZELK_NO_SUCH=1 scripts/package", ["does not know ZELK_NO_SUCH"]),
    ("# or ZELK_SIGN_NOTHING=x; the rest", ["does not know ZELK_SIGN_NOTHING"]),
    ("scripts/nothing-here", ["does not exist"]),
    ("cmake -S . -B b -DCMAKE_BUILD_TYPE=Release -DZELK_NOPE=ON", ["-DZELK_NOPE is no cache variable"]),
    ("cmake --build b -j8 --target zelk-server no_such_target", ["--target no_such_target is no target"]),
]


def case_commands(args, work):
    for text, expected in HELP_CASES:
        got = help_problems(args, text)
        check(len(got) == len(expected) and all(e in g for e, g in zip(expected, got)),
              "the help check on %r found %s, not %s" % (text, got, expected))
    found = blocks(args.source)
    problems, ran, helped, skipped, texts = [], 0, 0, 0, 0
    runs = {i: [] for i in range(len(RUNS))}
    for page, info, text in found:
        kind = info.split()[0] if info else ""
        if info.startswith("sh machine="):
            if page != "docs/deployment.md":
                problems.append("%s: only docs/deployment.md's blocks name machines (package_e2e runs them)" % page)
            skipped += 1
        elif kind == "text":
            if len(info.split()) < 2:
                problems.append("%s: a ```text block gives no reason why it is not run:\n%s" % (page, text))
            texts += 1
        elif info == "sh help":
            problems += ["%s: %s" % (page, p) for p in help_problems(args, text)]
            helped += 1
        elif info == "sh":
            mine = [i for i, r in enumerate(RUNS) if r[0] == page and r[1] in text]
            if len(mine) != 1:
                problems.append("%s: a ```sh block that %s:\n%s" % (
                    page, "no run of this test knows" if not mine else "several runs claim", text))
                continue
            runs[mine[0]].append(text)
        else:
            problems.append("%s: a block marked %r: mark it sh, sh help or text with a reason:\n%s" %
                            (page, info, text))
    for i, texts_of in runs.items():
        if len(texts_of) != 1:
            problems.append("%s: the run for %r matches %d blocks" % (RUNS[i][0], RUNS[i][1], len(texts_of)))
    check(not problems, "\n".join(problems))
    for i, (page, _, prepare, until, verify) in enumerate(RUNS):
        run_block(args, os.path.join(work, "block-%d" % i), page, runs[i][0], prepare, until, verify)
        ran += 1
    # The test patterns the guides quote still find tests of this build.
    patterns = []
    for path in documents(args.source):
        for m in CTEST_PATTERN.finditer(FENCE.sub("", read(path, "r"))):
            patterns.append((os.path.basename(path), m.group(1)))
    listed = subprocess.run(["ctest", "--test-dir", args.build, "-N"], capture_output=True, text=True).stdout
    names = re.findall(r"Test +#\d+: (\S+)", listed)
    check(len(names) > 100, "ctest -N listed %d tests:\n%s" % (len(names), listed))
    for page, pattern in patterns:
        # Each alternative on its own: a renamed suite would hide behind the others.
        for alternative in pattern.split("|"):
            check(any(re.search(alternative, n) for n in names),
                  "%s: '%s' of ctest -R '%s' finds no test of this build" % (page, alternative, pattern))
    check(len(patterns) >= 10, "only %d ctest patterns found in the guides" % len(patterns))
    print("commands: %d blocks run, %d checked against --help, %d left to package_e2e.deployment, %d not commands;"
          " %d ctest patterns each find tests" % (ran, helped, skipped, texts, len(patterns)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("case", choices=["links", "commands"])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    for name in ("launcher", "engine", "server", "release-tool", "key"):
        parser.add_argument("--" + name)
    args = parser.parse_args()
    try:
        if args.case == "links":
            case_links(args)
        else:
            work = tempfile.mkdtemp(prefix="zelk-docs-")
            try:
                case_commands(args, work)
            finally:
                shutil.rmtree(work, ignore_errors=True)
    except Failure as e:
        print("FAILED: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
