#!/usr/bin/env python3
"""Makes three versions of a game shaped like real game updates, the same
bytes on every run.

    patch_scenario.py {full|small} OUT_FOLDER

Writes OUT_FOLDER/v1, v2 and v3. Each version holds pack files of assets
(full: 10 packs, about 2.5 GB; small: 4 packs, about 200 MB), a few dozen
loose files and Solvane.exe (a shell script that ends with 0, followed by a
body of code-like bytes, so the launcher can start it).

Assets are either incompressible (as compressed textures and sound are) or
records of words and numbers that deflate packs about 1.5:1, each generated from its own
start, so no asset repeats another. A pack is its assets one after the other,
then a table of contents (name, offset and size per asset) and a footer at
its end. Each version changes about 3 % of the previous one's assets: a
third replaced in place at the same size, a third replaced at another size,
a third get a new asset inserted before them (both of the last two shift the
rest of the pack); it modifies, removes and adds a few loose files; and it
rebuilds the executable (a new build stamp, about 1 % of its functions
changed at another size, a few inserted).
"""
import os
import random
import sys

import numpy as np

KiB = 1 << 10
MiB = 1 << 20

SCALES = {
    "full": {"packs": 10, "pack_bytes": 250 * MiB, "exe_bytes": 32 * MiB},
    "small": {"packs": 4, "pack_bytes": 50 * MiB, "exe_bytes": 8 * MiB},
}
CHANGED_ASSETS = 0.03
LOOSE_FILES = 40
CHANGED_FUNCTIONS = 0.01
INSERTED_FUNCTIONS = 0.002
FOLDERS = ["config", "scripts", "locale/en", "locale/vi", "shaders"]

# Four-byte words shared by every text-like file, as a format's field names are.
VOCABULARY = np.frombuffer(random.Random(5).randbytes(1024 * 4), dtype=np.uint8).reshape(1024, 4)
# Code-like bytes: frequent 4-byte words followed by operands.
INSTRUCTIONS = np.frombuffer(random.Random(6).randbytes(1024 * 4), dtype=np.uint8).reshape(1024, 4)


def text_bytes(start, size):
    rng = np.random.default_rng(start)
    cells = (size + 7) // 8
    words = VOCABULARY[rng.integers(0, len(VOCABULARY), cells)]
    digits = rng.integers(48, 58, (cells, 3), dtype=np.uint8)
    noise = rng.integers(0, 256, (cells, 1), dtype=np.uint8)
    return np.concatenate([words, digits, noise], axis=1).tobytes()[:size]


def random_bytes(start, size):
    return np.random.default_rng(start).bytes(size)


def code_bytes(start, size):
    rng = np.random.default_rng(start)
    cells = (size + 7) // 8
    ops = INSTRUCTIONS[rng.integers(0, len(INSTRUCTIONS), cells)]
    operands = rng.integers(0, 256, (cells, 4), dtype=np.uint8)
    operands[rng.random(cells) < 0.5] = 0
    return np.concatenate([ops, operands], axis=1).tobytes()[:size]


def asset_bytes(asset):
    _, kind, size, start = asset
    return text_bytes(start, size) if kind == "text" else random_bytes(start, size)


class Starts:
    """Hands out starts in a fixed order."""

    def __init__(self, start):
        self.next_seed = start

    def take(self):
        self.next_seed += 1
        return self.next_seed


def new_asset(rng, starts, name):
    # Log-uniform from 16 KiB to 4 MiB: many small assets, most bytes in big ones.
    size = int(16 * KiB * (256 ** rng.random()))
    return (name, rng.choice(("text", "random")), size, starts.take())


def first_version(scale, rng, starts):
    shape = SCALES[scale]
    packs = []
    for p in range(shape["packs"]):
        assets, total = [], 0
        while total < shape["pack_bytes"]:
            asset = new_asset(rng, starts, "pack%02d/asset%05d" % (p, len(assets)))
            assets.append(asset)
            total += asset[2]
        packs.append(assets)
    loose = {}
    for i in range(LOOSE_FILES):
        path = "%s/file%03d.%s" % (FOLDERS[i % len(FOLDERS)], i, ("cfg", "lua", "txt")[i % 3])
        loose[path] = (int(KiB * (300 ** rng.random())), starts.take())
    functions = []
    exe_total = 0
    while exe_total < shape["exe_bytes"]:
        functions.append((int(512 * (16 ** rng.random())), starts.take()))
        exe_total += functions[-1][0]
    return {"build": starts.take(), "packs": packs, "loose": loose, "functions": functions}


def next_version(previous, rng, starts, number):
    packs = []
    all_assets = sum(len(assets) for assets in previous["packs"])
    changed = set(rng.sample(range(all_assets), round(CHANGED_ASSETS * all_assets)))
    serial = 0
    for p, assets in enumerate(previous["packs"]):
        out = []
        for asset in assets:
            if serial in changed:
                name, kind, size, _ = asset
                action = serial % 3
                if action == 0:
                    asset = (name, kind, size, starts.take())
                elif action == 1:
                    asset = (name, kind, int(size * rng.uniform(0.6, 1.5)), starts.take())
                else:
                    out.append(new_asset(rng, starts, "pack%02d/v%d_%05d" % (p, number, len(out))))
            out.append(asset)
            serial += 1
        packs.append(out)
    loose = dict(previous["loose"])
    paths = sorted(loose)
    for path in rng.sample(paths, 3):
        loose[path] = (loose[path][0], starts.take())
    for path in rng.sample(paths, 2):
        del loose[path]
    for i in range(3):
        loose["%s/added_v%d_%d.cfg" % (FOLDERS[i], number, i)] = (int(KiB * (300 ** rng.random())),
                                                                  starts.take())
    functions = []
    for function in previous["functions"]:
        draw = rng.random()
        if draw < INSERTED_FUNCTIONS:
            functions.append((int(512 * (16 ** rng.random())), starts.take()))
        if draw > 1 - CHANGED_FUNCTIONS:
            function = (int(function[0] * rng.uniform(0.8, 1.25)), starts.take())
        functions.append(function)
    return {"build": starts.take(), "packs": packs, "loose": loose, "functions": functions}


def write_pack(path, assets, build):
    toc = []
    with open(path, "wb") as out:
        out.write(b"SPAK0001" + bytes(56))
        for asset in assets:
            toc.append("%s\t%d\t%d\n" % (asset[0], out.tell(), asset[2]))
            out.write(asset_bytes(asset))
        toc_offset = out.tell()
        out.write("".join(toc).encode())
        out.write(b"SPAKTOC\0%016x%016x" % (toc_offset, build))


def write_version(version, folder):
    os.makedirs(folder, exist_ok=True)
    for p, assets in enumerate(version["packs"]):
        os.makedirs(os.path.join(folder, "packs"), exist_ok=True)
        write_pack(os.path.join(folder, "packs", "data%02d.pak" % p), assets, version["build"])
    for path, (size, start) in version["loose"].items():
        os.makedirs(os.path.join(folder, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(folder, path), "wb") as out:
            out.write(text_bytes(start, size))
    exe = os.path.join(folder, "Solvane.exe")
    with open(exe, "wb") as out:
        out.write(b"#!/bin/sh\nexit 0\n# build %016x\n" % version["build"])
        for size, start in version["functions"]:
            out.write(code_bytes(start, size))
    os.chmod(exe, 0o755)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in SCALES:
        sys.exit("usage: patch_scenario.py {full|small} OUT_FOLDER")
    scale, out = sys.argv[1], sys.argv[2]
    rng = random.Random("patch-scenario-" + scale)
    starts = Starts(1000)
    versions = [first_version(scale, rng, starts)]
    for number in (2, 3):
        versions.append(next_version(versions[-1], rng, starts, number))
    for number, version in enumerate(versions, 1):
        write_version(version, os.path.join(out, "v%d" % number))
        assets = sum(len(a) for a in version["packs"])
        print("v%d: %d packs, %d assets, %d loose files, %d functions" % (
            number, len(version["packs"]), assets, len(version["loose"]),
            len(version["functions"])), flush=True)


if __name__ == "__main__":
    main()
