#!/usr/bin/env python3
"""Helpers for scripts/demo-printer-app.sh (Python 3 standard library only).

  free-port                    prints a TCP port on 127.0.0.1 nothing listens on
  printer DIR PREFIX PORTFILE  a raw-socket network printer (port 9100 style) on
                               127.0.0.1: writes its port to PORTFILE, then
                               keeps the bytes of connection N (from 1) in
                               DIR/PREFIX-N.qvpdl, written under a ".part" name
                               and renamed once the sender closes it. Runs
                               until SIGTERM or SIGINT.
"""

import os
import selectors
import signal
import socket
import sys


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]



class CapturingPrinter:
    def __init__(self, directory, prefix):
        self.directory = directory
        self.prefix = prefix
        self.selector = selectors.DefaultSelector()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.selector.register(self.listener, selectors.EVENT_READ, None)
        self.connections = 0
        self.stopping = False

    def port(self):
        return self.listener.getsockname()[1]

    def path(self, number):
        return os.path.join(self.directory, "%s-%d.qvpdl" % (self.prefix, number))

    def accept(self):
        connection, _ = self.listener.accept()
        self.connections += 1
        number = self.connections
        capture = open(self.path(number) + ".part", "wb")
        self.selector.register(connection, selectors.EVENT_READ, (number, capture))

    def receive(self, connection, number, capture):
        try:
            data = connection.recv(65536)
        except OSError:
            data = b""
        if data:
            capture.write(data)
            return
        self.selector.unregister(connection)
        connection.close()
        capture.close()
        os.replace(self.path(number) + ".part", self.path(number))

    def serve(self):
        while not self.stopping:
            for key, _ in self.selector.select(timeout=0.5):
                if key.data is None:
                    self.accept()
                else:
                    self.receive(key.fileobj, *key.data)
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()
            if key.data is not None:
                key.data[1].close()


def run_printer(directory, prefix, port_file):
    printer = CapturingPrinter(directory, prefix)

    def stop(signum, frame):
        printer.stopping = True

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    with open(port_file + ".new", "w") as out:
        out.write("%d\n" % printer.port())
    os.replace(port_file + ".new", port_file)
    printer.serve()


def main(argv):
    if len(argv) == 2 and argv[1] == "free-port":
        print(free_port())
        return 0
    if len(argv) == 5 and argv[1] == "printer":
        run_printer(argv[2], argv[3], argv[4])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
