// SPDX-License-Identifier: GPL-3.0-or-later
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>

// Runs a program through fork and execve with its stdout and stderr on two pipes, and ends it when
// it exceeds its time or memory limit. Both waiting functions read through pump, which adds to one
// shared result, so text already seen by waitForOutput is still in what wait returns. Once the
// child is reaped its process id may belong to another process, so reaped_ guards later signals
// and waits.
extern char** environ;

namespace kolvex::test {

namespace {

// The resident memory of a running process; 0 when it cannot be read.
long residentKb(pid_t pid) {
    // statm counts in pages and its second number is the resident part: 2560 pages of 4096 bytes
    // are 10240 KB.
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The steady clock keeps deadlines right when the system time is changed.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const ProcessOptions& options) {
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    // The 17 characters compared include the equals sign, so a variable whose name merely starts
    // the same way is passed on.
    for (char** e = environ; *e; ++e)
        if (options.keepAutostart || std::strncmp(*e, "KOLVEX_AUTOSTART=", 17) != 0) envStrings.emplace_back(*e);
    std::vector<char*> env;
    // Pointers are taken only once envStrings is complete, because its growth moves the strings.
    for (std::string& e : envStrings) env.push_back(e.data());
    env.push_back(nullptr);
    rlimit limit{rlim_t(options.addressSpaceMb) << 20, rlim_t(options.addressSpaceMb) << 20};

    int out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the new program. The copies dup2 makes at
    // 1 and 2 do not inherit the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    started_ = now();
    memoryLimitKb_ = options.memoryLimitMb * 1024;
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int in = open(options.stdinPath.c_str(), O_RDONLY);
        if (in >= 0) dup2(in, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // 126 reports a folder that could not be entered and 127 a program that could not be
        // started. _exit skips the exit handlers and buffered output copied from the test program.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        if (options.cwdFd >= 0 && fchdir(options.cwdFd) != 0) _exit(126);
        if (options.addressSpaceMb > 0) setrlimit(RLIMIT_AS, &limit);
        // No PATH search takes place, so the first argument must be a path to the program.
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    // With a writing end still open here, reading would never reach the end of the output.
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
}

Child::~Child() {
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

bool Child::pump(int timeoutMs) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0) return false;
    const int n = poll(fds, 2, timeoutMs);
    // A time-out or an interrupted poll is no end of output, so the caller may try again.
    if (n <= 0) return true;
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[65536];
        const ssize_t got = read(fds[i].fd, buf, sizeof buf);
        if (got > 0) {
            (i == 0 ? result_.out : result_.err).append(buf, size_t(got));
        } else if (got == 0 || errno != EINTR) {
            // End of file or a real read error retires this pipe; poll ignores the -1 from then
            // on.
            close(fds[i].fd);
            (i == 0 ? outFd_ : errFd_) = -1;
        }
    }
    return true;
}

bool Child::waitForOutput(const std::string& text, int timeoutMs) {
    const double deadline = now() + timeoutMs / 1000.0;
    const auto seen = [&] {
        return result_.out.find(text) != std::string::npos || result_.err.find(text) != std::string::npos;
    };
    while (!seen()) {
        // One millisecond is added because the conversion cuts off fractions: with 0.4 ms left,
        // poll would get 0 and the loop would spin.
        const double left = deadline - now();
        if (left <= 0 || !pump(int(left * 1000) + 1)) return seen();
    }
    return true;
}

void Child::signal(int signo) {
    if (!reaped_) kill(pid_, signo);
}

void Child::closeOutput() {
    if (outFd_ >= 0) close(outFd_);
    outFd_ = -1;
}

ProcessResult Child::wait(int timeoutMs) {
    const double deadline = now() + timeoutMs / 1000.0;
    int status = 0;
    rusage usage{};
    while (!reaped_) {
        const pid_t done = wait4(pid_, &status, WNOHANG, &usage);
        if (done == pid_) {
            reaped_ = true;
            break;
        }
        if (memoryLimitKb_ > 0 && residentKb(pid_) > memoryLimitKb_) {
            result_.killedForMemory = true;
            kill(pid_, SIGKILL);
            wait4(pid_, &status, 0, &usage);
            reaped_ = true;
            break;
        }
        if (now() > deadline) {
            result_.timedOut = true;
            kill(pid_, SIGKILL);
            wait4(pid_, &status, 0, &usage);
            reaped_ = true;
            break;
        }
        // Reading while waiting matters: a child that fills a pipe nobody empties would block and
        // never exit. It also paces the loop; once both pipes are closed pump returns at once, so
        // the sleep takes over.
        if (!pump(20)) usleep(5000);
    }
    // The rest of the output; bounded, in case a grandchild still holds a pipe.
    const double drainEnd = now() + 2;
    while ((outFd_ >= 0 || errFd_ >= 0) && now() < drainEnd) pump(100);
    // Includes the draining above, so a pipe held open can add up to 2 seconds.
    result_.seconds = now() - started_;
    result_.maxRssKb = usage.ru_maxrss;
    // A child ended by a signal keeps exit code -1.
    if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
    return result_;
}

ProcessResult runProcess(const std::vector<std::string>& argv, int timeoutMs, const ProcessOptions& options) {
    Child child(argv, options);
    return child.wait(timeoutMs);
}

}  // namespace kolvex::test
