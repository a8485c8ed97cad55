#!/usr/bin/env python3
"""Server CPU per request against the length of requested-attributes.

Starts a qv-printer-app (--binary, default build/printerapp/qv-printer-app)
on a private directory and a free localhost port with one printer, then sends
Get-Printer-Attributes, Get-Jobs and Get-System-Attributes whose
requested-attributes holds N copies of "all" (and of "printer-description")
for growing N, and reports for each the request's size, the answer's status,
the wall time and the server's CPU time (from /proc/PID/stat) it cost.
A request unanswered within --timeout seconds is reported as such and the
larger sizes of that row are skipped (a server without bounds spins for
minutes on them). Run it against an older binary for the "before" figures.
Not part of CI. Python 3 standard library only.
"""

import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZES = (1, 10, 100, 300, 1000, 3000, 8000)
OPERATIONS = (("Get-Printer-Attributes", 0x000B, "/ipp/print/qv", "printer-uri"),
              ("Get-Jobs", 0x000A, "/ipp/print/qv", "printer-uri"),
              ("Get-System-Attributes", 0x005B, "/ipp/system", "system-uri"))


def attribute(tag, name, value):
    data = value.encode()
    return struct.pack(">bH", tag, len(name)) + name.encode() + struct.pack(">H", len(data)) + data


def request_body(operation, uri_name, uri, value, count):
    body = struct.pack(">bbhi", 2, 0, operation, 1) + b"\x01"
    body += attribute(0x47, "attributes-charset", "utf-8")
    body += attribute(0x48, "attributes-natural-language", "en")
    body += attribute(0x45, uri_name, uri)
    body += attribute(0x44, "requested-attributes", value)
    body += attribute(0x44, "", value) * (count - 1)  # further values: empty names
    return body + b"\x03"


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "printerapp",
                                                         "qv-printer-app"))
    parser.add_argument("--timeout", type=float, default=30.0,
                        help="seconds to wait for one answer (30)")
    parser.add_argument("--max-count", type=int, default=SIZES[-1],
                        help=f"largest N tried ({SIZES[-1]})")
    parser.add_argument("--operations", default="all",
                        help="comma-separated operation names, or all")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="qv_request_cost_")
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    environment = {k: v for k, v in os.environ.items() if k != "STATE_DIRECTORY"}
    environment["STATE_DIRECTORY"] = os.path.join(work, "state")
    environment["QV_PRINTER_APP_PPD"] = os.path.join(ROOT, "ppd", "qv_rastertogdi.ppd")
    environment["QV_PRINTER_APP_FILTER"] = os.path.join(os.path.dirname(os.path.dirname(
        os.path.abspath(args.binary))), "qv_rastertogdi")
    os.mkdir(environment["STATE_DIRECTORY"], 0o700)
    server = subprocess.Popen(
        [args.binary, "server", "-o", f"server-port={port}", "-o", "listen-hostname=127.0.0.1",
         "-o", f"spool-directory={work}/spool", "-o", f"log-file={work}/app.log",
         "-o", "server-options=no-tls"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        env=environment)
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline or server.poll() is not None:
                    sys.exit("the server does not answer")
                time.sleep(0.05)
        subprocess.run([args.binary, "add", "-d", "qv", "-m", "qvpdl", "-v",
                        "socket://127.0.0.1:9"], env=environment, check=True,
                       stdout=subprocess.DEVNULL)
        print(f"{'operation':24} {'value':20} {'N':>6} {'bytes':>7} {'status':>7} "
              f"{'wall s':>8} {'CPU s':>8}")
        for name, operation, path, uri_name in OPERATIONS:
            if args.operations != "all" and name not in args.operations.split(","):
                continue
            uri = f"ipp://127.0.0.1:{port}{path}"
            for value in ("all", "printer-description"):
                for count in (size for size in SIZES if size <= args.max_count):
                    body = request_body(operation, uri_name, uri, value, count)
                    before, start = cpu_seconds(server.pid), time.monotonic()
                    status = "-"
                    try:
                        request = urllib.request.Request(
                            f"http://127.0.0.1:{port}{path}", data=body,
                            headers={"Content-Type": "application/ipp"})
                        with urllib.request.urlopen(request, timeout=args.timeout) as answer:
                            status = f"0x{struct.unpack('>h', answer.read()[2:4])[0]:04x}"
                    except OSError:
                        status = "none"
                    wall = time.monotonic() - start
                    if status == "none":
                        time.sleep(1)  # the CPU a spinning thread goes on spending shows
                    spent = cpu_seconds(server.pid) - before
                    print(f"{name:24} {value:20} {count:6} {len(body):7} {status:>7} "
                          f"{wall:8.3f} {spent:8.3f}", flush=True)
                    if status == "none":
                        print(f"{'':24} (larger sizes skipped: no answer in "
                              f"{args.timeout:.0f} s)", flush=True)
                        break
    finally:
        server.kill()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
