#!/usr/bin/env python3
"""The real jokeserver under a stand-in for systemd's notify socket: READY=1
with the port once it listens, WATCHDOG=1 while it runs (and none while it is
frozen), STOPPING=1 when a stop begins; and no socket, no messages.

Usage: systemd_notify_test.py JOKESERVER
"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request


def fail(message):
    print("systemd-notify: FAILED: " + message, file=sys.stderr)
    sys.exit(1)


def receive(sock, seconds):
    """Returns the messages that arrive within `seconds`."""
    messages = []
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return messages
        sock.settimeout(left)
        try:
            messages.append(sock.recv(4096).decode())
        except socket.timeout:
            return messages


def wait_for(sock, pattern, seconds):
    """Returns the first message matching `pattern` within `seconds`, else None."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for message in receive(sock, min(0.5, deadline - time.monotonic())):
            if re.search(pattern, message):
                return message
    return None


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "notify")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        sock.bind(path)
        env = dict(os.environ, NOTIFY_SOCKET=path, WATCHDOG_USEC="400000")
        server = subprocess.Popen(
            [binary, "--db", os.path.join(work, "jokes.db"), "--port", "0"],
            cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            ready = wait_for(sock, r"READY=1", 20)
            if not ready:
                fail("no READY=1")
            port = re.search(r"STATUS=listening on http://127\.0\.0\.1:(\d+)", ready)
            if not port:
                fail("READY=1 without the port in STATUS: " + repr(ready))
            # Ready means ready: a joke comes at once.
            url = "http://127.0.0.1:%s/Soft_Joke_Random.asp" % port.group(1)
            with urllib.request.urlopen(url, timeout=10) as answer:
                if answer.status != 200:
                    fail("READY=1 came before the service answered")
            fed = [m for m in receive(sock, 1.5) if "WATCHDOG=1" in m]
            if len(fed) < 2:
                fail("the watchdog was fed %d times in 1.5 s (every 0.2 s expected)" % len(fed))
            # A frozen process feeds nothing: the watchdog would fire.
            server.send_signal(signal.SIGSTOP)
            receive(sock, 0.2)  # what was on its way
            frozen = [m for m in receive(sock, 1.0) if "WATCHDOG=1" in m]
            server.send_signal(signal.SIGCONT)
            if frozen:
                fail("the watchdog was fed while the process was stopped")
            if not wait_for(sock, r"WATCHDOG=1", 5):
                fail("the watchdog was not fed again after the process went on")
            server.send_signal(signal.SIGTERM)
            if not wait_for(sock, r"STOPPING=1", 10):
                fail("no STOPPING=1 after SIGTERM")
            if server.wait(timeout=20) != 0:
                fail("exit status %d" % server.returncode)
        finally:
            if server.poll() is None:
                server.kill()
                server.wait()
        print("systemd-notify: READY=1 with the port, the watchdog fed while running and "
              "not while frozen, STOPPING=1 on SIGTERM")

        # Without NOTIFY_SOCKET nothing changes: it starts, serves and stops as before.
        env = {k: v for k, v in os.environ.items() if k not in ("NOTIFY_SOCKET", "WATCHDOG_USEC")}
        plain = subprocess.Popen(
            [binary, "--db", os.path.join(work, "jokes.db"), "--port", "0"],
            cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = plain.stdout.readline()
        if not line.startswith("listening on "):
            plain.kill()
            fail("without NOTIFY_SOCKET: " + line + plain.stderr.read())
        plain.send_signal(signal.SIGTERM)
        if plain.wait(timeout=20) != 0:
            fail("without NOTIFY_SOCKET: exit status %d" % plain.returncode)
        if receive(sock, 0.3):
            fail("messages arrived without NOTIFY_SOCKET")
        print("systemd-notify: without NOTIFY_SOCKET it runs as before")


if __name__ == "__main__":
    main()
