/*
 * Runs a function on a detached thread with a chosen stack size and counts the usable processors.
 * The function passes through pthread_create as a raw pointer, and ownership changes hands only
 * once the thread exists.
 */
#include "base/threads.h"

#include <pthread.h>
#include <sched.h>

#include <memory>

#include "base/os_error.h"

namespace tavelorn {

namespace {

void* thread_entry(void* argument) {
    // Takes ownership first, so the function object is freed when the body returns.
    const std::unique_ptr<std::function<void()>> body(
        static_cast<std::function<void()>*>(argument));
    (*body)();
    return nullptr;
}

}  // namespace

std::expected<void, std::string> start_detached_thread(std::function<void()> body,
                                                       std::size_t stack_size) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    int code = pthread_attr_init(&attributes);
    if (code != 0) return std::unexpected(os_error_text(code));
    code = pthread_attr_setstacksize(&attributes, stack_size);
    // Each step runs only if the previous ones succeeded; pthread calls return their code instead
    // of setting errno.
    if (code == 0) code = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (code == 0) code = pthread_create(&thread, &attributes, thread_entry, owned.get());
    pthread_attr_destroy(&attributes);
    if (code != 0) return std::unexpected(os_error_text(code));
    // The thread may already have freed the body, so release only forgets the pointer.
    owned.release();  // the thread owns its body now
    return {};
}

std::size_t available_processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<std::size_t>(count) : 1;
}

}  // namespace tavelorn
