// SPDX-License-Identifier: GPL-3.0-or-later
#include "queue/termination.h"

#include <QSocketNotifier>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <optional>
#include <thread>
#include <unistd.h>

#include "platform/files.h"

namespace kolvex {

namespace {

using namespace std::chrono_literals;

// The normal shutdown's time after the first signal, and the removal's after
// that; how often the watchdog looks for a signal that no handler ran for.
constexpr auto shutdownTime = 750ms;
constexpr auto removalTime = 150ms;
constexpr long lookEveryNs = 100'000'000;

int signalPipe[2] = {-1, -1};
std::atomic<int> firstSignal{0};

void terminationSignal(int signo) {
    int none = 0;
    if (!firstSignal.compare_exchange_strong(none, signo)) {
        // A second signal: the user does not want to wait for the first.
        removePartFilesNow();
        _exit(128 + signo);
    }
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
}

extern "C" void onTerminationSignal(int signo) { terminationSignal(signo); }

sigset_t handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signo);
    return set;
}

// Ends the process when the normal shutdown has not done so in time. It also
// takes the signals that no handler runs for: the kernel hands a signal to
// one thread, and a thread stuck in the kernel (a read from a file system
// that does not answer) never runs its handler; the signal stays pending for
// the process, and this thread, which blocks them, takes it from there.
// The removal itself may block too, so the process ends after a bounded wait
// for it regardless.
void watchdog() {
    const sigset_t handled = handledSignals();
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    std::optional<std::chrono::steady_clock::time_point> deadline;
    while (!deadline || std::chrono::steady_clock::now() < *deadline) {
        const timespec slice{0, lookEveryNs};
        if (const int signo = sigtimedwait(&handled, nullptr, &slice); signo > 0) terminationSignal(signo);
        if (!deadline && firstSignal) deadline = std::chrono::steady_clock::now() + shutdownTime;
    }
    const int code = 128 + firstSignal.load();
    std::thread([code] {
        removePartFilesNow();
        _exit(code);
    }).detach();
    std::this_thread::sleep_for(removalTime);
    _exit(code);
}

}  // namespace

TerminationSignals::TerminationSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char signo = 0;
        while (read(signalPipe[0], &signo, 1) == 1) emit received(signo);
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) sigaction(signo, &action, nullptr);
    std::thread(watchdog).detach();
}

TerminationSignals& TerminationSignals::install() {
    static TerminationSignals* instance = new TerminationSignals;  // lives as long as the process
    return *instance;
}

}  // namespace kolvex
