// SPDX-License-Identifier: GPL-3.0-or-later
// Running a program as a child process with raw byte arguments (so that names
// with newlines or invalid UTF-8 reach it unchanged), its output captured and
// every wait bounded.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kolvex::test {

struct ProcessResult {
    bool timedOut = false;
    int exitCode = -1;   // when it exited
    int signal = 0;      // when a signal ended it
    long maxRssKb = 0;   // peak resident memory
    double seconds = 0;  // wall time
    bool killedForMemory = false;  // past ProcessOptions::memoryLimitMb
    std::string out, err;
};

struct ProcessOptions {
    std::string cwd;               // empty: the test's own
    int cwdFd = -1;                // else a folder by descriptor (one whose path is too long to name)
    std::string stdinPath = "/dev/null";
    long addressSpaceMb = 0;       // RLIMIT_AS; 0: unlimited
    bool keepAutostart = false;    // pass KOLVEX_AUTOSTART on (it is removed otherwise)
    long memoryLimitMb = 0;        // resident memory, watched while waiting, past which the child is killed; 0: none
};

class Child {
public:
    Child(const std::vector<std::string>& argv, const ProcessOptions& options = {});
    ~Child();  // kills and reaps a child still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Reads output until stdout or stderr contains `text` or the time is up; false then.
    bool waitForOutput(const std::string& text, int timeoutMs);
    void signal(int signo);
    // Closes the reading end of the child's output, as `| head` does once it has its lines.
    void closeOutput();
    // Waits for the end, killing the child when the time is up.
    ProcessResult wait(int timeoutMs);

private:
    bool pump(int timeoutMs);  // reads what is there; false once both pipes are closed
    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    double started_ = 0;
    long memoryLimitKb_ = 0;
    ProcessResult result_;
    bool reaped_ = false;
};

ProcessResult runProcess(const std::vector<std::string>& argv, int timeoutMs, const ProcessOptions& options = {});

}  // namespace kolvex::test
