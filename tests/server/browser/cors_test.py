#!/usr/bin/env python3
"""A page of another origin (a second loopback server, another port) fetches a
random joke from the JSON API through CORS and shows it, in headless Chromium;
the same page can neither read a publish token nor post a joke.

Usage: cors_test.py JOKESERVER
Exits 77 (skipped) when Chromium, its driver or Selenium is missing.
"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
import chromium_browser  # noqa: E402
from wait_for import wait_for  # noqa: E402
import jokeserver_process  # noqa: E402

SKIPPED = 77

PAGE = """<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>别处的页面</title></head>
<body>
<p id="joke">…</p><p id="token">…</p><p id="post">…</p><p id="plain">…</p>
<script>
const api = "%(api)s";
function show(id, text) { document.getElementById(id).textContent = text; }
fetch(api + "/api/v1/random")
  .then(r => r.json()).then(j => show("joke", j.text), e => show("joke", "failed: " + e));
fetch(api + "/api/v1/publish-token")
  .then(r => r.json()).then(j => show("token", "read: " + j.token), e => show("token", "blocked"));
fetch(api + "/api/v1/jokes", {method: "POST", headers: {"Content-Type": "application/json"},
                              body: JSON.stringify({text: "别处发来的笑话", token: "x"})})
  .then(r => show("post", "sent: " + r.status), e => show("post", "blocked"));
// A simple request is sent without a preflight: the server must refuse it.
fetch(api + "/api/v1/jokes", {method: "POST", headers: {"Content-Type": "text/plain"},
                              body: JSON.stringify({text: "别处发来的笑话", token: "x"})})
  .then(r => show("plain", "read: " + r.status), e => show("plain", "blocked"));
</script></body></html>
"""


def serve_page(html):
    """Starts the other origin: a loopback server of one page; returns it and its address."""
    body = html.encode("utf-8")

    class Page(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *unused):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d/" % server.server_address[1]


def main():
    binary = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as folder:
        started = chromium_browser.start(folder)
        if started is None:
            print("SKIPPED: chromium, chromium-driver or python3-selenium is not installed")
            return SKIPPED
        browser, By = started
        db = os.path.join(folder, "jokes.db")
        with jokeserver_process.Server(binary, db) as server:
            page_server, page = serve_page(PAGE % {"api": server.base})
            try:
                browser.get(page)
                text = lambda id: browser.find_element(By.ID, id).text  # noqa: E731
                joke = wait_for(lambda: text("joke") != "…" and text("joke"), "the joke")
                assert not joke.startswith("failed"), "the joke was not fetched: " + joke
                assert wait_for(lambda: text("token") != "…" and text("token"),
                                "the token") == "blocked", "token read: " + text("token")
                assert wait_for(lambda: text("post") != "…" and text("post"),
                                "the post") == "blocked", "post sent: " + text("post")
                assert wait_for(lambda: text("plain") != "…" and text("plain"),
                                "the plain post") == "blocked", "answer read: " + text("plain")
            finally:
                browser.quit()
                page_server.shutdown()
        pending = subprocess.run([binary, "pending", "--db", db], capture_output=True,
                                 text=True, check=True).stdout
        assert "别处发来的笑话" not in pending, "another origin posted:\n" + pending
    print("PASSED: another origin showed " + joke[:20])
    return 0


if __name__ == "__main__":
    sys.exit(main())
