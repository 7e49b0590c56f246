#!/usr/bin/env python3
"""A recorded session over `zorvil-api --stdio` on generated libraries.

    session.py record OUT [--engine BIN] [--make-library BIN] [--sizes 1000,10000]

For each size, a fresh generated library is served by one engine process
and sent the same reads, writes, imports, syncs and undos; each later
request takes what it needs (entity tags, revisions, tokens) from earlier
answers. OUT/<size>/ then holds every answer line, the two files and every
file of the undo journal, so that two engines can be compared byte for
byte with `diff -r`. The clock, host name and new ids are pinned; request
ids, which are random, are replaced by "req_*", and the last part of the
meta document's tag, a digest of the build's own revision, by "<build>".

    session.py compare REF [--engine BIN] ...

records into a temporary folder and compares it with REF: exit 0 when
every byte is the same.
"""

import argparse
import filecmp
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# A fixed place: the journal's folder is named by the live file's path.
WORK = "/tmp/zorvil-session"
REQUEST_ID = re.compile(rb"req_[0-9a-f]{16}")
# The meta document's tag ends in a digest of the build's own revision.
META_TAG = re.compile(rb"(s1\.[0-9a-f]{64})\.[0-9a-f]{12}")


class Engine:
    def __init__(self, binary, env):
        self.proc = subprocess.Popen(
            [binary, "--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            env=env)
        self.lines = []

    def call(self, method=None, path=None, body=None, if_match=None,
             if_none_match=None, sync=None):
        line = {}
        if sync is not None:
            line["sync"] = sync
        if method is not None:
            line["method"] = method
        if path is not None:
            line["path"] = path
        if if_match is not None:
            line["if_match"] = if_match
        if if_none_match is not None:
            line["if_none_match"] = if_none_match
        if body is not None:
            line["body"] = body
        data = json.dumps(line, separators=(",", ":")).encode() + b"\n"
        self.proc.stdin.write(data)
        self.proc.stdin.flush()
        reply = self.proc.stdout.readline()
        if not reply:
            raise RuntimeError("the engine ended before answering " + repr(line))
        self.lines.append(META_TAG.sub(rb"\1.<build>", data + REQUEST_ID.sub(b"req_*", reply)))
        return json.loads(reply)

    def close(self):
        self.proc.stdin.close()
        rc = self.proc.wait()
        if rc != 0:
            raise RuntimeError("the engine ended with %d" % rc)


def find(value, key):
    """The first value of `key` anywhere in a decoded answer."""
    if isinstance(value, dict):
        if key in value:
            return value[key]
        value = list(value.values())
    if isinstance(value, list):
        for v in value:
            got = find(v, key)
            if got is not None:
                return got
    return None


def step(e, verb):
    """An undo or redo at the store revision the history gives."""
    history = e.call("GET", "/api/v1/history")
    e.call("POST", "/api/v1/history/" + verb,
           body={"store_revision": find(history, "store_revision")})


def session(e, ids, remote):
    """The requests; each takes what it needs from earlier answers."""
    meta = e.call("GET", "/api/v1/meta")
    e.call("GET", "/api/v1/meta", if_none_match=meta.get("etag"))
    for path in ["/api/v1/snapshot", "/api/v1/sections", "/api/v1/tasks",
                 "/api/v1/tasks?scope=open", "/api/v1/views/agenda",
                 "/api/v1/views/inbox", "/api/v1/views/next",
                 "/api/v1/views/quadrants", "/api/v1/views/outline",
                 "/api/v1/projects", "/api/v1/archive/sections",
                 "/api/v1/history"]:
        e.call("GET", path)

    # Writes: create, patch by tag, close, delete, then undo and redo.
    e.call("POST", "/api/v1/tasks",
           body={"title": "Session task", "priority": "A"})
    e.call("POST", "/api/v1/tasks",
           body={"title": "Below a leaf", "parent_id": ids[0]})
    got = e.call("GET", "/api/v1/tasks/" + ids[1])
    e.call("PATCH", "/api/v1/tasks/" + ids[1], if_match=got.get("etag"),
           body={"title": "Renamed in the session"})
    e.call("PATCH", "/api/v1/tasks/" + ids[1], if_match=got.get("etag"),
           body={"title": "A stale tag"})
    e.call("PATCH", "/api/v1/tasks/" + ids[1], if_match="*",
           body={"add_tags": ["session"], "append_body": "More."})
    for i, body in [(2, {"state": "DONE"}),
                    (3, {"scheduled": "2027-01-05", "tags": ["session"]})]:
        got = e.call("GET", "/api/v1/tasks/" + ids[i])
        e.call("PATCH", "/api/v1/tasks/" + ids[i], if_match=got.get("etag"),
               body=body)
    got = e.call("GET", "/api/v1/tasks/" + ids[4])
    e.call("DELETE", "/api/v1/tasks/" + ids[4], if_match=got.get("etag"))
    e.call("GET", "/api/v1/history")
    step(e, "undo")
    step(e, "undo")
    step(e, "redo")
    e.call("GET", "/api/v1/tasks/" + ids[1])
    e.call("GET", "/api/v1/views/agenda")

    # An import: preview, then apply with its token.
    source = "title,notes\nDig,first\nSow,\nReap,last\n"
    preview = e.call("POST", "/api/v1/imports/preview", body={"source": source})
    token = find(preview, "token")
    e.call("POST", "/api/v1/imports", body={"source": source, "token": token})
    step(e, "undo")
    step(e, "redo")

    # A sync: export, then merge the other device's library, which added a
    # task to the one exported.
    exported = e.call(sync="export")
    pair = exported["body"]["data"]
    e.call(sync="merge", if_match=pair["revision"],
           body={"base": pair, "remote": remote})
    e.call(sync="export", body={"base": pair})
    e.call(sync="merge", if_match="stale", body={"base": None, "remote": remote})
    e.call("GET", "/api/v1/tasks/5e551001")
    step(e, "undo")
    e.call("GET", "/api/v1/tasks/5e551001")

    preview = e.call("GET", "/api/v1/archive-preview")
    e.call("POST", "/api/v1/archive-sweeps",
           body={"fingerprint": find(preview, "fingerprint")})
    e.call("GET", "/api/v1/archive/sections")
    e.call("GET", "/api/v1/history")
    meta = e.call("GET", "/api/v1/meta")
    e.call("GET", "/api/v1/meta", if_none_match=meta.get("etag"))
    e.call("GET", "/api/v1/snapshot")


def engine_env(lib, state):
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": WORK,
        "XDG_CONFIG_HOME": os.path.join(WORK, "config"),
        "XDG_STATE_HOME": state,
        "XDG_DATA_HOME": os.path.join(WORK, "data"),
        "ZORVIL_DIR": lib,
        "ZORVIL_TIMEZONE": "UTC",
        "ZORVIL_PIN_NOW": "2026-06-01T12:00:00Z",
        "ZORVIL_PIN_HOSTNAME": "session-host",
        "ZORVIL_PIN_IDS": "seq",
        "TZ": "UTC",
    }
    for k in ("MALLOC_CONF", "MALLOC_ARENA_MAX", "LD_PRELOAD"):
        if k in os.environ:
            env[k] = os.environ[k]
    return env


def remote_pair(engine, lib):
    """The pair another device exports: the library with one task more."""
    other = os.path.join(WORK, "other")
    shutil.copytree(lib, other)
    env = engine_env(other, os.path.join(WORK, "other-state"))
    env["ZORVIL_PIN_IDS"] = "5e551001"
    env["ZORVIL_PIN_HOSTNAME"] = "other-host"
    e = Engine(engine, env)
    try:
        e.call("POST", "/api/v1/tasks", body={"title": "From the other device"})
        got = e.call(sync="export")
        if "data" not in (got.get("body") or {}):
            raise RuntimeError("the other device cannot export: %r" % got)
        return got["body"]["data"]
    finally:
        e.close()


def record_size(out, size, engine, make_library):
    lib = os.path.join(WORK, "lib")
    state = os.path.join(WORK, "state")
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(lib)
    os.makedirs(state)
    ids = subprocess.run([make_library, str(size), lib], check=True,
                         stdout=subprocess.PIPE).stdout.decode().split()
    remote = remote_pair(engine, lib)
    e = Engine(engine, engine_env(lib, state))
    try:
        session(e, ids, remote)
    finally:
        e.close()
    dest = os.path.join(out, str(size))
    os.makedirs(dest)
    with open(os.path.join(dest, "answers.jsonl"), "wb") as f:
        f.writelines(e.lines)
    for name in ("tasks.jsonl", "archive.jsonl"):
        shutil.copy(os.path.join(lib, name), os.path.join(dest, name))
    shutil.copytree(state, os.path.join(dest, "state"))
    return len(e.lines)


def record(out, args):
    os.makedirs(out, exist_ok=True)
    for size in args.sizes.split(","):
        n = record_size(out, int(size), args.engine, args.make_library)
        print("%s tasks: %d answers" % (size, n), file=sys.stderr)


def differences(a, b):
    cmp = filecmp.dircmp(a, b)
    out = [os.path.join(a, n) for n in cmp.left_only + cmp.right_only]
    _, mismatch, errors = filecmp.cmpfiles(a, b, cmp.common_files,
                                           shallow=False)
    out += [os.path.join(a, n) for n in mismatch + errors]
    for d in cmp.common_dirs:
        out += differences(os.path.join(a, d), os.path.join(b, d))
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["record", "compare"])
    p.add_argument("dir")
    p.add_argument("--engine",
                   default=os.path.join(ROOT, "build/engine/main/zorvil-api"))
    p.add_argument("--make-library",
                   default=os.path.join(ROOT, "build/bench/make_library"))
    p.add_argument("--sizes", default="1000,10000")
    args = p.parse_args()
    if args.mode == "record":
        record(args.dir, args)
        return 0
    with tempfile.TemporaryDirectory() as tmp:
        record(tmp, args)
        diff = differences(args.dir, tmp)
        for d in diff:
            print("differs: " + os.path.relpath(d, args.dir))
        if diff:
            return 1
    print("every answer, file and journal entry is the same")
    return 0


if __name__ == "__main__":
    sys.exit(main())
