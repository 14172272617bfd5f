#pragma once

#include <signal.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace tavelorn {

// While alive, SIGINT, SIGTERM and SIGHUP do not end the process at once: a helper
// thread waits for them, removes the file named by remove_on_signal (if any) and then
// ends the process with the signal's usual status. Create it on the main thread before
// any other thread starts, so that every thread inherits the blocked signals.
class SignalCleanup {
  public:
    SignalCleanup();
    ~SignalCleanup();
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;

    void remove_on_signal(const std::string& path);
    void forget();  // the file is committed or gone: leave it alone

  private:
    void wait_for_signals();

    sigset_t signals_{};
    sigset_t previous_mask_{};
    std::mutex mutex_;
    std::string path_;  // guarded by mutex_
    std::atomic<bool> stopping_{false};
    std::thread waiter_;
};

}  // namespace tavelorn
