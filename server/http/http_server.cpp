#include "server/http/http_server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <limits>
#include <system_error>

#include "server/http/event_summary.h"
#include "server/http/http_response.h"
#include "server/http/http_session.h"
#include "server/http/server_log.h"

namespace jokeserver {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Answers 503 without waiting for the client, then closes.
void Refuse(tcp::socket& socket, const std::string& client, const std::string& why,
            SessionContext& context, HttpObserver::Refusal reason) {
    context.refusedConnections.Record(
        client, "refused a connection from " + PeerAddress(socket) + ": " + why);
    if (context.observer) context.observer->ConnectionRefused(reason);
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
    error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(kBusy), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
    Impl(asio::io_context& context, asio::thread_pool& pool, Handler handle, BlockingTest test,
         HttpLimits httpLimits, HttpObserver* observer)
        : ioContext(context),
          sessions(std::make_shared<SessionContext>(pool, std::move(handle), std::move(test),
                                                    httpLimits, observer)),
          acceptor(asio::make_strand(context)),
          retryTimer(acceptor.get_executor()) {}

    void Accept();
    void OnAccepted(tcp::socket socket);

    asio::io_context& ioContext;
    std::shared_ptr<SessionContext> sessions;
    tcp::acceptor acceptor;
    asio::steady_timer retryTimer;
};

void HttpServer::Impl::Accept() {
    acceptor.async_accept(asio::make_strand(ioContext), [self = shared_from_this()](
                                                            error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !self->acceptor.is_open()) {
            return;
        }
        if (error) {
            self->sessions->acceptErrors.Record("", "accepting a connection: " + error.message());
            // E.g. out of file descriptors: wait a little instead of spinning.
            self->retryTimer.expires_after(std::chrono::milliseconds(100));
            self->retryTimer.async_wait([self](error_code timerError) {
                if (!timerError) self->Accept();
            });
            return;
        }
        self->OnAccepted(std::move(socket));
        self->Accept();
    });
}

void HttpServer::Impl::OnAccepted(tcp::socket socket) {
    const HttpLimits& limits = sessions->limits;
    ConnectionRegistry& registry = sessions->registry;
    // Near the cap, idle keep-alive connections make room for new clients first.
    size_t open = registry.Count();
    size_t headroom = std::max<size_t>(1, limits.maxConnections / 64);
    std::string peer = PeerAddress(socket);
    ConnectionClient client =
        limits.identifyClient ? limits.identifyClient(peer) : ConnectionClient{peer, true};
    if (open + headroom >= limits.maxConnections) {
        bool closedOne = registry.CloseOldestIdle();
        if (open >= limits.maxConnections && !closedOne) {
            return Refuse(socket, client.key,
                          "at the connection limit (" + std::to_string(limits.maxConnections) + ")",
                          *sessions, HttpObserver::Refusal::TotalCap);
        }
    }
    ConnectionRegistry::Handle handle;
    size_t perClient =
        client.capped ? limits.maxConnectionsPerAddress : std::numeric_limits<size_t>::max();
    if (!registry.Add(client.key, perClient, handle)) {
        return Refuse(
            socket, client.key,
            "at the limit per client (" + std::to_string(limits.maxConnectionsPerAddress) + ")",
            *sessions, HttpObserver::Refusal::PerClientCap);
    }
    error_code ignored;
    // Answers are one small write each; Nagle would only delay them.
    socket.set_option(tcp::no_delay(true), ignored);
    StartSession(std::move(socket), sessions, handle);
}

HttpServer::HttpServer(asio::io_context& ioContext, asio::thread_pool& blockingPool,
                       Handler handler, BlockingTest mayBlock, HttpLimits limits,
                       HttpObserver* observer)
    : impl_(std::make_shared<Impl>(ioContext, blockingPool, std::move(handler), std::move(mayBlock),
                                   limits, observer)) {}

HttpServer::~HttpServer() {
    StopAccepting();
}

Endpoint HttpServer::Listen(const std::string& address, uint16_t port) {
    error_code error;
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
        error_code ignored;
        impl->acceptor.close(ignored);
        impl->retryTimer.cancel();
    });
}

bool HttpServer::Drain(std::chrono::milliseconds timeout) {
    StopAccepting();
    impl_->sessions->draining = true;
    impl_->sessions->registry.FinishAll();
    return impl_->sessions->registry.WaitUntilEmpty(timeout);
}

void HttpServer::CloseAll() {
    impl_->sessions->registry.CloseAll();
    // The closes run on the network threads; they must get to run before those stop.
    impl_->sessions->registry.WaitUntilEmpty(std::chrono::seconds(1));
}

size_t HttpServer::OpenConnections() const {
    return impl_->sessions->registry.Count();
}

}  // namespace jokeserver
