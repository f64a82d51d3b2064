#include "queue/termination.h"

#include <QSocketNotifier>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <thread>
#include <unistd.h>

#include "platform/files.h"

namespace kolvex {

namespace {

using namespace std::chrono_literals;

// The normal shutdown's time after the first signal, and the removal's after that.
constexpr auto shutdownTime = 800ms;
constexpr auto removalTime = 150ms;

int signalPipe[2] = {-1, -1};
std::atomic<int> firstSignal{0};
sem_t watchdogStart;

extern "C" void onTerminationSignal(int signo) {
    int none = 0;
    if (!firstSignal.compare_exchange_strong(none, signo)) {
        // A second signal: the user does not want to wait for the first.
        removePartFilesNow();
        _exit(128 + signo);
    }
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
    sem_post(&watchdogStart);
}

// Ends the process when the normal shutdown has not done so in time. The
// removal itself may block (on the file system that blocked the shutdown),
// so the process ends after a bounded wait for it regardless.
void watchdog(sigset_t handled) {
    pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
    while (sem_wait(&watchdogStart) != 0) {
    }
    std::this_thread::sleep_for(shutdownTime);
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
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0 || sem_init(&watchdogStart, 0, 0) != 0) return;
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char signo = 0;
        while (read(signalPipe[0], &signo, 1) == 1) emit received(signo);
    });
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&handled, signo);
    // The handler runs on the watchdog's thread: the others, this one and
    // those it starts from now on, block the signals. A thread stuck in the
    // kernel (a read from a file system that does not answer) would take a
    // signal and never run its handler.
    std::thread(watchdog, handled).detach();
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) sigaction(signo, &action, nullptr);
}

TerminationSignals& TerminationSignals::install() {
    static TerminationSignals* instance = new TerminationSignals;  // lives as long as the process
    return *instance;
}

}  // namespace kolvex
