#include "server/http/http_server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <ctime>
#include <optional>
#include <system_error>

#include "server/http/http_date.h"
#include "server/http/request_target.h"

namespace jokeserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// After an error answer the rest of the request is read and dropped for this
// long, so closing does not reset the connection before the client reads the answer.
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr size_t kMaxDrainBytes = 1 << 20;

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
           error == beast::error::timeout || error == asio::error::eof ||
           error == asio::error::connection_reset || error == asio::error::operation_aborted ||
           error == asio::error::broken_pipe;
}

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
    Impl(asio::io_context& context, asio::thread_pool& pool, Handler handle, BlockingTest test,
         HttpLimits httpLimits)
        : ioContext(context),
          blockingPool(pool),
          handler(std::move(handle)),
          mayBlock(std::move(test)),
          limits(httpLimits),
          acceptor(asio::make_strand(context)),
          retryTimer(acceptor.get_executor()) {}

    void Accept();

    asio::io_context& ioContext;
    asio::thread_pool& blockingPool;
    Handler handler;
    BlockingTest mayBlock;
    HttpLimits limits;
    tcp::acceptor acceptor;
    asio::steady_timer retryTimer;
    std::atomic<size_t> connections{0};
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::shared_ptr<HttpServer::Impl> server)
        : stream_(std::move(socket)), server_(std::move(server)) {
        ++server_->connections;
        beast::error_code error;
        tcp::endpoint peer = stream_.socket().remote_endpoint(error);
        if (!error) peerAddress_ = peer.address().to_string();
    }
    ~Session() { --server_->connections; }

    void Start() {
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadHeader(); });
    }

private:
    void ReadHeader() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_->limits.maxHeaderBytes));
        parser_->body_limit(server_->limits.maxBodyBytes);
        // One deadline for the whole request: a client that trickles bytes can't hold on.
        stream_.expires_after(server_->limits.readTimeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code error, size_t) {
                                    self->OnHeader(error);
                                });
    }

    void OnHeader(beast::error_code error) {
        if (error) return OnReadError(error);
        if (parser_->is_done()) return OnRequest();
        auto& header = parser_->get();
        if (beast::iequals(header[http::field::expect], "100-continue")) {
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(stream_, asio::buffer(kContinue),
                              [self = shared_from_this()](beast::error_code writeError, size_t) {
                                  if (writeError) return self->Close();
                                  self->ReadBody();
                              });
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code error, size_t) {
                             if (error) return self->OnReadError(error);
                             self->OnRequest();
                         });
    }

    void OnReadError(beast::error_code error) {
        if (error == http::error::header_limit) {
            return SendError(431, "request line or header fields too large");
        }
        if (error == http::error::body_limit) return SendError(413, "request body too large");
        bool isParseError =
            error.category() == beast::error_code(http::error::header_limit).category();
        if (IsClientGone(error) || !isParseError) {
            return Close();
        }
        SendError(400, "malformed request");
    }

    void OnRequest() {
        auto& message = parser_->get();
        if (message.version() == 11 && message.find(http::field::host) == message.end()) {
            return SendError(400, "missing Host header");
        }
        keepAlive_ = message.keep_alive();
        http10_ = message.version() == 10;
        headOnly_ = message.method() == http::verb::head;

        Request request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        request.contentType = std::string(message[http::field::content_type]);
        request.cookie = std::string(message[http::field::cookie]);
        request.body = std::move(message.body());
        request.peerAddress = peerAddress_;

        if (server_->mayBlock(request)) {
            // Database work waits off the network threads; the answer comes back on our strand.
            asio::post(
                server_->blockingPool, [self = shared_from_this(), request = std::move(request)] {
                    auto response = self->server_->handler(request);
                    asio::post(self->stream_.get_executor(),
                               [self, response = std::move(response)] { self->Write(response); });
                });
            return;
        }
        Write(server_->handler(request));
    }

    void SendError(unsigned status, std::string_view text) {
        auto response = std::make_shared<Response>(MakeTextResponse(status, text));
        response->closeConnection = true;
        headOnly_ = false;
        http10_ = false;
        Write(std::move(response));
    }

    void Write(std::shared_ptr<const Response> response) {
        response_ = std::move(response);
        if (response_->closeConnection) keepAlive_ = false;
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
        stream_.expires_after(server_->limits.writeTimeout);
        asio::async_write(
            stream_, buffers,
            [self = shared_from_this()](beast::error_code error, size_t) { self->OnWrite(error); });
    }

    void OnWrite(beast::error_code error) {
        response_.reset();
        if (error) return Close();
        if (!keepAlive_) return CloseGracefully();
        ReadHeader();
    }

    // Half-closes, then reads and drops what the client still sends until it
    // closes too or the drain time is up.
    void CloseGracefully() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(kDrainTime);
        Drain();
    }

    void Drain() {
        stream_.async_read_some(asio::buffer(drainBuffer_),
                                [self = shared_from_this()](beast::error_code error, size_t bytes) {
                                    self->drained_ += bytes;
                                    if (error || self->drained_ > kMaxDrainBytes)
                                        return self->Close();
                                    self->Drain();
                                });
    }

    void Close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    std::shared_ptr<HttpServer::Impl> server_;
    std::string peerAddress_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<const Response> response_;
    std::string tail_;
    bool keepAlive_ = true;
    bool http10_ = false;
    bool headOnly_ = false;
    std::array<char, 4096> drainBuffer_;
    size_t drained_ = 0;
};

}  // namespace

void HttpServer::Impl::Accept() {
    acceptor.async_accept(
        asio::make_strand(ioContext),
        [self = shared_from_this()](beast::error_code error, tcp::socket socket) {
            if (error == asio::error::operation_aborted || !self->acceptor.is_open()) return;
            if (error) {
                // E.g. out of file descriptors: wait a little instead of spinning.
                self->retryTimer.expires_after(std::chrono::milliseconds(100));
                self->retryTimer.async_wait([self](beast::error_code timerError) {
                    if (!timerError) self->Accept();
                });
                return;
            }
            if (self->connections.load() < self->limits.maxConnections) {
                beast::error_code ignored;
                // Answers are one small write each; Nagle would only delay them.
                socket.set_option(tcp::no_delay(true), ignored);
                std::make_shared<Session>(std::move(socket), self)->Start();
            }
            self->Accept();
        });
}

HttpServer::HttpServer(asio::io_context& ioContext, asio::thread_pool& blockingPool,
                       Handler handler, BlockingTest mayBlock, HttpLimits limits)
    : impl_(std::make_shared<Impl>(ioContext, blockingPool, std::move(handler), std::move(mayBlock),
                                   limits)) {}

HttpServer::~HttpServer() {
    StopAccepting();
}

Endpoint HttpServer::Listen(const std::string& address, uint16_t port) {
    beast::error_code error;
    auto fail = [&](const char* what) {
        throw std::system_error(static_cast<std::error_code>(error), what);
    };
    asio::ip::address ip = asio::ip::make_address(address, error);
    if (error) fail("address");
    tcp::endpoint endpoint(ip, port);
    tcp::acceptor& acceptor = impl_->acceptor;
    acceptor.open(endpoint.protocol(), error);
    if (error) fail("open");
    // Lets a restarted server bind while old connections linger in TIME_WAIT;
    // on Linux it does not let two servers share a port.
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (error) fail("reuse_address");
    acceptor.bind(endpoint, error);
    if (error) fail("bind");
    acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) fail("listen");
    tcp::endpoint bound = acceptor.local_endpoint(error);
    if (error) fail("local_endpoint");
    asio::dispatch(acceptor.get_executor(), [impl = impl_] { impl->Accept(); });
    return {bound.address().to_string(), bound.port()};
}

void HttpServer::StopAccepting() {
    asio::dispatch(impl_->acceptor.get_executor(), [impl = impl_] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
        impl->retryTimer.cancel();
    });
}

}  // namespace jokeserver
