/*
 * Takes TCP connections from a listening socket and either hands each to a session or turns it
 * away with a ready-made 503. Accepting runs as a loop on the acceptor's strand: a new socket is
 * identified, put to the connection registry, and then refused or started, before the next accept
 * begins. The registry may free slots by giving up other connections, which are told on their own
 * strands. Listen must come first; StopAccepting ends the loop, and Drain or CloseAll then wind
 * down the open sessions through the shared SessionContext.
 */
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
// NOLINTBEGIN(readability-identifier-naming): Asio's and Boost's names
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
// NOLINTEND(readability-identifier-naming)

namespace {

// Answers 503 without waiting for the client, then closes.
void Refuse(tcp::socket& socket, const std::string& client, const std::string& why,
            SessionContext& context, HttpObserver::Refusal reason) {
    // The peer address has to be read before the close below, because a closed socket no longer
    // has a remote endpoint.
    context.refusedConnections.Record(
        client, "refused a connection from " + PeerAddress(socket) + ": " + why);
    if (context.observer) context.observer->ConnectionRefused(reason);
    error_code ignored;
    // Non-blocking, so a client that does not read can't hold up the accept loop; if the write
    // fails, the client just sees the close.
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(BusyAnswer()), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

std::string TotalCapText(const HttpLimits& limits) {
    return "at the connection limit (" + std::to_string(limits.maxConnections) + ")";
}

std::string ClientCapText(const HttpLimits& limits) {
    return "at the limit per client (" + std::to_string(limits.maxConnectionsPerAddress) + ")";
}

}  // namespace

// Pending handlers hold a shared_ptr to this, so it can outlive the HttpServer. The io_context is
// held by reference and must live longer still.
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
    // Has a strand of its own, shared with retryTimer, so accepting, retrying and closing never
    // overlap once Listen has started the loop.
    tcp::acceptor acceptor;
    asio::steady_timer retryTimer;
};

void HttpServer::Impl::Accept() {
    // The new socket gets its own strand: one connection's handlers run one at a time, while
    // different connections can use different network threads.
    acceptor.async_accept(asio::make_strand(ioContext), [self = shared_from_this()](
                                                            error_code error, tcp::socket socket) {
        // The is_open test catches an accept that had already succeeded when the acceptor was
        // closed; its socket is dropped here, which closes it.
        if (error == asio::error::operation_aborted || !self->acceptor.is_open()) {
            return;
        }
        if (error) {
            self->sessions->acceptErrors.Record("", "accepting a connection: " + error.message());
            // E.g. out of file descriptors: wait a little instead of spinning.
            self->retryTimer.expires_after(std::chrono::milliseconds(100));
            // StopAccepting cancels this wait, and the timer error then ends the loop instead of
            // starting another accept.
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
    std::string peer = PeerAddress(socket);
    // Without identifyClient the address serves as both client and network, and is capped.
    // PeerAddress returns an empty string when the client has already gone, so such connections
    // count as one client.
    ConnectionClient client =
        limits.identifyClient ? limits.identifyClient(peer) : ConnectionClient{peer, peer, true};
    // An uncapped client gets the largest size_t, in effect no limit of its own, but still counts
    // towards the total. Headroom is a 64th of the total, at least 1: 10000 connections give 156,
    // and 50 give 1 rather than 0.
    ConnectionCaps caps;
    caps.total = limits.maxConnections;
    caps.perClient =
        client.capped ? limits.maxConnectionsPerAddress : std::numeric_limits<size_t>::max();
    // Near the cap, idle keep-alive connections make room for new clients first.
    caps.headroom = std::max<size_t>(1, limits.maxConnections / 64);
    ConnectionRegistry::Admission admission = sessions->registry.Admit(client, caps);
    switch (admission.outcome) {
        case ConnectionRegistry::Outcome::AtTotalCap:
            return Refuse(socket, client.key, TotalCapText(limits), *sessions,
                          HttpObserver::Refusal::TotalCap);
        case ConnectionRegistry::Outcome::AtClientCap:
            return Refuse(socket, client.key, ClientCapText(limits), *sessions,
                          HttpObserver::Refusal::PerClientCap);
        case ConnectionRegistry::Outcome::Admitted:
            break;
    }
    for (const ConnectionRegistry::GivenUp& given : admission.givenUp) {
        // Idle ones close as they would after their time-out anyway; one that
        // waits is answered 503, and a flood of them is worth knowing about.
        if (given.state == ConnectionState::Waiting) {
            sessions->evictedConnections.Record(
                given.client,
                "closed a connection of " + given.client +
                    " that waited on its client, for a new one of " + client.key + ": " +
                    (given.forClientCap ? ClientCapText(limits) : TotalCapText(limits)));
            if (sessions->observer) {
                sessions->observer->ConnectionEvicted(given.forClientCap
                                                          ? HttpObserver::Refusal::PerClientCap
                                                          : HttpObserver::Refusal::TotalCap);
            }
        }
        // The state goes along because the session may have moved on since the registry chose it;
        // it compares on its own strand and asks for its slot back if they differ. A session not
        // yet attached learns of the loss from Attach in Start.
        if (given.connection) given.connection->GiveUpSlot(given.state);
    }
    error_code ignored;
    // Answers are one small write each; Nagle would only delay them.
    socket.set_option(tcp::no_delay(true), ignored);
    // The session takes over the handle and removes it from the registry in its destructor, which
    // is what frees the slot.
    StartSession(std::move(socket), sessions, admission.handle);
}

HttpServer::HttpServer(asio::io_context& ioContext, asio::thread_pool& blockingPool,
                       Handler handler, BlockingTest mayBlock, HttpLimits limits,
                       HttpObserver* observer)
    : impl_(std::make_shared<Impl>(ioContext, blockingPool, std::move(handler), std::move(mayBlock),
                                   limits, observer)) {}

// Open sessions carry on, since they hold the SessionContext themselves.
HttpServer::~HttpServer() {
    StopAccepting();
}

Endpoint HttpServer::Listen(const std::string& address, uint16_t port) {
    error_code error;
    // Every step reports through error, and this turns it into an exception naming the step that
    // failed.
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
    // Asked of the socket rather than taken from the argument: with port 0 the system picks the
    // port.
    tcp::endpoint bound = acceptor.local_endpoint(error);
    if (error) fail("local_endpoint");
    asio::dispatch(acceptor.get_executor(), [impl = impl_] { impl->Accept(); });
    return {bound.address().to_string(), bound.port()};
}

void HttpServer::StopAccepting() {
    // Runs on the acceptor's strand, so it may be called from any thread and more than once. The
    // close may happen after this returns; the captured impl keeps the acceptor alive until then.
    asio::dispatch(impl_->acceptor.get_executor(), [impl = impl_] {
        error_code ignored;
        impl->acceptor.close(ignored);
        impl->retryTimer.cancel();
    });
}

bool HttpServer::Drain(std::chrono::milliseconds timeout) {
    StopAccepting();
    // Set before FinishAll: a session whose read is cancelled checks this flag to tell a drain
    // from a failure, and still answers a request that has begun. Sessions that finish an answer
    // later see it too and close.
    impl_->sessions->draining = true;
    impl_->sessions->registry.FinishAll();
    // Blocks the caller while sessions finish on the network threads, so it must not be called
    // from the only one of those.
    return impl_->sessions->registry.WaitUntilEmpty(timeout);
}

// Sessions leave the registry when destroyed, not when closed, so one whose handler is still
// running on the blocking pool can outlast the wait.
void HttpServer::CloseAll() {
    impl_->sessions->registry.CloseAll();
    // The closes run on the network threads; they must get to run before those stop.
    impl_->sessions->registry.WaitUntilEmpty(std::chrono::seconds(1));
}

size_t HttpServer::OpenConnections() const {
    return impl_->sessions->registry.Count();
}

}  // namespace jokeserver
