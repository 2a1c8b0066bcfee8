#!/usr/bin/env python3
"""The JSON API of the real binary against its OpenAPI description: every answer
of the cases below must be one the description lists for its operation (status,
media type, headers it names) and its body must validate against the schema
there. So the description can't drift from the code. The cases also check the
HTTP rules a client library relies on: ETag and If-None-Match, Cache-Control,
HEAD, the CORS preflight, CORS on GET and none on POST, problem details.

Usage: api_contract_test.py JOKESERVER OPENAPI_JSON [--db DB FLAG...]
With --db (PostgreSQL: the flags are passed on to the server) the cases run on
that database, except those that need an SQLite file of their own.
"""
import json
import os
import re
import sqlite3
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
import jokeserver_process  # noqa: E402

try:
    import warnings
    # Debian's 4.10 has RefResolver alone; a newer one warns that it is going.
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    import jsonschema
except ImportError:
    print("SKIPPED: python3-jsonschema is not installed")
    sys.exit(77)

HOST = b"Host: 127.0.0.1\r\n"


class Answer:
    def __init__(self, raw):
        head, _, self.body = raw.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        self.status = int(lines[0].split(" ")[1])
        self.headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            self.headers[name.strip().lower()] = value.strip()

    def header(self, name):
        return self.headers.get(name.lower())

    def json(self):
        return json.loads(self.body.decode("utf-8"))


class Contract:
    """Finds the operation of a request in the description and checks answers."""

    def __init__(self, document):
        self.document = document
        self.resolver = jsonschema.RefResolver.from_schema(document)
        self.checked = set()

    def prefix(self, item):
        """The path the templates of a path item follow: its own server's, or the API's."""
        return (item.get("servers") or self.document["servers"])[0]["url"].rstrip("/")

    def operation(self, method, path):
        path = urllib.parse.urlsplit(path).path
        for template, item in self.document["paths"].items():
            if not path.startswith(self.prefix(item) + "/"):
                continue
            rest = path[len(self.prefix(item)):]
            pattern = "^" + re.sub(r"\\\{[^}]+\\\}", "[^/]+", re.escape(template)) + "$"
            if re.match(pattern, rest):
                # HEAD answers as GET does; OPTIONS and unknown methods are the
                # server's own (checked by the cases themselves).
                return template, item.get("get" if method == "HEAD" else method.lower())
        return None, None

    def check(self, method, path, answer):
        template, operation = self.operation(method, path)
        if operation is None:
            return  # an address or method the API does not offer: a problem, checked below
        responses = operation["responses"]
        key = str(answer.status)
        assert key in responses, "%s %s answered %d, not described (%s)" % (
            method, template, answer.status, sorted(responses))
        self.checked.add((method if method != "HEAD" else "GET", template, key))
        response = self.resolve(responses[key])
        for name in response.get("headers", {}):
            assert answer.header(name) is not None, "%s %s %d lacks %s" % (
                method, template, answer.status, name)
        content = response.get("content")
        if not content or method == "HEAD":
            assert method == "HEAD" or not answer.body, "%s %s: undescribed body" % (method, path)
            return
        media = answer.header("Content-Type")
        assert media in content, "%s %s answered %s, described %s" % (
            method, template, media, list(content))
        if not media.split(";")[0].endswith("json"):
            assert answer.body, "%s %s: an empty %s" % (method, path, media)
            return  # a page or a picture: its media type is what the description can say
        schema = content[media]["schema"]
        jsonschema.Draft202012Validator(
            schema, resolver=self.resolver,
            format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER).validate(answer.json())

    def resolve(self, item):
        while "$ref" in item:
            item = self.resolver.resolve(item["$ref"])[1]
        return item


class Api:
    def __init__(self, server, contract):
        self.server = server
        self.contract = contract

    def ask(self, method, path, body=b"", headers=()):
        request = "%s %s HTTP/1.1\r\n" % (method, path)
        extra = "".join("%s: %s\r\n" % header for header in headers)
        if body or method == "POST":
            extra += "Content-Length: %d\r\n" % len(body)
        raw = request.encode() + HOST + extra.encode("utf-8") + b"\r\n" + body
        answer = Answer(jokeserver_process.exchange(self.server.port, raw))
        self.contract.check(method, path, answer)
        return answer

    def post(self, payload, content_type="application/json"):
        body = payload if isinstance(payload, bytes) else json.dumps(payload).encode("utf-8")
        return self.ask("POST", "/api/v1/jokes", body, [("Content-Type", content_type)])

    def token(self):
        return self.ask("GET", "/api/v1/publish-token").json()["token"]


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def expect_problem(answer, status, cross_origin=True):
    expect(answer.status == status, "status %d, expected %d: %r" % (answer.status, status,
                                                                    answer.body[:300]))
    expect(answer.header("Content-Type") == "application/problem+json",
           "problem media type: %s" % answer.header("Content-Type"))
    problem = answer.json()
    expect(problem["status"] == status, "problem status %r" % problem)
    expect((answer.header("Access-Control-Allow-Origin") == "*") == cross_origin,
           "CORS on a problem: %s" % answer.headers)
    return problem


def check_jokes(api):
    random = api.ask("GET", "/api/v1/random")
    expect(random.status == 200, "random: %d" % random.status)
    expect(random.header("Cache-Control") == "no-store", "random is not cached")
    expect(random.header("Access-Control-Allow-Origin") == "*", "random: CORS for GET")
    joke = random.json()
    expect(joke["links"]["page"] == "/j/%d" % joke["id"], "links: %r" % joke["links"])

    head = api.ask("HEAD", "/api/v1/random")
    expect(head.status == 200 and not head.body and int(head.header("Content-Length")) > 0,
           "HEAD: the head of a GET")

    by_id = api.ask("GET", "/api/v1/jokes/%d" % joke["id"])
    expect(by_id.json() == joke, "by id: the same joke")
    expect(by_id.header("Cache-Control") == "public, max-age=300", by_id.header("Cache-Control"))
    tag = by_id.header("ETag")
    again = api.ask("GET", "/api/v1/jokes/%d" % joke["id"], headers=[("If-None-Match", tag)])
    expect(again.status == 304 and again.header("ETag") == tag and not again.body,
           "If-None-Match: 304 with the tag")
    other = api.ask("GET", "/api/v1/jokes/%d" % joke["id"],
                    headers=[("If-None-Match", '"0000000000000000", W/' + tag)])
    expect(other.status == 304, "a list of tags, one weak, names it too")
    stale = api.ask("GET", "/api/v1/jokes/%d" % joke["id"],
                    headers=[("If-None-Match", '"0000000000000000"')])
    expect(stale.status == 200, "another tag: the whole answer")

    for target, status in [("/api/v1/jokes/0", 404), ("/api/v1/jokes/99999999", 404),
                           ("/api/v1/jokes/01", 400), ("/api/v1/jokes/-1", 400),
                           ("/api/v1/jokes/1x", 400),
                           ("/api/v1/jokes/99999999999999999999", 400)]:
        expect_problem(api.ask("GET", target), status)

    daily = api.ask("GET", "/api/v1/daily")
    caching = daily.header("Cache-Control")
    match = re.fullmatch(r"public, max-age=(\d+)", caching or "")
    expect(match and 0 < int(match.group(1)) <= 86400 + 3600, "daily: %s" % caching)
    expect(daily.header("Expires", ) is not None, "daily: Expires at local midnight")
    expect(api.ask("GET", "/api/v1/daily",
                   headers=[("If-None-Match", daily.header("ETag"))]).status == 304,
           "daily: 304")


def check_lists(api):
    categories = api.ask("GET", "/api/v1/categories")
    expect(categories.status == 200, "categories")
    expect(api.ask("GET", "/api/v1/categories",
                   headers=[("If-None-Match", categories.header("ETag"))]).status == 304,
           "categories: 304")
    slugs = [c["slug"] for c in categories.json()["categories"]]

    seen = []
    target = "/api/v1/jokes?limit=50"
    pages = 0
    while target and pages < 20:
        page = api.ask("GET", target)
        expect(page.status == 200, "list: %d %r" % (page.status, page.body[:200]))
        seen += [j["id"] for j in page.json()["jokes"]]
        following = page.json()["next"]
        target = "/api/v1/jokes?limit=50&cursor=" + urllib.parse.quote(following) \
            if following else None
        pages += 1
    expect(len(seen) == len(set(seen)) and len(seen) > 50, "list: every joke once, paged")
    first = api.ask("GET", "/api/v1/jokes?limit=5")
    expect(api.ask("GET", "/api/v1/jokes?limit=5",
                   headers=[("If-None-Match", first.header("ETag"))]).status == 304,
           "list: 304")
    for target in ["/api/v1/jokes?limit=0", "/api/v1/jokes?limit=51", "/api/v1/jokes?limit=x",
                   "/api/v1/jokes?cursor=nonsense", "/api/v1/jokes?category=no-such",
                   "/api/v1/search", "/api/v1/search?q=", "/api/v1/random?category=no-such"]:
        expect_problem(api.ask("GET", target), 400)

    text = api.ask("GET", "/api/v1/jokes/%d" % seen[0]).json()["text"]
    query = urllib.parse.quote(text[:2])
    found = api.ask("GET", "/api/v1/search?q=" + query)
    expect(found.status == 200, "search: %d %r" % (found.status, found.body[:200]))
    expect(seen[0] in [j["id"] for j in found.json()["jokes"]], "search finds the joke")
    expect(api.ask("GET", "/api/v1/search?q=" + query,
                   headers=[("If-None-Match", found.header("ETag"))]).status == 304,
           "search: 304")

    if slugs:
        one = api.ask("GET", "/api/v1/random?category=" + slugs[0])
        expect(one.status in (200, 404), "random of a category")
        listed = api.ask("GET", "/api/v1/jokes?category=" + slugs[0])
        expect(listed.status == 200, "list of a category")
        for joke in listed.json()["jokes"]:
            expect(slugs[0] in [c["slug"] for c in joke["categories"]], "category filter")


def check_http(api):
    preflight = api.ask("OPTIONS", "/api/v1/random",
                        headers=[("Origin", "http://elsewhere.example"),
                                 ("Access-Control-Request-Method", "GET")])
    expect(preflight.status == 204, "preflight: %d" % preflight.status)
    expect(preflight.header("Access-Control-Allow-Origin") == "*", "preflight origin")
    expect("POST" not in preflight.header("Access-Control-Allow-Methods"), "preflight: no POST")
    post_preflight = api.ask("OPTIONS", "/api/v1/jokes",
                             headers=[("Origin", "http://elsewhere.example"),
                                      ("Access-Control-Request-Method", "POST")])
    expect("POST" not in post_preflight.header("Access-Control-Allow-Methods"),
           "a preflight never grants POST")
    expect("POST" in post_preflight.header("Allow"), "Allow names POST")

    expect_problem(api.ask("GET", "/api/v1/nothing"), 404)
    expect(api.ask("GET", "/API/v1/random").status == 404, "the API's paths compare exactly")
    not_allowed = api.ask("DELETE", "/api/v1/random")
    expect_problem(not_allowed, 405, cross_origin=False)
    expect(not_allowed.header("Allow") == "GET, HEAD, OPTIONS", not_allowed.header("Allow"))

    token = api.ask("GET", "/api/v1/publish-token")
    expect(token.header("Access-Control-Allow-Origin") is None, "no CORS on the token")
    expect(token.header("Cache-Control") == "no-store", "token: no-store")

    description = api.ask("GET", "/api/v1/openapi.json")
    expect(description.json() == api.contract.document, "the description served is the tree's")
    expect(api.ask("GET", "/api/v1/openapi.json",
                   headers=[("If-None-Match", description.header("ETag"))]).status == 304,
           "description: 304")


def check_posts(api):
    text = "一只猫走进了酒吧，点了一杯牛奶。接口测试 %d" % os.getpid()
    accepted = api.post({"text": text, "author": "测试", "token": api.token()})
    expect(accepted.status == 202, "post: %d %r" % (accepted.status, accepted.body))
    expect(accepted.header("Access-Control-Allow-Origin") is None, "no CORS on a post")
    expect(accepted.json()["status"] == "pending", "pending")

    problem = expect_problem(api.post({"text": text, "token": api.token()}), 409, False)
    problem = expect_problem(api.post({"text": "  ", "token": api.token()}), 422, False)
    expect(problem["detailZh"] == "笑话不可为空。" and problem["detail"], "422 in both languages")
    problem = expect_problem(api.post({"text": "长" * 600, "token": api.token()}), 422, False)
    expect("1065" in problem["detail"] and "1065" in problem["detailZh"], "too long")
    problem = expect_problem(api.post({"text": "笑 \U0001F600", "token": api.token()}), 422, False)
    expect("U+1F600" in problem["detail"] and "U+1F600" in problem["detailZh"], "not GBK")
    limited = api.post({"text": "第六个 %d" % os.getpid(), "token": api.token()})
    expect_problem(limited, 429, False)
    expect(int(limited.header("Retry-After")) > 0, "429 with Retry-After")

    expect_problem(api.post({"text": "x", "token": "forged"}), 403, False)
    expect_problem(api.post(b"joke=x", "application/x-www-form-urlencoded"), 415, False)
    expect_problem(api.post(b'{"text": "x", "token": 5}'), 400, False)
    expect_problem(api.post(b"{not json"), 400, False)
    expect_problem(api.post(b"[]"), 400, False)
    big = api.ask("POST", "/api/v1/jokes", b"x" * (65 * 1024),
                  [("Content-Type", "application/json")])
    expect(big.status == 413, "413 past the body limit: %d" % big.status)


def check_pages(api):
    joke_id = api.ask("GET", "/api/v1/random").json()["id"]
    for path, media in [("/j/%d" % joke_id, "text/html; charset=utf-8"),
                        ("/j/%d/qr.svg" % joke_id, "image/svg+xml"),
                        ("/j/%d/qr.png" % joke_id, "image/png")]:
        page = api.ask("GET", path)
        expect(page.status == 200 and page.header("Content-Type") == media,
               "%s: %d %s" % (path, page.status, page.header("Content-Type")))
        expect(api.ask("HEAD", path).status == 200, "HEAD " + path)
        again = api.ask("GET", path, headers=[("If-None-Match", page.header("ETag"))])
        expect(again.status == 304, "%s with its tag: %d" % (path, again.status))
        for other, status in [("/j/abc", 400), ("/j/01", 400), ("/j/99999999", 404)]:
            target = path.replace("/j/%d" % joke_id, other)
            answer = api.ask("GET", target)
            expect(answer.status == status, "%s: %d" % (target, answer.status))


def check_no_jokes(binary, folder, contract):
    db = os.path.join(folder, "empty.db")
    jokeserver_process.Server(binary, db).stop()
    with sqlite3.connect(db) as connection:
        connection.execute("UPDATE jokes SET status = 'rejected'")
    with jokeserver_process.Server(binary, db) as server:
        api = Api(server, contract)
        unavailable = api.ask("GET", "/api/v1/random")
        expect_problem(unavailable, 503)
        expect(unavailable.header("Retry-After") is not None, "503 with Retry-After")
        expect_problem(api.ask("GET", "/api/v1/daily"), 503)


def main():
    binary = os.path.abspath(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8") as file:
        contract = Contract(json.load(file))
    given = sys.argv[3:]
    with tempfile.TemporaryDirectory() as folder:
        db = os.path.join(folder, "jokes.db")
        extra = []
        if given:
            db, extra = given[1], given[2:]
        # Five posts with a token may pass, the sixth gets 429.
        with jokeserver_process.Server(binary, db, "--post-limit", "5", *extra,
                                       cwd=folder) as server:
            api = Api(server, contract)
            check_jokes(api)
            check_pages(api)
            check_lists(api)
            check_http(api)
            check_posts(api)
        if not given:
            check_no_jokes(binary, folder, contract)
    described = set()
    for template, item in contract.document["paths"].items():
        for method, operation in item.items():
            if method == "servers":
                continue
            for status in operation["responses"]:
                described.add((method.upper(), template, status))
    print("api contract: %d of %d described answers seen" % (
        len(contract.checked & described), len(described)))
    print("not seen: " + ", ".join("%s %s %s" % d for d in sorted(described - contract.checked)))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (AssertionError, jsonschema.ValidationError) as error:
        print("api contract: FAILED: %s" % error, file=sys.stderr)
        sys.exit(1)
