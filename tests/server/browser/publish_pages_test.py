#!/usr/bin/env python3
"""The publish and update pages in a real browser (headless Chromium driven by
Selenium) against the jokeserver binary on 127.0.0.1, port 0.

usage: publish_pages_test.py JOKESERVER_BINARY
Exits 77 (skipped) when Chromium, its driver or Selenium is missing.
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import chromium_browser  # noqa: E402
from wait_for import wait_for  # noqa: E402

SKIPPED = 77


def start_server(binary, folder):
    db = os.path.join(folder, "jokes.db")
    server = subprocess.Popen([binary, "--db", db, "--port", "0"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, cwd=folder)
    line = server.stdout.readline()
    match = re.match(r"listening on (http://127\.0\.0\.1:\d+)", line)
    if not match:
        server.kill()
        raise RuntimeError("server did not start: " + line + server.stderr.read())
    return server, match.group(1), db


def pending(binary, db):
    return subprocess.run([binary, "pending", "--db", db], capture_output=True, text=True,
                          check=True).stdout


def main():
    binary = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as folder:
        started = chromium_browser.start(folder)
        if started is None:
            print("SKIPPED: chromium, chromium-driver or python3-selenium is not installed")
            return SKIPPED
        browser, By = started
        server, base, db = start_server(binary, folder)
        try:
            run_checks(browser, By, base, binary, db)
        finally:
            browser.quit()
            server.terminate()
            server.wait(timeout=15)
    print("PASSED")
    return 0


def run_checks(browser, By, base, binary, db):
    joke = '他说："别怕，<script>alert(1)</script> 只是 \'玩笑\'"'
    publish = base + "/Index.asp?Action=Add&v=jovelune1.0.20140814"

    # A post with the form as served: the thank-you page, and the joke pending as typed.
    browser.get(publish)
    browser.find_element(By.ID, "joke").send_keys(joke)
    browser.find_element(By.ID, "author").send_keys("小李")
    browser.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
    wait_for(lambda: "谢谢您的笑话" in browser.page_source, "the thank-you page")
    listed = pending(binary, db)
    assert joke in listed, "not pending as typed:\n" + listed
    assert "小李" in listed, listed

    # The same form without its cookie is refused and keeps what was typed.
    browser.get(publish)
    browser.delete_all_cookies()
    browser.find_element(By.ID, "joke").send_keys("没有饼干的笑话")
    browser.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
    wait_for(lambda: "表单已过期" in browser.page_source, "the refusal")
    assert "没有饼干的笑话" in browser.find_element(By.ID, "joke").get_attribute("value")
    assert "没有饼干的笑话" not in pending(binary, db), "a refused post was stored"

    # The update page tells a current and an old version apart.
    for version, state in (("jovelune1.0.20140814", "current"), ("jovelune1.0.20000101", "outdated")):
        browser.get(base + "/?v=" + version)
        element = browser.find_element(By.ID, "state")
        assert element.get_attribute("class") == state, (version, element.get_attribute("class"))
        assert element.is_displayed(), version


if __name__ == "__main__":
    sys.exit(main())
