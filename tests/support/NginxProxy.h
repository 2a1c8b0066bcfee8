// nginx on 127.0.0.1 in front of one upstream port, proxying as deploy/nginx
// does (HTTP/1.1 to the upstream, Host and X-Forwarded-For passed on), to see
// what the front end of a deployment does with a request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "TempDir.h"

namespace testsupport {

// A loopback port free right now (nginx can't be told to pick one); another
// program may take it before nginx binds it.
uint16_t FreeLoopbackPort();

// Returns the nginx program, or an empty path when it is not installed.
std::filesystem::path FindNginx();

class NginxProxy {
public:
    // Starts nginx, when installed. It cannot listen on port 0: it gets a port
    // free right now, and another one when that was taken before it bound it.
    explicit NginxProxy(uint16_t upstreamPort);
    NginxProxy(const NginxProxy&) = delete;
    NginxProxy& operator=(const NginxProxy&) = delete;

    bool Installed() const { return installed_; }
    // The port nginx serves on; 0 when it is not installed or did not start (see Problem).
    uint16_t Port() const { return port_; }
    const std::string& Problem() const { return problem_; }

private:
    bool TryPort(uint16_t port, uint16_t upstreamPort);

    TempDir dir_;
    std::unique_ptr<Process> process_;
    bool installed_ = false;
    uint16_t port_ = 0;
    std::string problem_;
};

}  // namespace testsupport
