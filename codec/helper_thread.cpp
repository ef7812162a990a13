#include "helper_thread.hpp"

#if defined(MARVEK_HELPER_THREAD)
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#endif

namespace marvek {

#if defined(MARVEK_HELPER_THREAD)
namespace {

// Jobs are counted: the helper runs one each time `posted` moves on and
// reports it in `finished`.  Both sides wait on the counters themselves (a
// futex where there is one), after a spin: a job lasts about a millisecond,
// and the other side is mostly just about to finish its own half.
struct Mailbox {
    std::atomic<std::uint32_t> posted{0};
    std::atomic<std::uint32_t> finished{0};
    void (*job)(void*) = nullptr;
    void* argument = nullptr;
};
Mailbox mailbox;

// Waits until `counter` differs from `old`; returns the new value.  Spins
// for up to half a millisecond first: the other thread is mostly a few
// microseconds to a few hundred from done, and being put to sleep and woken
// again costs tens of microseconds on a virtual machine.
std::uint32_t wait_for_change(std::atomic<std::uint32_t>& counter, std::uint32_t old) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
    for (;;) {
        for (int spin = 0; spin < 64; ++spin) {
            const std::uint32_t now = counter.load(std::memory_order_acquire);
            if (now != old) return now;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() > give_up) break;
    }
    for (;;) {
        counter.wait(old, std::memory_order_acquire);
        const std::uint32_t now = counter.load(std::memory_order_acquire);
        if (now != old) return now;
    }
}

void* helper_main(void*) {
    std::uint32_t seen = 0;
    for (;;) {
        seen = wait_for_change(mailbox.posted, seen);
        mailbox.job(mailbox.argument);
        mailbox.finished.store(seen, std::memory_order_release);
        mailbox.finished.notify_one();
    }
}

// Processors this process may run on: two threads on one would only take
// turns, and spin while they wait for each other.
long usable_processors() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
    return sysconf(_SC_NPROCESSORS_ONLN);
}

bool start_helper() {
    if (usable_processors() < 2) return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, helper_main, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

}  // namespace

bool helper_thread_ready() {
    static const bool ready = start_helper();
    return ready;
}

void helper_thread_run(void (*job)(void*), void* argument) {
    mailbox.job = job;
    mailbox.argument = argument;
    mailbox.posted.fetch_add(1, std::memory_order_release);
    mailbox.posted.notify_one();
}

bool helper_thread_wait() {
    const std::uint32_t target = mailbox.posted.load(std::memory_order_relaxed);
    std::uint32_t done = mailbox.finished.load(std::memory_order_acquire);
    const bool waited = done != target;
    while (done != target) done = wait_for_change(mailbox.finished, done);
    return waited;
}

#else

bool helper_thread_ready() { return false; }
void helper_thread_run(void (*job)(void*), void* argument) { job(argument); }
bool helper_thread_wait() { return false; }

#endif

}  // namespace marvek
