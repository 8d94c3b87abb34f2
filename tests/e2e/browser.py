# SPDX-License-Identifier: GPL-3.0-or-later
"""Debian's headless Chromium, driven through chromedriver's WebDriver HTTP
interface: a fresh profile, no network of its own, and the page's console
read back so that a test can require that no error was logged."""

import base64
import io
import json
import os
import shutil
import socket
import subprocess
import tempfile
import urllib.error
import urllib.request

import harness as h

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def available():
    return os.access(CHROMIUM, os.X_OK) and os.access(CHROMEDRIVER, os.X_OK)


class Browser:
    def __init__(self, cleanup, width=1700, height=1000):
        self.port = free_port()
        self.profile = tempfile.mkdtemp(prefix="moravine-chromium-")
        cleanup.append(lambda: shutil.rmtree(self.profile, ignore_errors=True))
        self.driver = subprocess.Popen([CHROMEDRIVER, "--port=%d" % self.port], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        cleanup.append(self.quit)
        self.session = None
        h.wait_for(self._driver_up, 30, "chromedriver to listen")
        args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + self.profile,
                "--window-size=%d,%d" % (width, height), "--hide-scrollbars"]
        if os.getuid() == 0:
            args.append("--no-sandbox")
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {"binary": CHROMIUM, "args": args},
            "goog:loggingPrefs": {"browser": "ALL"}}}}
        r = self._call("POST", "/session", caps)
        self.session = r["sessionId"]

    def _driver_up(self):
        try:
            return self._call("GET", "/status").get("ready")
        except (OSError, urllib.error.URLError):
            return False

    def _call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as resp:
                return json.loads(resp.read().decode()).get("value")
        except urllib.error.HTTPError as e:
            raise h.Failure("WebDriver %s %s: %s" % (method, path, e.read().decode(errors="replace")[:400]))

    def _s(self, method, path, body=None):
        return self._call(method, "/session/%s%s" % (self.session, path), body)

    def open(self, url):
        self._s("POST", "/url", {"url": url})

    def script(self, js, *args):
        """Runs js (a function body) in the page and returns what it returns."""
        return self._s("POST", "/execute/sync", {"script": js, "args": list(args)})

    def screenshot(self):
        """The page as the browser shows it: a PIL image."""
        from PIL import Image
        png = base64.b64decode(self._s("GET", "/screenshot"))
        return Image.open(io.BytesIO(png)).convert("RGB")

    def move_pointer(self, x, y):
        """The mouse to page pixel (x, y) of the viewport."""
        self._s("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {
            "pointerType": "mouse"}, "actions": [{"type": "pointerMove", "duration": 0, "origin": "viewport",
                                                  "x": int(x), "y": int(y)}]}]})

    def console(self):
        """The console entries logged since the last call."""
        return self._s("POST", "/se/log", {"type": "browser"}) or []

    def console_errors(self):
        return [e for e in self.console() if e.get("level") == "SEVERE"]

    def quit(self):
        if self.session:
            try:
                self._s("DELETE", "")
            except (h.Failure, OSError):
                pass
            self.session = None
        h.stop_process(self.driver)
