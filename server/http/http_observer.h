// What the HTTP server tells whoever counts its work (the metrics). Calls come
// from the network threads and must not block.
#pragma once

namespace jokeserver {

class HttpObserver {
public:
    enum class Refusal { PerClientCap, TotalCap };

    virtual ~HttpObserver() = default;
    // A connection closed with 503 at accept, for that reason.
    virtual void ConnectionRefused(Refusal reason) = 0;
    // A connection that waited on its client closed (503 when its request was
    // still being read) to give its slot to a new one at that cap.
    virtual void ConnectionEvicted(Refusal reason) = 0;
    // A request the server answered itself, before any handler: malformed,
    // too large, too slow (400, 408, 413, 431...).
    virtual void RequestRefused(unsigned status) = 0;
};

}  // namespace jokeserver
