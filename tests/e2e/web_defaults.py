#!/usr/bin/env python3
"""Changes a printer default in qv-printer-app's web interface with a real
headless Chromium, driven over WebDriver (chromedriver), as an administrator
at the printer would: open the printer's page, open its printing defaults,
choose a value and save the form.

Usage: web_defaults.py BASE_URL PRINTER FIELD VALUE
Prints what it saw; exits 0 when the page said the changes were saved."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        self.session = None

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            raise RuntimeError("%s %s: %s" % (method, path, error.read().decode()))

    def start(self, profile):
        args = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-dev-shm-usage", "--window-size=1280,3000",
                "--user-data-dir=" + profile]
        value = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {"binary": CHROMIUM, "args": args}}}})
        self.session = value["sessionId"]

    def s(self, path):
        return "/session/%s%s" % (self.session, path)

    def go(self, url):
        self.call("POST", self.s("/url"), {"url": url})

    def source(self):
        return self.call("GET", self.s("/source"))

    def find(self, css):
        return self.call("POST", self.s("/element"), {"using": "css selector", "value": css})[ELEMENT]

    def click(self, element):
        self.call("POST", self.s("/element/%s/click" % element), {})

    def quit(self):
        if self.session:
            try:
                self.call("DELETE", self.s(""))
            except Exception:
                pass


def main():
    base, printer, field, value = sys.argv[1:5]
    profile = tempfile.mkdtemp(prefix="qv_chromium_")
    port = free_port()
    driver_process = subprocess.Popen([CHROMEDRIVER, "--port=%d" % port],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    driver = WebDriver(port)
    try:
        deadline = time.time() + 30
        while True:
            try:
                driver.call("GET", "/status")
                break
            except Exception:
                if time.time() > deadline:
                    raise
                time.sleep(0.1)
        driver.start(profile)

        driver.go("%s/%s" % (base, printer))
        page = driver.source()
        if "printing" not in page or printer not in page:
            print("printer page does not link its printing defaults:\n" + page)
            return 1
        print("printer page loaded")

        driver.go("%s/%s/printing" % (base, printer))
        driver.click(driver.find('select[name="%s"] option[value="%s"]' % (field, value)))
        driver.click(driver.find('input[type="submit"]'))
        deadline = time.time() + 30
        while "Changes saved." not in driver.source():
            if time.time() > deadline:
                print("no confirmation after saving:\n" + driver.source())
                return 1
            time.sleep(0.1)
        print("saved %s=%s" % (field, value))
        return 0
    finally:
        driver.quit()
        driver_process.terminate()
        try:
            driver_process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            driver_process.kill()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
