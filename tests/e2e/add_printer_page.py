#!/usr/bin/env python3
"""Adds a printer through the web interface's Add Printer page.

Usage: add_printer_page.py BASE_URL NAME HOST
Prints the HTTP status of the page, then of the form's answer and where it
leads; exits 1 when the page cannot be read.
"""
import http.cookiejar
import re
import sys
import urllib.error
import urllib.parse
import urllib.request


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args):
        return None


def main():
    base, name, host = sys.argv[1:4]
    jar = http.cookiejar.CookieJar()
    opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar), NoRedirect())
    with opener.open(base + "/addprinter", timeout=30) as page:
        html = page.read().decode("utf-8", "replace")
        print("page", page.status)
    token = re.search(r'name="session" value="([^"]*)"', html)
    if not token:
        print("no form in the page")
        return 1
    form = urllib.parse.urlencode({"session": token.group(1), "printer_name": name,
                                   "device_uri": "socket", "hostname": host,
                                   "driver_name": "qvpdl"}).encode()
    try:
        with opener.open(base + "/addprinter", data=form, timeout=30) as answer:
            print("answer", answer.status)
    except urllib.error.HTTPError as redirect:
        print("answer", redirect.code, redirect.headers.get("Location", ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
