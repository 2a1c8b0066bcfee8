#!/usr/bin/env python3
"""The moderation console in a real browser (headless Chromium driven by
Selenium) against the jokeserver binary: a moderator added on the command line
logs in, approves, edits, rejects, retracts, restores and logs out; and each
attack such a page meets, as a test that fails on a build without the defence.

usage: admin_console_test.py JOKESERVER_BINARY
Exits 77 (skipped) when Chromium, its driver or Selenium is missing.
"""
import http.client
import http.server
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import chromium_browser  # noqa: E402
from jokeserver_process import Server  # noqa: E402

SKIPPED = 77
PASSWORD = "correct horse battery"
XSS = "<img src=x onerror=alert(1)>"


def wait_for(condition, what, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def request(port, method, path, body=None, headers=None):
    """One request, no redirects followed: (status, headers as a dict of lower-case
    names, body text)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request(method, path, body=body, headers=headers or {})
    answer = connection.getresponse()
    text = answer.read().decode("utf-8", "replace")
    result = (answer.status, {k.lower(): v for k, v in answer.getheaders()}, text)
    connection.close()
    return result


def form_token(html):
    return re.search(r'name="csrf" value="([0-9a-f]+)"', html).group(1)


def post_joke(port, joke, author=""):
    """Posts a joke through the publish page as a visitor does."""
    _, head, page = request(port, "GET", "/Index.asp?Action=Add")
    cookie = head["set-cookie"].split(";")[0]
    body = urllib.parse.urlencode({"csrf": form_token(page), "joke": joke, "author": author})
    status, _, _ = request(port, "POST", "/Index.asp?Action=Add", body,
                           {"Content-Type": "application/x-www-form-urlencoded",
                            "Cookie": cookie})
    assert status == 200, status


def raw_login(port, name, password, client="127.0.0.1"):
    """A login over HTTP from `client` (told by X-Forwarded-For to the server,
    which trusts loopback as its proxy); returns (status, headers)."""
    forwarded = {"X-Forwarded-For": client}
    _, head, page = request(port, "GET", "/admin/login", headers=forwarded)
    cookie = head["set-cookie"].split(";")[0]
    body = urllib.parse.urlencode({"csrf": form_token(page), "name": name, "password": password})
    status, head, _ = request(port, "POST", "/admin/login", body,
                              {"Content-Type": "application/x-www-form-urlencoded",
                               "Cookie": cookie, **forwarded})
    return status, head


def pending_ids(binary, db):
    listing = subprocess.run([binary, "pending", "--db", db], capture_output=True, text=True,
                             check=True).stdout
    return [int(n) for n in re.findall(r"^#(\d+)", listing, re.M)]


def history(binary, db):
    return subprocess.run([binary, "history", "--db", db], capture_output=True, text=True,
                          check=True).stdout


def no_alert(browser):
    try:
        browser.switch_to.alert
    except Exception:  # NoAlertPresentException
        return True
    return False


def log_in(browser, By, base, password=PASSWORD):
    browser.get(base + "/admin/login")
    browser.find_element(By.ID, "name").send_keys("mod")
    browser.find_element(By.ID, "password").send_keys(password)
    browser.find_element(By.ID, "login").click()


def status_of(db, joke_id):
    import sqlite3
    with sqlite3.connect(db) as connection:
        return connection.execute("SELECT status FROM jokes WHERE id = ?", (joke_id,)).fetchone()[0]


def test_moderating_every_way(browser, By, base, port, binary, db):
    post_joke(port, XSS, "<b>作者</b>")
    post_joke(port, "第一个普通的笑话")
    post_joke(port, "要修改的笑话")
    post_joke(port, "要拒绝的笑话")
    xss_id, plain_id, edit_id, reject_id = pending_ids(binary, db)

    log_in(browser, By, base)
    wait_for(lambda: browser.current_url.endswith("/admin/"), "the queue after the login")
    assert browser.find_element(By.ID, "moderator").text == "mod"
    # The posted markup is text in the queue: shown as typed, no element made of it.
    first = browser.find_element(By.ID, "joke-%d" % xss_id)
    assert XSS in first.find_element(By.CSS_SELECTOR, ".joke").text
    assert "<b>作者</b>" in first.find_element(By.CSS_SELECTOR, ".author").text
    assert not browser.find_elements(By.CSS_SELECTOR, ".joke img, .author b")
    assert "二维码版本" in first.text
    assert no_alert(browser)

    # Keyboard: the first joke is current; j moves to the next, a approves it.
    browser.find_element(By.TAG_NAME, "body").send_keys("j")
    browser.find_element(By.TAG_NAME, "body").send_keys("a")
    wait_for(lambda: status_of(db, plain_id) == "approved", "approval by the keyboard")
    wait_for(lambda: "已处理 1 个" in browser.find_element(By.ID, "message").text, "its message")

    # Edit, then approve: the edit goes through the text rules, and markup stays text.
    item = browser.find_element(By.ID, "joke-%d" % edit_id)
    item.find_element(By.CSS_SELECTOR, "details.edit summary").click()
    box = item.find_element(By.TAG_NAME, "textarea")
    box.clear()
    box.send_keys("改过的笑话 " + XSS)
    item.find_element(By.CSS_SELECTOR, "button.edit").click()
    wait_for(lambda: status_of(db, edit_id) == "approved", "the edited approval")
    browser.get(base + "/j/%d" % edit_id)
    assert XSS in browser.find_element(By.ID, "joke").text
    assert not browser.find_elements(By.CSS_SELECTOR, "#joke img")

    # Reject with its button; approve the one with markup.
    browser.get(base + "/admin/")
    browser.find_element(By.CSS_SELECTOR, "#joke-%d button.reject" % reject_id).click()
    wait_for(lambda: status_of(db, reject_id) == "rejected", "the rejection")
    browser.find_element(By.CSS_SELECTOR, "#joke-%d button.approve" % xss_id).click()
    wait_for(lambda: status_of(db, xss_id) == "approved", "the approval")

    # Every view of it keeps the markup as text: the history, the published list.
    for page in ("/admin/history", "/admin/published", "/j/%d" % xss_id):
        browser.get(base + page)
        assert XSS in browser.find_element(By.TAG_NAME, "body").text, page
        assert not browser.find_elements(By.CSS_SELECTOR, "td img, #joke img"), page
        assert no_alert(browser), page
    record = history(binary, db)
    assert "edit-approve joke %d  by mod from 127.0.0.1" % edit_id in record, record
    assert "改过的笑话 " + XSS in record, record

    # Retract, and it is no longer served; restore, and it is again.
    browser.get(base + "/admin/published")
    browser.find_element(By.CSS_SELECTOR, "#published-%d button.retract" % plain_id).click()
    wait_for(lambda: status_of(db, plain_id) == "retracted", "the retraction")
    assert request(port, "GET", "/j/%d" % plain_id)[0] == 404
    browser.find_element(By.CSS_SELECTOR, "#retracted-%d button" % plain_id).click()
    wait_for(lambda: status_of(db, plain_id) == "approved", "the restoration")
    assert request(port, "GET", "/j/%d" % plain_id)[0] == 200

    # Log out: the session is gone from the database, so a copy of the cookie is worthless.
    stolen = browser.get_cookie("jokeserver_session")["value"]
    assert request(port, "GET", "/admin/", headers={"Cookie": "jokeserver_session=" + stolen})[0] == 200
    browser.find_element(By.ID, "logout").click()
    wait_for(lambda: browser.current_url.endswith("/admin/login"), "the login page")
    status, head, _ = request(port, "GET", "/admin/",
                              headers={"Cookie": "jokeserver_session=" + stolen})
    assert status == 303 and head["location"].endswith("/admin/login"), (status, head)


def test_session_fixation(browser, By, base, port, binary, db):
    planted = "ab" * 32
    browser.get(base + "/admin/login")
    browser.add_cookie({"name": "jokeserver_session", "value": planted, "path": "/"})
    log_in(browser, By, base)
    wait_for(lambda: browser.current_url.endswith("/admin/"), "the queue")
    assert browser.get_cookie("jokeserver_session")["value"] != planted
    status, _, _ = request(port, "GET", "/admin/", headers={"Cookie": "jokeserver_session=" + planted})
    assert status == 303, "the planted id must not be logged in"


class EvilSite:
    """A page of another site that posts to the console as soon as it loads."""

    def __init__(self, target, fields):
        inputs = "".join('<input type="hidden" name="%s" value="%s">' % item
                         for item in fields.items())
        page = ('<!DOCTYPE html><form id="f" method="post" action="%s">%s</form>'
                '<script>document.getElementById("f").submit()</script>' % (target, inputs))

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(page.encode())

            def log_message(self, *unused):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        # localhost, not 127.0.0.1: another site as the browser sees it.
        self.url = "http://localhost:%d/" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()


def test_forged_cross_site_post(browser, By, base, port, binary, db):
    post_joke(port, "别人想替我发布的笑话")
    joke_id = pending_ids(binary, db)[-1]
    browser.get(base + "/admin/")
    if not browser.current_url.endswith("/admin/"):
        log_in(browser, By, base)
        wait_for(lambda: browser.current_url.endswith("/admin/"), "the queue")
    # Even with the session's own token, which the other site could not know.
    token = form_token(browser.page_source)
    evil = EvilSite(base + "/admin/decide", {"csrf": token, "do": "approve:%d" % joke_id})
    try:
        browser.get(evil.url)
        wait_for(lambda: "/admin/" in browser.current_url, "the forged post to arrive")
        wait_for(lambda: browser.execute_script("return document.readyState") == "complete",
                 "its answer")
    finally:
        evil.close()
    assert status_of(db, joke_id) == "pending", "a post from another site decided"


def test_guessing_is_limited_and_the_moderator_still_gets_in(port):
    # Guesses from many clients at one name: past the free ones each failure
    # doubles the name's delay, until a guess comes within it.
    statuses = []
    for attempt in range(12):
        status, head = raw_login(port, "mod", "guess number %d" % attempt,
                                 "203.0.113.%d" % attempt)
        statuses.append(status)
        if status == 429:
            break
    assert statuses[:5] == [401] * 5 and statuses[-1] == 429, statuses
    # Even the right password waits: a guesser learns nothing while limited.
    status, head = raw_login(port, "mod", PASSWORD, "192.0.2.50")
    assert status == 429, status
    wait = int(head["retry-after"])
    assert 1 <= wait <= 60, wait
    # The real moderator gets in once the delay is over: limited tries cost
    # no hash and add no failure.
    started = time.monotonic()
    wait_for(lambda: raw_login(port, "mod", PASSWORD, "192.0.2.50")[0] == 303,
             "the moderator's login after the delay", timeout=wait + 30)
    assert time.monotonic() - started >= wait - 1, "let in before the delay ended"


def test_unknown_name_and_wrong_password_take_the_same_time(port):
    wrong, unknown = [], []
    for round_number in range(2):
        for i in range(4):
            for times, name in ((wrong, "mod"), (unknown, "nobody%d-%d" % (round_number, i))):
                client = "198.51.100.%d" % (len(wrong) + len(unknown))
                started = time.monotonic()
                status, _ = raw_login(port, name, "not the password", client)
                times.append(time.monotonic() - started)
                assert status == 401, status
        # A login forgets the name's failures before the limit would start.
        assert raw_login(port, "mod", PASSWORD, "192.0.2.60")[0] == 303
    difference = abs(statistics.median(wrong) - statistics.median(unknown))
    noise = max(statistics.pstdev(wrong), statistics.pstdev(unknown),
                0.25 * statistics.median(wrong))
    print("login: wrong password median %.3f s, unknown name median %.3f s, noise %.3f s"
          % (statistics.median(wrong), statistics.median(unknown), noise))
    assert difference <= noise, (wrong, unknown)


def test_clickjacking_headers(port):
    for path in ("/admin/login", "/admin/"):
        _, head, _ = request(port, "GET", path)
        assert head.get("x-frame-options") == "DENY", (path, head)
        assert "frame-ancestors 'none'" in head.get("content-security-policy", ""), path
        assert head.get("x-content-type-options") == "nosniff", path
        assert head.get("cache-control") == "no-store", path


def main():
    binary = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as folder:
        started = chromium_browser.start(folder)
        if started is None:
            print("SKIPPED: chromium, chromium-driver or python3-selenium is not installed")
            return SKIPPED
        browser, By = started
        db = os.path.join(folder, "jokes.db")
        try:
            Server(binary, db).stop()  # creates the database
            subprocess.run([binary, "moderator", "add", "mod", "--db", db], input=PASSWORD + "\n",
                           text=True, check=True, capture_output=True)
            with Server(binary, db, "--admin", "--trusted-proxy", "127.0.0.1") as server:
                port, base = server.port, server.base
                for name, test in (
                        ("moderating every way", lambda: test_moderating_every_way(
                            browser, By, base, port, binary, db)),
                        ("session fixation", lambda: test_session_fixation(
                            browser, By, base, port, binary, db)),
                        ("forged cross-site post", lambda: test_forged_cross_site_post(
                            browser, By, base, port, binary, db)),
                        ("clickjacking headers", lambda: test_clickjacking_headers(port)),
                        ("timing", lambda: test_unknown_name_and_wrong_password_take_the_same_time(
                            port)),
                        ("guessing", lambda: test_guessing_is_limited_and_the_moderator_still_gets_in(
                            port))):
                    test()
                    print("ok:", name)
        finally:
            browser.quit()
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
