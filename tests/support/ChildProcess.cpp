/*
 * Starts a program with fork and exec and collects its output through two pipes. A background
 * thread drains stderr into a string guarded by a mutex, while stdout is read only when the owner
 * calls ReadLineMatching or when Running notices the exit. Running is the one place that records
 * the exit code, and Wait and the destructor rely on the state it leaves.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "WaitFor.h"

namespace testsupport {

using namespace std::chrono_literals;

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::filesystem::path& folder, ProcessOptions options) {
    int out[2];
    int err[2];
    // Close-on-exec keeps these descriptors out of the program; the copies dup2 makes as 1 and 2
    // do not carry the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    // The argv pointers refer to these strings, which are built before the fork so that the child
    // need not allocate memory.
    std::vector<std::string> copies = args;
    std::string binary = program;
    std::vector<char*> argv;
    argv.push_back(binary.data());
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Opened while still root: the user nobody may not be able to reach the
    // program's folder (a checkout in a private folder), only run the file.
    const int programFd =
        options.asNobody && getuid() == 0 ? open(binary.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Done before the user changes, so root can still enter a folder closed to nobody. The
        // child leaves with _exit, which does not flush stdio buffers copied from the parent.
        if (chdir(folder.c_str()) != 0) _exit(126);
        // Groups go first and the user last, because after setuid the process may no longer change
        // its groups.
        if (options.asNobody && getuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(126);
        }
        if (options.softFileLimit != 0) {
            rlimit files{};
            getrlimit(RLIMIT_NOFILE, &files);
            // Only the soft limit changes; a value above the hard limit can fail and end the child
            // with 125.
            files.rlim_cur = options.softFileLimit;
            if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(125);
        }
        if (programFd >= 0) {
            fexecve(programFd, argv.data(), environ);
        } else {
            execv(binary.c_str(), argv.data());
        }
        _exit(127);
    }
    if (programFd >= 0) close(programFd);
    // While the parent held a write end open, its reads would never reach end of file.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    stderrReader_ = std::jthread([this](std::stop_token stop) { DrainStderr(stop); });
}

void Process::DrainStderr(std::stop_token stop) {
    // Returns false at end of file or when nothing came within waitMs.
    auto readChunk = [this](int waitMs, bool& ended) {
        pollfd waiting{err_, POLLIN, 0};
        if (poll(&waiting, 1, waitMs) <= 0) return false;
        char chunk[4096];
        ssize_t got = read(err_, chunk, sizeof chunk);
        ended = got <= 0;
        if (ended) return false;
        // Locked only for the append, so Stderr() never waits for a poll or read.
        std::lock_guard lock(stderrMutex_);
        stderr_.append(chunk, static_cast<size_t>(got));
        return true;
    };
    bool ended = false;
    // Short polls, so the reader also ends when a grandchild keeps the pipe open.
    while (!ended && !stop.stop_requested()) readChunk(100, ended);
    // Asked to stop once the child has exited: whatever it wrote is in the pipe.
    while (!ended && readChunk(0, ended)) {
    }
}

std::string Process::Stderr() const {
    std::lock_guard lock(stderrMutex_);
    return stderr_;
}

// The child is killed and reaped first, then the reader is joined, and only then are the pipes
// closed, since the reader still uses err_.
Process::~Process() {
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stderrReader_.joinable()) {
        stderrReader_.request_stop();
        stderrReader_.join();
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

// Lines are taken out of stdout_ as they are tested, matching or not. With "a\nready\nb" buffered
// and the pattern "ready", the call returns "ready" without its newline and leaves "b" for the
// next call. An unfinished last line is never tested.
std::string Process::ReadLineMatching(const std::regex& pattern,
                                      std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        size_t newline;
        while ((newline = stdout_.find('\n')) != std::string::npos) {
            std::string line = stdout_.substr(0, newline);
            stdout_.erase(0, newline + 1);
            if (std::regex_search(line, pattern)) return line;
        }
        if (!ReadSome(out_, stdout_, deadline)) break;
    }
    return {};
}

int Process::Wait(std::chrono::milliseconds timeout) {
    return WaitFor([this] { return !Running(); }, timeout) ? exitCode_ : -1;
}

bool Process::Running() {
    if (exited_) return false;
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has been reaped.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    exited_ = true;
    // A child ended by a signal reports 128 plus its number, so SIGKILL (9) gives 137.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Collects what is left in the pipe. The deadline bounds the wait when a grandchild still
    // holds stdout open.
    auto deadline = std::chrono::steady_clock::now() + 1s;
    while (ReadSome(out_, stdout_, deadline)) {
    }
    if (stderrReader_.joinable()) {
        // The reader stops at end of file, or at the next quiet moment.
        stderrReader_.request_stop();
        stderrReader_.join();
    }
    return false;
}

void Process::Signal(int signal) {
    // After reaping, the pid may belong to another process, so nothing is sent.
    if (!exited_) kill(pid_, signal);
}

bool Process::ReadSome(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd, POLLIN, 0};
    // Clamped at 0 because a negative timeout would make poll wait forever.
    if (poll(&waiting, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) {
        return false;
    }
    char chunk[4096];
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) return false;
    into.append(chunk, static_cast<size_t>(got));
    return true;
}

}  // namespace testsupport
