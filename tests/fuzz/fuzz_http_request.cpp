// Raw bytes from one client connection, through the service's own session code
// (our header scan and limits, Beast's parser, the framing rules, 100-continue,
// keep-alive and pipelining) and on into the router and its handlers, with an
// SQLite database in memory. The session runs on one end of a socket pair; the
// other end sends the bytes in a few pieces (the session reading each before
// the next comes), half-closes and reads everything back.
//
// What must hold: the answers form a well-formed sequence of HTTP/1.1 responses;
// every request that reached the router got exactly its answer, in order (no body
// for HEAD); anything after them is one error answer of the session itself, the
// last thing on the connection; nothing is answered 500; and no message gets past
// the framing rules that Beast's parser frames otherwise (the session refuses
// those with a text of its own, which fails the run).
//
// The clock stands still and the key is fixed, so a form token in the seeds
// stays valid and posts get as far as the database.
//
// Inputs can stand for messages of any size (see Expand): a byte 0xFF, a count
// byte and a length byte repeat the piece that follows, so a short input can
// cross every limit of the session (a 65 KiB trailer field, a chunk line that
// never ends, a flood of fields). The session's buffers must stay within their
// budget for every input.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "HandlerServices.h"
#include "server/clock/clock.h"
#include "server/handlers/router.h"
#include "server/http/http_session.h"
#include "server/jokes/joke_service.h"
#include "server/publish/client_address.h"
#include "server/publish/form_tokens.h"
#include "server/publish/memory_post_limit.h"
#include "server/publish/submission_service.h"
#include "server/store/embedded_files.h"
#include "server/store/seed.h"
#include "server/store/sqlite_store.h"

namespace {

namespace asio = boost::asio;
using namespace jokeserver;

[[noreturn]] void Fail(const std::string& what, std::string_view answers) {
    std::fprintf(stderr, "%s\nanswers:\n%.*s\n", what.c_str(), static_cast<int>(answers.size()),
                 answers.data());
    std::abort();
}

// 2030-01-01 00:00:00 UTC, for ever.
class FixedClock : public Clock {
public:
    TimePoint Now() const override { return TimePoint(std::chrono::seconds(1893456000)); }
};

// The key the seeds' form token is signed with.
constexpr std::string_view kKey = "fuzz key: thirty-two bytes long!";

// What the router answered, in order.
struct Handled {
    bool head = false;
    unsigned status = 0;
};

struct Service {
    Service()
        : services(clock, jokeserver::SqliteStore::InMemory{}, std::string(kKey),
                   PostLimitSettings{1u << 30, std::chrono::seconds(1)}),
          router(services.jokes, services.submissions, services.store, clock, UpdateSettings{},
                 Proxies(), services.readiness),
          pool(1) {
        services.store.SeedIfEmpty(SeedRows(SeedJokesText(), UnixSeconds(clock.Now())));
        services.jokes.Reload();
    }

    // The peer of a socket pair has no IP address; trusting every address lets
    // X-Forwarded-For name the client.
    static TrustedProxies Proxies() {
        std::string error;
        return *TrustedProxies::Parse({"0.0.0.0/0", "::/0"}, error);
    }

    FixedClock clock;
    testsupport::HandlerServices services;
    Router router;
    asio::thread_pool pool;  // for the posts, as in the server
};

Service& TheService() {
    static Service* service = new Service();  // lives until exit, with its pool thread
    return *service;
}

// Waits until the pool has run everything posted to it before.
void WaitForPool(asio::thread_pool& pool) {
    std::promise<void> done;
    asio::post(pool, [&done] { done.set_value(); });
    done.get_future().wait();
}

bool IsSessionError(unsigned status) {
    return status == 400 || status == 408 || status == 413 || status == 431 || status == 501;
}

bool IsServiceStatus(unsigned status) {
    static constexpr unsigned kStatuses[] = {200, 400, 403, 404, 405, 408, 409,
                                             413, 415, 422, 429, 431, 501, 503};
    return std::find(std::begin(kStatuses), std::end(kStatuses), status) != std::end(kStatuses);
}

// Returns the value of the one header field called `name` (lower case), or fails.
std::string_view OnlyField(std::string_view head, std::string_view name, std::string_view all) {
    std::string_view found;
    int count = 0;
    for (size_t start = head.find("\r\n") + 2; start < head.size();) {
        size_t end = head.find("\r\n", start);
        std::string_view line = head.substr(start, end - start);
        start = end + 2;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) Fail("header line without a colon", all);
        std::string_view key = line.substr(0, colon);
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(),
                       [](char a, char b) { return std::tolower(a) == b; })) {
            found = line.substr(colon + 1);
            ++count;
        }
    }
    if (count != 1) Fail("not exactly one " + std::string(name) + " field", all);
    while (!found.empty() && found.front() == ' ') found.remove_prefix(1);
    return found;
}

// How often each of the session's own error answers came, printed when the
// run ends: which limits the inputs reached.
std::map<std::string, size_t>& SessionErrors() {
    static auto* errors = new std::map<std::string, size_t>();
    return *errors;
}

void PrintSessionErrors() {
    std::fprintf(stderr, "session error answers (which limits the inputs reached):\n");
    for (const auto& [answer, count] : SessionErrors()) {
        std::fprintf(stderr, "  %8zu  %s\n", count, answer.c_str());
    }
}

void NoteSessionError(unsigned status, std::string_view body) {
    if (SessionErrors().empty()) std::atexit(PrintSessionErrors);
    body = body.substr(0, std::min<size_t>(body.find('\n'), 60));
    ++SessionErrors()[std::to_string(status) + " " + std::string(body)];
}

void CheckAnswers(std::string_view all, const std::vector<Handled>& handled) {
    size_t position = 0;
    size_t answered = 0;
    bool closed = false;
    while (position < all.size()) {
        if (closed) Fail("bytes after an answer that closed the connection", all);
        size_t headEnd = all.find("\r\n\r\n", position);
        if (headEnd == std::string_view::npos) Fail("answer without the end of its head", all);
        std::string_view head = all.substr(position, headEnd + 2 - position);
        position = headEnd + 4;
        unsigned status = 0;
        if (!head.starts_with("HTTP/1.1 ") || head.size() < 14 || head[12] != ' ' ||
            std::from_chars(head.data() + 9, head.data() + 12, status).ptr != head.data() + 12) {
            Fail("malformed status line", all);
        }
        if (status == 100) {
            if (head != "HTTP/1.1 100 Continue\r\n") Fail("100 Continue with header fields", all);
            continue;
        }
        if (!IsServiceStatus(status)) Fail("status " + std::to_string(status), all);
        bool fromRouter = answered < handled.size();
        if (fromRouter && status != handled[answered].status) {
            Fail("answer " + std::to_string(answered) + " is not the router's", all);
        }
        if (!fromRouter && !IsSessionError(status)) Fail("answer nobody made", all);
        std::string_view lengthText = OnlyField(head, "content-length", all);
        size_t length = 0;
        auto [end, error] =
            std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
        if (error != std::errc() || end != lengthText.data() + lengthText.size()) {
            Fail("malformed Content-Length", all);
        }
        if (!fromRouter && position + length <= all.size()) {
            std::string_view body = all.substr(position, length);
            // The framing rules accepted a message whose framing Beast's parser read otherwise.
            if (body.find(kParsersDisagree) != std::string_view::npos) {
                Fail("the two parsers read a message's framing differently", all);
            }
            NoteSessionError(status, body);
        }
        if (!(fromRouter && handled[answered].head)) position += length;
        if (position > all.size()) Fail("body shorter than its Content-Length", all);
        closed = head.find("\r\nConnection: close\r\n") != std::string_view::npos || !fromRouter;
        ++answered;
    }
    if (answered < handled.size()) Fail("a request reached the router but got no answer", all);
}

// Expanded inputs stop at this size: past every limit of a connection (header
// 8 KiB, body 64 KiB, what is read after an error answer 1 MiB). Not more: an
// input of tiny pipelined requests costs a request each. The bounded runs of
// the test command set FUZZ_HTTP_MAX_EXPANDED lower (past every limit but the
// 1 MiB read after an error), so that they stay quick.
size_t MaxExpandedBytes() {
    static const size_t bytes = [] {
        const char* text = std::getenv("FUZZ_HTTP_MAX_EXPANDED");
        return text ? std::strtoull(text, nullptr, 10) : (1 << 20) + (256 << 10);
    }();
    return bytes;
}

// Returns the input with its repeats expanded. 0xFF 0x00 is a literal 0xFF;
// 0xFF C L and L bytes repeat those bytes (C mod 16 + 1) << (C / 16) times,
// up to 16 << 15 (the length is cut to what is left of the input).
std::string Expand(std::string_view input) {
    const size_t kMaxExpandedBytes = MaxExpandedBytes();
    std::string out;
    size_t i = 0;
    while (i < input.size() && out.size() < kMaxExpandedBytes) {
        unsigned char c = static_cast<unsigned char>(input[i]);
        if (c != 0xFF || i + 1 >= input.size()) {
            out.push_back(input[i++]);
            continue;
        }
        auto count = static_cast<unsigned char>(input[i + 1]);
        if (count == 0) {
            out.push_back('\xFF');
            i += 2;
            continue;
        }
        size_t length = i + 2 < input.size() ? static_cast<unsigned char>(input[i + 2]) : 0;
        std::string_view piece = input.substr(std::min(i + 3, input.size()), length);
        size_t times = static_cast<size_t>((count % 16) + 1) << (count / 16);
        for (size_t n = 0; n < times && out.size() < kMaxExpandedBytes && !piece.empty(); ++n) {
            out.append(piece.substr(0, kMaxExpandedBytes - out.size()));
        }
        i = std::min(i + 3 + length, input.size());
    }
    return out;
}

// Sends one piece, letting the session read (and answer) whenever the socket
// is full; returns false once the session has closed.
bool SendPiece(asio::io_context& io, asio::local::stream_protocol::socket& client,
               std::string_view piece) {
    while (!piece.empty()) {
        boost::system::error_code error;
        size_t sent = client.write_some(asio::buffer(piece), error);
        if (error == asio::error::would_block || error == asio::error::try_again) {
            io.restart();
            // Nothing to run: a post is being handled on the pool; wait for it.
            if (io.poll() == 0) {
                io.restart();
                io.run_one_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        if (error) return false;
        piece.remove_prefix(sent);
    }
    io.restart();
    while (io.poll() > 0) {
    }
    return true;
}

// Returns the bytes cut into one to four pieces, at places that depend on the
// bytes only, so each input always arrives the same way.
std::vector<std::string_view> Pieces(std::string_view bytes) {
    uint64_t hash = 1469598103934665603u;  // FNV-1a
    for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    std::vector<size_t> cuts(hash % 4);
    for (size_t& cut : cuts) {
        hash = hash * 6364136223846793005u + 1442695040888963407u;
        cut = static_cast<size_t>(hash >> 33) % (bytes.size() + 1);
    }
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::string_view> pieces;
    size_t from = 0;
    for (size_t cut : cuts) {
        pieces.push_back(bytes.substr(from, cut - from));
        from = cut;
    }
    pieces.push_back(bytes.substr(from));
    return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Service& service = TheService();
    asio::io_context io;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    asio::ip::tcp::socket serverEnd(io);
    serverEnd.assign(asio::ip::tcp::v4(), ends[0]);
    asio::local::stream_protocol::socket clientEnd(io);
    clientEnd.assign(asio::local::stream_protocol(), ends[1]);

    std::mutex handledMutex;  // the router runs on the pool for posts
    std::vector<Handled> handled;
    auto handler = [&](const Request& request) {
        auto response = service.router.Handle(request);
        std::lock_guard lock(handledMutex);
        handled.push_back({request.method == "HEAD", response->status});
        return response;
    };
    auto context =
        std::make_shared<SessionContext>(service.pool, handler, &Router::MayBlock, HttpLimits{});
    // One connection alone: no cap is ever near.
    ConnectionRegistry::Admission admission =
        context->registry.Admit({"", "", true}, {.total = 2, .perClient = 2});
    if (admission.outcome != ConnectionRegistry::Outcome::Admitted) std::abort();
    StartSession(std::move(serverEnd), context, admission.handle);

    const std::string request = Expand(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string answers;
    asio::async_read(clientEnd, asio::dynamic_buffer(answers),
                     [](boost::system::error_code, size_t) {});
    clientEnd.non_blocking(true);
    // The server reads each piece before the next is sent, as from a slow client.
    for (std::string_view piece : Pieces(request)) {
        if (!SendPiece(io, clientEnd, piece)) break;  // the server closed
    }
    boost::system::error_code ignored;
    clientEnd.shutdown(asio::socket_base::shutdown_send, ignored);
    io.restart();
    io.run();
    WaitForPool(service.pool);

    if (context->registry.Count() != 0) std::abort();
    if (context->peakBufferBytes > ConnectionBufferBudget(context->limits)) {
        Fail("a connection held " + std::to_string(context->peakBufferBytes.load()) +
                 " bytes, past its budget",
             "");
    }
    std::lock_guard lock(handledMutex);
    CheckAnswers(answers, handled);
    return 0;
}
