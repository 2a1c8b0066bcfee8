#!/usr/bin/env python3
"""Sends GET requests one after another on one keep-alive connection and reads
each answer whole (by its Content-Length): a client whose own cost is not
counted, for measuring what a server spends on a request.

Usage: request_client.py URL COUNT
"""
import socket
import sys
import urllib.parse


def main():
    url = urllib.parse.urlsplit(sys.argv[1])
    count = int(sys.argv[2])
    target = url.path + ("?" + url.query if url.query else "")
    request = (f"GET {target} HTTP/1.1\r\nHost: {url.netloc}\r\n"
               "User-Agent: request_client\r\nAccept: */*\r\n\r\n").encode()
    with socket.create_connection((url.hostname, url.port)) as connection:
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        received = b""
        for _ in range(count):
            connection.sendall(request)
            while b"\r\n\r\n" not in received:
                received += connection.recv(65536)
            head, _, received = received.partition(b"\r\n\r\n")
            status = head.split(b" ", 2)[1]
            if status != b"200":
                sys.exit(f"request_client: {target} answered {status.decode()}")
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            while len(received) < length:
                received += connection.recv(65536)
            received = received[length:]


if __name__ == "__main__":
    main()
