/*
 * Runs a private nginx in front of an upstream port. The constructor looks for the program, then
 * lets TryPort write a site file, start nginx on a candidate port and wait for its answer. port_
 * is set once that has worked and stays 0 otherwise; a failed TryPort leaves its reason in
 * problem_.
 */
#include "NginxProxy.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "HttpTestClient.h"
#include "WaitFor.h"

namespace testsupport {

uint16_t FreeLoopbackPort() {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    // The address still has port 0, so bind picks a free port and getsockname reads it back. If
    // either fails, port stays 0, which the constructor counts as a failed attempt.
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(probe);
    return port;
}

std::filesystem::path FindNginx() {
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
        if (access(candidate, X_OK) == 0) return candidate;
    }
    return {};
}

NginxProxy::NginxProxy(uint16_t upstreamPort) {
    std::filesystem::path nginx = FindNginx();
    installed_ = !nginx.empty();
    if (!installed_) {
        problem_ = "nginx is not installed";
        return;
    }
    chmod(dir_.Path().c_str(), 0755);  // nginx may read its files as nobody under root
    for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
        uint16_t port = FreeLoopbackPort();
        if (port != 0 && TryPort(port, upstreamPort)) port_ = port;
    }
}

bool NginxProxy::TryPort(uint16_t port, uint16_t upstreamPort) {
    const std::string folder = dir_.Path().string();
    // Answered by this nginx alone: whatever else listens on the port does not know it.
    const std::string probe =
        "/nginx-probe-" + std::to_string(getpid()) + "-" + std::to_string(port);
    // The site alone; tests/support/private-nginx.sh writes the rest of the configuration.
    std::ofstream conf(dir_.Path() / "site.conf");
    // "location =" matches the probe path exactly and answers it with the path itself as the body;
    // other paths go to the upstream.
    conf << "  server {\n    listen 127.0.0.1:" << port << ";\n"
         << "    client_max_body_size 64k;\n"
         << "    location = " << probe << " { return 200 \"" << probe << "\"; }\n"
         << "    location / {\n      proxy_pass http://127.0.0.1:" << upstreamPort << ";\n"
         << "      proxy_http_version 1.1;\n      proxy_set_header Connection \"\";\n"
         << "      proxy_set_header Host $host;\n"
         << "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
         << "    }\n  }\n";
    // Closed before the process starts, so that the buffered text is in the file when it is read.
    conf.close();
    process_ = std::make_unique<Process>(
        "/bin/bash",
        std::vector<std::string>{PRIVATE_NGINX, folder, folder + "/site.conf", "single"},
        dir_.Path());
    // A port taken after all: nginx gives up binding it after about 2.5 s and exits.
    bool up = WaitFor(
        [&] {
            auto reply = Get(port, probe);
            return (reply && reply->body == probe) || !process_->Running();
        },
        std::chrono::seconds(10));
    // The wait also ends when the process has exited, which saves the rest of the ten seconds, so
    // up alone doesn't mean that nginx serves.
    if (up && process_->Running()) return true;
    // Its stderr has to be fetched before process_ is reset below. The assignment drops the text
    // of an earlier attempt, so problem_ tells of the last one.
    problem_ = "nginx did not start: " + process_->StderrSoFar();
    std::ifstream log(dir_.Path() / "nginx-error.log");
    problem_.append(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    process_.reset();
    return false;
}

}  // namespace testsupport
