#!/usr/bin/env python3
"""The desktop program's routes answer byte for byte as they did before the JSON
API came: every answer (head and body) of the real binary is compared with the
bytes recorded from the binary of that time, for one approved joke (so the
random joke and the joke of the day are known), with the Date and the form
tokens (random by design) masked.

Usage: desktop_routes_test.py JOKESERVER [--record]
--record writes the expected answers (run it with the binary to compare with).
"""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
import jokeserver_process  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
HOST = b"Host: 127.0.0.1\r\n"

# name, request bytes (without the Host line and the blank line)
REQUESTS = [
    ("random", b"GET /Soft_Joke_Random.asp?p=jovelune&t=1 HTTP/1.1\r\n"),
    ("random_head", b"HEAD /Soft_Joke_Random.asp HTTP/1.1\r\n"),
    ("random_any_case", b"GET /soft_joke_random.ASP HTTP/1.1\r\n"),
    ("daily", b"GET /Soft_Joke_New.asp?p=&t= HTTP/1.1\r\n"),
    ("daily_post", b"POST /Soft_Joke_New.asp HTTP/1.1\r\nContent-Length: 0\r\n"),
    ("publish_form", b"GET /Index.asp?Action=Add&v=jovelune1.0.20140814 HTTP/1.1\r\n"),
    ("publish_other_action", b"GET /Index.asp?Action=Del HTTP/1.1\r\n"),
    ("publish_post_without_token",
     b"POST /Index.asp?Action=Add HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
     b"Content-Length: 28\r\n"),
    ("update", b"GET /?v=jovelune1.0.20140814 HTTP/1.1\r\n"),
    ("update_old", b"GET /?v=jovelune1.0.20120101 HTTP/1.1\r\n"),
    ("unknown", b"GET /nothing.asp HTTP/1.1\r\n"),
]
BODIES = {"publish_post_without_token": b"joke=%E7%AC%91&author=&csrf="}


def masked(answer):
    answer = re.sub(rb"\r\nDate: [^\r]*", b"\r\nDate: (masked)", answer)
    # Form tokens: a random nonce and the expiry, signed.
    return re.sub(rb"[0-9a-f]{40,}", b"(token)", answer)


def main():
    binary = os.path.abspath(sys.argv[1])
    record = "--record" in sys.argv[2:]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        db = os.path.join(folder, "jokes.db")
        jokeserver_process.keep_only_first_approved_joke(binary, db)
        with jokeserver_process.Server(binary, db) as server:
            for name, request in REQUESTS:
                body = BODIES.get(name, b"")
                answer = masked(jokeserver_process.exchange(
                    server.port, request + HOST + b"\r\n" + body))
                path = os.path.join(HERE, name + ".http")
                if record:
                    with open(path, "wb") as file:
                        file.write(answer)
                    continue
                with open(path, "rb") as file:
                    expected = file.read()
                if answer != expected:
                    failures.append("%s:\n  expected %r\n  answered %r" % (name, expected, answer))
    if failures:
        print("desktop routes: FAILED\n" + "\n".join(failures), file=sys.stderr)
        return 1
    print("desktop routes: %d answers as recorded" % len(REQUESTS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
