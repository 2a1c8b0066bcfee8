#!/usr/bin/env python3
"""The moderation console in a real browser (headless Chromium driven by
Selenium) against the jokeserver binary: a moderator added on the command line
logs in, approves, edits, rejects, retracts, restores and logs out; and each
attack such a page meets, as a test that fails on a build without the defence.

With --cluster the same moderation runs where the console is deployed: two
instances on one PostgreSQL database behind nginx with the shipped samples
(deploy/nginx/jokeserver.conf and jokeserver-admin.conf, adapted only in
ports, paths, the certificate and loopback allowed in), Chromium reaching the
console over TLS by its host name; then a session made through one instance
works on the other directly, and both show the decisions.

usage: admin_console_test.py JOKESERVER_BINARY [--cluster]
Exits 77 (skipped) when Chromium, its driver or Selenium is missing, and with
--cluster when PostgreSQL, nginx or openssl is missing.
"""
import http.client
import http.server
import os
import re
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import chromium_browser  # noqa: E402
from wait_for import wait_for  # noqa: E402
import postgres_server  # noqa: E402
from jokeserver_process import Server  # noqa: E402

SKIPPED = 77
PASSWORD = "correct horse battery"
XSS = "<img src=x onerror=alert(1)>"
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
# The host names of the nginx samples; Chromium finds them on loopback.
PUBLIC_HOST = "jokes.example.org"
CONSOLE_HOST = "moderation.jokes.example.org"


def request(port, method, path, body=None, headers=None, tls_host=None):
    """One request, no redirects followed: (status, headers as a dict of lower-case
    names, body text). tls_host: over TLS, with that Host (the certificate is
    the test's own, so it is not checked)."""
    if tls_host:
        connection = http.client.HTTPSConnection("127.0.0.1", port, timeout=30,
                                                 context=ssl._create_unverified_context())
        headers = {"Host": tls_host, **(headers or {})}
    else:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request(method, path, body=body, headers=headers or {})
    answer = connection.getresponse()
    text = answer.read().decode("utf-8", "replace")
    result = (answer.status, {k.lower(): v for k, v in answer.getheaders()}, text)
    connection.close()
    return result


def form_token(html):
    return re.search(r'name="csrf" value="([0-9a-f]+)"', html).group(1)


def post_joke(site, joke, author=""):
    """Posts a joke through the publish page as a visitor does."""
    _, head, page = site.public("GET", "/Index.asp?Action=Add")
    cookie = head["set-cookie"].split(";")[0]
    body = urllib.parse.urlencode({"csrf": form_token(page), "joke": joke, "author": author})
    status, _, _ = site.public("POST", "/Index.asp?Action=Add", body,
                               {"Content-Type": "application/x-www-form-urlencoded",
                                "Cookie": cookie})
    assert status == 200, status


def raw_login(ask, name, password, client="127.0.0.1", headers=None):
    """A login over HTTP through ask(method, path, body, headers) from
    `client` (told by X-Forwarded-For to the server, which trusts loopback as
    its proxy); returns (status, headers)."""
    forwarded = {"X-Forwarded-For": client, **(headers or {})}
    _, head, page = ask("GET", "/admin/login", None, forwarded)
    cookie = head["set-cookie"].split(";")[0]
    body = urllib.parse.urlencode({"csrf": form_token(page), "name": name, "password": password})
    status, head, _ = ask("POST", "/admin/login", body,
                          {"Content-Type": "application/x-www-form-urlencoded",
                           "Cookie": cookie, **forwarded})
    return status, head


def add_moderator(binary, db):
    subprocess.run([binary, "moderator", "add", "mod", "--db", db], input=PASSWORD + "\n",
                   text=True, check=True, capture_output=True)


class OneServer:
    """One jokeserver on SQLite; the browser asks it directly."""
    session_cookie = "jokeserver_session"
    browser_flags = ()

    def __init__(self, binary, folder):
        self.binary = binary
        self.db = os.path.join(folder, "jokes.db")
        Server(binary, self.db).stop()  # creates the database
        add_moderator(binary, self.db)
        self.server = Server(binary, self.db, "--admin", "--trusted-proxy", "127.0.0.1")
        self.console_base = self.public_base = self.server.base

    def admin(self, method, path, body=None, headers=None):
        return request(self.server.port, method, path, body, headers)

    public = admin

    def status_of(self, joke_id):
        import sqlite3
        with sqlite3.connect(self.db) as connection:
            return connection.execute("SELECT status FROM jokes WHERE id = ?",
                                      (joke_id,)).fetchone()[0]

    def stop(self):
        self.server.stop()


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def adapted(path, replacements):
    """The sample's text with each (old, new) made exactly once: a sample that
    changed shape fails here rather than testing something else."""
    with open(path) as sample:
        text = sample.read()
    for old, new in replacements:
        assert text.count(old) == 1, (path, old)
        text = text.replace(old, new)
    return text


class Cluster:
    """Two jokeservers on one PostgreSQL database behind nginx with the
    shipped samples; the browser reaches the console over TLS by its name."""
    session_cookie = "__Host-jokeserver_session"
    browser_flags = ("--host-resolver-rules=MAP %s 127.0.0.1, MAP %s 127.0.0.1"
                     % (PUBLIC_HOST, CONSOLE_HOST),)

    @staticmethod
    def missing():
        for tool in ("nginx", "openssl"):
            if not shutil.which(tool, path=os.environ.get("PATH", "") + ":/usr/sbin"):
                return tool
        return None

    def __init__(self, binary, folder, postgres):
        self.binary = binary
        self.folder = folder
        self.postgres = postgres
        self.db = postgres.create_database("jokes")
        self.instances = []
        self.nginx = None
        try:
            for _ in range(2):
                self.instances.append(Server(
                    binary, self.db, "--admin", "--trusted-proxy", "127.0.0.1",
                    "--secret-file", os.path.join(folder, "secret"), cwd=folder))
            add_moderator(binary, self.db)
            self.start_nginx()
        except BaseException:
            self.stop()
            raise
        self.console_base = "https://%s:%d" % (CONSOLE_HOST, self.tls_port)
        self.public_base = "http://%s:%d" % (PUBLIC_HOST, self.http_port)

    def start_nginx(self):
        static = os.path.join(self.folder, "static")
        os.makedirs(static)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                        "-subj", "/CN=" + CONSOLE_HOST, "-addext", "subjectAltName=DNS:" + CONSOLE_HOST,
                        "-keyout", os.path.join(self.folder, "console.key"),
                        "-out", os.path.join(self.folder, "console.pem")],
                       check=True, capture_output=True)
        first, second = (server.port for server in self.instances)
        # nginx can't listen on port 0: free ports, and others if one was taken meanwhile.
        for _ in range(5):
            self.http_port, self.tls_port = free_port(), free_port()
            site = adapted(os.path.join(ROOT, "deploy", "nginx", "jokeserver.conf"), [
                ("server 127.0.0.1:8791 ", "server 127.0.0.1:%d " % first),
                ("server 127.0.0.1:8792 ", "server 127.0.0.1:%d " % second),
                ("listen 80;", "listen 127.0.0.1:%d;" % self.http_port),
                ("listen [::]:80;", ""),
                ("root /usr/share/jokeserver/nginx;", "root %s;" % static)])
            site += adapted(os.path.join(ROOT, "deploy", "nginx", "jokeserver-admin.conf"), [
                ("listen 443 ssl http2;", "listen 127.0.0.1:%d ssl http2;" % self.tls_port),
                ("listen [::]:443 ssl http2;", ""),
                ("/etc/ssl/certs/%s.pem" % CONSOLE_HOST, os.path.join(self.folder, "console.pem")),
                ("/etc/ssl/private/%s.key" % CONSOLE_HOST,
                 os.path.join(self.folder, "console.key")),
                ("deny all;", "allow 127.0.0.1;\n        deny all;")])
            with open(os.path.join(self.folder, "site.conf"), "w") as conf:
                conf.write(site)
            self.nginx = subprocess.Popen(
                ["bash", os.path.join(ROOT, "tests", "support", "private-nginx.sh"), self.folder,
                 os.path.join(self.folder, "site.conf"), "single"],
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            try:
                wait_for(lambda: self.nginx.poll() is not None or self.answers(),
                         "nginx to answer")
            except AssertionError:
                pass
            if self.nginx.poll() is None:
                return
            self.nginx = None
        raise RuntimeError("nginx did not start; see " + os.path.join(self.folder, "nginx-error.log"))

    def answers(self):
        try:
            return self.public("GET", "/Soft_Joke_New.asp")[0] == 200
        except OSError:
            return False

    def admin(self, method, path, body=None, headers=None):
        return request(self.tls_port, method, path, body, headers, tls_host=CONSOLE_HOST)

    def public(self, method, path, body=None, headers=None):
        return request(self.http_port, method, path, body, {"Host": PUBLIC_HOST, **(headers or {})})

    def direct(self, instance):
        """Asks instance 0 or 1 itself, as nginx passes a request of the
        console on (the test is on loopback, the trusted proxy)."""
        port = self.instances[instance].port

        def ask(method, path, body=None, headers=None):
            return request(port, method, path, body,
                           {"Host": CONSOLE_HOST, "X-Forwarded-Proto": "https", **(headers or {})})
        return ask

    def status_of(self, joke_id):
        return self.postgres.query("jokes", "SELECT status FROM jokes WHERE id = %d" % joke_id)

    def stop(self):
        if self.nginx is not None:
            self.nginx.terminate()
            self.nginx.wait()
        for server in self.instances:
            server.stop()


def pending_ids(site):
    listing = subprocess.run([site.binary, "pending", "--db", site.db], capture_output=True,
                             text=True, check=True).stdout
    return [int(n) for n in re.findall(r"^#(\d+)", listing, re.M)]


def history(site):
    return subprocess.run([site.binary, "history", "--db", site.db], capture_output=True,
                          text=True, check=True).stdout


def no_alert(browser):
    try:
        browser.switch_to.alert
    except Exception:  # NoAlertPresentException
        return True
    return False


def log_in(browser, By, site, password=PASSWORD):
    browser.get(site.console_base + "/admin/login")
    browser.find_element(By.ID, "name").send_keys("mod")
    browser.find_element(By.ID, "password").send_keys(password)
    browser.find_element(By.ID, "login").click()


def served(site, path, status):
    """Waits until the public side answers path with status: behind the
    balancer, each instance sees a decision within its once-a-second look."""
    wait_for(lambda: all(site.public("GET", path)[0] == status for _ in range(4)),
             "%s to answer %d" % (path, status))


def test_moderating_every_way(browser, By, site):
    post_joke(site, XSS, "<b>作者</b>")
    post_joke(site, "第一个普通的笑话")
    post_joke(site, "要修改的笑话")
    post_joke(site, "要拒绝的笑话")
    xss_id, plain_id, edit_id, reject_id = pending_ids(site)
    console = site.console_base

    log_in(browser, By, site)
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
    wait_for(lambda: site.status_of(plain_id) == "approved", "approval by the keyboard")
    wait_for(lambda: "已处理 1 个" in browser.find_element(By.ID, "message").text, "its message")

    # Edit, then approve: the edit goes through the text rules, and markup stays text.
    item = browser.find_element(By.ID, "joke-%d" % edit_id)
    item.find_element(By.CSS_SELECTOR, "details.edit summary").click()
    box = item.find_element(By.TAG_NAME, "textarea")
    box.clear()
    box.send_keys("改过的笑话 " + XSS)
    item.find_element(By.CSS_SELECTOR, "button.edit").click()
    wait_for(lambda: site.status_of(edit_id) == "approved", "the edited approval")
    served(site, "/j/%d" % edit_id, 200)
    browser.get(site.public_base + "/j/%d" % edit_id)
    assert XSS in browser.find_element(By.ID, "joke").text
    assert not browser.find_elements(By.CSS_SELECTOR, "#joke img")

    # Reject with its button; approve the one with markup.
    browser.get(console + "/admin/")
    browser.find_element(By.CSS_SELECTOR, "#joke-%d button.reject" % reject_id).click()
    wait_for(lambda: site.status_of(reject_id) == "rejected", "the rejection")
    browser.find_element(By.CSS_SELECTOR, "#joke-%d button.approve" % xss_id).click()
    wait_for(lambda: site.status_of(xss_id) == "approved", "the approval")
    served(site, "/j/%d" % xss_id, 200)

    # Every view of it keeps the markup as text: the history, the published list.
    for page in (console + "/admin/history", console + "/admin/published",
                 site.public_base + "/j/%d" % xss_id):
        browser.get(page)
        assert XSS in browser.find_element(By.TAG_NAME, "body").text, page
        assert not browser.find_elements(By.CSS_SELECTOR, "td img, #joke img"), page
        assert no_alert(browser), page
    record = history(site)
    assert "edit-approve joke %d  by mod from 127.0.0.1" % edit_id in record, record
    assert "改过的笑话 " + XSS in record, record

    # Retract, and it is no longer served; restore, and it is again.
    browser.get(console + "/admin/published")
    browser.find_element(By.CSS_SELECTOR, "#published-%d button.retract" % plain_id).click()
    wait_for(lambda: site.status_of(plain_id) == "retracted", "the retraction")
    served(site, "/j/%d" % plain_id, 404)
    browser.find_element(By.CSS_SELECTOR, "#retracted-%d button" % plain_id).click()
    wait_for(lambda: site.status_of(plain_id) == "approved", "the restoration")
    served(site, "/j/%d" % plain_id, 200)

    # Log out: the session is gone from the database, so a copy of the cookie is worthless.
    stolen = site.session_cookie + "=" + browser.get_cookie(site.session_cookie)["value"]
    assert site.admin("GET", "/admin/", headers={"Cookie": stolen})[0] == 200
    browser.find_element(By.ID, "logout").click()
    wait_for(lambda: browser.current_url.endswith("/admin/login"), "the login page")
    status, head, _ = site.admin("GET", "/admin/", headers={"Cookie": stolen})
    assert status == 303 and head["location"].endswith("/admin/login"), (status, head)
    return {"approved": (plain_id, edit_id, xss_id), "rejected": (reject_id,)}


def test_a_session_from_one_instance_works_on_the_other(site, decided):
    status, head = raw_login(site.direct(0), "mod", PASSWORD)
    assert status == 303, status
    cookie = head["set-cookie"].split(";")[0]
    assert cookie.startswith(site.session_cookie + "="), cookie
    for instance in (0, 1):
        ask = site.direct(instance)
        status, _, page = ask("GET", "/admin/history", headers={"Cookie": cookie})
        assert status == 200, (instance, status)
        for joke_id in decided["approved"] + decided["rejected"]:
            assert "<td>#%d</td>" % joke_id in page, (instance, joke_id)
        for kind, status in (("approved", 200), ("rejected", 404)):
            for joke_id in decided[kind]:
                wait_for(lambda: ask("GET", "/j/%d" % joke_id)[0] == status,
                         "instance %d to answer /j/%d with %d" % (instance, joke_id, status))


def test_session_fixation(browser, By, site):
    planted = "ab" * 32
    browser.get(site.console_base + "/admin/login")
    browser.add_cookie({"name": site.session_cookie, "value": planted, "path": "/"})
    log_in(browser, By, site)
    wait_for(lambda: browser.current_url.endswith("/admin/"), "the queue")
    assert browser.get_cookie(site.session_cookie)["value"] != planted
    status, _, _ = site.admin("GET", "/admin/",
                              headers={"Cookie": site.session_cookie + "=" + planted})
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


def test_forged_cross_site_post(browser, By, site):
    post_joke(site, "别人想替我发布的笑话")
    joke_id = pending_ids(site)[-1]
    browser.get(site.console_base + "/admin/")
    if not browser.current_url.endswith("/admin/"):
        log_in(browser, By, site)
        wait_for(lambda: browser.current_url.endswith("/admin/"), "the queue")
    # Even with the session's own token, which the other site could not know.
    token = form_token(browser.page_source)
    evil = EvilSite(site.console_base + "/admin/decide",
                    {"csrf": token, "do": "approve:%d" % joke_id})
    try:
        browser.get(evil.url)
        wait_for(lambda: "/admin/" in browser.current_url, "the forged post to arrive")
        wait_for(lambda: browser.execute_script("return document.readyState") == "complete",
                 "its answer")
    finally:
        evil.close()
    assert site.status_of(joke_id) == "pending", "a post from another site decided"


def test_guessing_is_limited_and_the_moderator_still_gets_in(site):
    # Guesses from many clients at one name: past the free ones each failure
    # doubles the name's delay, until a guess comes within it.
    statuses = []
    for attempt in range(12):
        status, head = raw_login(site.admin, "mod", "guess number %d" % attempt,
                                 "203.0.113.%d" % attempt)
        statuses.append(status)
        if status == 429:
            break
    assert statuses[:5] == [401] * 5 and statuses[-1] == 429, statuses
    # Even the right password waits: a guesser learns nothing while limited.
    status, head = raw_login(site.admin, "mod", PASSWORD, "192.0.2.50")
    assert status == 429, status
    wait = int(head["retry-after"])
    assert 1 <= wait <= 60, wait
    # The real moderator gets in once the delay is over: limited tries cost
    # no hash and add no failure.
    started = time.monotonic()
    wait_for(lambda: raw_login(site.admin, "mod", PASSWORD, "192.0.2.50")[0] == 303,
             "the moderator's login after the delay", timeout=wait + 30)
    assert time.monotonic() - started >= wait - 1, "let in before the delay ended"


def test_unknown_name_and_wrong_password_take_the_same_time(site):
    wrong, unknown = [], []
    for round_number in range(2):
        for i in range(4):
            for times, name in ((wrong, "mod"), (unknown, "nobody%d-%d" % (round_number, i))):
                client = "198.51.100.%d" % (len(wrong) + len(unknown))
                started = time.monotonic()
                status, _ = raw_login(site.admin, name, "not the password", client)
                times.append(time.monotonic() - started)
                assert status == 401, status
        # A login forgets the name's failures before the limit would start.
        assert raw_login(site.admin, "mod", PASSWORD, "192.0.2.60")[0] == 303
    difference = abs(statistics.median(wrong) - statistics.median(unknown))
    noise = max(statistics.pstdev(wrong), statistics.pstdev(unknown),
                0.25 * statistics.median(wrong))
    print("login: wrong password median %.3f s, unknown name median %.3f s, noise %.3f s"
          % (statistics.median(wrong), statistics.median(unknown), noise))
    assert difference <= noise, (wrong, unknown)


def test_clickjacking_headers(site):
    for path in ("/admin/login", "/admin/"):
        _, head, _ = site.admin("GET", path)
        assert head.get("x-frame-options") == "DENY", (path, head)
        assert "frame-ancestors 'none'" in head.get("content-security-policy", ""), path
        assert head.get("x-content-type-options") == "nosniff", path
        assert head.get("cache-control") == "no-store", path


def run_one_server(browser, By, binary, folder):
    site = OneServer(binary, folder)
    try:
        for name, test in (
                ("moderating every way", lambda: test_moderating_every_way(browser, By, site)),
                ("session fixation", lambda: test_session_fixation(browser, By, site)),
                ("forged cross-site post", lambda: test_forged_cross_site_post(browser, By, site)),
                ("clickjacking headers", lambda: test_clickjacking_headers(site)),
                ("timing", lambda: test_unknown_name_and_wrong_password_take_the_same_time(site)),
                ("guessing", lambda: test_guessing_is_limited_and_the_moderator_still_gets_in(
                    site))):
            test()
            print("ok:", name)
    finally:
        site.stop()


def run_cluster(browser, By, binary, folder, postgres):
    site = Cluster(binary, folder, postgres)
    try:
        decided = test_moderating_every_way(browser, By, site)
        print("ok: moderating every way, through nginx over TLS")
        test_a_session_from_one_instance_works_on_the_other(site, decided)
        print("ok: a session from one instance works on the other")
    finally:
        site.stop()


def main():
    binary = os.path.abspath(sys.argv[1])
    cluster = "--cluster" in sys.argv[2:]
    if cluster and Cluster.missing():
        print("SKIPPED: %s is not installed" % Cluster.missing())
        return SKIPPED
    with tempfile.TemporaryDirectory() as folder:
        flags = Cluster.browser_flags if cluster else OneServer.browser_flags
        # The console's certificate is the test's own.
        started = chromium_browser.start(folder, flags, {"acceptInsecureCerts": True})
        if started is None:
            print("SKIPPED: chromium, chromium-driver or python3-selenium is not installed")
            return SKIPPED
        browser, By = started
        postgres = None
        try:
            if not cluster:
                run_one_server(browser, By, binary, folder)
            else:
                postgres = postgres_server.start(folder)
                if postgres is None:
                    print("SKIPPED: the PostgreSQL server programs are not installed")
                    return SKIPPED
                run_cluster(browser, By, binary, folder, postgres)
        finally:
            browser.quit()
            if postgres is not None:
                postgres.stop()
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
