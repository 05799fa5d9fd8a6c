#include "optim/isolated.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kval::optim {

namespace {

// Owns a file descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const noexcept { return fd_; }
    void reset() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The child's output streams go nowhere: what the library says as it
// fails (an assertion's text) is no message of the user's run, whose
// error stream the parent may be capturing.
void silence_output() noexcept {
    int null = ::open("/dev/null", O_WRONLY);
    if (null < 0) return;
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) ::close(null);
}

[[noreturn]] void child(int out, const std::function<std::string()> &work) noexcept {
    silence_output();
    int status = 1;
    try {
        std::string bytes = work();
        const char *p = bytes.data();
        size_t left = bytes.size();
        while (left > 0) {
            ssize_t n = ::write(out, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ::_exit(1);
            p += n, left -= size_t(n);
        }
        status = 0;
    } catch (...) {
    }
    ::_exit(status);
}

// Reads until the end of the pipe or the deadline; false at the deadline.
bool read_all(int in, std::chrono::steady_clock::time_point deadline, std::string &answer) {
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{in, POLLIN, 0};
        int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        answer.append(buf, size_t(n));
    }
}

int wait_for(pid_t pid) noexcept {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

IsolatedResult run_isolated(const std::function<std::string()> &work, int timeout_ms, std::string &answer) noexcept {
    answer.clear();
    try {
        int fds[2];
        if (::pipe(fds) != 0) return IsolatedResult::CannotStart;
        Fd in(fds[0]), out(fds[1]);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        pid_t pid = ::fork();
        if (pid < 0) return IsolatedResult::CannotStart;
        if (pid == 0) {
            in.reset();
            child(out.get(), work);
        }
        out.reset();
        bool finished = read_all(in.get(), deadline, answer);
        if (!finished) {
            ::kill(pid, SIGKILL);
            wait_for(pid);
            answer.clear();
            return IsolatedResult::TimedOut;
        }
        int status = wait_for(pid);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            answer.clear();
            return IsolatedResult::Crashed;
        }
        return IsolatedResult::Ok;
    } catch (...) {
        answer.clear();
        return IsolatedResult::CannotStart;
    }
}

}  // namespace kval::optim
