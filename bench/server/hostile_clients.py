#!/usr/bin/env python3
"""Hostile-client load against a running jokeserver on loopback, with figures.

header-flood: many connections each send one request whose header is tens of
thousands of empty-valued fields ("a:" CR LF); reports the server's peak RSS
and how normal requests fare meanwhile.
slow-drip: many connections from one address each send a partial header and
then one byte a second; reports latency (p50/p99) and failures of normal
requests from another loopback address meanwhile.
trailer-flood: one chunked request whose trailer section is 2,000,000 small
fields; reports the answer, whether the server lives, and its RSS after.
chunk-line: one connection streams a chunk-size line that never ends (300 MB
of extension); reports how far it got, the answer and the server's peak RSS.
half-sent: fills the connection cap with requests whose header never ends
(from many loopback addresses, as many clients); reports the server's RSS.
network-hold: the /64s of one IPv6 network (addresses fd10:0:0:N::1 on lo, in a
network namespace of run-hostile.sh's own) fill the connection cap, each
connection finishing a request and starting the next in one send every 3 s, so
it is never idle; reports how a client on IPv4 fares meanwhile.
metrics-hold: 16 connections to the metrics listener each send one byte of a
request and are opened again when closed; reports the scrapes answered meanwhile.
"""
import argparse
import collections
import ipaddress
import os
import selectors
import socket
import statistics
import threading
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def normal_request(port, source, timeout):
    start = time.perf_counter()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                      source_address=(source, 0)) as s:
            s.sendall(b"GET /Soft_Joke_Random.asp HTTP/1.1\r\nHost: localhost\r\n"
                      b"Connection: close\r\n\r\n")
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        answer = data.split(b"\r\n", 1)[0].decode(errors="replace") or "no answer"
    except OSError as error:
        answer = type(error).__name__
    return answer.startswith("HTTP/1.1 200"), time.perf_counter() - start, answer


def measure_normal(port, source, seconds, timeout, results, stop):
    end = time.time() + seconds
    while time.time() < end and not stop.is_set():
        results.append(normal_request(port, source, timeout))
        time.sleep(0.05)


def report_latencies(results):
    times = sorted(t for ok, t, _ in results if ok)
    failures = collections.Counter(answer for ok, _, answer in results if not ok)
    why = "".join(f"; {count} x {answer}" for answer, count in failures.most_common())
    if times:
        p50 = statistics.median(times) * 1000
        p99 = times[min(len(times) - 1, int(len(times) * 0.99))] * 1000
        print(f"normal requests: {len(results)} sent, {sum(failures.values())} failed{why}; "
              f"p50 {p50:.1f} ms, p99 {p99:.1f} ms, max {times[-1] * 1000:.1f} ms")
    else:
        print(f"normal requests: {len(results)} sent, all failed{why}")


def header_flood(args):
    request = (b"GET /Soft_Joke_Random.asp HTTP/1.1\r\nHost: localhost\r\n" +
               b"a:\r\n" * args.lines + b"\r\n")
    sockets = []
    peak = rss_kib(args.pid)
    print(f"server RSS before: {peak / 1024:.1f} MiB")
    results, stop = [], threading.Event()
    checker = threading.Thread(target=measure_normal,
                               args=(args.port, "127.0.0.1", 3600, args.timeout, results, stop))
    checker.start()

    def send_all(s):
        try:
            s.sendall(request)
        except OSError:
            pass

    senders = []
    for _ in range(args.connections):
        try:
            s = socket.create_connection(("127.0.0.1", args.port), source_address=("127.0.0.3", 0))
        except OSError:
            continue
        sockets.append(s)
        t = threading.Thread(target=send_all, args=(s,))
        t.start()
        senders.append(t)
        peak = max(peak, rss_kib(args.pid))
    end = time.time() + args.seconds
    while time.time() < end:
        peak = max(peak, rss_kib(args.pid))
        time.sleep(0.1)
    stop.set()
    checker.join()
    for s in sockets:
        s.close()
    for t in senders:
        t.join(timeout=5)
    time.sleep(1)
    print(f"{len(sockets)} flood connections, {args.lines} empty fields each")
    print(f"server RSS peak: {peak / 1024:.1f} MiB, after: {rss_kib(args.pid) / 1024:.1f} MiB")
    report_latencies(results)


def slow_drip(args):
    sockets = []
    for _ in range(args.connections):
        try:
            s = socket.create_connection(("127.0.0.1", args.port), timeout=2,
                                         source_address=("127.0.0.2", 0))
            s.sendall(b"GET /Soft_Joke_Random.asp HTTP/1.1\r\n")
            sockets.append(s)
        except OSError:
            pass
    print(f"{len(sockets)} slow connections open")
    results, stop = [], threading.Event()
    checker = threading.Thread(target=measure_normal,
                               args=(args.port, "127.0.0.1", args.seconds, args.timeout,
                                     results, stop))
    checker.start()
    end = time.time() + args.seconds
    while time.time() < end:
        alive = []
        for s in sockets:
            try:
                s.send(b"X")
                alive.append(s)
            except OSError:
                s.close()
        sockets = alive
        time.sleep(1)
        # Refill what the server closed, as an attacker would.
        while len(sockets) < args.connections and time.time() < end:
            try:
                s = socket.create_connection(("127.0.0.1", args.port), timeout=0.2,
                                             source_address=("127.0.0.2", 0))
                s.sendall(b"GET /Soft_Joke_Random.asp HTTP/1.1\r\n")
                sockets.append(s)
            except OSError:
                break
    checker.join()
    for s in sockets:
        s.close()
    report_latencies(results)


def read_answer(s, timeout=10):
    s.settimeout(timeout)
    data = b""
    try:
        while b"\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    return data.split(b"\r\n", 1)[0].decode(errors="replace") or "(no answer)"


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False


CHUNKED_HEAD = (b"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n")


def trailer_flood(args):
    print(f"server RSS before: {rss_kib(args.pid) / 1024:.1f} MiB")
    peak = 0
    with socket.create_connection(("127.0.0.1", args.port)) as s:
        s.sendall(CHUNKED_HEAD + b"0\r\n")
        block = b"t:\r\n" * 10000
        sent = 0
        try:
            for _ in range(args.lines // 10000):
                s.sendall(block)
                sent += 10000
                peak = max(peak, rss_kib(args.pid))
            s.sendall(b"\r\n")
        except OSError:
            pass
        answer = read_answer(s)
    time.sleep(1)
    print(f"{sent} trailer fields sent of {args.lines}; answer: {answer}")
    print(f"server alive: {alive(args.pid)}; RSS peak {peak / 1024:.1f} MiB, "
          f"after {rss_kib(args.pid) / 1024:.1f} MiB")


def chunk_line(args):
    print(f"server RSS before: {rss_kib(args.pid) / 1024:.1f} MiB")
    peak = 0
    sent = 0
    total = args.megabytes << 20
    with socket.create_connection(("127.0.0.1", args.port)) as s:
        s.sendall(CHUNKED_HEAD + b"1;e=")
        block = b"e" * (1 << 20)
        try:
            while sent < total:
                s.sendall(block)
                sent += len(block)
                peak = max(peak, rss_kib(args.pid))
        except OSError:
            pass
        answer = read_answer(s)
    print(f"{sent >> 20} MiB of chunk line sent of {args.megabytes}; answer: {answer}")
    print(f"server alive: {alive(args.pid)}; RSS peak {peak / 1024:.1f} MiB")


def half_sent(args):
    before = rss_kib(args.pid)
    sockets = []
    for i in range(args.connections):
        source = f"127.{1 + i // 60000}.{(i // 250) % 240 + 1}.{i % 250 + 1}"
        try:
            s = socket.create_connection(("127.0.0.1", args.port), timeout=2,
                                         source_address=(source, 0))
            s.sendall(b"GET /Soft_Joke_Random.asp HTTP/1.1\r\nHost: localhost\r\nX-Pad: " +
                      b"p" * 4000)
            sockets.append(s)
        except OSError:
            pass
    time.sleep(1)
    after = rss_kib(args.pid)
    print(f"{len(sockets)} half-sent requests open; server RSS before {before / 1024:.1f} MiB, "
          f"with them {after / 1024:.1f} MiB "
          f"({(after - before) / max(1, len(sockets)):.1f} KiB a connection)")
    for s in sockets:
        s.close()


REQUEST_LINE = b"GET /Soft_Joke_Random.asp HTTP/1.1\r\nHost: localhost\r\n"


def network_hold(args):
    per_network = args.per_client
    networks = (args.connections + per_network - 1) // per_network
    sources = [str(ipaddress.IPv6Address("fd10::") + (n << 64) + 1) for n in range(networks)]
    events = selectors.DefaultSelector()
    # Each connection completes its request 3 s after starting it (within the
    # 5 s header deadline), and starts the next in the same send: oldest first.
    due = collections.deque()

    def open_one(source):
        try:
            s = socket.create_connection(("::1", args.port), timeout=2, source_address=(source, 0))
            s.sendall(REQUEST_LINE)
            s.setblocking(False)
            events.register(s, selectors.EVENT_READ, source)
            due.append((time.time() + 3, s))
            return True
        except OSError:
            return False

    def serve_due():
        now = time.time()
        while due and due[0][0] <= now:
            when, s = due.popleft()
            if s.fileno() < 0:
                continue
            try:
                s.send(b"\r\n" + REQUEST_LINE)
            except OSError:
                pass
            due.append((when + 3, s))

    reopened = 0

    def read_answers(timeout):
        nonlocal reopened
        for key, _ in events.select(timeout=timeout):
            try:
                data = key.fileobj.recv(65536)
            except OSError:
                data = b""
            if not data:  # closed by the server: come back, as an attacker would
                events.unregister(key.fileobj)
                key.fileobj.close()
                reopened += open_one(key.data)

    opened = 0
    for i in range(args.connections):
        opened += open_one(sources[i // per_network])
        if i % 100 == 0:
            serve_due()
            read_answers(0)
    print(f"{opened} connections opened from {networks} /64s of fd10::/55")
    results, stop = [], threading.Event()
    checker = threading.Thread(target=measure_normal,
                               args=(args.port, "127.0.0.1", args.seconds, args.timeout,
                                     results, stop))
    checker.start()
    end = time.time() + args.seconds
    while time.time() < end:
        serve_due()
        read_answers(0.05)
    checker.join()
    print(f"{len(events.get_map())} held at the end, {reopened} opened again")
    for key in list(events.get_map().values()):
        key.fileobj.close()
    report_latencies(results)


def scrape(port, timeout):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(b"GET /metrics HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
            return read_answer(s, timeout).startswith("HTTP/1.1 200")
    except OSError:
        return False


def metrics_hold(args):
    events = selectors.DefaultSelector()

    def hold_one():
        try:
            s = socket.create_connection(("127.0.0.1", args.metrics_port), timeout=2)
            s.sendall(b"G")
            s.setblocking(False)
            events.register(s, selectors.EVENT_READ)
            return True
        except OSError:
            return False

    held = sum(hold_one() for _ in range(16))
    print(f"{held} connections to the metrics listener hold one byte each")
    answers = []

    def scrape_every_half_second(end):
        while time.time() < end:
            answers.append(scrape(args.metrics_port, args.timeout))
            time.sleep(0.5)

    end = time.time() + args.seconds
    scraper = threading.Thread(target=scrape_every_half_second, args=(end,))
    scraper.start()
    reopened = 0
    while time.time() < end:
        for key, _ in events.select(timeout=0.05):
            try:
                closed = key.fileobj.recv(65536) == b""
            except OSError:
                closed = True
            if closed:  # opened again at once, as the attacker does
                events.unregister(key.fileobj)
                key.fileobj.close()
                reopened += hold_one()
    scraper.join()
    print(f"scrapes: {sum(answers)} of {len(answers)} answered 200; "
          f"held connections opened again {reopened} times")
    for key in list(events.get_map().values()):
        key.fileobj.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["header-flood", "slow-drip", "trailer-flood",
                                         "chunk-line", "half-sent", "network-hold",
                                         "metrics-hold"])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--pid", type=int, required=True, help="the server's process id")
    parser.add_argument("--connections", type=int, default=500)
    parser.add_argument("--lines", type=int, default=40000)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--timeout", type=float, default=10, help="per normal request")
    parser.add_argument("--megabytes", type=int, default=300, help="chunk-line: how much")
    parser.add_argument("--per-client", type=int, default=64,
                        help="network-hold: connections from each /64")
    parser.add_argument("--metrics-port", type=int, default=0, help="metrics-hold: its port")
    args = parser.parse_args()
    modes = {"header-flood": header_flood, "slow-drip": slow_drip, "trailer-flood": trailer_flood,
             "chunk-line": chunk_line, "half-sent": half_sent, "network-hold": network_hold,
             "metrics-hold": metrics_hold}
    modes[args.mode](args)


if __name__ == "__main__":
    main()
