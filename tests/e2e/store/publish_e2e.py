#!/usr/bin/env python3
"""zelk-release --publish as an operator runs it, against the store of scripts/ceph: the
keys from a file named in the environment, what it prints, what a second publish sends,
the progress of a large upload, and the mistakes it refuses (never showing the secret).

usage: publish_e2e.py --release-tool PATH   (ZELK_CEPH_DIR names the running store)
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def store_environment():
    env = {}
    with open(os.path.join(os.environ["ZELK_CEPH_DIR"], "env")) as f:
        for line in f:
            line = line.strip()
            if line.startswith("export ") and "=" in line:
                name, value = line[len("export "):].split("=", 1)
                env[name] = value
    return env


def secret_of(credentials):
    with open(credentials) as f:
        for line in f:
            words = line.split()
            if len(words) == 2 and words[0] == "secret_key":
                return words[1]
    raise Failure("no secret_key in " + credentials)


class Case:
    def __init__(self, tool):
        self.tool = tool
        self.root = tempfile.mkdtemp(prefix="zelk-publish-e2e-")
        self.release = os.path.join(self.root, "release")
        os.makedirs(os.path.join(self.release, "data"))
        self.store = store_environment()
        self.secret = secret_of(self.store["ZELK_S3_CREDENTIALS"])
        self.url = "s3://%s/tests/publish-e2e-%d" % (self.store["ZELK_S3_BUCKET"], random.getrandbits(48))

    def put(self, name, data):
        with open(os.path.join(self.release, name), "wb") as f:
            f.write(data)

    def run(self, args, env_changes=None, expect=0):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("ZELK_S3_", "AWS_"))}
        env.update(self.store)
        for name, value in (env_changes or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        out = subprocess.run([self.tool] + args, env=env, capture_output=True, text=True, timeout=120)
        text = out.stdout + out.stderr
        check(self.secret not in text, "the secret was shown: " + text)
        check(out.returncode == expect, "exit %d, not %d: %s %s" % (out.returncode, expect, args, text))
        return text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--release-tool", required=True)
    args = parser.parse_args()
    case = Case(args.release_tool)
    try:
        help_text = case.run(["--help"])
        check("--publish s3://BUCKET/PREFIX" in help_text and "--s3-credentials" in help_text, help_text)

        case.put("zelk.exe", os.urandom(20000))
        case.put("data/small.txt", b"small\n")
        # Large enough for progress lines, in parts of 5 MiB.
        case.put("data/film.bin", os.urandom(33 << 20))
        text = case.run(["--publish", case.url, "--part-mb", "5", case.release])
        check("published to %s: 3 files, 3 sent" % case.url in text, text)
        check("current now names this manifest" in text, text)
        check("zelk-release: sent 33/33 MiB" in text, "no progress: " + text)
        check(text.count("stored ") == 5, "not one line per stored object: " + text)

        # Again, unchanged: nothing is sent and current stays.
        text = case.run(["--publish", case.url, "--quiet", case.release])
        check("3 files, 0 sent (0 bytes), 3 already there; current named this manifest already" in text, text)
        check("stored " not in text, "--quiet printed what it stored: " + text)

        # One small change: only it goes up.
        case.put("data/small.txt", b"changed\n")
        text = case.run(["--publish", case.url, case.release])
        check("3 files, 1 sent (8 bytes), 2 already there; current now names" in text, text)

        # Keys from the environment instead of a file.
        access = open(case.store["ZELK_S3_CREDENTIALS"]).read().split()[1]
        text = case.run(["--publish", case.url, case.release],
                        {"ZELK_S3_CREDENTIALS": None, "ZELK_S3_ACCESS_KEY": access, "ZELK_S3_SECRET_KEY": case.secret})
        check("0 sent" in text, text)

        # Mistakes: refused before the folder is hashed (no manifest is written), or by the store.
        fresh = os.path.join(case.root, "fresh")
        os.makedirs(fresh)
        shutil.copy(os.path.join(case.release, "zelk.exe"), fresh)
        for bad_args, changes, expect, says in [
            (["--publish", "s3://Bad_Bucket/x"], None, 2, "not an S3 bucket name"),
            (["--publish", "s3://zelk/../x"], None, 2, "prefix"),
            (["--publish", case.url], {"ZELK_S3_CREDENTIALS": None}, 2, "no S3 keys"),
            (["--publish", case.url], {"ZELK_S3_ENDPOINT": None}, 2, "no S3 endpoint"),
            (["--publish", case.url, "--s3-endpoint", "http://127.0.0.1:1/path"], None, 2, "is not http"),
            (["--publish", case.url, "--s3-secret", case.secret], None, 2, "unexpected argument"),
            (["--s3-region", "x"], None, 2, "need --publish"),
            (["--publish", case.url, "--part-mb", "4"], None, 2, "--part-mb takes 5 to 1024"),
        ]:
            text = case.run(bad_args + [fresh], changes, expect)
            check(says in text, "%s: %s" % (bad_args, text))
            check(not os.path.exists(os.path.join(fresh, ".zelk-manifest")), "hashed before refusing: %s" % bad_args)

        wrong = os.path.join(case.root, "wrong-credentials")
        with open(wrong, "w") as f:
            f.write("access_key %s\nsecret_key NotTheSecretAtAll\n" % access)
        text = case.run(["--publish", case.url, "--s3-credentials", wrong, fresh], None, 1)
        check("the store answered 403" in text and "NotTheSecret" not in text, text)
        text = case.run(["--publish", case.url, "--s3-endpoint", "http://127.0.0.1:1", fresh], None, 1)
        check("publishing to %s failed" % case.url in text, text)
        text = case.run(["--publish", "s3://no-such-bucket-of-zelk/x", fresh], None, 1)
        check("has no bucket 'no-such-bucket-of-zelk'; make it first" in text, text)
    except Failure as e:
        print("FAILED: %s" % e)
        return 1
    finally:
        shutil.rmtree(case.root, ignore_errors=True)
    print("publish_e2e: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
