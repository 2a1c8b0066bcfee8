// The HTTP layer against hostile and unusual clients: header limits counted by
// the server itself, framing that could smuggle a request, per-phase
// deadlines, connection caps and the drain on stop. Raw sockets on port 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <memory>
#include <vector>

#include "HttpTestClient.h"
#include "InProcessServer.h"
#include "NginxProxy.h"
#include "Repeat.h"
#include "RowName.h"

namespace jokeserver {
namespace {

using namespace std::chrono_literals;
using testsupport::Connection;
using testsupport::Get;
using testsupport::Repeat;

const std::string kHost = "Host: localhost:8790\r\n";
const std::string kRandomLine = "GET /Soft_Joke_Random.asp HTTP/1.1\r\n";
const std::string kRandomGet = kRandomLine + kHost + "\r\n";
const std::string kPostLine = "POST /Index.asp?Action=Add HTTP/1.1\r\n";

// Returns a GET whose header section, request line to blank line, is exactly `bytes` long.
std::string GetOfHeaderSize(size_t bytes) {
    std::string start = kRandomLine + kHost + "X-Pad: ";
    return start + std::string(bytes - start.size() - 4, 'p') + "\r\n\r\n";
}

// Returns a GET with `fields` header fields: Host and then copies of `field`.
std::string GetWithFields(size_t fields, std::string_view field) {
    return kRandomLine + kHost + Repeat(field, fields - 1) + "\r\n";
}

// A request in the body of one whose framing hides it.
const std::string kSmuggled = "GET /smuggled HTTP/1.1\r\n" + kHost + "\r\n";

std::string PostWithFraming(std::string_view framing, std::string_view body) {
    return kPostLine + kHost + "Content-Type: application/x-www-form-urlencoded\r\n" +
           std::string(framing) + "\r\n" + std::string(body);
}

struct ExchangeCase {
    const char* name;
    std::string request;
    int status;
    bool closes;  // the answer is the last thing on the connection
    // For the framing rows: what nginx in front, set up as deploy/nginx does,
    // answers the same bytes (FramingBehindNginx).
    int nginxStatus = 0;
};

void PrintTo(const ExchangeCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileRequestTest : public testing::TestWithParam<ExchangeCase> {
protected:
    // One server for the table: each case also checks that it still answers.
    static void SetUpTestSuite() { server_ = std::make_unique<testsupport::InProcessServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    static std::unique_ptr<testsupport::InProcessServer> server_;
};

std::unique_ptr<testsupport::InProcessServer> HostileRequestTest::server_;

TEST_P(HostileRequestTest, GetsItsStatusAndNothingElse) {
    const ExchangeCase& c = GetParam();
    Connection connection(server_->port);
    ASSERT_TRUE(connection.Send(c.request)) << c.name;
    auto reply = connection.Read();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name << ": " << reply->body;
    if (c.closes) {
        EXPECT_EQ(reply->Header("connection"), "close") << c.name;
        auto next = connection.Read(false, 5s);
        EXPECT_FALSE(next) << c.name << ": a second answer, status " << next->status;
        EXPECT_TRUE(connection.WaitForClose(5s)) << c.name;
    } else {
        ASSERT_TRUE(connection.Send(kRandomGet)) << c.name;
        auto next = connection.Read();
        ASSERT_TRUE(next) << c.name << ": the connection stays usable";
        EXPECT_EQ(next->status, 200) << c.name;
    }
    auto after = Get(server_->port, "/Soft_Joke_Random.asp");
    ASSERT_TRUE(after) << c.name;
    EXPECT_EQ(after->status, 200) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    HeaderLimits, HostileRequestTest,
    testing::Values(
        // Empty-valued fields are the shape that got past the parser's own count.
        ExchangeCase{"flood_of_empty_fields", GetWithFields(40000, "a:\r\n"), 431, true},
        ExchangeCase{"flood_of_fields", GetWithFields(40000, "a:b\r\n"), 431, true},
        ExchangeCase{"exactly_100_fields", GetWithFields(100, "a:\r\n"), 200, false},
        ExchangeCase{"101_fields", GetWithFields(101, "a:\r\n"), 431, true},
        ExchangeCase{"header_of_exactly_8192_bytes", GetOfHeaderSize(8192), 200, false},
        ExchangeCase{"header_of_8193_bytes", GetOfHeaderSize(8193), 431, true},
        ExchangeCase{"empty_line_before_the_request_line", "\r\n" + kRandomGet, 200, false}),
    testsupport::RowName());

// A first chunk as a reader of the codings sees it: 0xACE bytes of data. A
// reader that misses `chunked` takes the body for two more requests instead,
// the second one for a joke (the request smuggled past a front end).
const std::string kHiddenInChunk = "ACE /x HTTP/1.1\r\n" + kHost + "\r\n" + kRandomGet;

// One reading of the framing or a refusal: every form that two parsers could
// read two ways (a coding list, a folded line, a list of lengths) is refused.
// 501: a transfer coding well formed but not ours (only a lone `chunked` is);
// 400: anything malformed, folded or contradictory.
const ExchangeCase kFramingRows[] = {
    ExchangeCase{"transfer_encoding_identity",
                 PostWithFraming("Transfer-Encoding: identity\r\n", kSmuggled), 400, true, 501},
    ExchangeCase{"transfer_encoding_gzip",
                 PostWithFraming("Transfer-Encoding: gzip\r\n", kSmuggled), 400, true, 501},
    ExchangeCase{"chunked_then_gzip",
                 PostWithFraming("Transfer-Encoding: chunked, gzip\r\n", kSmuggled), 400, true,
                 501},
    ExchangeCase{"chunked_twice",
                 PostWithFraming("Transfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n"), 400, true,
                 501},
    ExchangeCase{"gzip_with_a_parameter_then_chunked",
                 PostWithFraming("Transfer-Encoding: gzip;q=1, chunked\r\n", kHiddenInChunk), 501,
                 true, 501},
    ExchangeCase{"coding_with_a_space_then_chunked",
                 PostWithFraming("Transfer-Encoding: x y, chunked\r\n", kHiddenInChunk), 400, true,
                 501},
    ExchangeCase{"quoted_coding_then_chunked",
                 PostWithFraming("Transfer-Encoding: \"x\", chunked\r\n", kHiddenInChunk), 400,
                 true, 501},
    ExchangeCase{"coding_with_a_slash_then_chunked",
                 PostWithFraming("Transfer-Encoding: x/y, chunked\r\n", kHiddenInChunk), 400, true,
                 501},
    ExchangeCase{"chunked_with_a_parameter",
                 PostWithFraming("Transfer-Encoding: chunked;x=1\r\n", kHiddenInChunk), 501, true,
                 501},
    ExchangeCase{"empty_element_then_chunked",
                 PostWithFraming("Transfer-Encoding: , chunked\r\n", "0\r\n\r\n" + kSmuggled), 501,
                 true, 501},
    ExchangeCase{"folded_transfer_encoding",
                 PostWithFraming("Transfer-Encoding:\r\n chunked\r\n", "0\r\n\r\n" + kSmuggled),
                 400, true, 400},
    ExchangeCase{"folded_field", kRandomLine + kHost + "X-Pad: a\r\n b\r\n\r\n", 400, true, 400},
    ExchangeCase{
        "codings_in_two_fields",
        PostWithFraming("Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", kSmuggled),
        400, true, 400},
    ExchangeCase{"chunked_and_content_length",
                 PostWithFraming("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n",
                                 "0\r\n\r\n" + kSmuggled),
                 400, true, 400},
    ExchangeCase{"transfer_encoding_in_http_1_0",
                 "POST /Index.asp?Action=Add HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "0\r\n\r\n",
                 400, true, 400},
    ExchangeCase{"content_length_list", PostWithFraming("Content-Length: 0, 0\r\n", kSmuggled), 400,
                 true, 400},
    ExchangeCase{"content_length_twice",
                 PostWithFraming("Content-Length: 0\r\nContent-Length: 0\r\n", kSmuggled), 400,
                 true, 400},
    ExchangeCase{"two_hosts", kRandomLine + kHost + "Host: elsewhere\r\n\r\n", 400, true, 400},
    ExchangeCase{"chunked_alone_is_read",
                 "GET / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 200,
                 false, 200},
    ExchangeCase{"chunked_in_capitals_is_read",
                 "GET / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: CHUNKED \r\n\r\n0\r\n\r\n", 200,
                 false, 200},
};

INSTANTIATE_TEST_SUITE_P(Framing, HostileRequestTest, testing::ValuesIn(kFramingRows),
                         testsupport::RowName());

// The framing rows sent to nginx in front (its own ctest test, skipped without
// nginx): its answers are the column beside ours, and what it accepts it passes on.
class FramingBehindNginx : public testing::TestWithParam<ExchangeCase> {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<testsupport::InProcessServer>();
        nginx_ = std::make_unique<testsupport::NginxProxy>(server_->port);
    }
    static void TearDownTestSuite() {
        nginx_.reset();
        server_.reset();
    }
    static std::unique_ptr<testsupport::InProcessServer> server_;
    static std::unique_ptr<testsupport::NginxProxy> nginx_;
};

std::unique_ptr<testsupport::InProcessServer> FramingBehindNginx::server_;
std::unique_ptr<testsupport::NginxProxy> FramingBehindNginx::nginx_;

TEST_P(FramingBehindNginx, AnswersAsTheTableSays) {
    if (!nginx_->Installed()) GTEST_SKIP() << nginx_->Problem();
    ASSERT_NE(nginx_->Port(), 0) << nginx_->Problem();
    const ExchangeCase& c = GetParam();
    auto reply = testsupport::Exchange(nginx_->Port(), c.request);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.nginxStatus) << c.name << ": " << reply->body;
}

INSTANTIATE_TEST_SUITE_P(Framing, FramingBehindNginx, testing::ValuesIn(kFramingRows),
                         testsupport::RowName());

// A GET with a chunked body: framing, data and trailers as given.
std::string ChunkedGet(std::string_view chunkedBody) {
    return "GET / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n" +
           std::string(chunkedBody);
}

// Returns the last chunk and a trailer section, blank line included, of exactly `bytes`.
std::string TrailerSectionOfSize(size_t bytes) {
    std::string start = "X-Pad: ";
    return "0\r\n" + start + std::string(bytes - start.size() - 4, 't') + "\r\n\r\n";
}

// Returns a chunk-size line of exactly `bytes`, CR LF included, padded with an extension.
std::string ChunkLineOfSize(size_t bytes) {
    return "1;e=" + std::string(bytes - 6, 'e') + "\r\n";
}

// Returns one-byte chunks whose framing adds up to exactly `bytes` (each chunk
// costs 5: "1", CR LF, CR LF after its byte), the last chunk's line padded with
// spaces to make up the rest, and the blank line of an empty trailer section.
std::string FramingOfSize(size_t bytes) {
    size_t chunks = (bytes - 3) / 5;
    std::string lastLine = "0" + std::string(bytes - 5 * chunks - 3, ' ') + "\r\n";
    return Repeat("1\r\nx\r\n", chunks) + lastLine + "\r\n";
}

std::string ChunkOfSize(size_t bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes);
    return size + std::string(bytes, 'd') + "\r\n0\r\n\r\n";
}

// Every part of a chunked body is counted: the chunk line, the framing of the
// whole body, the data and the trailer section (each at its limit and one past).
INSTANTIATE_TEST_SUITE_P(
    ChunkedLimits, HostileRequestTest,
    testing::Values(
        ExchangeCase{"trailer_field_of_65534_bytes",
                     ChunkedGet("0\r\nX: " + std::string(65534, 'a') + "\r\n\r\n"), 431, true},
        ExchangeCase{"trailer_section_of_exactly_8192_bytes",
                     ChunkedGet(TrailerSectionOfSize(8192)), 200, false},
        ExchangeCase{"trailer_section_of_8193_bytes", ChunkedGet(TrailerSectionOfSize(8193)), 431,
                     true},
        ExchangeCase{"exactly_100_trailer_fields",
                     ChunkedGet("0\r\n" + Repeat("t:\r\n", 100) + "\r\n"), 200, false},
        ExchangeCase{"101_trailer_fields", ChunkedGet("0\r\n" + Repeat("t:\r\n", 101) + "\r\n"),
                     431, true},
        ExchangeCase{"flood_of_trailer_fields",
                     ChunkedGet("0\r\n" + Repeat("t:\r\n", 200000) + "\r\n"), 431, true},
        ExchangeCase{"chunk_line_of_exactly_256_bytes",
                     ChunkedGet(ChunkLineOfSize(256) + "x\r\n0\r\n\r\n"), 200, false},
        ExchangeCase{"chunk_line_of_257_bytes", ChunkedGet(ChunkLineOfSize(257) + "x\r\n0\r\n\r\n"),
                     400, true},
        ExchangeCase{"chunk_extension_that_never_ends",
                     ChunkedGet("1;e=" + std::string(300000, 'e')), 400, true},
        ExchangeCase{"framing_of_exactly_16384_bytes", ChunkedGet(FramingOfSize(16384)), 200,
                     false},
        ExchangeCase{"framing_of_16385_bytes", ChunkedGet(FramingOfSize(16385)), 400, true},
        ExchangeCase{"body_of_exactly_65536_bytes", ChunkedGet(ChunkOfSize(65536)), 200, false},
        ExchangeCase{"body_of_65537_bytes", ChunkedGet(ChunkOfSize(65537)), 413, true},
        ExchangeCase{"chunk_size_past_64_bits", ChunkedGet("1ffffffffffffffff\r\n"), 413, true},
        ExchangeCase{"data_longer_than_its_size", ChunkedGet("1\r\nxy\r\n0\r\n\r\n"), 400, true},
        ExchangeCase{"chunk_size_not_hex", ChunkedGet("x\r\n"), 400, true},
        ExchangeCase{"bare_lf_after_chunk_size", ChunkedGet("1\nx\r\n0\r\n\r\n"), 400, true},
        ExchangeCase{"folded_trailer_line", ChunkedGet("0\r\nt: a\r\n b\r\n\r\n"), 400, true}),
    testsupport::RowName());

TEST(ExpectContinue, OnlyHttp11ClientsAndOnlyForABodyThatWillBeRead) {
    testsupport::InProcessServer server;
    struct Case {
        const char* name;
        std::string request;
        int firstStatus;
    };
    const std::string expect =
        "Content-Type: application/x-www-form-urlencoded\r\n"
        "Expect: 100-continue\r\n";
    const Case cases[] = {
        {"http_1_0",
         "POST /Index.asp?Action=Add HTTP/1.0\r\n" + expect + "Content-Length: 6\r\n\r\njoke=x",
         403},
        {"body_too_large", kPostLine + kHost + expect + "Content-Length: 100000\r\n\r\n", 413},
        {"bad_framing", kPostLine + kHost + expect + "Transfer-Encoding: gzip\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        auto reply = testsupport::Exchange(server.port, c.request);
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.firstStatus) << c.name;
    }
}

TEST(Deadlines, StalledRequestsGet408AndIdleConnectionsClose) {
    ServerSettings settings;
    settings.limits.headerTimeout = 300ms;
    settings.limits.bodyTimeout = 300ms;
    settings.limits.idleTimeout = 300ms;
    testsupport::InProcessServer server(settings);

    Connection header(server.port);
    ASSERT_TRUE(header.Send(kRandomLine + "Host: local"));
    Connection body(server.port);
    ASSERT_TRUE(body.Send(PostWithFraming("Content-Length: 10\r\n", "joke")));
    Connection idle(server.port);
    ASSERT_TRUE(idle.Send(kRandomGet));
    ASSERT_TRUE(idle.Read());

    for (Connection* stalled : {&header, &body}) {
        auto reply = stalled->Read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 408);
        EXPECT_EQ(reply->Header("connection"), "close");
        EXPECT_TRUE(stalled->WaitForClose(5s));
    }
    EXPECT_FALSE(idle.Read()) << "an idle keep-alive connection closes without an answer";
}

// The deadline timer wakes at the earliest deadline it was given and then
// waits on to the current one: a request begun on a connection that has
// waited past its first deadline moves it earlier again.
TEST(Deadlines, ARequestBegunAfterAnIdleSpellHasTheHeaderDeadline) {
    ServerSettings settings;
    settings.limits.headerTimeout = 300ms;
    settings.limits.idleTimeout = 60s;
    testsupport::InProcessServer server(settings);
    Connection kept(server.port);
    ASSERT_TRUE(kept.Send(kRandomGet));
    ASSERT_TRUE(kept.Read());
    // Begun after the first: its 408 comes when the first header deadline of
    // `kept` has passed too, so that one waits for its idle minute by now.
    Connection stalled(server.port);
    ASSERT_TRUE(stalled.Send(kRandomLine + kHost));
    auto refused = stalled.Read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 408);

    ASSERT_TRUE(kept.Send(kRandomLine + kHost));
    auto reply = kept.Read();
    ASSERT_TRUE(reply) << "the header deadline, not what is left of the idle minute";
    EXPECT_EQ(reply->status, 408);
}

TEST(HtmlPages, ForbidSniffingAndFraming) {
    testsupport::InProcessServer server;
    for (const char* target : {"/?v=1.0.20140814", "/Index.asp?Action=Add&v=1.0.20140814"}) {
        auto reply = Get(server.port, target);
        ASSERT_TRUE(reply) << target;
        EXPECT_EQ(reply->Header("x-content-type-options"), "nosniff") << target;
        EXPECT_EQ(reply->Header("content-security-policy"), "frame-ancestors 'none'") << target;
    }
}

// Loopback is one client, whichever of its addresses connects; other clients
// are in client_identity_test (they need addresses of their own).
TEST(ConnectionCaps, OneClientHoldsAtMostItsShare) {
    ServerSettings settings;
    settings.limits.maxConnectionsPerAddress = 3;
    testsupport::InProcessServer server(settings);
    std::vector<std::unique_ptr<Connection>> held;
    for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.2"}) {
        held.push_back(std::make_unique<Connection>(server.port, source));
        ASSERT_TRUE(held.back()->Send(kRandomGet));
        ASSERT_TRUE(held.back()->Read()) << "a connection from " << source << " is within the cap";
    }
    for (const char* source : {"127.0.0.2", "127.0.0.1"}) {
        Connection fourth(server.port, source);
        ASSERT_TRUE(fourth.IsConnected());
        auto refused = fourth.Read();
        ASSERT_TRUE(refused) << source;
        EXPECT_EQ(refused->status, 503) << source;
        EXPECT_TRUE(fourth.WaitForClose(5s)) << source;
    }

    held.pop_back();
    // The server sees the close when it next reads; until then the slot is taken.
    bool servedAgain = false;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!servedAgain && std::chrono::steady_clock::now() < deadline) {
        Connection again(server.port, "127.0.0.2");
        servedAgain =
            again.Send(kRandomGet) && again.Read().value_or(testsupport::HttpReply{}).status == 200;
    }
    EXPECT_TRUE(servedAgain);
}

TEST(ConnectionCaps, ATrustedProxyIsNotHeldToTheShareOfOneAddress) {
    ServerSettings settings;
    settings.limits.maxConnectionsPerAddress = 3;
    settings.trustedProxies = {"127.0.0.3"};
    testsupport::InProcessServer server(settings);
    // Held to the end of the test: a closed one frees its slot once the server reads.
    std::vector<std::unique_ptr<Connection>> held;
    auto holdConnections = [&](const char* from, int count) {
        int served = 0;
        for (int i = 0; i < count; ++i) {
            held.push_back(std::make_unique<Connection>(server.port, from));
            auto reply = held.back()->Send(kRandomGet) ? held.back()->Read() : std::nullopt;
            served += reply && reply->status == 200;
        }
        return served;
    };
    EXPECT_EQ(holdConnections("127.0.0.3", 8), 8) << "the proxy carries many clients";
    EXPECT_EQ(holdConnections("127.0.0.2", 4), 3) << "any other peer keeps its cap";
    EXPECT_EQ(holdConnections("127.0.0.4", 1), 0) << "loopback is one client, the proxy aside";
}

TEST(ConnectionCaps, NearTheCapIdleKeepAliveConnectionsMakeRoom) {
    ServerSettings settings;
    settings.limits.maxConnections = 4;
    testsupport::InProcessServer server(settings);
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<Connection>(server.port));
        ASSERT_TRUE(idle.back()->Send(kRandomGet));
        ASSERT_TRUE(idle.back()->Read());
    }
    auto fresh = Get(server.port, "/Soft_Joke_Random.asp");
    ASSERT_TRUE(fresh) << "a new client is served at the cap";
    EXPECT_EQ(fresh->status, 200);
    EXPECT_TRUE(idle.front()->WaitForClose(5s)) << "the longest idle one made room";
    ASSERT_TRUE(idle.back()->Send(kRandomGet));
    EXPECT_TRUE(idle.back()->Read()) << "the most recent one is still served";
}

TEST(Drain, RequestInFlightIsAnsweredWithConnectionCloseAndIdleOnesClose) {
    ServerSettings settings;
    settings.drainTimeout = 10s;
    testsupport::InProcessServer server(settings);
    Connection idle(server.port);
    ASSERT_TRUE(idle.Send(kRandomGet));
    ASSERT_TRUE(idle.Read());
    Connection inFlight(server.port);
    // Accepted and served once, so a stop can't find it still in the listen queue.
    ASSERT_TRUE(inFlight.Send(kRandomGet));
    ASSERT_TRUE(inFlight.Read());
    ASSERT_TRUE(inFlight.Send(kRandomLine + kHost));

    auto stopped = std::async(std::launch::async, [&] { server.app->Stop(); });
    EXPECT_TRUE(idle.WaitForClose(5s));
    ASSERT_TRUE(inFlight.Send("\r\n"));
    auto reply = inFlight.Read();
    ASSERT_TRUE(reply) << "the request in flight is answered";
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->Header("connection"), "close");
    EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
}

TEST(Drain, StopGivesUpOnStalledClientsAfterTheDrainTimeout) {
    ServerSettings settings;
    settings.drainTimeout = 200ms;
    testsupport::InProcessServer server(settings);
    Connection stalled(server.port);
    ASSERT_TRUE(stalled.Send(kRandomLine));
    ASSERT_TRUE(Get(server.port, "/Soft_Joke_Random.asp"));  // the stalled one is being read
    auto stopped = std::async(std::launch::async, [&] { server.app->Stop(); });
    EXPECT_EQ(stopped.wait_for(4s), std::future_status::ready);
    EXPECT_TRUE(stalled.WaitForClose(5s));
}

}  // namespace
}  // namespace jokeserver
