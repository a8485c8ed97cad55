#!/usr/bin/env python3
"""Each document through the printer application and through the bare filter.

Starts build/printerapp/qv-printer-app (and, with --compare-app, another
build beside it) on a private directory and a free localhost port, printing to a stand-in raw-socket printer on 127.0.0.1 that
notes when each chunk arrives. For every document, in turn for RUNS rounds:
one Print-Job through the app, then the bare filter run as the spooler runs
it, with the option string the app gave its filter for that job (read from
the app's log) and its output sent to the same stand-in printer. Prints per
document the medians of the time to the printer's first and last byte, the
median ratio app / bare filter of the pairs and the median first-byte delta.

The bare filter reads PDF and PostScript as the app hands them over; a
JPEG's bare run reads the same picture as 8-bit gray CUPS raster, which is
what the app writes to its filter (the app's reading of the JPEG is its own
work and counts).
Python 3 standard library only.
"""

import argparse
import collections
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import printer_app_soak as soak  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
JOB_SECONDS = 120
POLL_SECONDS = 0.05
COMPLETED = 9


class TimedPrinter:
    """Raw-socket printer on 127.0.0.1 that keeps when each chunk came."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.chunks = []  # (monotonic time, bytes)
        self.open = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.open += 1
            threading.Thread(target=self._receive, args=(connection,), daemon=True).start()

    def _receive(self, connection):
        with connection:
            while True:
                try:
                    chunk = connection.recv(1 << 20)
                except OSError:
                    chunk = b""
                if not chunk:
                    break
                now = time.monotonic()
                with self.lock:
                    self.chunks.append((now, len(chunk)))
        with self.lock:
            self.open -= 1

    def between(self, start, end):
        """(first, last, bytes) of the chunks that came in [start, end]."""
        with self.lock:
            times = [(t, n) for t, n in self.chunks if start <= t <= end]
        if not times:
            return None
        return times[0][0] - start, times[-1][0] - start, sum(n for _, n in times)


def ipp_call(port, operation, attributes, data=b""):
    body = struct.pack(">bbhi", 2, 0, operation, 1) + b"\x01"
    body += soak.ipp_attribute(0x47, "attributes-charset", "utf-8")
    body += soak.ipp_attribute(0x48, "attributes-natural-language", "en")
    for tag, name, value in attributes:
        body += soak.ipp_attribute(tag, name, value)
    body += b"\x03" + data
    request = urllib.request.Request(f"http://127.0.0.1:{port}/ipp/print/{soak.PRINTER}",
                                     data=body, headers={"Content-Type": "application/ipp"})
    with urllib.request.urlopen(request, timeout=60) as response:
        return soak.ipp_parse(response.read())


def job_state(port, job_id):
    status, groups = ipp_call(port, 0x0009, [
        (0x45, "printer-uri", f"ipp://127.0.0.1:{port}/ipp/print/{soak.PRINTER}"),
        (0x21, "job-id", job_id),
        (0x42, "requesting-user-name", soak.USER),
        (0x44, "requested-attributes", "job-state")])
    for group in groups:
        if "job-state" in group:
            return group["job-state"][0]
    return 0


def filter_options(log_file, job_id):
    """The option string the app gave its filter for the job, from its log
    (PAPPL moves a full log to NAME.O)."""
    marker = f"[Job {job_id}] Filter options: "
    for _ in range(50):
        for path in (log_file, log_file + ".O"):
            try:
                with open(path, errors="replace") as log:
                    for line in log:
                        at = line.find(marker)
                        if at >= 0:
                            return line[at + len(marker):].rstrip("\n")
            except OSError:
                pass
        time.sleep(0.1)
    return None


def through_app(server, printer, path, mime, name):
    with open(path, "rb") as document:
        data = document.read()
    started = time.monotonic()
    status, groups = ipp_call(server.port, 0x0002, [
        (0x45, "printer-uri", f"ipp://127.0.0.1:{server.port}/ipp/print/{soak.PRINTER}"),
        (0x42, "requesting-user-name", soak.USER),
        (0x42, "job-name", name),
        (0x49, "document-format", mime)], data)
    job_id = next((g["job-id"][0] for g in groups if "job-id" in g), 0)
    if status >= 0x0100 or not job_id:
        raise RuntimeError(f"Print-Job {name}: status {status:#06x}")
    deadline = started + JOB_SECONDS
    while job_state(server.port, job_id) != COMPLETED:
        if time.monotonic() > deadline:
            raise RuntimeError(f"job {job_id} ({name}) did not complete")
        time.sleep(POLL_SECONDS)
    time.sleep(0.05)  # the device is closed after the job's state is set
    timing = printer.between(started, time.monotonic())
    return timing, filter_options(server.log_file, job_id)


def through_filter(filter_path, ppd, printer, path, content_type, options, stdin_input):
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PPD": ppd,
                   "CONTENT_TYPE": content_type,
                   "FINAL_CONTENT_TYPE": "application/vnd.qv-pdl", "PRINTER": soak.PRINTER,
                   "CHARSET": "utf-8", "DEVICE_URI": f"socket://127.0.0.1:{printer.port}",
                   "TMPDIR": os.environ.get("TMPDIR", "/tmp")}
    # As the spooler runs a filter: argv[0] is the printer's name.
    arguments = [soak.PRINTER, "1", soak.USER, "bench", "1", options]
    if not stdin_input:
        arguments.append(path)
    with socket.create_connection(("127.0.0.1", printer.port)) as connection:
        started = time.monotonic()
        with open(path if stdin_input else os.devnull, "rb") as source:
            result = subprocess.run(arguments, executable=filter_path, stdin=source, stdout=connection.fileno(),
                                    stderr=subprocess.DEVNULL, env=environment,
                                    timeout=JOB_SECONDS)
    if result.returncode != 0:
        raise RuntimeError(f"the filter failed on {path} with status {result.returncode}")
    settle = time.monotonic() + 5
    while printer.open and time.monotonic() < settle:
        time.sleep(0.005)
    return printer.between(started, time.monotonic())


def make_documents(directory):
    """[(label, path, mime, bare input path, bare content type)]"""
    def shell(script, output):
        with open(output, "w") as out:
            subprocess.run(["bash", "-c", f"source bench/documents.sh; {script}"], cwd=ROOT,
                           stdout=out, check=True)

    def gs(*arguments):
        subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", *arguments], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    text_ps = os.path.join(directory, "text.ps")
    photo_ps = os.path.join(directory, "photo.ps")
    shell("text_ps 10", text_ps)
    shell("photo_ps 1", photo_ps)
    text_pdf = os.path.join(directory, "text.pdf")
    photo_pdf = os.path.join(directory, "photo.pdf")
    photo_jpg = os.path.join(directory, "photo.jpg")
    photo_ras = os.path.join(directory, "photo.ras")
    gs("-sDEVICE=pdfwrite", "-sOutputFile=" + text_pdf, text_ps)
    gs("-sDEVICE=pdfwrite", "-sOutputFile=" + photo_pdf, photo_ps)
    gs("-sDEVICE=jpeggray", "-r300", "-sPAPERSIZE=a4", "-dFIXEDMEDIA",
       "-sOutputFile=" + photo_jpg, photo_ps)
    gs("-sDEVICE=cups", "-r600", "-sPAPERSIZE=a4", "-dFIXEDMEDIA", "-dcupsColorSpace=3",
       "-dcupsBitsPerColor=8", "-sOutputFile=" + photo_ras, photo_ps)
    return [
        ("PDF, 1 page (photos)", photo_pdf, "application/pdf", photo_pdf, "application/pdf"),
        ("PDF, 10 text pages", text_pdf, "application/pdf", text_pdf, "application/pdf"),
        ("PostScript, 10 text pages", text_ps, "application/postscript", text_ps,
         "application/postscript"),
        ("JPEG, 1 page (photos)", photo_jpg, "image/jpeg", photo_ras,
         "application/vnd.cups-raster"),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--app", help="the printer application (default: the build's)")
    parser.add_argument("--filter", help="the filter (default: the build's)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    parser.add_argument("--compare-app", help="another build of the printer application, run "
                        "in the same rounds (say, before a change)")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    binary = args.app or os.path.join(build, "printerapp", "qv-printer-app")
    filter_path = args.filter or os.path.join(build, "qv_rastertogdi")
    ppd = os.path.join(ROOT, "ppd", "qv_rastertogdi.ppd")
    pdf_ppd = os.path.join(ROOT, "ppd", "qv_rastertogdi-pdf.ppd")

    work = tempfile.mkdtemp(prefix="qv-side-by-side-")
    printer = TimedPrinter()
    apps = [("app", binary)] + ([("compared", args.compare_app)] if args.compare_app else [])
    servers = {}
    try:
        for name, app_binary in apps:
            directory = os.path.join(work, name)
            os.mkdir(directory)
            server = servers[name] = soak.Server(directory, app_binary, filter_path, ppd)
            if not server.wait_until_answering():
                sys.exit(f"the server {app_binary} does not answer")
            add = subprocess.run([app_binary, "add", "-d", soak.PRINTER, "-m", "qvpdl", "-v",
                                  f"socket://127.0.0.1:{printer.port}", "-o",
                                  f"printer-uri=ipp://127.0.0.1:{server.port}/ipp/system"],
                                 capture_output=True, text=True)
            if add.returncode != 0:
                sys.exit("qv-printer-app add: " + add.stderr + add.stdout)
        documents = make_documents(work)
        # One job of each first: the servers and the caches warm.
        for label, path, mime, _, _ in documents:
            for name, _ in apps:
                through_app(servers[name], printer, path, mime, "warm-up")
        results = {label: collections.defaultdict(list) for label, *_ in documents}
        for run in range(args.runs):
            for label, path, mime, bare_path, bare_type in documents:
                options = None
                for name, _ in apps:
                    timing, given = through_app(servers[name], printer, path, mime, f"r{run}")
                    if given is None:
                        sys.exit(f"no filter options in the {name}'s log for {label}")
                    if options is not None and given != options:
                        print(f"{label}: the builds give different options:\n  {options}\n"
                              f"  {given}", flush=True)
                    options = options or given
                    results[label][name].append(timing)
                raster = bare_type == "application/vnd.cups-raster"
                results[label]["bare"].append(
                    through_filter(filter_path, ppd if raster else pdf_ppd, printer, bare_path,
                                   bare_type, options, raster))
                if run == 0:
                    print(f"{label}: options {options}", flush=True)

        print()
        print(f"medians of {args.runs}, seconds from the request to the printer's byte; ratio "
              "and first-byte delta against the bare filter")
        print(f"{'document':28} {'build':8} {'last':>7} {'ratio':>6}  {'first':>7} {'delta ms':>8}")
        for label, _, _, _, _ in documents:
            bare = results[label]["bare"]
            for name in [name for name, _ in apps] + ["bare"]:
                timings = results[label][name]
                last = statistics.median(t[1] for t in timings)
                first = statistics.median(t[0] for t in timings)
                ratio = statistics.median(a[1] / b[1] for a, b in zip(timings, bare))
                delta = statistics.median((a[0] - b[0]) * 1000 for a, b in zip(timings, bare))
                print(f"{label:28} {name:8} {last:7.3f} {ratio:5.2f}x  {first:7.3f} {delta:8.0f}")
        return 0
    finally:
        for server in servers.values():
            server.terminate()
        printer.listener.close()
        if args.keep:
            print(f"work directory kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
