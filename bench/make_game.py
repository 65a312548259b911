#!/usr/bin/env python3
"""Makes a benchmark game folder, the same bytes on every run.

    make_game.py PROFILE SCALE OUT_FOLDER

PROFILE picks the shape of the game (see PROFILES), SCALE is "full" or "small".
The folder gets the game files, a tiny Solvane.exe (a shell script that ends
with 0) and nothing else. Compressible files are text-like records, random
files are incompressible; "mixed" files alternate both in 64 KiB pieces.
"""
import os
import random
import sys

MiB = 1 << 20
KiB = 1 << 10

# (count, smallest size, largest size, kinds) per group of files.
PROFILES = {
    # The main game: mixed sizes, about 1.1 GB in about 2,000 files.
    "main": {
        "full": [(24, 16 * MiB, 40 * MiB, ("random", "text", "mixed")),
                 (200, 256 * KiB, 3 * MiB, ("random", "text", "mixed")),
                 (1775, 1 * KiB, 96 * KiB, ("text", "random"))],
        "small": [(3, 12 * MiB, 28 * MiB, ("random", "text", "mixed")),
                  (30, 256 * KiB, 2 * MiB, ("random", "text", "mixed")),
                  (166, 1 * KiB, 64 * KiB, ("text", "random"))],
    },
    # The big files of the main game alone (same bytes: same seeds).
    "big": {
        "full": [(24, 16 * MiB, 40 * MiB, ("random", "text", "mixed"))],
        "small": [(3, 12 * MiB, 28 * MiB, ("random", "text", "mixed"))],
    },
    # 2 GiB for the memory measurement (256 MiB in a small run).
    "mem": {
        "full": [(16, 128 * MiB, 128 * MiB, ("random", "text"))],
        "small": [(4, 64 * MiB, 64 * MiB, ("random", "text"))],
    },
    # Many small files for the round-trip case.
    "tiny": {
        "full": [(2000, 1 * KiB, 16 * KiB, ("text", "random"))],
        "small": [(300, 1 * KiB, 16 * KiB, ("text", "random"))],
    },
    # The per-file cost: the same kind of small file, many and few; the
    # fixed cost per file is the difference over the difference in count.
    "many": {
        "full": [(100000, 256, 4 * KiB, ("text",))],
        "small": [(20000, 256, 4 * KiB, ("text",))],
    },
    "few": {
        "full": [(1000, 256, 4 * KiB, ("text",))],
        "small": [(500, 256, 4 * KiB, ("text",))],
    },
    # One file that takes long enough at 1 MB/s to watch the window draw.
    "slow": {
        "full": [(1, 40 * MiB, 40 * MiB, ("random",))],
        "small": [(1, 24 * MiB, 24 * MiB, ("random",))],
    },
    # Two small files; the benchmark removes one archive from the server.
    "broken": {
        "full": [(2, 4 * KiB, 8 * KiB, ("text",))],
        "small": [(2, 4 * KiB, 8 * KiB, ("text",))],
    },
}

FOLDERS = ["data/maps", "data/textures", "data/sound", "data/models", "data/ui", "data/scripts",
           "data/maps/regions", "data/textures/hd", "config", "locale/vi"]
WORDS = ("entity spawn region path texture sound pos rot scale flags name level quest npc item "
         "drop rate zone door gate light shadow mesh bone anim frame key value true false").split()
PIECE = 64 * KiB


def make_corpus(rng, size):
    """Text-like records; deflate packs them about 3:1."""
    lines = []
    total = 0
    while total < size:
        words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 9)))
        line = "%s_%05d %s=%d.%02d,%d.%02d %s\n" % (
            rng.choice(WORDS), rng.randrange(100000), words, rng.randrange(1000),
            rng.randrange(100), rng.randrange(1000), rng.randrange(100), rng.choice(WORDS))
        lines.append(line)
        total += len(line)
    return "".join(lines).encode()[:size]


def write_file(path, size, kind, rng, corpus):
    with open(path, "wb") as out:
        left = size
        index = 0
        while left > 0:
            piece = min(PIECE, left)
            random_piece = kind == "random" or (kind == "mixed" and index % 2 == 1)
            if random_piece:
                out.write(rng.randbytes(piece))
            else:
                start = rng.randrange(len(corpus) - piece)
                out.write(corpus[start:start + piece])
            left -= piece
            index += 1


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in PROFILES or sys.argv[2] not in ("full", "small"):
        sys.exit("usage: make_game.py {%s} {full|small} OUT_FOLDER" % "|".join(PROFILES))
    profile, scale, out = sys.argv[1], sys.argv[2], sys.argv[3]
    corpus = make_corpus(random.Random(7), 4 * MiB)
    # "big" is the first group of "main": same names and seeds.
    name_profile = {"big": "main", "few": "many"}.get(profile, profile)
    total = 0
    count = 0
    for group, (files, low, high, kinds) in enumerate(PROFILES[profile][scale]):
        for i in range(files):
            rng = random.Random("%s-%d-%d" % (name_profile, group, i))
            size = rng.randint(low, high)
            kind = kinds[i % len(kinds)]
            if name_profile == "many":
                # A thousand files a folder, in a hundred folders at most.
                folder = "%s/s%02d" % (FOLDERS[(i // 1000) % len(FOLDERS)], i // 10000)
                name = "%s/g%d_%06d_%s.pak" % (folder, group, i, kind)
            else:
                folder = FOLDERS[(group * 7 + i) % len(FOLDERS)]
                name = "%s/g%d_%04d_%s.pak" % (folder, group, i, kind)
            os.makedirs(os.path.join(out, os.path.dirname(name)), exist_ok=True)
            write_file(os.path.join(out, name), size, kind, rng, corpus)
            total += size
            count += 1
    exe = os.path.join(out, "Solvane.exe")
    with open(exe, "w") as script:
        script.write("#!/bin/sh\nexit 0\n")
    os.chmod(exe, 0o755)
    print("%s/%s: %d files, %.1f MiB" % (profile, scale, count + 1, total / MiB))


if __name__ == "__main__":
    main()
