#!/usr/bin/env python3
"""Prints the benchmark's tables and goals from the records of one run.

    report.py RECORDS SCALE COLD_CACHE_METHOD DELAY_METHOD [ONLY]

Launcher phases come from its status lines (times as first seen, about one UI
tick late at both ends): the download phase runs from the first line of state
7 with an empty text to "The Game have been successfully updated!", the scan
from "Checking game integrity..." to "The Game have been checked and are up
to date!". Ratios are taken per repetition; the median ratio is judged.
A full check's pass runs from the first line of state 5 (fetching the
checksum list) to that last line. With ONLY (the cases run, as ",a,b,"), the
goals of cases that did not run are left out.
"""
import json
import statistics
import sys

DOWNLOAD_START = "status\t7\t"
DOWNLOAD_END = "status\t7\tThe Game have been successfully updated!"
SCAN_START = "status\t6\tChecking game integrity..."
SCAN_END = "status\t6\tThe Game have been checked and are up to date!"
CHECK_START = "status\t5\t"
MiB = 1024.0


def first_time(record, line):
    for seen, text in record["lines"]:
        if text == line:
            return seen
    return None


def phase(record, start, end):
    begin, finish = first_time(record, start), first_time(record, end)
    if begin is None or finish is None:
        return None
    return finish - begin


def by_rep(records, case):
    reps = {}
    for record in records:
        if record["case"] == case:
            reps.setdefault(record["rep"], {})[record["who"]] = record
    return [reps[rep] for rep in sorted(reps)]


def fmt(value, unit="s"):
    if value is None:
        return "n/a"
    return "%.2f%s" % (value, unit)


def table(title, header, rows):
    print("\n" + title)
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *rows)]
    for row in [header] + rows:
        cells = [str(cell).rjust(width) for cell, width in zip(row, widths)]
        cells[0] = str(row[0]).ljust(widths[0])
        print("  " + "  ".join(cells))


def median(values):
    values = [value for value in values if value is not None]
    return statistics.median(values) if values else None


def ratio(numerator, denominator):
    if numerator is None or not denominator:
        return None
    return numerator / denominator


def download_rows(records, case, yardsticks, speedup):
    """One row per repetition: the launcher's total and download phase, then
    each yardstick's time and ratio (yardstick / launcher when speedup, else
    launcher / yardstick), and a last row of median ratios."""
    rows, ratios = [], {who: [] for who in yardsticks}
    for rep in by_rep(records, case):
        launcher = rep.get("launcher")
        if not launcher:
            continue
        download = phase(launcher, DOWNLOAD_START, DOWNLOAD_END)
        row = [launcher["rep"], fmt(launcher["wall"]), fmt(download)]
        for who in yardsticks:
            wall = rep[who]["wall"] if who in rep else None
            value = ratio(wall, download) if speedup else ratio(download, wall)
            ratios[who].append(value)
            row += [fmt(wall), fmt(value, "x")]
        rows.append(row)
    medians = {who: median(values) for who, values in ratios.items()}
    rows.append(["median", "", ""] + [cell for who in yardsticks
                                      for cell in ("", fmt(medians[who], "x"))])
    return rows, medians


def scan_section(records, cache_method, goal):
    """1. The launcher's full scan against two threads reading the same files
    with CRC-32 (the floor), and a plain one-thread read() beside it."""
    for temperature in ("warm", "cold"):
        rows, floor_ratios, read_ratios = [], [], []
        for rep in by_rep(records, "scan-" + temperature):
            launcher, floor, read = rep.get("launcher"), rep.get("crc2"), rep.get("read")
            if not launcher or not floor:
                continue
            scan = phase(launcher, SCAN_START, SCAN_END)
            by_floor = ratio(scan, floor["wall"])
            by_read = ratio(scan, read["wall"]) if read else None
            floor_ratios.append(by_floor)
            read_ratios.append(by_read)
            rows.append([launcher["rep"], fmt(launcher["wall"]), fmt(scan), fmt(floor["wall"]),
                         fmt(by_floor, "x"), fmt(read["wall"] if read else None),
                         fmt(by_read, "x")])
        rows.append(["median", "", "", "", fmt(median(floor_ratios), "x"), "",
                     fmt(median(read_ratios), "x")])
        extra = " (cold: %s)" % cache_method if temperature == "cold" else ""
        table("1. Integrity scan vs two threads reading with CRC-32 (ISA-L), %s cache%s; "
              "ratio = launcher scan phase / yardstick time (lower is better)"
              % (temperature, extra),
              ["rep", "launcher total", "launcher scan", "2 threads + CRC", "ratio",
               "plain read, 1 thread", "ratio"], rows)
        value = median(floor_ratios)
        goal("scan within 1.2x of two threads reading with CRC-32, %s" % temperature, value,
             lambda v: v <= 1.2, fmt(value, "x"))


def check_pass(record):
    if not record:
        return None
    begin = next((seen for seen, text in record["lines"] if text.startswith(CHECK_START)), None)
    # A list of few files is fetched and read between two looks at the
    # status log; the pass then counts from the scan's start, which makes the
    # few-file pass shorter and the cost per file larger, never smaller.
    if begin is None:
        begin = first_time(record, SCAN_START)
    finish = first_time(record, SCAN_END)
    return None if begin is None or finish is None else finish - begin


def many_files_section(records, goal):
    """6. Full checks of few and many files (1,000 and 100,000 in a full run):
    the cost per file is the difference of the passes over the difference of
    the file counts."""
    per_file = {}
    counted = [r for r in records if r["case"].startswith("check-") and r.get("files")]
    many_n = max((r["files"] for r in counted), default=100000)
    few_n = min((r["files"] for r in counted), default=1000)
    many_s, few_s, diff_s = "{:,}".format(many_n), "{:,}".format(few_n), "{:,}".format(many_n - few_n)
    forms = {(r["who"], r["rep"]): r["form"] for r in records if r["case"] == "list-form"}
    for temperature in ("warm", "cold"):
        rows, costs, scan_costs, floors = [], [], [], []
        few_reps = {r["launcher"]["rep"]: r["launcher"]
                    for r in by_rep(records, "check-few-" + temperature) if "launcher" in r}
        for rep in by_rep(records, "check-many-" + temperature):
            many, floor = rep.get("launcher"), rep.get("crc2")
            if not many:
                continue
            few = few_reps.get(many["rep"])
            many_pass, few_pass = check_pass(many), check_pass(few)
            files_many, files_few = many.get("files"), few.get("files") if few else None
            cost = scan_cost = None
            scan = phase(many, SCAN_START, SCAN_END)
            few_scan = phase(few, SCAN_START, SCAN_END) if few else None
            if files_many and files_few:
                if many_pass is not None and few_pass is not None:
                    cost = (many_pass - few_pass) / (files_many - files_few) * 1e6
                if scan is not None and few_scan is not None:
                    scan_cost = (scan - few_scan) / (files_many - files_few) * 1e6
            costs.append(cost)
            scan_costs.append(scan_cost)
            by_floor = ratio(scan, floor["wall"]) if floor else None
            floors.append(by_floor)
            rows.append([many["rep"], fmt(few_pass), fmt(many_pass), fmt(cost, " us"),
                         fmt(scan), fmt(scan_cost, " us"), fmt(floor["wall"] if floor else None),
                         fmt(by_floor, "x"), fmt(many["maxrss_kib"] / MiB, " MiB"),
                         forms.get(("check-many-" + temperature, many["rep"]), "?")])
        if not rows:
            continue
        per_file[temperature] = median(costs)
        rows.append(["median", "", "", fmt(median(costs), " us"), "",
                     fmt(median(scan_costs), " us"), "", fmt(median(floors), "x"), "", ""])
        table("6. Full check of %s and %s small files, %s cache; per file = "
              "(time at %s - time at %s) / %s, for the whole pass (fetching, "
              "opening and parsing the list, recording it, the scan) and for the scan phase "
              "alone; ratio = scan phase / two threads reading with CRC-32"
              % (few_s, many_s, temperature, many_s, few_s, diff_s),
              ["rep", "pass " + few_s, "pass " + many_s, "per file", "scan " + many_s,
               "scan per file", "2 threads + CRC", "ratio", "max RSS", "list taken"], rows)
    # Warm only: cold, every file is a read from the disk (the floor's own
    # cost per file is ten times the goal).
    value = per_file.get("warm")
    goal("full check <= 5 us per file at %s files (whole pass, warm)" % many_s, value,
         lambda v: v <= 5, fmt(value, " us"))
    peaks = [r["maxrss_kib"] / MiB for r in records
             if r["case"].startswith("check-many-") and r["who"] == "launcher"]
    value = max(peaks) if peaks else None
    goal("peak memory of a full check of %s files < 64 MiB" % many_s, value, lambda v: v < 64,
         fmt(value, " MiB"))
    opens = [r for r in records if r["case"] == "open-list" and r.get("output")]
    if opens:
        rows = [[r["rep"], "%d" % r["output"]["sealed_bytes"], fmt(r["output"]["open_s"]),
                 fmt(r["cpu_s"]), fmt(ratio(r["cpu_s"], r["wall"]), "x")] for r in opens]
        table("6b. Opening the sealed checksum list of %s files (the launcher's code); "
              "cores busy = CPU time / wall time of the whole run" % many_s,
              ["rep", "sealed bytes", "open", "cpu (whole run)", "cores busy"], rows)
    gzip_opens = [r for r in records if r["case"] == "open-list-gzip" and r.get("output")]
    if gzip_opens:
        rows = [[r["rep"], "%d" % r["output"]["gzip_bytes"], "%d" % r["output"]["entries"],
                 fmt(r["output"]["open_s"]), fmt(r["cpu_s"])] for r in gzip_opens]
        table("6b'. Taking the same list from its gzip form by its digest (the launcher's code: "
              "unpacked, hashed and parsed in one pass)",
              ["rep", "gzip bytes", "entries", "open and parse", "cpu (whole run)"], rows)
    # The form the launcher took in the full checks of the many files is the
    # one its opening is judged by.
    taken = [form for (who, _), form in forms.items() if who.startswith("check-many-")]
    if gzip_opens and taken and all(form == "gzip" for form in taken):
        opens = gzip_opens
    open_s = median([r["output"]["open_s"] for r in opens])
    busy = median([ratio(r["cpu_s"], r["wall"]) for r in opens])
    shown = "n/a" if open_s is None else "%.2fs, %.1f cores busy" % (open_s, busy or 0)
    goals_value = None if open_s is None else (open_s, busy or 0)
    goal("checksum list of %s files opens within 0.2 s or in parallel" % many_s, goals_value,
         lambda v: v[0] <= 0.2 or v[1] >= 1.5, shown)


def windows_section(records, goal):
    """7. The launcher's own SHA-256, unpack and CRC-32 over the same archives,
    built for Linux (run natively) and for Windows (run under Wine)."""
    rows, ratios = [], []
    for rep in by_rep(records, "work"):
        linux, windows = rep.get("linux"), rep.get("windows")
        if not linux or not windows or not linux.get("output") or not windows.get("output"):
            continue
        lo, wo = linux["output"], windows["output"]
        value = ratio(wo["work_s"], lo["work_s"])
        ratios.append(value)
        rows.append([linux["rep"], fmt(lo["sha256_s"]), fmt(lo["unpack_s"]), fmt(lo["crc32_s"]),
                     fmt(lo["work_s"]), fmt(wo["sha256_s"]), fmt(wo["unpack_s"]),
                     fmt(wo["crc32_s"]), fmt(wo["work_s"]), fmt(value, "x"),
                     fmt(lo["total_s"]), fmt(wo["total_s"]), fmt(linux["cpu_s"]),
                     fmt(windows["cpu_s"])])
    if not rows:
        return
    rows.append(["median", "", "", "", "", "", "", "", "", fmt(median(ratios), "x"), "", "", "",
                 ""])
    table("7. Work of one update (SHA-256 of the archives, unpack, CRC-32 of the content), "
          "Linux build vs Windows build under Wine, one thread each; ratio = Windows work / "
          "Linux work; 'loop' adds the files' opening and closing (under Wine a round trip to "
          "the wineserver each), 'cpu' is the whole process (Wine's start included)",
          ["rep", "linux sha", "unpack", "crc", "work", "windows sha", "unpack", "crc",
           "work", "ratio", "linux loop", "wine loop", "linux cpu", "wine cpu"], rows)
    value = median(ratios)
    goal("Windows build's work within 1.2x of the Linux build's", value, lambda v: v <= 1.2,
         fmt(value, "x"))


def bound_parts(rep):
    """This repetition's measured CPU seconds of each part of the download's
    work: transfers alone (client and server), and SHA-256, ISA-L inflate, and
    write with flush on one core each."""
    transfer, rates = rep.get("transfer"), rep.get("rates")
    if not transfer or not rates or "values" not in rates or "other_cpu" not in transfer:
        return None
    values = rates["values"]
    return {"transfer": transfer["cpu_s"] + transfer["other_cpu"], "sha256": values["sha256"],
            "inflate": values["inflate"], "write": values["write"] + values.get("flush", 0.0)}


def lower_bound(reps):
    """The work over the 2 cores of the budget, each part at the best rate
    any repetition measured (the disk's flush, shared with the rest of the
    machine, varies most)."""
    measured = [parts for parts in (bound_parts(rep) for rep in reps) if parts]
    if not measured:
        return None, None
    best = {key: min(parts[key] for parts in measured) for key in measured[0]}
    return sum(best.values()) / 2.0, best


def update_goals(records, goal):
    rows, parts_rows = [], []
    ratios = {"bound": [], "ref": [], "shell": [], "ref4zlib": [], "ref1zlib": []}
    reps = by_rep(records, "update")
    bound, best = lower_bound(reps)
    for rep in reps:
        launcher = rep.get("launcher")
        if not launcher:
            continue
        download = phase(launcher, DOWNLOAD_START, DOWNLOAD_END)
        parts = bound_parts(rep)
        wall = {who: rep[who]["wall"] if who in rep else None
                for who in ("ref", "shell", "ref4zlib", "ref1zlib")}
        ratios["bound"].append(ratio(download, bound))
        ratios["ref"].append(ratio(download, wall["ref"]))
        ratios["shell"].append(ratio(wall["shell"], download))
        ratios["ref4zlib"].append(ratio(download, wall["ref4zlib"]))
        ratios["ref1zlib"].append(ratio(download, wall["ref1zlib"]))
        rows.append([launcher["rep"], fmt(launcher["wall"]), fmt(download), fmt(bound),
                     fmt(ratios["bound"][-1], "x"), fmt(wall["ref"]), fmt(ratios["ref"][-1], "x"),
                     fmt(wall["shell"]), fmt(ratios["shell"][-1], "x"), fmt(wall["ref4zlib"]),
                     fmt(ratios["ref4zlib"][-1], "x"), fmt(wall["ref1zlib"]),
                     fmt(ratios["ref1zlib"][-1], "x")])
        if parts:
            parts_rows.append([launcher["rep"]] + [fmt(parts[key]) for key in
                                                   ("transfer", "sha256", "inflate", "write")] +
                              [fmt(sum(parts.values()) / 2.0)])
    if best:
        parts_rows.append(["best"] + [fmt(best[key]) for key in
                                      ("transfer", "sha256", "inflate", "write")] + [fmt(bound)])
    medians = {who: median(values) for who, values in ratios.items()}
    rows.append(["median", "", "", "", fmt(medians["bound"], "x"), "", fmt(medians["ref"], "x"),
                 "", fmt(medians["shell"], "x"), "", fmt(medians["ref4zlib"], "x"), "",
                 fmt(medians["ref1zlib"], "x")])
    table("2a. Update from an empty folder: launcher download phase against the lower bound "
          "(ratio = download / bound), the one-pass reference with ISA-L, 16 at once (ratio = "
          "download / reference), the curl --parallel (16) + openssl + igzip pipeline (speed-up "
          "= pipeline / download) and, as extra rows, the reference with zlib",
          ["rep", "launcher total", "download", "lower bound", "ratio", "ref ISA-L 16", "ratio",
           "curl pipeline", "speed-up", "ref zlib 4", "ratio", "ref zlib 1", "ratio"], rows)
    table("2b. The lower bound's parts: CPU seconds of the transfers alone (client + nginx), "
          "SHA-256, ISA-L inflate, write + flush; their sum over 2 cores, per repetition and "
          "from the best of each part (the bound used above)",
          ["rep", "transfer", "sha256", "inflate", "write+flush", "bound"], parts_rows)
    value = medians["bound"]
    goal("update (download phase) within 1.4x of the lower bound", value, lambda v: v <= 1.4,
         fmt(value, "x"))
    value = medians["shell"]
    goal("update (download phase) >= 1.4x faster than curl --parallel + openssl + igzip", value,
         lambda v: v >= 1.4, fmt(value, "x"))
    value = medians["ref"]
    goal("download phase within 1.2x of the one-pass reference (ISA-L, 16 at once)", value,
         lambda v: v <= 1.2, fmt(value, "x"))


def files_goals(records, goal):
    rows, costs, peaks = [], [], []
    for rep in by_rep(records, "files"):
        many, few = rep.get("many"), rep.get("few")
        if not many or not few:
            continue
        cost = ratio(many["wall"] - few["wall"], many["files"] - few["files"])
        costs.append(cost * 1e6 if cost is not None else None)
        peaks.append(many["maxrss_kib"] / MiB)
        rows.append([many["rep"], "%d" % many["files"], fmt(many["wall"]),
                     fmt(many["maxrss_kib"] / MiB, " MiB"), "%d" % few["files"], fmt(few["wall"]),
                     fmt(few["maxrss_kib"] / MiB, " MiB"), fmt(costs[-1], " us")])
    rows.append(["median", "", "", "", "", "", "", fmt(median(costs), " us")])
    table("6c. Fixed cost per file of an update (whole run, start to exit): (time of many - time "
          "of few) / (many - few files); peak memory (max RSS) of each run",
          ["rep", "many", "time", "max RSS", "few", "time", "max RSS", "per file"], rows)
    value = median(costs)
    count = rows[0][1] if len(rows) > 1 else "many"
    goal("per-file cost of an update <= 50 us (%s files)" % count, value, lambda v: v <= 50,
         fmt(value, " us"))
    value = max(peaks) if peaks else None
    goal("peak memory of an update of %s files < 64 MiB" % count, value, lambda v: v < 64,
         fmt(value, " MiB"))


def main():
    path, scale, cache_method, delay_method = sys.argv[1:5]
    with open(path) as lines:
        records = [json.loads(line) for line in lines if line.strip()]
    goals = []

    def goal(text, value, passed, shown):
        goals.append((text, shown if value is not None else "n/a",
                      "PASS" if value is not None and passed(value) else "FAIL"))

    scan_section(records, cache_method, goal)

    # 2. Update from an empty folder.
    update_goals(records, goal)

    rows, medians = download_rows(records, "bigfiles", ("shell",), speedup=True)
    table("2c. Big files alone vs the old shell pipeline (curl -o + sha256sum + gzip -dc per "
          "file); speed-up = shell time / launcher download phase",
          ["rep", "launcher total", "launcher download", "shell pipeline", "speed-up"], rows)
    value = medians["shell"]
    goal("download phase >= 3.5x faster than the old one-file-at-a-time shell pipeline (big files)",
         value,
         lambda v: v >= 3.5, fmt(value, "x"))

    # 3. Peak memory.
    rows = []
    peaks = {}
    for case in ("memory-update", "memory-scan", "update", "scan-warm"):
        values = [r["maxrss_kib"] / MiB for r in records
                  if r["case"] == case and r["who"] == "launcher"]
        if values:
            peaks[case] = max(values)
            rows.append([case, "%d" % len(values), fmt(max(values), " MiB")])
    table("3. Peak memory of the launcher (max RSS, largest of the runs)",
          ["run", "runs", "max RSS"], rows)
    size = "2 GiB" if scale == "full" else "256 MiB (small run)"
    value = peaks.get("memory-update")
    goal("peak memory during a %s update < 64 MiB" % size, value, lambda v: v < 64,
         fmt(value, " MiB"))

    # 4. UI thread CPU.
    rows = []
    cpu = {"ui-download": [], "ui-idle": []}
    for case in cpu:
        for record in records:
            if record["case"] == case and record.get("cpu"):
                cpu[case].append(record["cpu"]["percent"])
                rows.append([case, record["rep"], fmt(record["cpu"]["window"]),
                             fmt(record["cpu"]["seconds"]),
                             fmt(record["cpu"]["percent"], " %"),
                             record["cpu"]["state_after"].replace("\t", " ")[:40]])
    for case, values in cpu.items():
        rows.append([case, "median", "", "", fmt(median(values), " %"), ""])
    table("4. UI thread CPU under Xvfb (utime + stime of the main thread over the window)",
          ["run", "rep", "window", "cpu time", "cpu", "last status"], rows)
    value = median(cpu["ui-download"])
    goal("UI thread < 2 % while downloading at 1 MB/s", value, lambda v: v < 2,
         fmt(value, " %"))
    value = median(cpu["ui-idle"])
    goal("UI thread < 0.5 % idle after a failed update", value, lambda v: v < 0.5,
         fmt(value, " %"))

    # 5. Small files over a 50 ms round trip.
    rows, medians = download_rows(records, "rtt", ("shell", "ref1", "ref8"), speedup=True)
    table("5. Small files over a 50 ms round trip (%s); speed-up = yardstick time / launcher "
          "download phase" % delay_method,
          ["rep", "launcher total", "launcher download", "curl --parallel pipeline", "speed-up",
           "ref 1 at a time", "speed-up", "ref 8 at once", "speed-up"], rows)
    value = medians["shell"]
    goal("small files at 50 ms RTT at least as fast as curl --parallel + openssl + igzip "
         "(16 in flight)", value, lambda v: v >= 1.0, fmt(value, "x"))
    value = medians["ref1"]
    goal("small files at 50 ms RTT >= 5x faster than one transfer at a time", value,
         lambda v: v >= 5, fmt(value, "x"))

    many_files_section(records, goal)
    windows_section(records, goal)
    files_goals(records, goal)

    if len(sys.argv) > 5 and sys.argv[5]:
        goals = [g for g in goals if g[1] != "n/a"]
    table("Goals (%s run)" % scale, ["goal", "measured", "result"],
          [[text, shown, result] for text, shown, result in goals])


if __name__ == "__main__":
    main()
