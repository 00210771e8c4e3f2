#!/usr/bin/python3
"""Loads Ondine's caption overlay in headless Chromium through chromedriver
(the WebDriver protocol over HTTP, standard library only), waits until the
page shows the expected caption and translation, and saves a screenshot.

Exit status 0 when the page showed both lanes with the expected texts, 1
otherwise (what the page showed is printed), 2 when the browser could not run.
"""
import argparse
import base64
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

# What the page shows, read through the browser.
READ_PAGE = """
const band = document.getElementById('band');
const lane = document.getElementById('translationLane');
return {
  original: document.getElementById('original').innerText,
  translation: document.getElementById('translation').innerText,
  bandShown: !band.classList.contains('empty') && band.offsetHeight > 0,
  translationShown: lane.offsetHeight > 0,
  background: getComputedStyle(document.body).backgroundColor,
};
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(base, method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=60) as response:
            return json.loads(response.read().decode())["value"]
    except urllib.error.HTTPError as error:
        raise RuntimeError("WebDriver %s %s: %s" % (method, path, error.read().decode(errors="replace")[:500]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--original", required=True)
    parser.add_argument("--translation", required=True)
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--timeout", type=float, default=60)
    options = parser.parse_args()

    port = free_port()
    profile = tempfile.mkdtemp(prefix="ondine-chromium-")
    driver = subprocess.Popen(["chromedriver", "--port=%d" % port] + (["--log-path=" + os.environ["ONDINE_DRIVER_LOG"], "--verbose"] if os.environ.get("ONDINE_DRIVER_LOG") else []), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    base = "http://127.0.0.1:%d" % port
    session = None
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                if call(base, "GET", "/status").get("ready"):
                    break
            except OSError:
                pass
            if time.monotonic() > deadline:
                print("chromedriver did not start", file=sys.stderr)
                return 2
            time.sleep(0.1)
        arguments = ["--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1280,720",
                     "--hide-scrollbars", "--user-data-dir=" + profile]
        if os.geteuid() == 0:
            arguments.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
        capabilities = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {"binary": "/usr/bin/chromium", "args": arguments}}}}
        session = call(base, "POST", "/session", capabilities)["sessionId"]
        # The page is transparent, as a streaming program shows it over its video:
        # the screenshot keeps that instead of a white page.
        call(base, "POST", "/session/%s/goog/cdp/execute" % session,
             {"cmd": "Emulation.setDefaultBackgroundColorOverride",
              "params": {"color": {"r": 0, "g": 0, "b": 0, "a": 0}}})
        call(base, "POST", "/session/%s/url" % session, {"url": options.url})

        shown = None
        deadline = time.monotonic() + options.timeout
        while time.monotonic() < deadline:
            shown = call(base, "POST", "/session/%s/execute/sync" % session, {"script": READ_PAGE, "args": []})
            if (shown["original"] == options.original and shown["translation"] == options.translation
                    and shown["bandShown"] and shown["translationShown"]):
                break
            time.sleep(0.1)
        # Let the band's fade-in end before the picture is taken.
        time.sleep(0.5)
        png = base64.b64decode(call(base, "GET", "/session/%s/screenshot" % session))
        os.makedirs(os.path.dirname(options.screenshot), exist_ok=True)
        with open(options.screenshot, "wb") as file:
            file.write(png)
        print(json.dumps(shown, ensure_ascii=False))
        ok = (shown is not None and shown["original"] == options.original
              and shown["translation"] == options.translation and shown["bandShown"] and shown["translationShown"])
        return 0 if ok else 1
    finally:
        if session:
            try:
                call(base, "DELETE", "/session/%s" % session)
            except OSError:
                pass
        driver.terminate()
        driver.wait()
        subprocess.run(["rm", "-rf", profile], check=False)


if __name__ == "__main__":
    sys.exit(main())
