#!/usr/bin/env python3
"""The joke pages and their QR codes in a real browser (headless Chromium
driven by Selenium) against the jokeserver binary on 127.0.0.1, port 0: a joke
full of markup stays text, the page's policy lets nothing else run, its style
sheet applies, and the codes Chromium draws scan as the joke's bytes.

usage: joke_pages_test.py JOKESERVER_BINARY SCAN_QR_PNG
Exits 77 (skipped) when Chromium, its driver or Selenium is missing.
"""
import os
import re
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import chromium_browser  # noqa: E402
from wait_for import wait_for  # noqa: E402

SKIPPED = 77
WEB_HOST = "jokes.example.cn:8790"
JOKE = '他说："别怕"\n<script>window.ran = 1</script><img src=x onerror="window.ran = 2"> & \'玩笑\''
AUTHOR = "<b>小李</b>"
CATEGORY = "<i>怪</i>"  # a name of 8 characters, the most a category's may have


def start_server(binary, folder):
    db = os.path.join(folder, "jokes.db")
    server = subprocess.Popen([binary, "--db", db, "--port", "0", "--program-web-host", WEB_HOST],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=folder)
    line = server.stdout.readline()
    match = re.match(r"listening on (http://127\.0\.0\.1:\d+)", line)
    if not match:
        server.kill()
        raise RuntimeError("server did not start: " + line + server.stderr.read())
    return server, match.group(1), db


def status_of(url):
    try:
        with urllib.request.urlopen(url) as reply:
            return reply.status
    except urllib.error.HTTPError as error:
        return error.code


def publish_and_approve(browser, By, base, binary, db):
    """Posts JOKE with the publish form, approves it, and returns its id once served."""
    browser.get(base + "/Index.asp?Action=Add&v=jovelune1.0.20140814")
    browser.find_element(By.ID, "joke").send_keys(JOKE)
    browser.find_element(By.ID, "author").send_keys(AUTHOR)
    browser.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
    wait_for(lambda: "谢谢您的笑话" in browser.page_source, "the thank-you page")
    joke_id = re.search(r"编号 (\d+)", browser.page_source).group(1)
    subprocess.run([binary, "approve", joke_id, "--db", db], check=True, capture_output=True)
    wait_for(lambda: status_of(base + "/j/" + joke_id) == 200, "the approved joke's page")
    return joke_id


def scanned(scan_qr_png, png, folder):
    path = os.path.join(folder, "shot.png")
    with open(path, "wb") as file:
        file.write(png)
    out = subprocess.run([scan_qr_png, path], capture_output=True, text=True, check=True).stdout
    return [bytes.fromhex(line) for line in out.split()]


def csp_errors(browser):
    return [entry["message"] for entry in browser.get_log("browser")
            if "Content Security Policy" in entry["message"]]


def categorize(base, binary, db, joke_id):
    """Puts the joke in 校园 and in a category whose name is markup, and waits
    until the server serves its page with them (read past the browser's cache,
    which may keep a page for its five minutes)."""
    subprocess.run([binary, "category", "add", "odd", CATEGORY, "--db", db], check=True,
                   capture_output=True)
    subprocess.run([binary, "categorize", joke_id, "odd", "school", "--db", db], check=True,
                   capture_output=True)

    def served():
        with urllib.request.urlopen(base + "/j/" + joke_id) as reply:
            return "&lt;i&gt;怪&lt;/i&gt;" in reply.read().decode("utf-8")
    wait_for(served, "the categories on the joke's page")


def run_checks(browser, By, base, binary, db, scan_qr_png, folder):
    joke_id = publish_and_approve(browser, By, base, binary, db)
    categorize(base, binary, db, joke_id)
    code_bytes = (JOKE.replace("\n", "\r\n").encode("gbk") + b"\r\n" +
                  ("Brevlin " + WEB_HOST).encode("ascii") + b"\r\n")

    browser.get(base + "/j/" + joke_id)
    # The joke, its author: text, every character; nothing of it ran or loaded.
    assert browser.find_element(By.ID, "joke").text == JOKE, \
        browser.find_element(By.ID, "joke").text
    assert browser.find_element(By.ID, "author").text == AUTHOR
    # Its categories by their names, in the order of their ids, the markup one as text.
    categories = [element.text for element in browser.find_elements(By.CLASS_NAME, "category")]
    assert categories == ["校园", CATEGORY], categories
    assert not browser.find_elements(By.CSS_SELECTOR, ".category *"), "a category name became markup"
    assert browser.execute_script("return document.scripts.length") == 0
    assert browser.execute_script("return window.ran === undefined")
    assert not browser.find_elements(By.CSS_SELECTOR, "#joke *"), "markup of the joke became elements"
    # The inline style sheet applies under the policy (its hash matches) ...
    white_space = browser.execute_script(
        "return getComputedStyle(document.getElementById('joke')).whiteSpace")
    assert white_space == "pre-wrap", white_space
    # ... and the page asks for nothing its policy refuses.
    errors = csp_errors(browser)
    assert not errors, errors

    # The QR code as the page shows it (the SVG, drawn by Chromium) scans as
    # the joke's GBK bytes and the signature line.
    image = browser.find_element(By.ID, "qr")
    wait_for(lambda: browser.execute_script(
        "const i = document.getElementById('qr'); return i.complete && i.naturalWidth > 0"),
        "the QR code picture")
    assert scanned(scan_qr_png, image.screenshot_as_png, folder) == [code_bytes]
    # The PNG too, as Chromium shows it on its own.
    browser.get(base + "/j/" + joke_id + "/qr.png")
    shown = browser.find_element(By.TAG_NAME, "img")
    assert scanned(scan_qr_png, shown.screenshot_as_png, folder) == [code_bytes]
    browser.get_log("browser")  # the image viewer's own messages

    # The joke of the day: a page of its own that links to its permanent address.
    browser.get(base + "/j/today")
    assert browser.find_element(By.TAG_NAME, "h1").text == "今日笑话"
    permalink = browser.find_element(By.ID, "permalink").get_attribute("href")
    assert re.fullmatch(re.escape(base) + r"/j/\d+", permalink), permalink
    errors = csp_errors(browser)
    assert not errors, errors

    # No such joke, and an address that names none.
    for path, title in (("/j/99999999", "找不到这个笑话"), ("/j/abc", "笑话编号不对")):
        browser.get(base + path)
        assert browser.find_element(By.TAG_NAME, "h1").text == title, path


def main():
    binary = os.path.abspath(sys.argv[1])
    scan_qr_png = os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory() as folder:
        started = chromium_browser.start(
            folder, ("--window-size=1000,1200", "--force-device-scale-factor=1"),
            {"goog:loggingPrefs": {"browser": "ALL"}})
        if started is None:
            print("SKIPPED: chromium, chromium-driver or python3-selenium is not installed")
            return SKIPPED
        browser, By = started
        server, base, db = start_server(binary, folder)
        try:
            run_checks(browser, By, base, binary, db, scan_qr_png, folder)
        finally:
            browser.quit()
            server.terminate()
            server.wait(timeout=15)
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
