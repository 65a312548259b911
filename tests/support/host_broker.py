#!/usr/bin/env python3
"""Runs Linux programs for test programs that cannot start them themselves.

The Windows build of the tests runs under Wine on a Linux machine, while the
servers and tools the tests need (nginx, fault_server.py, tinyproxy, openssl, gzip) are
that machine's Linux programs, which a Windows process cannot start or wait
for. The broker does it for them. Test-only; one broker per build folder,
started and stopped around the test run (a CTest fixture):

  host_broker.py start STATE   starts the broker in the background and returns
                               once it listens; a broker still named in STATE
                               is stopped first
  host_broker.py stop STATE    stops the broker named in STATE by its pid,
                               together with every program it started

STATE (mode 0600) holds the lines "pid=", "port=" and "token=". The broker
listens on 127.0.0.1 only and serves a request only if it carries the token,
256 random bits that exist only in STATE, so only the user who owns the
build folder can use it. It runs /bin/sh command lines (the tests' host
commands, the same text the Linux build runs through system()) and starts
only the fixed server programs below.

One request per connection, lines of text:
  TOKEN
  OP                      run | start | poll | stop
  KEY HEX                 any number; values hex-encoded so any byte survives
  end
Keys: "command" (run: the /bin/sh command line), "stdin" (run: its input;
none means /dev/null), "cwd" (run: working folder), "arg" (start: argv, one
each, argv[0] a program below), "output" (start: file that collects stdout
and stderr, appended to), "pid" (poll, stop).
Answer: "ok" and NAME=NUMBER fields on one line, then the bytes of the fields
"out" and "err" (run) in that order; or "error TEXT".
  run   -> ok status=S out=N err=M   S: exit status, -1 when ended by a signal
  start -> ok pid=P
  poll  -> ok running=1 | ok running=0 status=S
  stop  -> ok status=S                SIGTERM, then SIGKILL after 5 s
poll and stop accept only pids this broker started.
"""

import hmac
import os
import secrets
import shutil
import signal
import socket
import socketserver
import subprocess
import sys
import threading
import time

SERVER_PROGRAMS = ("nginx", "python3", "tinyproxy")
# Ends a broker nobody stopped (an interrupted test run) once it has been
# idle this long.
IDLE_LIMIT_S = 30 * 60


def server_program(name):
    """The file to run for argv[0] `name`, or None if it is no server program."""
    if os.path.basename(name) not in SERVER_PROGRAMS:
        return None
    if os.path.isabs(name):
        return name if os.access(name, os.X_OK) else None
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/usr/bin:/sbin:/bin")


class Broker:
    def __init__(self, token):
        self.token = token
        self.children = {}
        self.lock = threading.Lock()
        self.last_request = time.monotonic()

    def run(self, fields):
        command = fields.get("command")
        if command is None:
            raise ValueError("run needs a command")
        stdin = fields.get("stdin")
        done = subprocess.run(["/bin/sh", "-c", command.decode("utf-8", "surrogateescape")],
                              input=stdin,
                              stdin=None if stdin is not None else subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              cwd=os.fsdecode(fields["cwd"]) if "cwd" in fields else None,
                              check=False)
        status = done.returncode if done.returncode >= 0 else -1
        return f"status={status} out={len(done.stdout)} err={len(done.stderr)}", \
            done.stdout + done.stderr

    def start(self, fields, argv):
        if not argv:
            raise ValueError("start needs a program")
        program = server_program(os.fsdecode(argv[0]))
        if program is None:
            raise ValueError("not a server program: " + os.fsdecode(argv[0]))
        output = fields.get("output")
        if output is None:
            raise ValueError("start needs an output file")
        with open(output, "ab") as log:
            child = subprocess.Popen([program] + argv[1:], stdin=subprocess.DEVNULL,
                                     stdout=log, stderr=subprocess.STDOUT)
        with self.lock:
            self.children[child.pid] = child
        return f"pid={child.pid}", b""

    def child(self, fields):
        pid = int(fields.get("pid", b"0"))
        with self.lock:
            child = self.children.get(pid)
        if child is None:
            raise ValueError(f"no program {pid} of this broker")
        return child

    def poll(self, fields):
        child = self.child(fields)
        status = child.poll()
        if status is None:
            return "running=1", b""
        return f"running=0 status={status if status >= 0 else -1}", b""

    def stop(self, fields):
        child = self.child(fields)
        status = stop_child(child)
        with self.lock:
            self.children.pop(child.pid, None)
        return f"status={status}", b""

    def stop_all(self):
        with self.lock:
            children = list(self.children.values())
            self.children.clear()
        for child in children:
            stop_child(child)


def stop_child(child):
    if child.poll() is None:
        child.send_signal(signal.SIGTERM)
        try:
            child.wait(timeout=5)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
    return child.returncode if child.returncode >= 0 else -1


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        broker = self.server.broker
        try:
            token = self.rfile.readline().rstrip(b"\n")
            if not hmac.compare_digest(token, broker.token.encode()):
                self.answer("error wrong token")
                return
            broker.last_request = time.monotonic()
            op = self.rfile.readline().rstrip(b"\n").decode("ascii", "replace")
            fields, argv = {}, []
            while True:
                line = self.rfile.readline()
                if not line:
                    raise ValueError("request ends early")
                line = line.rstrip(b"\n")
                if line == b"end":
                    break
                key, _, value = line.partition(b" ")
                data = bytes.fromhex(value.decode("ascii"))
                if key == b"arg":
                    argv.append(data)
                else:
                    fields[key.decode("ascii")] = data
            if op == "run":
                result = broker.run(fields)
            elif op == "start":
                result = broker.start(fields, argv)
            elif op == "poll":
                result = broker.poll(fields)
            elif op == "stop":
                result = broker.stop(fields)
            else:
                raise ValueError("unknown operation " + op)
            self.wfile.write(("ok " + result[0] + "\n").encode("ascii") + result[1])
        except (ValueError, OSError) as error:
            self.answer("error " + str(error).replace("\n", " "))

    def answer(self, line):
        try:
            self.wfile.write((line + "\n").encode("utf-8", "replace"))
        except OSError:
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = False


def read_state(path):
    state = {}
    try:
        with open(path, encoding="ascii") as handle:
            for line in handle:
                key, _, value = line.strip().partition("=")
                state[key] = value
    except OSError:
        pass
    return state


def is_broker(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as handle:
            return b"host_broker.py" in handle.read()
    except OSError:
        return False


def stop(state_path):
    pid = int(read_state(state_path).get("pid", "0") or 0)
    if pid > 0 and is_broker(pid):
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + 15
        while is_broker(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        if is_broker(pid):
            os.kill(pid, signal.SIGKILL)
    try:
        os.unlink(state_path)
    except FileNotFoundError:
        pass
    return 0


def serve(state_path, server):
    broker = server.broker

    def end(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)

    def watch_idle():
        while True:
            time.sleep(30)
            if time.monotonic() - broker.last_request > IDLE_LIMIT_S:
                end()
                return

    threading.Thread(target=watch_idle, daemon=True).start()
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        broker.stop_all()
        if read_state(state_path).get("pid") == str(os.getpid()):
            try:
                os.unlink(state_path)
            except FileNotFoundError:
                pass


def start(state_path, log_path):
    stop(state_path)
    server = Server(("127.0.0.1", 0), Handler)
    server.broker = Broker(secrets.token_hex(32))
    if os.fork() > 0:
        server.server_close()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if read_state(state_path).get("token"):
                return 0
            time.sleep(0.02)
        print("host broker did not start; see " + log_path, file=sys.stderr)
        return 1
    # The daemon: its own session, no descriptor of the caller (CTest waits
    # for the setup test's output pipe to close).
    os.setsid()
    if os.fork() > 0:
        os._exit(0)
    with open(os.devnull, "rb") as null, open(log_path, "ab") as log:
        os.dup2(null.fileno(), 0)
        os.dup2(log.fileno(), 1)
        os.dup2(log.fileno(), 2)
    temporary = f"{state_path}.{os.getpid()}"
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_EXCL, 0o600)
    with os.fdopen(descriptor, "w", encoding="ascii") as handle:
        handle.write(f"pid={os.getpid()}\nport={server.server_address[1]}\n"
                     f"token={server.broker.token}\n")
    os.rename(temporary, state_path)
    serve(state_path, server)
    os._exit(0)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        print(__doc__.split("\n\n", 2)[1], file=sys.stderr)
        return 2
    state_path = os.path.abspath(sys.argv[2])
    os.makedirs(os.path.dirname(state_path), exist_ok=True)
    if sys.argv[1] == "stop":
        return stop(state_path)
    return start(state_path, state_path + ".log")


if __name__ == "__main__":
    sys.exit(main())
