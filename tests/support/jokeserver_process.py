"""The real jokeserver for the Python tests: started on a database of the
test's own on a free loopback port, and asked with raw HTTP/1.1 bytes."""
import os
import re
import socket
import sqlite3
import subprocess


class Server:
    """A running jokeserver; `base` is its http://127.0.0.1:PORT."""

    def __init__(self, binary, db, *extra, cwd=None):
        """db: an SQLite file (the server runs in its folder) or a PostgreSQL
        connection string (give cwd)."""
        self.process = subprocess.Popen(
            [binary, "--db", db, "--port", "0", *extra], stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True, cwd=cwd or os.path.dirname(db))
        line = self.process.stdout.readline()
        match = re.match(r"listening on http://127\.0\.0\.1:(\d+)", line)
        if not match:
            self.process.kill()
            raise RuntimeError("server did not start: " + line + self.process.stderr.read())
        self.port = int(match.group(1))
        self.base = "http://127.0.0.1:%d" % self.port

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *unused):
        self.stop()


def keep_only_first_approved_joke(binary, db):
    """Makes `db` (created and seeded by a first start) hold one approved joke,
    so that the random joke and the joke of the day are that one."""
    Server(binary, db).stop()
    with sqlite3.connect(db) as connection:
        connection.execute(
            "UPDATE jokes SET status = 'rejected' WHERE id <> "
            "(SELECT min(id) FROM jokes WHERE status = 'approved')")


def exchange(port, request, timeout=10):
    """Sends the request bytes and returns the whole answer's bytes (head and a
    body of Content-Length bytes; none for HEAD, 204 and 304)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.sendall(request)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                return data
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        status = int(head.split(b" ", 2)[1])
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        if request.startswith(b"HEAD ") or status in (204, 304):
            length = 0
        while len(body) < length:
            chunk = sock.recv(65536)
            if not chunk:
                break
            body += chunk
        return head + b"\r\n\r\n" + body
