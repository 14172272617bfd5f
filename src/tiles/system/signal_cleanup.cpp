#include "tiles/system/signal_cleanup.h"

#include <pthread.h>
#include <unistd.h>

#include <ctime>

namespace tavelorn {

namespace {

// How often the waiter looks whether it should stop; bounds the destructor's wait.
constexpr long kPollNanoseconds = 50'000'000;

}  // namespace

SignalCleanup::SignalCleanup() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_mask_);
    waiter_ = std::thread([this] { wait_for_signals(); });
}

SignalCleanup::~SignalCleanup() {
    stopping_ = true;
    waiter_.join();
    // A signal that came in after the waiter stopped is still pending: with the old mask
    // back it ends the process as it would have without this object.
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

void SignalCleanup::remove_on_signal(const std::string& path) {
    const std::lock_guard lock(mutex_);
    path_ = path;
}

void SignalCleanup::forget() {
    const std::lock_guard lock(mutex_);
    path_.clear();
}

void SignalCleanup::wait_for_signals() {
    const timespec poll{0, kPollNanoseconds};
    while (!stopping_) {
        const int signal_number = sigtimedwait(&signals_, nullptr, &poll);
        if (signal_number <= 0) continue;  // timeout or interruption
        {
            const std::lock_guard lock(mutex_);
            if (!path_.empty()) ::unlink(path_.c_str());
        }
        // The default action, delivered to this thread, ends the whole process with the
        // status a shell expects from this signal.
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
        sigset_t just_this;
        sigemptyset(&just_this);
        sigaddset(&just_this, signal_number);
        pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
        raise(signal_number);
        _exit(128 + signal_number);  // not reached unless the signal is ignored upstream
    }
}

}  // namespace tavelorn
