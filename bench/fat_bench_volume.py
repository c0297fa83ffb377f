#!/usr/bin/env python3
"""Makes the FAT32 volume of bench/fat_compare.sh, the way a person fills one.

   fat_bench_volume.py IMAGE MANIFEST [FILES]

A 2 GiB FAT32 volume (4 KiB clusters) with FILES files (52,000 by default)
in 584 folders, made with mtools: every folder is made first and its files
are then copied into it, so the folder's later clusters lie between its
files' data. The files of the five trees deleted later are copied one by
one (one mcopy each); the others ten at a time, which is much faster and
also puts the folder's later clusters between the files' data. Then the
five folder trees of 720 files each (eight folders, three levels) are
deleted with mdeltree, and single files in the live folders are deleted
with mdel until a third of all files are gone.

File contents are pseudo-random (fixed seeds) behind the signature of
their type (JPEG, PDF, OLE documents, text), so a file's sha256 names it.
MANIFEST gets one line per deleted file, tab-separated:
    path  size  sha256  in-deleted-tree(1/0)
Everything is deterministic: two runs give the same image.
"""
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile

image, manifest = sys.argv[1], sys.argv[2]
total_files = int(sys.argv[3]) if len(sys.argv) > 3 else 52000
env = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8", TZ="UTC")
env["PATH"] = env.get("PATH", "") + ":/usr/sbin:/sbin"
rng = random.Random(20261211)


def run(*args):
    subprocess.run(args, check=True, env=env, stdout=subprocess.DEVNULL)


# The start of each type's files (txt, jpg, doc, pdf, dat, as named below).
HEADERS = [b"Report\n", b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00",
           b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", b"%PDF-1.4\n", b""]


def file_size():
    # Mostly small files, some larger ones: about 23 KB on average.
    r = rng.random()
    if r < 0.6:
        return rng.randint(100, 8192)
    if r < 0.9:
        return rng.randint(8193, 65536)
    return rng.randint(65537, 131072)


# The tree: 39 top folders; five of them are the trees deleted later, each
# with 6 sub-folders of about 90 files (and a deeper level in one of them);
# the others have 15 sub-folders each.
DELETED_TOPS = {3, 11, 19, 27, 35}
folders = []  # (path, deleted tree?)
for t in range(39):
    top = "Top %02d Projects and Documents" % t
    dead = t in DELETED_TOPS
    folders.append((top, dead))
    subs = 6 if dead else 15
    for s in range(subs):
        sub = "%s/Sub folder %02d with a long name" % (top, s)
        folders.append((sub, dead))
        if dead and s == 2:
            folders.append((sub + "/Deeper", dead))

dead_count = sum(1 for _, d in folders if d)
dead_files = 90 * dead_count
live_files = total_files - dead_files
live_count = len(folders) - dead_count
per_live = [live_files // live_count + (1 if i < live_files % live_count else 0) for i in range(live_count)]

tmp = tempfile.mkdtemp(prefix="fatbench")
try:
    subprocess.run(["rm", "-f", image], check=True)
    with open(image, "wb") as f:
        f.truncate(2 * 1024 ** 3)
    run("mkfs.fat", "--invariant", "-i", "5eed1234", "-F", "32", "-s", "8", "-n", "BENCH", image)
    files = []  # (path, size, sha, folder deleted?)
    live_index = 0
    serial = 0
    for path, dead in folders:
        run("mmd", "-i", image, "::/" + path)
        count = 90 if dead else per_live[live_index]
        if not dead:
            live_index += 1
        batch = os.path.join(tmp, "batch")
        os.makedirs(batch)
        names = []
        for _ in range(count):
            data = HEADERS[serial % 5] + rng.randbytes(file_size())
            kind = ("report", "photo", "notes", "draft", "invoice")[serial % 5]
            name = "%s %06d from the archive.%s" % (kind, serial, ("txt", "jpg", "doc", "pdf", "dat")[serial % 5])
            serial += 1
            with open(os.path.join(batch, name), "wb") as out:
                out.write(data)
            os.utime(os.path.join(batch, name), (1600000000 + serial, 1600000000 + serial))
            names.append(name)
            files.append(("/" + path + "/" + name, len(data), hashlib.sha256(data).hexdigest(), dead))
        # In order, one file after the other.
        step = 1 if dead else 10
        for start in range(0, len(names), step):
            run("mcopy", "-i", image, *[os.path.join(batch, n) for n in names[start:start + step]], "::/" + path + "/")
        shutil.rmtree(batch)

    # Whole trees first, then single files in the live folders.
    for t in sorted(DELETED_TOPS):
        run("mdeltree", "-i", image, "::/Top %02d Projects and Documents" % t)
    target = total_files // 3 - dead_files
    live = [f for f in files if not f[3]]
    chosen = sorted(rng.sample(range(len(live)), target))
    doomed = [live[i][0] for i in chosen]
    for start in range(0, len(doomed), 500):
        run("mdel", "-i", image, *["::" + p for p in doomed[start:start + 500]])
    deleted = [f for f in files if f[3]] + [live[i] for i in chosen]
    with open(manifest, "w") as out:
        for path, size, sha, dead in deleted:
            out.write("%s\t%d\t%s\t%d\n" % (path, size, sha, 1 if dead else 0))
finally:
    shutil.rmtree(tmp, ignore_errors=True)
