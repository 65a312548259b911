#!/usr/bin/env python3
"""Runs one command and records what the benchmark needs about it.

    measure.py --record FILE --case NAME --rep N --who NAME [options] -- COMMAND...

Appends one JSON line to FILE: wall time, exit code, peak resident memory
(ru_maxrss of the process and the children it waited for), its CPU time
(ru_utime + ru_stime of the same), with --json-output the JSON object the
command printed as its last line of output ("output"), and, when the
command is the launcher, the lines of its status log with the time each was
first seen (polled every 5 ms; the launcher writes a line at the UI tick that
sees a change). With --cpu-after the CPU time of the command's main thread
(utime + stime from /proc/PID/task/PID/stat) is read over a fixed window that
starts --cpu-settle seconds after a status line starting with that text shows
up; --stop-after-cpu then ends the command (SIGTERM to its pid) once the
window is over. --cpu-of-pid adds the CPU time another process (the server)
spent while the command ran, as "other_cpu". --timeout ends a command that
runs too long (the record then says so and the benchmark fails).
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import threading
import time

POLL = 0.005


def process_seconds(pid):
    """utime + stime of a whole process, from /proc/PID/stat."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main_thread_ticks(pid):
    with open("/proc/%d/task/%d/stat" % (pid, pid)) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # Fields after the command name start at field 3 (state); utime and stime
    # are fields 14 and 15.
    return int(fields[11]) + int(fields[12])


class StatusLog:
    """Reads what the launcher appends; the file stays open once it exists."""

    def __init__(self, path, start):
        self.path = path
        self.start = start
        self.file = None
        self.partial = b""
        self.lines = []

    def poll(self):
        if not self.path:
            return
        if self.file is None:
            try:
                self.file = open(self.path, "rb")
            except FileNotFoundError:
                return
        data = self.file.read()
        if not data:
            return
        now = time.monotonic() - self.start
        chunks = (self.partial + data).split(b"\n")
        self.partial = chunks.pop()
        for chunk in chunks:
            self.lines.append([round(now, 4), chunk.decode("utf-8", "replace")])

    def seen(self, prefix):
        return any(line.startswith(prefix) for _, line in self.lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--case", required=True)
    parser.add_argument("--rep", type=int, default=0)
    parser.add_argument("--who", required=True)
    parser.add_argument("--status-log")
    parser.add_argument("--log", help="append the command's output here")
    parser.add_argument("--expect", help="a status line starting with this must show up")
    parser.add_argument("--timeout", type=float, default=3600)
    parser.add_argument("--cpu-after")
    parser.add_argument("--cpu-settle", type=float, default=1.0)
    parser.add_argument("--cpu-window", type=float, default=10.0)
    parser.add_argument("--stop-after-cpu", action="store_true")
    parser.add_argument("--cpu-of-pid", type=int)
    parser.add_argument("--output-lines", help="a file of NAME VALUE lines the command "
                        "writes; recorded as \"values\"")
    parser.add_argument("--extra", default="{}", help="JSON merged into the record")
    parser.add_argument("--json-output", action="store_true",
                        help="keep the JSON object the command prints last in the record")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    if args.status_log and os.path.exists(args.status_log):
        os.remove(args.status_log)

    other_begin = process_seconds(args.cpu_of_pid) if args.cpu_of_pid else None
    start = time.monotonic()
    output = open(args.log, "ab") if args.log else None
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE if args.json_output else output,
                               stderr=subprocess.STDOUT if output else None)
    printed = []
    if args.json_output:
        reader = threading.Thread(target=lambda: printed.append(process.stdout.read()))
        reader.start()
    log = StatusLog(args.status_log, start)
    cpu = None
    cpu_begin = None
    timed_out = False
    stopped = False
    status = None
    usage = None
    if not args.status_log and not args.cpu_after:
        # Nothing to watch: sleep in wait4, a timer ends a command that hangs.
        def overdue():
            nonlocal timed_out
            timed_out = True
            os.kill(process.pid, signal.SIGKILL)
        timer = threading.Timer(args.timeout, overdue)
        timer.start()
        _, status, usage = os.wait4(process.pid, 0)
        timer.cancel()
    while status is None:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid == process.pid:
            break
        status = None
        now = time.monotonic()
        log.poll()
        if args.cpu_after and cpu is None:
            if cpu_begin is None and log.seen(args.cpu_after):
                cpu_begin = (now + args.cpu_settle, None)
            if cpu_begin is not None and cpu_begin[1] is None and now >= cpu_begin[0]:
                cpu_begin = (now, main_thread_ticks(process.pid))
            elif cpu_begin is not None and cpu_begin[1] is not None and \
                    now >= cpu_begin[0] + args.cpu_window:
                ticks = main_thread_ticks(process.pid) - cpu_begin[1]
                window = now - cpu_begin[0]
                seconds = ticks / os.sysconf("SC_CLK_TCK")
                cpu = {"seconds": seconds, "window": round(window, 3),
                       "percent": 100.0 * seconds / window,
                       "state_after": log.lines[-1][1] if log.lines else ""}
                if args.stop_after_cpu:
                    os.kill(process.pid, signal.SIGTERM)
                    stopped = True
        if now - start > args.timeout and not timed_out:
            timed_out = True
            os.kill(process.pid, signal.SIGKILL)
        time.sleep(POLL)
    wall = time.monotonic() - start
    log.poll()
    parsed = None
    if args.json_output:
        reader.join()
        text = printed[0].decode("utf-8", "replace") if printed else ""
        if output:
            output.write(text.encode())
        lines = [line for line in text.splitlines() if line.strip()]
        try:
            parsed = json.loads(lines[-1]) if lines else None
        except ValueError:
            parsed = None
    if args.output_lines:
        with open(args.output_lines) as produced:
            record_lines = [line.rstrip("\n") for line in produced if line.strip()]
    else:
        record_lines = None
    record = {"case": args.case, "rep": args.rep, "who": args.who, "wall": round(wall, 4),
              "exit": os.waitstatus_to_exitcode(status), "maxrss_kib": usage.ru_maxrss,
              "cpu_s": round(usage.ru_utime + usage.ru_stime, 4),
              "timed_out": timed_out, "stopped": stopped, "lines": log.lines}
    if record_lines is not None:
        record["values"] = {line.split()[0]: float(line.split()[1]) for line in record_lines}
    if other_begin is not None:
        record["other_cpu"] = round(process_seconds(args.cpu_of_pid) - other_begin, 4)
    if args.cpu_after:
        record["cpu"] = cpu
    if args.json_output:
        record["output"] = parsed
    record.update(json.loads(args.extra))
    with open(args.record, "a") as out:
        out.write(json.dumps(record) + "\n")
    record["expected_missing"] = bool(args.expect) and not log.seen(args.expect)
    ok = not timed_out and (record["exit"] == 0 or stopped) and not record["expected_missing"]
    ok = ok and (not args.json_output or parsed is not None)
    print("  %-10s %-9s rep %d: %7.2f s%s" % (args.case, args.who, args.rep, wall,
                                               "" if ok else "  (FAILED, exit %d%s%s)" % (
                                                   record["exit"],
                                                   ", timed out" if timed_out else "",
                                                   ", last status: %r" % log.lines[-1][1]
                                                   if log.lines else "")),
          flush=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
