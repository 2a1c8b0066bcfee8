// A child process running a program, its stdout and stderr on pipes, killed
// when the object goes away. stderr is read all along, so a child that logs a
// lot never blocks on a full pipe.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct ProcessOptions {
    // As root, run the program as the unprivileged user nobody, for whom file
    // permissions count.
    bool asNobody = false;
    // When not 0, the child starts with this soft RLIMIT_NOFILE.
    rlim_t softFileLimit = 0;
};

class Process {
public:
    Process(const std::string& program, const std::vector<std::string>& args,
            const std::filesystem::path& folder, ProcessOptions options = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Returns stdout up to and including the first line that matches, or "" at the deadline.
    std::string ReadLineMatching(const std::regex& pattern,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Returns the exit code, or -1 when it has not exited by the deadline.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Returns whether the process is still running (it is reaped when not).
    bool Running();

    void Signal(int signal);
    pid_t Pid() const { return pid_; }
    const std::string& Stdout() const { return stdout_; }
    // What the child wrote to stderr; complete once it has exited.
    std::string Stderr() const;
    // What stderr held so far.
    std::string StderrSoFar() const { return Stderr(); }

private:
    static bool ReadSome(int fd, std::string& into, std::chrono::steady_clock::time_point deadline);
    void DrainStderr(std::stop_token stop);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool exited_ = false;
    int exitCode_ = -1;
    std::string stdout_;
    mutable std::mutex stderrMutex_;
    std::string stderr_;
    std::jthread stderrReader_;
};

}  // namespace testsupport
