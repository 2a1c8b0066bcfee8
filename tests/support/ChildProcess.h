// A child process running a program, its stdout and stderr on pipes, killed
// when the object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace testsupport {

class Process {
public:
    Process(const std::string& program, const std::vector<std::string>& args,
            const std::filesystem::path& folder);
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
    const std::string& Stdout() const { return stdout_; }
    const std::string& Stderr() const { return stderr_; }
    // Reads what stderr holds so far without waiting.
    const std::string& StderrSoFar();

private:
    static bool ReadSome(int fd, std::string& into, std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool exited_ = false;
    int exitCode_ = -1;
    std::string stdout_;
    std::string stderr_;
};

}  // namespace testsupport
