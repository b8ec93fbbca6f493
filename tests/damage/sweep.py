#!/usr/bin/env python3
"""Damaged archives through `zov x`: archives of every kind made by zov a,
then cut at every offset (the small ones) or at spread offsets, and hit by
seeded bit flips and byte changes. Each damaged copy is extracted into a
fresh folder with a time bound, and the run must end as damage calls for:

  - no crash (a signal) and no run past the bound;
  - nothing written outside the destination;
  - no partial file: every file present equals its original, bytes and name
    (a file under another name is allowed only when the run reported damage,
    and only with an original's bytes: a hit name is a warning, data stays);
  - the status is one the format gives for damage (0, 1, 2, 3, 8; 9 when
    a hit name cannot be made), and 0 only when every original file is
    there and whole.

usage: sweep.py ZOV WORK_DIR [FLIPS] [SEED]
"""
import os
import random
import shutil
import subprocess
import sys

STATUSES_FOR_DAMAGE = {0, 1, 2, 3, 8, 9}
TIME_BOUND = 20  # seconds for one extraction; a healthy one takes milliseconds


def words(n, seed):
    r = random.Random(seed)
    vocab = ["alpha", "beta", "gamma", "delta", "epsilon", "setup", "install", "zov", "\n"]
    out = []
    size = 0
    while size < n:
        w = r.choice(vocab)
        out.append(w)
        size += len(w) + 1
    return (" ".join(out)[:n]).encode()


def x86ish(n, seed):
    # Call instructions (E8 + offset) among other bytes: what the x86 filter is for.
    r = random.Random(seed)
    b = bytearray()
    while len(b) < n:
        if r.random() < 0.15:
            b += bytes([0xE8]) + (r.randrange(0, 4096) - 2048).to_bytes(4, "little", signed=True)
        else:
            b += bytes([r.choice([0x55, 0x8B, 0xEC, 0x83, 0xC4, 0x89, 0x45, 0xFC, 0x00, 0x90])])
    return bytes(b[:n])


def make_payload(root):
    files = {
        "readme.txt": words(2500, 1),
        "docs/notes.txt": words(1200, 2),
        "bin/tool.exe": x86ish(4500, 3),
        "data.bin": random.Random(4).randbytes(2500),
        "empty.txt": b"",
    }
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return files


# name, switches; every archive holds the whole payload but "tiny", which
# holds two files and is cut at every offset.
TINY = ["docs/notes.txt", "empty.txt"]
KINDS = [
    ("tiny", ["-m3"]),
    ("stored", ["-m0"]),
    ("m1", ["-m1"]),
    ("m3", ["-m3"]),
    ("m5", ["-m5"]),
    ("solid", ["-m3", "-s"]),
    ("ppmd", ["-mc:o6:m1"]),
    ("ppmd-solid", ["-mc:o4:m1", "-s"]),
    ("crypt", ["-m3", "-pfuzz"]),
    ("crypt-headers", ["-m3", "-hpfuzz"]),
    ("comment", ["-m3", "-zCOMMENT"]),
    ("volumes", ["-m0", "-v4k"]),
    ("sfx", ["-m3"]),
]


def run(cmd, cwd, timeout=TIME_BOUND):
    try:
        p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=timeout)
        return p.returncode, p.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired:
        return None, "timed out"


def build_archives(zov, work, payload_dir):
    comment = os.path.join(work, "comment.txt")
    with open(comment, "wb") as f:
        f.write(b";The comment below holds the installer script\r\nTitle=Damage\r\nPath=Demo\r\nSilent=1\r\n")
    stub = os.path.join(work, "module.bin")
    with open(stub, "wb") as f:
        f.write(b"MZ" + random.Random(9).randbytes(1500))
    archives = {}
    for kind, switches in KINDS:
        d = os.path.join(work, "archives", kind)
        os.makedirs(d)
        name = os.path.join(d, kind + ".zov")
        sw = [s.replace("COMMENT", comment) for s in switches]
        paths = TINY if kind == "tiny" else ["."]
        status, err = run([zov, "a"] + sw + [name] + paths, cwd=payload_dir, timeout=120)
        if status != 0:
            sys.exit(f"FAIL: zov a {' '.join(sw)}: status {status}: {err}")
        if kind == "sfx":
            out = os.path.join(d, "setup.exe")
            status, err = run([zov, "sfx", "--module", stub, "-o", out, name], cwd=d, timeout=60)
            if status != 0:
                sys.exit(f"FAIL: zov sfx: status {status}: {err}")
            os.remove(name)
        parts = sorted(os.listdir(d))
        archives[kind] = [os.path.join(d, p) for p in parts]
    return archives


MARKER = b"Zov!\x1a\x07\x00"


def block_starts(data):
    """Offsets where a block of `data` starts (the archive's end included),
    or None where they cannot be told: encrypted headers, no marker."""
    at = data.find(MARKER)
    if at < 0:
        return None
    at += len(MARKER)
    starts = set()
    while at + 7 <= len(data):
        starts.add(at)
        kind, flags, size = data[at + 2], int.from_bytes(data[at + 3:at + 5], "little"), \
            int.from_bytes(data[at + 5:at + 7], "little")
        if size < 7:
            return starts
        if kind == 0x73 and flags & 0x80:
            return None
        step = size
        if kind in (0x74, 0x7A) and at + 11 <= len(data):
            step += int.from_bytes(data[at + 7:at + 11], "little")
            if flags & 0x100 and at + 36 <= len(data):
                step += int.from_bytes(data[at + 32:at + 36], "little") << 32
        elif kind not in (0x73, 0x7B) and flags & 0x8000 and at + 11 <= len(data):
            step += int.from_bytes(data[at + 7:at + 11], "little")
        at += step
    starts.add(min(at, len(data)))
    return starts


def tree(root):
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for fn in filenames:
            path = os.path.join(dirpath, fn)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            if os.path.islink(path):
                found[rel] = None
                continue
            with open(path, "rb") as f:
                found[rel] = f.read()
    return found


class Sweep:
    def __init__(self, zov, work, payload):
        self.zov = zov
        self.work = work
        self.payload = payload
        self.contents = set(payload.values())
        self.runs = 0
        self.failures = []
        self.statuses = {}

    def check(self, what, parts, extract_name, clean=False, expected=None, between_blocks=False):
        """Extracts the set of `parts` (name, bytes) and checks the outcome.
        `between_blocks`: a part was cut where a block starts, which reads as
        an archive without an end block, so the entries after the cut may be
        missing with status 0."""
        box = os.path.join(self.work, "box")
        if os.path.exists(box):
            shutil.rmtree(box)
        os.makedirs(os.path.join(box, "in"))
        for name, data in parts:
            with open(os.path.join(box, "in", name), "wb") as f:
                f.write(data)
        dest = os.path.join(box, "out")
        status, err = run([self.zov, "x", "-y", "-pfuzz", os.path.join("in", extract_name), "-o", dest], cwd=box)
        self.runs += 1
        self.statuses[status] = self.statuses.get(status, 0) + 1
        problems = []
        if status is None:
            problems.append(f"ran past {TIME_BOUND} s")
        elif status < 0 or status >= 128 and status != 255:
            problems.append(f"crashed (status {status})")
        elif status not in STATUSES_FOR_DAMAGE:
            problems.append(f"status {status}")
        if "Sanitizer" in err or "runtime error" in err:
            problems.append("sanitizer report")
        outside = sorted(set(os.listdir(box)) - {"in", "out"})
        inside_in = sorted(set(os.listdir(os.path.join(box, "in"))) - {n for n, _ in parts})
        if outside or inside_in:
            problems.append(f"wrote outside the destination: {outside + inside_in}")
        got = tree(dest) if os.path.isdir(dest) else {}
        for rel, data in got.items():
            if rel in self.payload:
                if data != self.payload[rel]:
                    problems.append(f"{rel}: differs from its original")
            elif status == 0 or data not in self.contents:
                problems.append(f"{rel}: no original of this name and bytes")
        if clean and status != 0:
            problems.append(f"status {status} for an undamaged archive")
        expected = expected or self.payload
        whole = all(got.get(rel) == data for rel, data in expected.items())
        if status == 0 and not whole and not between_blocks:
            missing = [rel for rel, data in expected.items() if got.get(rel) != data]
            problems.append(f"status 0 with {missing} missing")
        if problems:
            keep = os.path.join(self.work, "failures", f"{len(self.failures):03d}")
            os.makedirs(keep)
            for name, data in parts:
                with open(os.path.join(keep, name), "wb") as f:
                    f.write(data)
            self.failures.append(f"{what}: {'; '.join(problems)} (kept in {keep}; stderr: {err.strip()[:300]})")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    zov = os.path.realpath(sys.argv[1])
    work = os.path.realpath(sys.argv[2])
    flips = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work)
    payload_dir = os.path.join(work, "payload")
    payload = make_payload(payload_dir)
    archives = build_archives(zov, work, payload_dir)
    sweep = Sweep(zov, work, payload)
    r = random.Random(seed)

    def expected_of(kind):
        return {rel: payload[rel] for rel in TINY} if kind == "tiny" else payload

    # The undamaged archives extract whole with status 0.
    for kind, paths in archives.items():
        parts = [(os.path.basename(p), open(p, "rb").read()) for p in paths]
        sweep.check(f"{kind} undamaged", parts, parts[0][0], clean=True, expected=expected_of(kind))

    total_parts = sum(len(p) for p in archives.values())
    per_part = max(1, flips // total_parts)
    for kind, paths in archives.items():
        originals = [(os.path.basename(p), open(p, "rb").read()) for p in paths]
        first = originals[0][0]
        for index, (name, data) in enumerate(originals):
            n = len(data)
            # Cuts: every offset of a small archive, else about 180 spread ones
            # (the first 120 bytes always: the first headers live there).
            starts = block_starts(data)
            if n <= 2500:
                cuts = range(n)
            else:
                cuts = sorted(set(range(min(120, n))) | set(r.randrange(n) for _ in range(60)))
            for cut in cuts:
                parts = list(originals)
                parts[index] = (name, data[:cut])
                sweep.check(f"{kind} {name} cut at {cut}", parts, first, expected=expected_of(kind),
                            between_blocks=starts is None or cut in starts)
            for _ in range(per_part):
                b = bytearray(data)
                at = r.randrange(n)
                if r.random() < 0.7:
                    b[at] ^= 1 << r.randrange(8)
                    how = f"bit flip at {at}"
                else:
                    b[at] = r.randrange(256)
                    how = f"byte {b[at]:#x} at {at}"
                parts = list(originals)
                parts[index] = (name, bytes(b))
                sweep.check(f"{kind} {name} {how}", parts, first, expected=expected_of(kind))

    shown = ", ".join(f"{'timeout' if k is None else k}: {v}" for k, v in
                      sorted(sweep.statuses.items(), key=lambda kv: -1 if kv[0] is None else kv[0]))
    print(f"damage sweep: {sweep.runs} extractions over {len(archives)} kinds; statuses {shown}")
    for f in sweep.failures[:40]:
        print("FAIL:", f)
    if sweep.failures:
        print(f"{len(sweep.failures)} failed")
        sys.exit(1)
    print(f"{sweep.runs} passed, 0 failed")


if __name__ == "__main__":
    main()
