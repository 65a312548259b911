#!/usr/bin/env python3
"""Prints the chunk-patch benchmark's table and goals.

    patch_report.py ZSTD_LEVEL RECORDS...

The RECORDS files hold measure.py's records of bench/patch_run.sh and, after each
launcher run, the bytes and requests nginx served for it. Per update: the
launcher through whole files and through chunks (bytes nginx sent, wall time
from start to exit, the download phase from its status lines, peak resident
memory), and per-file zstd and xdelta3 patches (their bytes, and the wall
time and peak memory of decoding them all). Medians over repetitions.
"""
import json
import statistics
import sys

DOWNLOAD_START = "status\t7\t"
DOWNLOAD_END = "status\t7\tThe Game have been successfully updated!"
MB = 1e6
MEMORY_GOAL_KIB = 64 * 1024


def first_time(record, prefix, exact=False):
    for seen, text in record.get("lines", []):
        if (text == prefix) if exact else text.startswith(prefix):
            return seen
    return None


def download_phase(record):
    begin, end = first_time(record, DOWNLOAD_START), first_time(record, DOWNLOAD_END, True)
    return None if begin is None or end is None else end - begin


def summary_line(record):
    for _, text in record.get("lines", []):
        if text.startswith("download\t"):
            return text.split("\t", 1)[1]
    return ""


def main():
    level, paths = sys.argv[1], sys.argv[2:]
    runs, served = {}, {}
    for path in paths:
        try:
            lines = open(path).readlines()
        except FileNotFoundError:
            continue
        for line in lines:
            record = json.loads(line)
            key = (record["case"], record["who"])
            if "served" in record:
                served.setdefault(key, []).append(record["served"])
            else:
                runs.setdefault(key, []).append(record)
    goals = []
    for update in ("update-1-2", "update-1-3"):
        rows = {}
        for who in ("whole", "chunks", "zstd", "xdelta3"):
            found = runs.get((update, who), [])
            if not found:
                continue
            row = {"wall": statistics.median(r["wall"] for r in found),
                   "memory_kib": max(r["maxrss_kib"] for r in found)}
            if who in ("whole", "chunks"):
                sent = served.get((update, who), [])
                row["bytes"] = statistics.median(s["served_bytes"] for s in sent)
                row["requests"] = statistics.median(s["requests"] for s in sent)
                phases = [p for p in map(download_phase, found) if p is not None]
                row["download"] = statistics.median(phases) if phases else None
                row["summary"] = summary_line(found[0])
            else:
                row["bytes"] = found[0]["patch_bytes"]
            rows[who] = row
        print("\nUpdate %s (%d repetitions of each launcher path)" % (
            update[len("update-"):].replace("-", " -> "), len(runs.get((update, "chunks"), []))))
        print("  %-22s %12s %9s %10s %10s %9s" % ("", "downloaded", "requests", "wall", "download",
                                                 "peak mem"))
        names = {"whole": "launcher, whole files", "chunks": "launcher, chunks",
                 "zstd": "zstd -%s --patch-from" % level, "xdelta3": "xdelta3 -9 -S lzma"}
        for who, row in rows.items():
            phase = row.get("download")
            print("  %-22s %9.1f MB %9s %8.2f s %10s %6.1f MiB" % (
                names[who], row["bytes"] / MB,
                "%d" % row["requests"] if "requests" in row else "-", row["wall"],
                "%.2f s" % phase if phase is not None else ("decode" if who in ("zstd", "xdelta3")
                                                            else "n/a"),
                row["memory_kib"] / 1024))
        if "chunks" in rows:
            print("  chunk path: " + (rows["chunks"]["summary"] or "no download line"))
        if {"whole", "chunks", "zstd"} <= rows.keys():
            chunks, whole, zstd = rows["chunks"], rows["whole"], rows["zstd"]
            label = update[len("update-"):].replace("-", "->")
            goals.append(("%s: chunk download within 1.5x of zstd --patch-from" % label,
                          "%.2fx" % (chunks["bytes"] / zstd["bytes"]),
                          chunks["bytes"] <= 1.5 * zstd["bytes"]))
            if update == "update-1-2":
                goals.append(("%s: chunk download at most 10%% of whole files" % label,
                              "%.1f%%" % (100.0 * chunks["bytes"] / whole["bytes"]),
                              chunks["bytes"] <= 0.10 * whole["bytes"]))
            goals.append(("%s: chunk path wall time not above whole files" % label,
                          "%.2f s vs %.2f s" % (chunks["wall"], whole["wall"]),
                          chunks["wall"] <= whole["wall"]))
            goals.append(("%s: chunk path peak memory under 64 MiB" % label,
                          "%.1f MiB" % (chunks["memory_kib"] / 1024),
                          chunks["memory_kib"] < MEMORY_GOAL_KIB))
    print("\nGoals")
    for name, value, ok in goals:
        print("  %-58s %-22s %s" % (name, value, "PASS" if ok else "FAIL"))


if __name__ == "__main__":
    main()
