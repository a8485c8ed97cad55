#!/usr/bin/env python3
"""The printer application against clients that hold connections and guess
passwords, on loopback only (each client from an address of 127.0.0.0/8 of
its own). Reports:
  held:     connections a slow-header client keeps open over time, and how
            long a normal request takes meanwhile;
  attempts: wrong passwords checked per second from one address and from
            many, and how long the right one then takes (needs root: a test
            user, group and PAM service are made and removed).
Run it against two builds to compare (--app). Not part of CI.
"""
import argparse
import base64
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class App:
    def __init__(self, app, filter_path, ppd, options):
        self.dir = tempfile.mkdtemp(prefix="qv-limits-bench-")
        self.port = free_port()
        os.makedirs(self.dir + "/state", mode=0o700)
        env = dict(os.environ, STATE_DIRECTORY=self.dir + "/state",
                   QV_PRINTER_APP_FILTER=filter_path, QV_PRINTER_APP_PPD=ppd)
        argv = [app, "server", "-o", "server-port=%d" % self.port,
                "-o", "listen-hostname=127.0.0.1", "-o", "spool-directory=" + self.dir + "/spool",
                "-o", "log-file=" + self.dir + "/app.log", "-o", "log-level=warn",
                "-o", "server-options=no-tls"]
        for option in options:
            argv += ["-o", option]
        self.process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("the server does not answer")

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(60)
        except subprocess.TimeoutExpired:
            self.process.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def connect(source, port, timeout=5.0):
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(timeout)
    s.connect(("127.0.0.1", port))
    return s


def normal_request_seconds(port):
    start = time.monotonic()
    try:
        s = connect("127.0.0.1", port, 30)
        s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        first = s.recv(64)
        s.close()
        if not first.startswith(b"HTTP/1.1 200"):
            return None
    except OSError:
        return None
    return time.monotonic() - start


def held(port, count, seconds, marks):
    sockets = []
    for i in range(count):
        try:
            s = connect("127.0.0.%d" % (2 + i // 10), port)
            s.setblocking(False)
            s.send(b"POST /ipp/print/qv HTTP/1.1\r\n")
            sockets.append(s)
        except OSError:
            pass
    start = time.monotonic()
    results = []
    pending = sorted(marks)
    while pending:
        for s in sockets:
            if s.fileno() < 0:
                continue
            try:
                if s.recv(4096) == b"":
                    s.close()
                    continue
            except BlockingIOError:
                pass
            except OSError:
                s.close()
                continue
            try:
                s.send(b"X")
            except OSError:
                s.close()
        elapsed = time.monotonic() - start
        if elapsed >= pending[0]:
            open_now = sum(1 for s in sockets if s.fileno() >= 0)
            latency = normal_request_seconds(port)
            results.append((pending.pop(0), open_now, latency))
        time.sleep(1.0)
    for s in sockets:
        s.close()
    return len(sockets), results


def config_status(source, port, user, password):
    try:
        s = connect(source, port, 120)
        token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        s.sendall(("GET /config HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic %s\r\n"
                   "Connection: close\r\n\r\n" % token).encode())
        line = s.recv(64).split(b"\r\n")[0].decode()
        s.close()
        return line.split(" ")[1] if " " in line else "closed"
    except OSError:
        return "closed"


def attempts(port, user, workers, sources, seconds):
    counts = {}
    lock = threading.Lock()
    stop = time.monotonic() + seconds

    def worker(n):
        source = sources[n % len(sources)]
        i = 0
        while time.monotonic() < stop:
            status = config_status(source, port, user, "wrong%d-%d" % (n, i))
            i += 1
            with lock:
                counts[status] = counts.get(status, 0) + 1

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(workers)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return counts, time.monotonic() - start


def run(command):
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          input=None).returncode == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--app", help="qv-printer-app to measure (default: the build's)")
    parser.add_argument("--connections", type=int, default=300)
    parser.add_argument("--hold-seconds", type=int, default=40)
    parser.add_argument("--workers", type=int, default=30)
    parser.add_argument("--guess-seconds", type=int, default=20)
    parser.add_argument("--skip-passwords", action="store_true")
    args = parser.parse_args()
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    app_path = args.app or os.path.join(args.build_dir, "printerapp", "qv-printer-app")
    filter_path = os.path.abspath(os.path.join(args.build_dir, "qv_rastertogdi"))
    ppd = os.path.join(source, "ppd", "qv_rastertogdi.ppd")
    print("app: %s" % app_path)

    app = App(app_path, filter_path, ppd, [])
    try:
        marks = [m for m in (5, 25, args.hold_seconds) if m <= args.hold_seconds]
        opened, results = held(app.port, args.connections, args.hold_seconds, marks)
        print("held: %d slow-header connections opened from %d addresses"
              % (opened, (args.connections + 9) // 10))
        for mark, open_now, latency in results:
            print("  after %3d s: %4d still held; a normal request took %s"
                  % (mark, open_now, "%.3f s" % latency if latency is not None else "no answer"))
    finally:
        app.stop()

    if args.skip_passwords or os.geteuid() != 0:
        print("attempts: skipped (needs root)")
        return 0
    prefix = "qvb%d" % (os.getpid() % 100000)
    pam = "/etc/pam.d/" + prefix
    with open(pam, "w") as f:
        f.write("auth required pam_unix.so\naccount required pam_unix.so\n")
    user, group, password = prefix + "a", prefix + "adm", "Pw-%s-9" % prefix
    try:
        run(["groupadd", group])
        run(["useradd", "-M", "-N", "-s", "/usr/sbin/nologin", "-G", group, user])
        subprocess.run(["chpasswd"], input=("%s:%s\n" % (user, password)).encode(), check=True)
        for label, sources in (("one address", ["127.0.0.50"]),
                               ("%d addresses" % args.workers,
                                ["127.0.1.%d" % (n + 1) for n in range(args.workers)])):
            app = App(app_path, filter_path, ppd, ["auth-service=" + prefix, "admin-group=" + group])
            try:
                counts, took = attempts(app.port, user, args.workers, sources, args.guess_seconds)
                checked = counts.get("401", 0)
                start = time.monotonic()
                status = config_status("127.0.0.1", app.port, user, password)
                print("attempts from %s, %d at once for %.0f s: %.1f wrong passwords checked per "
                      "second; answers %s; then the right password from 127.0.0.1: %s after "
                      "%.1f s" % (label, args.workers, took, checked / took, dict(sorted(counts.items())),
                                  status, time.monotonic() - start))
            finally:
                app.stop()
    finally:
        run(["userdel", user])
        run(["groupdel", group])
        os.unlink(pam)
    return 0


if __name__ == "__main__":
    sys.exit(main())
