#!/usr/bin/env python3
"""Writes the yardsticks' list of a published game.

    manifest.py GAME_FOLDER SITE_FOLDER PACKED_VERSION OUT

One line per game file: path, the escaped remote name of its archive (every
byte but ASCII letters, digits and -._~ as %XX, the slash too, like the
launcher's requests) and the SHA-256 of the archive the site serves.
"""
import hashlib
import os
import sys
from urllib.parse import quote


def main():
    game, site, version, out = sys.argv[1:5]
    files = os.path.join(site, "patch", version, "files")
    lines = []
    for folder, _, names in os.walk(game):
        for name in names:
            path = os.path.relpath(os.path.join(folder, name), game)
            digest = hashlib.sha256()
            with open(os.path.join(files, path + ".gz"), "rb") as archive:
                for block in iter(lambda: archive.read(1 << 20), b""):
                    digest.update(block)
            lines.append("%s\t%s\t%s\n" % (path, quote(path + ".gz", safe="-._~"),
                                           digest.hexdigest()))
    with open(out, "w") as manifest:
        manifest.writelines(sorted(lines))


if __name__ == "__main__":
    main()
