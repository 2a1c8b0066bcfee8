#include "server/http/http_session.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <ctime>
#include <iostream>
#include <optional>

#include "server/http/chunked_body.h"
#include "server/http/header_scan.h"
#include "server/http/http_date.h"
#include "server/http/request_framing.h"
#include "server/http/request_target.h"
#include "server/http/server_log.h"

namespace jokeserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;  // NOLINT(readability-identifier-naming): Asio's name

namespace {

// After an error answer the rest of the request is read and dropped for this
// long, so closing does not reset the connection before the client reads the answer.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kMaxLingerBytes = 1 << 20;
constexpr size_t kReadChunk = 4096;

void NotePeak(std::atomic<size_t>& peak, size_t bytes) {
    size_t seen = peak.load(std::memory_order_relaxed);
    while (bytes > seen && !peak.compare_exchange_weak(seen, bytes, std::memory_order_relaxed)) {
    }
}

// The Date header value, formatted once per second per thread.
const std::string& CurrentHttpDate() {
    thread_local std::time_t cachedSecond = 0;
    thread_local std::string cachedText;
    std::time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        cachedSecond = now;
        cachedText = HttpDate(now);
    }
    return cachedText;
}

bool IsClientGone(const beast::error_code& error) {
    return error == http::error::end_of_stream || error == http::error::partial_message ||
           error == asio::error::eof || error == asio::error::connection_reset ||
           error == asio::error::operation_aborted || error == asio::error::broken_pipe;
}

// Logs a network failure, unless it is only the client leaving or our own timer.
void LogNetworkError(SessionContext& context, const beast::error_code& error, const char* what,
                     const std::string& peer) {
    if (!IsClientGone(error)) {
        context.networkErrors.Record(peer, std::string(what) + " " + peer + ": " + error.message());
    }
}

FramingFields FramingOf(const http::request<http::empty_body>& message, const HeaderScan& scan) {
    FramingFields fields;
    for (const auto& field : message) {
        switch (field.name()) {
            case http::field::transfer_encoding:
                fields.transferEncodings.push_back(field.value());
                break;
            case http::field::content_length:
                fields.contentLengths.push_back(field.value());
                break;
            case http::field::host:
                ++fields.hostFields;
                break;
            default:
                break;
        }
    }
    fields.version = message.version();
    fields.foldedLine = scan.foldedLine;
    return fields;
}

// Beast reads Transfer-Encoding and Content-Length for its own state too. It
// never frames our body, but where its reading is not the decision, the two
// parsers disagree about this message, and such a message is refused whatever
// the rules say (no form the rules accept does this today).
bool ParserReadsTheSame(const http::request_parser<http::empty_body>& parser,
                        const FramingDecision& decision) {
    auto length = parser.content_length();
    switch (decision.body) {
        case BodyFraming::Chunked:
            return parser.chunked() && !length;
        case BodyFraming::ContentLength:
            return !parser.chunked() && length && *length == decision.contentLength;
        case BodyFraming::None:
            return !parser.chunked() && !length;
    }
    return false;
}

// What the connection is waiting for; each phase has its own deadline.
// Lingering: after an error answer, reading what the client still sends.
enum class Phase { Idle, Header, Body, Handling, Writing, Lingering, Closed };

class Session : public RegisteredConnection, public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::shared_ptr<SessionContext> context,
            ConnectionRegistry::Handle handle)
        : socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          context_(std::move(context)),
          handle_(handle) {
        peerAddress_ = PeerAddress(socket_);
    }
    ~Session() override { context_->registry.Remove(handle_); }

    void Start() {
        bool holdsSlot = context_->registry.Attach(handle_, weak_from_this());
        asio::dispatch(socket_.get_executor(), [self = shared_from_this(), holdsSlot] {
            // Its slot went to a newer connection before it got here.
            if (!holdsSlot) return self->AnswerBusyAndClose();
            // A new connection gets the header deadline from the start: no idle grace.
            self->WaitForRequest(self->context_->limits.headerTimeout);
        });
    }

    void GiveUpSlot(ConnectionState state) override {
        asio::dispatch(socket_.get_executor(), [self = shared_from_this(), state] {
            if (!self->socket_.is_open()) return;
            if (self->RegistryState() != state)
                return self->context_->registry.Reinstate(self->handle_);
            if (self->ReadingRequest()) return self->AnswerBusyAndClose();
            self->Close();
        });
    }

    void FinishAndClose() override {
        asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
            // Waiting for a request: the read handler closes unless its first bytes came.
            if (self->phase_ == Phase::Idle) {
                beast::error_code ignored;
                self->socket_.cancel(ignored);
            }
        });
    }

    void CloseNow() override {
        asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->Close(); });
    }

private:
    // Deadlines: the timer cancels the socket's operations, and the handler that
    // sees the cancellation decides what to answer. A keep-alive request moves
    // the deadline three times; moving the timer each time would cost a wait
    // and a cancelled handler each. So the timer only ever wakes early: it
    // waits until the deadline it was set to, and at its wake-up waits on to
    // the deadline of now. Only a deadline earlier than its wake-up moves it.
    void Arm(std::chrono::milliseconds timeout) {
        timedOut_ = false;
        armed_ = true;
        deadline_ = std::chrono::steady_clock::now() + timeout;
        if (timerWaiting_ && timer_.expiry() <= deadline_) return;
        timer_.expires_at(deadline_);  // a wait pending ends as cancelled
        WaitForDeadline();
    }

    // No deadline until the next Arm; the pending wait wakes and ends.
    void Disarm() { armed_ = false; }

    void WaitForDeadline() {
        timerWaiting_ = true;
        timer_.async_wait(
            [self = shared_from_this(), generation = ++timerGeneration_](beast::error_code error) {
                // A later wait replaced this one.
                if (generation != self->timerGeneration_) return;
                self->timerWaiting_ = false;
                if (error || !self->armed_ || !self->socket_.is_open()) return;
                if (std::chrono::steady_clock::now() < self->deadline_) {
                    self->timer_.expires_at(self->deadline_);
                    return self->WaitForDeadline();
                }
                self->timedOut_ = true;
                beast::error_code ignored;
                self->socket_.cancel(ignored);
            });
    }

    void NoteBufferUse() {
        NotePeak(context_->peakBufferBytes, buffer_.capacity() + body_.capacity());
    }

    bool HasUnreadBytes() {
        beast::error_code ignored;
        return socket_.available(ignored) > 0;
    }

    // What the connection waits for, as the registry counts it. A new one waits
    // on its client from the start: it has not had a request answered yet.
    ConnectionState RegistryState() const {
        switch (phase_) {
            case Phase::Idle:
                return servedOne_ ? ConnectionState::Idle : ConnectionState::Waiting;
            case Phase::Handling:
            case Phase::Closed:
                return ConnectionState::Busy;
            default:
                return ConnectionState::Waiting;
        }
    }

    bool ReadingRequest() const {
        return phase_ == Phase::Header || phase_ == Phase::Body ||
               (phase_ == Phase::Idle && !servedOne_);
    }

    void SetPhase(Phase phase) {
        phase_ = phase;
        ConnectionState state = RegistryState();
        if (state != reportedState_) {
            context_->registry.SetState(handle_, state);
            reportedState_ = state;
        }
    }

    // Answers 503 without waiting for the client (as a refused connection gets),
    // then closes.
    void AnswerBusyAndClose() {
        beast::error_code ignored;
        socket_.non_blocking(true, ignored);
        socket_.write_some(asio::buffer(BusyAnswer()), ignored);
        Close();
    }

    // Waits for the next request: idle until its first byte, then the header deadline.
    void WaitForRequest(std::chrono::milliseconds idleTimeout) {
        parser_.emplace();
        // Our own scan enforces the header limits; the parser's is only a backstop.
        parser_->header_limit(static_cast<std::uint32_t>(context_->limits.maxHeaderBytes * 2));
        parser_->body_limit(context_->limits.maxBodyBytes);
        scan_ = HeaderScan();
        if (buffer_.size() > 0) {
            SetPhase(Phase::Header);
            Arm(context_->limits.headerTimeout);
            return ScanReceived();
        }
        if (context_->draining && !HasUnreadBytes()) return Close();
        SetPhase(Phase::Idle);
        Arm(idleTimeout);
        ReadMore();
    }

    void ReadMore() {
        auto space = buffer_.prepare(kReadChunk);
        socket_.async_read_some(
            space, [self = shared_from_this()](beast::error_code error, size_t bytes) {
                self->buffer_.commit(bytes);
                self->NoteBufferUse();
                if (error == asio::error::operation_aborted && !self->timedOut_ &&
                    self->context_->draining) {
                    if (self->buffer_.size() == 0 && !self->HasUnreadBytes()) return self->Close();
                    error = {};  // a request has begun: it is in flight and gets its answer
                }
                if (error) return self->OnReadError(error);
                if (self->phase_ == Phase::Idle) {
                    self->SetPhase(Phase::Header);
                    self->Arm(self->context_->limits.headerTimeout);
                }
                self->ScanReceived();
            });
    }

    void ScanReceived() {
        HeaderScanLimits limits{context_->limits.maxHeaderBytes, context_->limits.maxHeaderFields};
        auto data = buffer_.data();
        std::string_view received(static_cast<const char*>(data.data()), data.size());
        scan_ = ScanHeader(received, limits, scan_);
        switch (scan_.state) {
            case HeaderScanState::NeedMore:
                return ReadMore();
            case HeaderScanState::TooLarge:
                return SendError(431, "request line or header fields too large");
            case HeaderScanState::Complete:
                break;
        }
        buffer_.consume(scan_.skipped);
        beast::error_code error;
        data = buffer_.data();
        size_t used = 0;
        try {
            used = parser_->put(asio::buffer(data.data(), scan_.length), error);
        } catch (const std::exception&) {
            // Our scan keeps every field far below what Beast's fields can hold;
            // should that ever fail, the client still only gets an error answer.
            return SendError(431, "request line or header fields too large");
        }
        if (!error && !parser_->is_header_done()) error = http::error::need_more;
        if (error) return OnParseError(error);
        buffer_.consume(used);
        OnHeader();
    }

    void OnHeader() {
        auto& message = parser_->get();
        // The one decision of where the body ends: it alone picks the decoder.
        FramingDecision framing = DecideFraming(FramingOf(message, scan_));
        if (framing.refusal != 0) return SendError(framing.refusal, framing.problem);
        if (!ParserReadsTheSame(*parser_, framing)) {
            return SendError(400, kParsersDisagree);
        }
        if (message.version() == 11 && message.find(http::field::host) == message.end()) {
            return SendError(400, "missing Host header");
        }
        // The parser reads the header only; the body is ours to count (see ReadBody).
        body_.clear();
        if (framing.body == BodyFraming::Chunked) {
            ChunkedLimits chunkLimits;
            chunkLimits.maxBodyBytes = context_->limits.maxBodyBytes;
            chunkLimits.maxTrailerBytes = context_->limits.maxHeaderBytes;
            chunkLimits.maxTrailerFields = context_->limits.maxHeaderFields;
            chunked_.emplace(chunkLimits);
        } else {
            chunked_.reset();
            contentRemaining_ = framing.contentLength;
            if (contentRemaining_ > context_->limits.maxBodyBytes) {
                return SendError(413, "request body too large");
            }
            if (contentRemaining_ == 0) return OnRequest();
            body_.reserve(static_cast<size_t>(contentRemaining_));
        }
        SetPhase(Phase::Body);
        Arm(context_->limits.bodyTimeout);
        // Only an HTTP/1.1 client waits for this, and only a body we will read is asked for.
        if (message.version() == 11 &&
            beast::iequals(message[http::field::expect], "100-continue")) {
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(socket_, asio::buffer(kContinue),
                              [self = shared_from_this()](beast::error_code error, size_t) {
                                  if (error) {
                                      LogNetworkError(*self->context_, error, "writing to",
                                                      self->peerAddress_);
                                      return self->Close();
                                  }
                                  self->ReadBody();
                              });
            return;
        }
        ReadBody();
    }

    // Takes the body out of what has arrived, reading more until it is complete.
    void ReadBody() {
        auto data = buffer_.data();
        std::string_view received(static_cast<const char*>(data.data()), data.size());
        if (chunked_) {
            buffer_.consume(chunked_->Feed(received, body_));
            ChunkedStatus status = chunked_->Status();
            if (status == ChunkedStatus::Done) return OnRequest();
            if (status != ChunkedStatus::NeedMore) {
                return SendError(ChunkedErrorStatus(status), ChunkedErrorText(status));
            }
        } else {
            size_t take =
                static_cast<size_t>(std::min<uint64_t>(contentRemaining_, received.size()));
            body_.append(received.substr(0, take));
            buffer_.consume(take);
            contentRemaining_ -= take;
            if (contentRemaining_ == 0) return OnRequest();
        }
        // Everything buffered was used: the buffer holds at most one read's worth.
        socket_.async_read_some(buffer_.prepare(kReadChunk),
                                [self = shared_from_this()](beast::error_code error, size_t bytes) {
                                    self->buffer_.commit(bytes);
                                    self->NoteBufferUse();
                                    if (error) return self->OnReadError(error);
                                    self->ReadBody();
                                });
    }

    void OnParseError(beast::error_code error) {
        if (error == http::error::header_limit) {
            return SendError(431, "request line or header fields too large");
        }
        if (error == http::error::body_limit) return SendError(413, "request body too large");
        SendError(400, "malformed request");
    }

    void OnReadError(beast::error_code error) {
        if (timedOut_ && phase_ != Phase::Idle) {
            // The client started a request and stalled: say so before closing.
            return SendError(408, "request not received in time");
        }
        if (!timedOut_) LogNetworkError(*context_, error, "reading from", peerAddress_);
        Close();
    }

    void OnRequest() {
        NoteBufferUse();
        Disarm();
        auto& message = parser_->get();
        keepAlive_ = message.keep_alive();
        http10_ = message.version() == 10;
        headOnly_ = message.method() == http::verb::head;

        Request request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        request.contentType = std::string(message[http::field::content_type]);
        request.cookie = std::string(message[http::field::cookie]);
        request.body = std::move(body_);
        request.peerAddress = peerAddress_;
        auto [tag, tagEnd] = message.equal_range(http::field::if_none_match);
        for (; tag != tagEnd; ++tag) {
            if (!request.ifNoneMatch.empty()) request.ifNoneMatch += ", ";
            request.ifNoneMatch += tag->value();
        }
        request.forwardedProto = std::string(message["X-Forwarded-Proto"]);
        request.host = std::string(message[http::field::host]);
        request.origin = std::string(message[http::field::origin]);
        request.fetchSite = std::string(message["Sec-Fetch-Site"]);
        auto [forwarded, forwardedEnd] = message.equal_range("X-Forwarded-For");
        for (; forwarded != forwardedEnd; ++forwarded) {
            if (!request.forwardedFor.empty()) request.forwardedFor += ", ";
            request.forwardedFor += forwarded->value();
        }

        if (context_->mayBlock(request)) {
            // Database work waits off the network threads; the answer comes back
            // on our strand. Meanwhile the connection waits on us, not its client.
            SetPhase(Phase::Handling);
            asio::post(
                context_->blockingPool, [self = shared_from_this(), request = std::move(request)] {
                    auto response = self->context_->handler(request);
                    asio::post(self->socket_.get_executor(),
                               [self, response = std::move(response)] { self->Write(response); });
                });
            return;
        }
        Write(context_->handler(request));
    }

    void SendError(unsigned status, std::string_view text) {
        if (context_->observer) context_->observer->RequestRefused(status);
        // A client of the JSON API reads every error as a problem (RFC 9457).
        bool api = false;
        // The request line is parsed before the fields: a refusal for a field
        // (a body over the limit among them) still knows the target.
        if (parser_ && !parser_->get().target().empty()) {
            std::optional<RequestTarget> target = ParseRequestTarget(parser_->get().target());
            api = target && target->path.starts_with("/api/");
        }
        auto response = std::make_shared<Response>(api ? MakeProblemTextResponse(status, text)
                                                       : MakeTextResponse(status, text));
        response->closeConnection = true;
        headOnly_ = false;
        http10_ = false;
        Write(std::move(response));
    }

    void Write(std::shared_ptr<const Response> response) {
        if (!socket_.is_open()) return;
        SetPhase(Phase::Writing);
        response_ = std::move(response);
        if (response_->closeConnection || context_->draining) keepAlive_ = false;
        tail_.assign("Date: ").append(CurrentHttpDate()).append("\r\n");
        if (!keepAlive_) {
            tail_.append("Connection: close\r\n");
        } else if (http10_) {
            tail_.append("Connection: keep-alive\r\n");
        }
        tail_.append("\r\n");
        std::array<asio::const_buffer, 3> buffers{
            asio::buffer(response_->head), asio::buffer(tail_),
            headOnly_ || !response_->body ? asio::const_buffer() : asio::buffer(*response_->body)};
        Arm(context_->limits.writeTimeout);
        asio::async_write(
            socket_, buffers,
            [self = shared_from_this()](beast::error_code error, size_t) { self->OnWrite(error); });
    }

    void OnWrite(beast::error_code error) {
        response_.reset();
        if (error) {
            if (!timedOut_) LogNetworkError(*context_, error, "writing to", peerAddress_);
            return Close();
        }
        servedOne_ = true;
        if (!keepAlive_) return CloseGracefully();
        WaitForRequest(context_->limits.idleTimeout);
    }

    // Half-closes, then reads and drops what the client still sends until it
    // closes too or the linger time is up.
    void CloseGracefully() {
        SetPhase(Phase::Lingering);
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        Arm(kLingerTime);
        buffer_.clear();
        Linger();
    }

    void Linger() {
        socket_.async_read_some(asio::buffer(lingerBuffer_),
                                [self = shared_from_this()](beast::error_code error, size_t bytes) {
                                    self->lingered_ += bytes;
                                    if (error || self->lingered_ > kMaxLingerBytes)
                                        return self->Close();
                                    self->Linger();
                                });
    }

    void Close() {
        SetPhase(Phase::Closed);
        Disarm();
        // The wait holds the session: it ends now, not at its deadline.
        timer_.cancel();
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    tcp::socket socket_;
    asio::steady_timer timer_;
    std::shared_ptr<SessionContext> context_;
    ConnectionRegistry::Handle handle_;
    std::string peerAddress_;
    Phase phase_ = Phase::Header;
    ConnectionState reportedState_ = ConnectionState::Waiting;  // as registered
    std::chrono::steady_clock::time_point deadline_;
    bool armed_ = false;
    bool timerWaiting_ = false;
    uint64_t timerGeneration_ = 0;
    bool timedOut_ = false;
    bool servedOne_ = false;
    beast::flat_buffer buffer_;
    HeaderScan scan_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    std::string body_;
    std::optional<ChunkedBodyDecoder> chunked_;
    uint64_t contentRemaining_ = 0;
    std::shared_ptr<const Response> response_;
    std::string tail_;
    bool keepAlive_ = true;
    bool http10_ = false;
    bool headOnly_ = false;
    std::array<char, 4096> lingerBuffer_;
    size_t lingered_ = 0;
};

}  // namespace

const std::string& BusyAnswer() {
    static const std::string kBusy = [] {
        // Before the request is read its route is unknown, and the program shows
        // any answer as the joke: "笑话服务暂时不可用，请稍后再试。" in GBK.
        Response response = MakeResponse(
            503, "text/plain; charset=GBK",
            std::string("\xd0\xa6\xbb\xb0\xb7\xfe\xce\xf1\xd4\xdd\xca\xb1\xb2\xbb\xbf\xc9"
                        "\xd3\xc3\xa3\xac\xc7\xeb\xc9\xd4\xba\xf3\xd4\xd9\xca\xd4\xa1\xa3"),
            {{"Cache-Control", "no-store"}, {"Retry-After", "5"}});
        return response.head + "Connection: close\r\n\r\n" + *response.body;
    }();
    return kBusy;
}

size_t ConnectionBufferBudget(const HttpLimits& limits) {
    return 2 * (limits.maxHeaderBytes + kReadChunk) + 2 * limits.maxBodyBytes;
}

std::string PeerAddress(const tcp::socket& socket) {
    beast::error_code error;
    tcp::endpoint peer = socket.remote_endpoint(error);
    if (error) return {};
    asio::ip::address address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

void StartSession(tcp::socket socket, std::shared_ptr<SessionContext> context,
                  ConnectionRegistry::Handle handle) {
    std::make_shared<Session>(std::move(socket), std::move(context), handle)->Start();
}

}  // namespace jokeserver
