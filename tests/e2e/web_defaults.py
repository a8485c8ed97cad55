#!/usr/bin/env python3
"""Changes a printer default in qv-printer-app's web interface with a real
headless Chromium, driven over WebDriver (chromedriver), as an administrator
at the printer would: open the printer's page, open its printing defaults,
choose a value and save the form.

Usage: web_defaults.py BASE_URL PRINTER FIELD VALUE
       web_defaults.py --plan PLAN.json BASE_URL PRINTER
The second form works by what a person reads, in the browser language
"language" of the JSON plan: the page must show every text of "expect" (row
headings as shown, option and button labels) and none of "forbid"; it must
fit a phone's width without sideways scrolling; then it picks the option
labelled V in the row headed K for each K: V of "choose", ticks the checkbox
of each row in "tick", clicks the print quality labelled "quality", saves,
and leaves screenshots of the page at desktop and phone width named
"screenshots"-desktop.png and -phone.png.
Prints what it saw; exits 0 when the page said the changes were saved."""

import base64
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

    def start(self, profile, language=None):
        args = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-dev-shm-usage", "--window-size=1280,3000",
                "--user-data-dir=" + profile]
        options = {"binary": CHROMIUM, "args": args}
        if language:
            args += ["--lang=" + language, "--accept-lang=" + language]
            options["prefs"] = {"intl.accept_languages": language}
        value = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "browserName": "chrome", "goog:chromeOptions": options}}})
        self.session = value["sessionId"]

    def s(self, path):
        return "/session/%s%s" % (self.session, path)

    def go(self, url):
        self.call("POST", self.s("/url"), {"url": url})

    def source(self):
        return self.call("GET", self.s("/source"))

    def find(self, css):
        return self.call("POST", self.s("/element"), {"using": "css selector", "value": css})[ELEMENT]

    def find_xpath(self, xpath):
        found = self.call("POST", self.s("/elements"), {"using": "xpath", "value": xpath})
        return [element[ELEMENT] for element in found]

    def text(self, element):
        return self.call("GET", self.s("/element/%s/text" % element))

    def script(self, code):
        return self.call("POST", self.s("/execute/sync"), {"script": code, "args": []})

    def resize(self, width, height):
        self.call("POST", self.s("/window/rect"), {"width": width, "height": height})

    def screenshot(self, path):
        with open(path, "wb") as out:
            out.write(base64.b64decode(self.call("GET", self.s("/screenshot"))))

    def click(self, element):
        self.call("POST", self.s("/element/%s/click" % element), {})

    def quit(self):
        if self.session:
            try:
                self.call("DELETE", self.s(""))
            except Exception:
                pass


def xpath_literal(text):
    if "'" not in text:
        return "'%s'" % text
    return "concat('%s')" % "', \"'\", '".join(text.split("'"))


def row(heading):
    return "//tr[th[normalize-space()=%s]]" % xpath_literal(heading + ":")


def by_labels(driver, base, printer, plan):
    """The --plan form: reads, checks and sets the defaults by their labels."""
    driver.go("%s/%s/printing" % (base, printer))
    shown = driver.text(driver.find("body"))
    failures = []
    for text in plan.get("expect", []):
        if text not in shown and not driver.find_xpath(
                "//option[normalize-space()=%s]" % xpath_literal(text)):
            failures.append("missing label %r" % text)
    for text in plan.get("forbid", []):
        if text in shown:
            failures.append("raw or unoffered text %r is shown" % text)
    driver.resize(1280, 1000)
    driver.screenshot(plan["screenshots"] + "-desktop.png")
    driver.resize(390, 1700)
    overflow = driver.script(
        "return document.documentElement.scrollWidth - document.documentElement.clientWidth;")
    if overflow > 0:
        failures.append("the page is %d pixels wider than a phone's screen" % overflow)
    driver.screenshot(plan["screenshots"] + "-phone.png")
    if failures:
        print("\n".join(failures) + "\npage text:\n" + shown)
        return 1
    print("labels shown")

    for heading, label in plan.get("choose", {}).items():
        options = driver.find_xpath(row(heading) + "//option[normalize-space()=%s]" %
                                    xpath_literal(label))
        if not options:
            print("no option %r in the row %r" % (label, heading))
            return 1
        driver.click(options[0])
    for heading in plan.get("tick", []):
        boxes = driver.find_xpath(row(heading) + "//input[@type='checkbox']")
        if not boxes:
            print("no checkbox in the row %r" % heading)
            return 1
        driver.click(boxes[0])
    if "quality" in plan:
        buttons = driver.find_xpath("//label[normalize-space()=%s]/input[@name='print-quality']" %
                                    xpath_literal(plan["quality"]))
        if not buttons:
            print("no print quality %r" % plan["quality"])
            return 1
        driver.click(buttons[0])
    driver.click(driver.find('input[type="submit"]'))
    deadline = time.time() + 30
    while not driver.find_xpath("//div[@class='banner']"):
        if time.time() > deadline:
            print("no confirmation after saving:\n" + driver.source())
            return 1
        time.sleep(0.1)
    print("saved: " + driver.text(driver.find("div.banner")))
    return 0


def main():
    plan = None
    if sys.argv[1] == "--plan":
        with open(sys.argv[2]) as plan_file:
            plan = json.load(plan_file)
        base, printer = sys.argv[3:5]
    else:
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
        driver.start(profile, plan.get("language") if plan else None)
        if plan:
            return by_labels(driver, base, printer, plan)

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
