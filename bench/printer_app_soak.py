#!/usr/bin/env python3
"""The printer application under load.

Starts build/printerapp/qv-printer-app on a private directory and a free
localhost port, printing to a stand-in raw-socket network printer on
127.0.0.1, then lets N clients submit M jobs each at the same time with
ipptool (PDF, PostScript, JPEG, PNG, PWG raster and Apple raster, some with toner-save
and 2-up), cancelling one job in K at a random moment. Raster jobs refused
with server-error-busy are sent again after a short pause, as a client would.

When every job has ended it reports the jobs submitted, completed, canceled,
aborted and lost (submitted but never seen ending), the streams the printer
received and how many the project's decoder rejects, the server's peak and
final resident memory and its resident memory when 100, 500 and 1,000 jobs
had ended (after the warm-up it stays flat: within 10 % of the first mark),
its open descriptors, threads and the spool files before and after,
children left behind, the job history (and how long the server
takes to trim it to its limit), the wall time, and how long SIGTERM takes to
stop the server.

Exit status 0 when nothing was lost, every stream decodes, no spool file or
child process was left, the history was trimmed, the server never crashed
and it stopped within 5 s.
Python 3 standard library only.
"""

import argparse
import collections
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRINTER = "qv"
USER = "soak"
START_SECONDS = 30
STOP_LIMIT_SECONDS = 5
STOP_KILL_SECONDS = 30
BUSY_PAUSE_SECONDS = 0.5
BUSY_MAX_TRIES = 240
POLL_SECONDS = 0.5
# A request unanswered this long, or no job ending for STALL_SECONDS while
# jobs wait, means the server hangs: its threads' stacks are saved (with gdb).
REQUEST_SECONDS = 60
STALL_SECONDS = 120
# PAPPL keeps 100 ended jobs, and those that ended within the last minute.
HISTORY_LIMIT = 100
# Jobs ended when the server's memory is noted; the first is after the warm-up.
MEMORY_MARKS = (100, 500, 1000)
FLAT_MEMORY_PERCENT = 10
UEL_JOB_START = b"\x1b%-12345X@PJL"

# job-state values
PENDING, HELD, PROCESSING, STOPPED, CANCELED, ABORTED, COMPLETED = range(3, 10)
STATE_NAMES = {3: "pending", 4: "held", 5: "processing", 6: "stopped",
               7: "canceled", 8: "aborted", 9: "completed"}


def log(message):
    print(f"[{time.strftime('%H:%M:%S')}] {message}", flush=True)


# ---- a small IPP client (for the watcher; jobs go in with ipptool)

def ipp_attribute(tag, name, value):
    if isinstance(value, int):
        data = struct.pack(">i", value)
    else:
        data = value.encode()
    return struct.pack(">bH", tag, len(name)) + name.encode() + struct.pack(">H", len(data)) + data


def ipp_request(port, path, operation, attributes):
    """Sends one IPP request; returns (status, [dict per group]) or None."""
    body = struct.pack(">bbhi", 2, 0, operation, 1) + b"\x01"
    body += ipp_attribute(0x47, "attributes-charset", "utf-8")
    body += ipp_attribute(0x48, "attributes-natural-language", "en")
    for tag, name, value in attributes:
        body += ipp_attribute(tag, name, value)
    body += b"\x03"
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=body,
                                     headers={"Content-Type": "application/ipp"})
    try:
        with urllib.request.urlopen(request, timeout=30) as response:
            data = response.read()
    except OSError:
        return None
    return ipp_parse(data)


def ipp_parse(data):
    status = struct.unpack(">h", data[2:4])[0]
    groups, current, name, at = [], None, "", 8
    while at < len(data):
        tag = data[at]
        at += 1
        if tag == 0x03:
            break
        if tag < 0x10:
            current = {"_tag": tag}
            groups.append(current)
            continue
        name_length = struct.unpack(">H", data[at:at + 2])[0]
        at += 2
        if name_length:
            name = data[at:at + name_length].decode(errors="replace")
        at += name_length
        value_length = struct.unpack(">H", data[at:at + 2])[0]
        at += 2
        raw = data[at:at + value_length]
        at += value_length
        if tag in (0x21, 0x23):  # integer, enum
            value = struct.unpack(">i", raw)[0]
        else:
            value = raw.decode(errors="replace")
        if current is not None:
            current.setdefault(name, []).append(value)
    return status, groups


def get_jobs(port, which):
    """{job-id: (state, reasons, message)} or None when the server does not answer."""
    reply = ipp_request(port, f"/ipp/print/{PRINTER}", 0x000A, [
        (0x45, "printer-uri", f"ipp://127.0.0.1:{port}/ipp/print/{PRINTER}"),
        (0x42, "requesting-user-name", USER),
        (0x44, "which-jobs", which),
        (0x44, "requested-attributes", "job-id"),
        (0x44, "", "job-state"),
        (0x44, "", "job-state-reasons"),
        (0x44, "", "job-state-message"),
    ])
    if reply is None or reply[0] >= 0x0100:
        return None
    jobs = {}
    for group in reply[1]:
        if group["_tag"] == 0x02 and "job-id" in group:
            jobs[group["job-id"][0]] = (group.get("job-state", [0])[0],
                                        group.get("job-state-reasons", []),
                                        group.get("job-state-message", [""])[0])
    return jobs


# ---- the stand-in network printer

class FakeNetworkPrinter:
    """Raw-socket printer on 127.0.0.1: keeps the bytes of every connection."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.connections = []  # [bytearray, closed]
        self.threads = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            capture = [bytearray(), False]
            with self.lock:
                self.connections.append(capture)
            thread = threading.Thread(target=self._receive, args=(connection, capture),
                                      daemon=True)
            thread.start()

    def _receive(self, connection, capture):
        with connection:
            while True:
                try:
                    chunk = connection.recv(65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    break
                with self.lock:
                    capture[0] += chunk
        with self.lock:
            capture[1] = True

    def open_connections(self):
        with self.lock:
            return sum(1 for _, closed in self.connections if not closed)

    def streams(self):
        """The print jobs received: PAPPL may send several over one connection."""
        with self.lock:
            captures = [bytes(data) for data, _ in self.connections]
        jobs = []
        for data in captures:
            if not data:
                continue
            if not data.startswith(UEL_JOB_START):
                jobs.append(data)  # not a job: the decoder will say why
                continue
            at = 0
            while at != -1:
                following = data.find(UEL_JOB_START, at + len(UEL_JOB_START))
                jobs.append(data[at:] if following == -1 else data[at:following])
                at = following
        return jobs, len(captures)

    def close(self):
        self.listener.close()


# ---- the server

class Server:
    def __init__(self, work, binary, filter_path, ppd):
        self.work = work
        self.state = os.path.join(work, "state")
        self.spool = os.path.join(work, "spool")
        self.log_file = os.path.join(work, "app.log")
        os.mkdir(self.state, 0o700)
        os.mkdir(self.spool, 0o700)
        self.binary = binary
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
        environment = {k: v for k, v in os.environ.items()
                       if k != "STATE_DIRECTORY" and not k.startswith("QV_PRINTER_APP_")}
        environment["STATE_DIRECTORY"] = self.state
        environment["QV_PRINTER_APP_FILTER"] = filter_path
        environment["QV_PRINTER_APP_PPD"] = ppd
        self.output = open(os.path.join(work, "server.out"), "wb")
        self.process = subprocess.Popen(
            [binary, "server", "-o", f"server-port={self.port}", "-o", "listen-hostname=127.0.0.1",
             "-o", f"spool-directory={self.spool}", "-o", f"log-file={self.log_file}",
             "-o", "log-level=info", "-o", "server-options=no-tls"],
            stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT, env=environment)
        self.pid = self.process.pid

    def wait_until_answering(self):
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return True
            except OSError:
                time.sleep(0.05)
        return False

    def alive(self):
        return self.process.poll() is None

    def memory_kb(self):
        values = {}
        try:
            with open(f"/proc/{self.pid}/status") as status:
                for line in status:
                    if line.startswith(("VmHWM:", "VmRSS:")):
                        values[line.split(":")[0]] = int(line.split()[1])
        except OSError:
            pass
        return values.get("VmHWM", 0), values.get("VmRSS", 0)

    def threads(self):
        try:
            with open(f"/proc/{self.pid}/status") as status:
                for line in status:
                    if line.startswith("Threads:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return -1

    def open_fds(self):
        try:
            return len(os.listdir(f"/proc/{self.pid}/fd"))
        except OSError:
            return -1

    def descendants(self):
        """(pid, command) of every process below the server."""
        parents = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    text = stat.read()
                with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                    command = cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
            except OSError:
                continue
            ppid = int(text[text.rfind(")") + 2:].split()[1])
            parents.setdefault(ppid, []).append((int(entry), command))
        found, queue = [], [self.pid]
        while queue:
            for child in parents.get(queue.pop(), []):
                found.append(child)
                queue.append(child[0])
        return found

    def spool_files(self):
        return sorted(os.path.relpath(os.path.join(d, f), self.spool)
                      for d, _, files in os.walk(self.spool) for f in files)

    def terminate(self):
        """SIGTERM; seconds until the server ended, or None when it had to be killed."""
        started = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(STOP_KILL_SECONDS)
            return time.monotonic() - started
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None
        finally:
            self.output.close()


# ---- documents

def squares_postscript(pages):
    text = f"%!PS-Adobe-3.0\n%%Pages: {pages}\n%%EndComments\n<< /PageSize [595.2 841.8] >> setpagedevice\n"
    for page in range(1, pages + 1):
        text += (f"%%Page: {page} {page}\n0 setgray {72 + 90 * (page - 1)} 600 72 72 rectfill\n"
                 f"/Helvetica findfont 24 scalefont setfont 72 500 moveto (Soak page {page}) show\n"
                 "showpage\n")
    return text + "%%EOF\n"


def make_documents(directory):
    """{kind: (path, document-format)} made with Ghostscript."""
    source1 = os.path.join(directory, "one.ps")
    source2 = os.path.join(directory, "two.ps")
    with open(source1, "w") as out:
        out.write(squares_postscript(1))
    with open(source2, "w") as out:
        out.write(squares_postscript(2))
    gs = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE"]
    raster = ["-r600", "-dFIXEDMEDIA", "-sPAPERSIZE=a4", "-dcupsColorSpace=18",
              "-dcupsBitsPerColor=8"]
    image = ["-r150", "-dFIXEDMEDIA", "-sPAPERSIZE=a4"]
    documents = {
        "pdf": ("doc.pdf", "application/pdf", ["-sDEVICE=pdfwrite"], source2),
        "jpeg": ("doc.jpg", "image/jpeg", ["-sDEVICE=jpeggray"] + image, source1),
        "png": ("doc.png", "image/png", ["-sDEVICE=pnggray"] + image, source1),
        "pwg": ("doc.pwg", "image/pwg-raster", ["-sDEVICE=pwgraster"] + raster, source1),
        "urf": ("doc.urf", "image/urf", ["-sDEVICE=urf"] + raster, source1),
    }
    made = {}
    for kind, (name, mime, device, source) in documents.items():
        path = os.path.join(directory, name)
        result = subprocess.run(gs + device + ["-sOutputFile=" + path, source],
                                capture_output=True, text=True)
        if result.returncode != 0 or not os.path.getsize(path):
            raise RuntimeError(f"gs {kind}: {result.stderr}")
        made[kind] = (path, mime)
    made["ps"] = (source2, "application/postscript")
    return made


# ---- clients

class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.submitted = {}  # job-id -> (client, kind)
        self.busy_retries = 0
        self.most_busy_tries = 0
        self.refused = []  # (kind, reason)
        self.cancel_requests = 0
        self.cancel_refused = 0
        self.by_kind = collections.Counter()
        self.unanswered = 0
        self.hung = threading.Event()


def print_job(work, uri, path, mime, attributes, name, tally):
    test = (f'{{\n NAME "Print-Job"\n OPERATION Print-Job\n GROUP operation-attributes-tag\n'
            f' ATTR charset attributes-charset utf-8\n'
            f' ATTR naturalLanguage attributes-natural-language en\n'
            f' ATTR uri printer-uri $uri\n ATTR name requesting-user-name {USER}\n'
            f' ATTR name job-name "{name}"\n ATTR mimeMediaType document-format {mime}\n'
            f' GROUP job-attributes-tag\n')
    for syntax, attribute, value in attributes:
        test += f" ATTR {syntax} {attribute} {value}\n"
    test += f' FILE "{path}"\n STATUS successful-ok\n EXPECT job-id OF-TYPE integer\n}}\n'
    test_file = os.path.join(work, f"print-{name}.test")
    with open(test_file, "w") as out:
        out.write(test)
    try:
        result = subprocess.run(["ipptool", "-tv", uri, test_file], capture_output=True,
                                text=True, timeout=REQUEST_SECONDS)
    except subprocess.TimeoutExpired:
        with tally.lock:
            tally.unanswered += 1
        tally.hung.set()
        return 0, f"no answer within {REQUEST_SECONDS} s"
    finally:
        os.unlink(test_file)
    match = re.search(r"job-id \(integer\) = (\d+)", result.stdout)
    if result.returncode == 0 and match:
        return int(match.group(1)), ""
    return 0, result.stdout + result.stderr


def cancel_job(work, uri, job_id, tally):
    test_file = os.path.join(work, f"cancel-{job_id}.test")
    with open(test_file, "w") as out:
        out.write('{\n NAME "Cancel-Job"\n OPERATION Cancel-Job\n GROUP operation-attributes-tag\n'
                  ' ATTR charset attributes-charset utf-8\n'
                  ' ATTR naturalLanguage attributes-natural-language en\n'
                  f' ATTR uri printer-uri $uri\n ATTR integer job-id {job_id}\n'
                  f' ATTR name requesting-user-name {USER}\n STATUS successful-ok\n}}\n')
    try:
        result = subprocess.run(["ipptool", "-t", uri, test_file], capture_output=True,
                                text=True, timeout=REQUEST_SECONDS)
    except subprocess.TimeoutExpired:
        result = None
        tally.hung.set()
    finally:
        os.unlink(test_file)
    with tally.lock:
        tally.cancel_requests += 1
        if result is None:
            tally.unanswered += 1
        elif result.returncode != 0:
            tally.cancel_refused += 1  # ended before the request came


VENDOR_CHOICES = [
    [],
    [("keyword", "toner-save", "weak")],
    [("integer", "pages-per-side", "2")],
    [("keyword", "toner-save", "weak"), ("integer", "pages-per-side", "2")],
]


def run_client(number, args, work, uri, documents, tally, cancellers):
    rng = random.Random(args.seed * 1000 + number)
    kinds = sorted(documents)
    cancel_offset = rng.randrange(args.cancel_every) if args.cancel_every else 0
    for index in range(args.jobs):
        if tally.hung.is_set():
            return
        kind = kinds[(index + number) % len(kinds)]
        path, mime = documents[kind]
        attributes = rng.choice(VENDOR_CHOICES)
        name = f"c{number}-j{index}-{kind}"
        tries = 0
        while True:
            tries += 1
            job_id, error = print_job(work, uri, path, mime, attributes, name, tally)
            if job_id or "server-error-busy" not in error or tries >= BUSY_MAX_TRIES:
                break
            with tally.lock:
                tally.busy_retries += 1
            time.sleep(BUSY_PAUSE_SECONDS)
        with tally.lock:
            tally.most_busy_tries = max(tally.most_busy_tries, tries)
            if not job_id:
                reason = re.findall(r"(?:status-code = |got )(\S+)", error)
                tally.refused.append((name, reason[-1] if reason else error.strip()[-200:]))
                continue
            tally.submitted[job_id] = (number, kind)
            tally.by_kind[kind] += 1
        if args.cancel_every and index % args.cancel_every == cancel_offset:
            timer = threading.Timer(rng.uniform(0.0, 0.6), cancel_job,
                                    args=(work, uri, job_id, tally))
            timer.start()
            cancellers.append(timer)
        time.sleep(rng.uniform(0.0, 0.3))


# ---- watcher: the server trims its history, so job ends are seen as they come

class Watcher:
    def __init__(self, server):
        self.server = server
        self.lock = threading.Lock()
        self.seen = {}  # job-id -> (state, reasons, message), last seen
        self.ended = {}  # job-id -> (state, reasons, message), first terminal state seen
        self.peak_children = 0
        self.failed_polls = 0
        self.memory_marks = {}  # jobs ended -> server RSS in kB when first seen
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def poll(self):
        jobs = get_jobs(self.server.port, "all")
        with self.lock:
            if jobs is None:
                self.failed_polls += 1
                return
            for job_id, info in jobs.items():
                self.seen[job_id] = info
                if info[0] >= CANCELED and job_id not in self.ended:
                    self.ended[job_id] = info
            self.peak_children = max(self.peak_children, len(self.server.descendants()))
            for mark in MEMORY_MARKS:
                if len(self.ended) >= mark and mark not in self.memory_marks:
                    self.memory_marks[mark] = self.server.memory_kb()[1]

    def _run(self):
        while self.running:
            self.poll()
            time.sleep(POLL_SECONDS)

    def stop(self):
        self.running = False
        self.thread.join()
        self.poll()


# ---- the run

def save_stacks(pid, path):
    """Every thread's stack of a hanging server, when gdb is there; the file or None."""
    if not shutil.which("gdb"):
        return None
    with open(path, "w") as out:
        subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 30"],
                       stdout=out, stderr=subprocess.STDOUT, timeout=120)
    return path


def decode_streams(streams, decoder, directory):
    failures = []
    for number, stream in enumerate(streams):
        path = os.path.join(directory, f"stream-{number:04d}.qvpdl")
        with open(path, "wb") as out:
            out.write(stream)
        result = subprocess.run([decoder, "-q", path], capture_output=True, text=True)
        if result.returncode != 0:
            failures.append((path, len(stream), result.stderr.strip()[-300:]))
        else:
            os.unlink(path)
    return failures


def job_log_lines(log_file, job_id, most=12):
    """The server's log lines about one job."""
    tag = f"[Job {job_id}] "
    lines = []
    try:
        with open(log_file, errors="replace") as text:
            lines = [line.rstrip() for line in text if tag in line]
    except OSError:
        pass
    return lines[-most:]


def log_summary(log_file):
    """Distinct error and warning lines of the server's log, numbers hidden, with counts."""
    counts = collections.Counter()
    try:
        with open(log_file, errors="replace") as text:
            for line in text:
                if line[:2] in ("E ", "W ", "C "):
                    message = re.sub(r"^\S \[[^]]*\] ", "", line.strip())
                    counts[line[0] + " " + re.sub(r"\d+", "N", message)] += 1
    except OSError:
        pass
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--clients", type=int, default=4, help="parallel clients (4)")
    parser.add_argument("--jobs", type=int, default=60, help="jobs per client (60)")
    parser.add_argument("--cancel-every", type=int, default=10,
                        help="cancel one job in K at a random moment, 0 for none (10)")
    parser.add_argument("--quick", action="store_true", help="2 clients x 10 jobs")
    parser.add_argument("--seed", type=int, default=1, help="random seed (1)")
    parser.add_argument("--timeout", type=int, default=600,
                        help="seconds to wait for the jobs to end after the last submission")
    parser.add_argument("--history-wait", type=int, default=120,
                        help="seconds to wait for the history to be trimmed to "
                             f"{HISTORY_LIMIT} jobs (120)")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    args = parser.parse_args()
    if args.quick:
        args.clients, args.jobs = 2, 10
    if args.clients < 1 or args.jobs < 1 or args.cancel_every < 0:
        parser.error("--clients and --jobs must be at least 1, --cancel-every at least 0")

    binary = os.path.join(args.build_dir, "printerapp", "qv-printer-app")
    filter_path = os.path.join(args.build_dir, "qv_rastertogdi")
    decoder = os.path.join(args.build_dir, "tools", "qvpdl-decode")
    for path in (binary, filter_path, decoder):
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}: build first (bash bench/run_printer_app_soak.sh does)")
    for tool in ("gs", "ipptool"):
        if not shutil.which(tool):
            sys.exit(f"missing {tool}")

    work = tempfile.mkdtemp(prefix="qv_soak_")
    problems = []
    printer = FakeNetworkPrinter()
    server = Server(work, binary, filter_path, os.path.join(ROOT, "ppd", "qv_rastertogdi.ppd"))
    try:
        log(f"server pid {server.pid} on port {server.port}, printer on port {printer.port}, "
            f"work directory {work}")
        if not server.wait_until_answering():
            sys.exit("the server does not answer:\n" + open(os.path.join(work, "server.out")).read())
        add = subprocess.run([binary, "add", "-d", PRINTER, "-m", "qvpdl", "-v",
                              f"socket://127.0.0.1:{printer.port}", "-o",
                              f"printer-uri=ipp://127.0.0.1:{server.port}/ipp/system"],
                             capture_output=True, text=True)
        if add.returncode != 0:
            sys.exit("qv-printer-app add: " + add.stderr + add.stdout)
        documents_dir = os.path.join(work, "documents")
        os.mkdir(documents_dir)
        documents = make_documents(documents_dir)
        time.sleep(1)
        fds_before = server.open_fds()
        threads_before = server.threads()
        spool_before = server.spool_files()
        rss_before = server.memory_kb()[1]

        uri = f"ipp://127.0.0.1:{server.port}/ipp/print/{PRINTER}"
        tally = Tally()
        watcher = Watcher(server)
        cancellers = []
        log(f"{args.clients} clients x {args.jobs} jobs, cancelling 1 in {args.cancel_every}")
        started = time.monotonic()
        clients = [threading.Thread(target=run_client,
                                    args=(n, args, documents_dir, uri, documents, tally, cancellers))
                   for n in range(args.clients)]
        for client in clients:
            client.start()
        for client in clients:
            client.join()
        submit_seconds = time.monotonic() - started
        for timer in cancellers:
            timer.join()
        log(f"all submitted after {submit_seconds:.1f} s; waiting for the jobs to end")

        deadline = time.monotonic() + args.timeout
        progress, progress_time = -1, time.monotonic()
        while time.monotonic() < deadline and server.alive() and not tally.hung.is_set():
            with watcher.lock:
                waiting = [j for j in tally.submitted if j not in watcher.ended]
                ended = len(watcher.ended)
            if not waiting:
                break
            if ended != progress:
                progress, progress_time = ended, time.monotonic()
            elif time.monotonic() - progress_time > STALL_SECONDS:
                log(f"no job ended for {STALL_SECONDS} s while {len(waiting)} wait")
                tally.hung.set()
            time.sleep(POLL_SECONDS)
        if tally.hung.is_set() and server.alive():
            stacks = save_stacks(server.pid, os.path.join(work, "stacks.txt"))
            problems.append("the server hangs" + (f" (threads' stacks in {stacks})" if stacks else ""))
        wall_seconds = time.monotonic() - started
        watcher.stop()
        alive = server.alive()
        if not alive:
            problems.append(f"the server ended during the run (status {server.process.returncode})")

        # Let the server close the device and finish its bookkeeping.
        settle = time.monotonic() + 30
        while time.monotonic() < settle and (printer.open_connections() or server.descendants()):
            time.sleep(0.2)
        time.sleep(1)

        peak_kb, rss_kb = server.memory_kb()
        fds_after = server.open_fds()
        threads_after = server.threads()
        spool_after = server.spool_files()
        children = server.descendants()
        answering = alive and not tally.hung.is_set()
        completed_history = get_jobs(server.port, "completed") if answering else None
        trimmed_history, trim_seconds = completed_history, 0.0
        trim_started = time.monotonic()
        while (answering and trimmed_history is not None and len(trimmed_history) > HISTORY_LIMIT
               and time.monotonic() - trim_started < args.history_wait):
            time.sleep(2)
            trimmed_history = get_jobs(server.port, "completed")
            trim_seconds = time.monotonic() - trim_started
        rss_trimmed_kb = server.memory_kb()[1]

        ends = collections.Counter()
        lost = []
        for job_id in sorted(tally.submitted):
            if job_id in watcher.ended:
                ends[watcher.ended[job_id][0]] += 1
            else:
                lost.append((job_id, watcher.seen.get(job_id)))
        strays = sorted(set(watcher.seen) - set(tally.submitted))
        stray_states = collections.Counter(STATE_NAMES.get(watcher.seen[j][0], "?") for j in strays)
        aborted_reasons = collections.Counter(
            watcher.ended[j][2] for j in tally.submitted
            if j in watcher.ended and watcher.ended[j][0] == ABORTED)
        streams, connections = printer.streams()
        failures = decode_streams(streams, decoder, work)
        if alive and not server.alive():
            alive = False
            problems.append(f"the server ended after the run (status {server.process.returncode})")
        stop_seconds = server.terminate() if alive else None
        printer.close()

        print()
        print(f"clients x jobs            {args.clients} x {args.jobs} "
              f"(cancel 1 in {args.cancel_every}, seed {args.seed})")
        print(f"jobs submitted            {len(tally.submitted)}  "
              f"({', '.join(f'{k} {n}' for k, n in sorted(tally.by_kind.items()))})")
        print(f"submissions refused       {len(tally.refused)}  "
              f"(requests unanswered within {REQUEST_SECONDS} s: {tally.unanswered})")
        print(f"  completed               {ends[COMPLETED]}")
        print(f"  canceled                {ends[CANCELED]}  "
              f"(Cancel-Job sent {tally.cancel_requests}, refused as too late {tally.cancel_refused})")
        print(f"  aborted                 {ends[ABORTED]}")
        print(f"  lost                    {len(lost)}")
        print(f"busy retries              {tally.busy_retries}  "
              f"(most tries for one job {tally.most_busy_tries})")
        print(f"jobs not submitted by us  {len(strays)}  {dict(stray_states)}")
        print(f"streams received          {len(streams)}  over {connections} connections "
              f"(completed jobs {ends[COMPLETED]}, canceled {ends[CANCELED]})")
        print(f"streams not decoding      {len(failures)}")
        print(f"server peak RSS (VmHWM)   {peak_kb / 1024:.1f} MB")
        print(f"server RSS before / end   {rss_before / 1024:.1f} MB / {rss_kb / 1024:.1f} MB")
        marks = watcher.memory_marks
        print("server RSS at jobs ended  " + (", ".join(
            f"{mark}: {marks[mark] / 1024:.1f} MB" for mark in MEMORY_MARKS if mark in marks)
            or "(fewer than the first mark)"))
        growth = None
        if len(marks) >= 2:
            first = marks[min(marks)]
            growth = (max(marks.values()) - first) * 100.0 / first
            print(f"  growth after the first  {growth:+.1f} % (flat: within "
                  f"{FLAT_MEMORY_PERCENT} %)")
        print(f"open fds before / after   {fds_before} / {fds_after}")
        print(f"threads before / after    {threads_before} / {threads_after}")
        print(f"spool files before/after  {len(spool_before)} / {len(spool_after)}")
        print(f"children peak / left      {watcher.peak_children} / {len(children)}")
        def count(jobs):
            return len(jobs) if jobs is not None else "?"
        print(f"history at the end        {count(completed_history)} ended jobs")
        print(f"history after {trim_seconds:5.1f} s     {count(trimmed_history)} ended jobs "
              f"(limit {HISTORY_LIMIT}), server RSS {rss_trimmed_kb / 1024:.1f} MB")
        print(f"wall time                 {wall_seconds:.1f} s  (submitting {submit_seconds:.1f} s)")
        print(f"stop on SIGTERM           "
              f"{f'{stop_seconds:.2f} s' if stop_seconds is not None else 'killed (did not end)'}")
        if aborted_reasons:
            print("aborted jobs' messages:")
            for message, count in aborted_reasons.most_common():
                print(f"  {count:4d}  {message}")
        aborted_ids = [j for j in sorted(tally.submitted)
                       if j in watcher.ended and watcher.ended[j][0] == ABORTED]
        for job_id in aborted_ids[:3]:
            print(f"server log of aborted job {job_id} {tally.submitted[job_id]}:")
            for line in job_log_lines(server.log_file, job_id):
                print(f"  {line[:200]}")
        stray_messages = collections.Counter(watcher.seen[j][2] for j in strays)
        if stray_messages:
            print("messages of jobs not submitted by us:")
            for message, count in stray_messages.most_common(5):
                print(f"  {count:4d}  {message}")
        for name, reason in tally.refused[:10]:
            print(f"refused: {name}: {reason}")
        for job_id, info in lost[:20]:
            print(f"lost: job {job_id} ({tally.submitted[job_id]}), last seen: {info}")
        for path, size, reason in failures[:10]:
            print(f"does not decode: {path} ({size} bytes): {reason}")
        if spool_after:
            print("spool files left: " + ", ".join(spool_after[:20]))
        for pid, command in children:
            print(f"child left: {pid} {command}")
        notes = log_summary(server.log_file)
        if notes:
            print("server log, errors and warnings (numbers as N):")
            for line, count in notes.most_common(15):
                print(f"  {count:4d}  {line[:160]}")

        if lost:
            problems.append(f"{len(lost)} jobs lost")
        if failures:
            problems.append(f"{len(failures)} streams do not decode")
        if len(streams) < ends[COMPLETED]:
            problems.append(f"{ends[COMPLETED] - len(streams)} completed jobs sent no stream")
        if len(streams) > ends[COMPLETED] + ends[CANCELED]:
            problems.append(f"{len(streams) - ends[COMPLETED] - ends[CANCELED]} streams more than "
                            "completed and canceled jobs")
        if len(spool_after) > len(spool_before):
            problems.append(f"{len(spool_after) - len(spool_before)} spool files left")
        if children:
            problems.append(f"{len(children)} child processes left")
        if growth is not None and growth > FLAT_MEMORY_PERCENT:
            problems.append(f"the server's memory grew {growth:.1f} % after the warm-up")
        if fds_after > fds_before:
            problems.append(f"{fds_after - fds_before} descriptors left open")
        if threads_after > threads_before:
            problems.append(f"{threads_after - threads_before} threads left")
        if answering and (trimmed_history is None or len(trimmed_history) > HISTORY_LIMIT):
            problems.append(f"history not trimmed to {HISTORY_LIMIT} jobs "
                            f"within {args.history_wait} s")
        if tally.refused:
            problems.append(f"{len(tally.refused)} submissions refused")
        if alive and (stop_seconds is None or stop_seconds > STOP_LIMIT_SECONDS):
            problems.append(f"SIGTERM did not stop the server within {STOP_LIMIT_SECONDS} s")
        print()
        print("FAILED: " + "; ".join(problems) if problems else "OK")
        return 1 if problems else 0
    finally:
        if server.alive():
            server.process.kill()
            server.process.wait()
        if args.keep or problems:
            print(f"work directory kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
