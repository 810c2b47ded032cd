#include "parallel.h"

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)

namespace orlivane::parallel::detail {

void shareWork(int, void (*work)(const void*, int), const void* context) noexcept { work(context, 0); }

}  // namespace orlivane::parallel::detail

#else

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace orlivane::parallel::detail {
namespace {

// A call's work, on its caller's stack; every field but the first three under the pool's mutex.
struct Job {
    void (*work)(const void*, int) = nullptr;
    const void* context = nullptr;
    int wanted = 0;
    int joined = 0;
    int left = 0;
    bool closed = false;
    Job* nextOpen = nullptr;
    std::condition_variable allLeft;
};

// The kept threads and the jobs still taking helpers. Never destroyed: idle threads wait on
// it until the process ends, and a fork's child leaves its parent's behind (its threads do
// not exist there, and its mutex may be held), reachable from `previous`.
struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    Job* open = nullptr;         // jobs with helpers still wanted, oldest first
    int idle = 0;                // threads waiting for a job
    std::atomic<int> wanted{0};  // the helpers all open jobs still want; read unlocked by the spinning
    Pool* previous = nullptr;
};

std::atomic<Pool*> current{nullptr};
std::atomic<bool> forkHandled{false};
std::atomic<Pool*> abandoned{nullptr};  // a parent's pool, while its child has none of its own

void unlink(Pool& pool, Job& job) {
    for (Job** at = &pool.open; *at; at = &(*at)->nextOpen)
        if (*at == &job) {
            *at = job.nextOpen;
            pool.wanted -= job.wanted - job.joined;
            return;
        }
}

constexpr std::chrono::microseconds kSpin{100};

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

void* serve(void* argument) {
    Pool& pool = *static_cast<Pool*>(argument);
    std::unique_lock<std::mutex> lock(pool.mutex);
    for (bool spin = false;;) {
        Job* job = pool.open;
        if (!job) {
            // The stages of a run follow each other closely: a thread just done looks for the
            // next for a little while before it sleeps, and is not woken late.
            if (spin) {
                spin = false;
                lock.unlock();
                const auto until = std::chrono::steady_clock::now() + kSpin;
                for (int i = 1; pool.wanted.load(std::memory_order_relaxed) == 0; ++i) {
                    pause();
                    if (i % 64 == 0 && std::chrono::steady_clock::now() > until) break;
                }
                lock.lock();
                continue;
            }
            pool.wake.wait(lock);
            continue;
        }
        spin = true;
        --pool.idle;
        --pool.wanted;
        const int worker = ++job->joined;
        if (job->joined == job->wanted) pool.open = job->nextOpen;
        lock.unlock();
        job->work(job->context, worker);
        lock.lock();
        ++pool.idle;
        // Told under the lock: the caller cannot return, and its job go, before this thread
        // has let the lock go and with it the job.
        if (++job->left == job->joined && job->closed) job->allLeft.notify_one();
    }
}

// Where a fresh pool cannot be had, the child's calls make one when they come, and keep
// the parent's behind.
void forkChild() {
    Pool* old = current.load(std::memory_order_relaxed);
    Pool* fresh = new (std::nothrow) Pool;
    if (fresh) fresh->previous = old;
    else if (old) abandoned.store(old, std::memory_order_relaxed);
    current.store(fresh, std::memory_order_release);
}

// Null where there is no memory for one: the call then runs on its caller alone.
Pool* pool() {
    Pool* pool = current.load(std::memory_order_acquire);
    if (pool) return pool;
    if (!forkHandled.exchange(true)) pthread_atfork(nullptr, nullptr, forkChild);
    Pool* fresh = new (std::nothrow) Pool;
    if (!fresh) return nullptr;
    fresh->previous = abandoned.exchange(nullptr, std::memory_order_relaxed);
    if (current.compare_exchange_strong(pool, fresh, std::memory_order_acq_rel)) return fresh;
    abandoned.store(fresh->previous, std::memory_order_relaxed);
    delete fresh;
    return pool;
}

// A kept thread more, counted idle from the start; false where none can be had.
bool addThread(Pool& pool) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool made = pthread_create(&thread, &attributes, serve, &pool) == 0;
    pthread_attr_destroy(&attributes);
    if (made) ++pool.idle;
    return made;
}

}  // namespace

void shareWork(int helpers, void (*work)(const void* context, int worker), const void* context) noexcept {
    Pool* kept = detail::pool();
    if (!kept) return work(context, 0);
    Pool& pool = *kept;
    Job job;
    job.work = work;
    job.context = context;
    job.wanted = helpers;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        Job** end = &pool.open;
        while (*end) end = &(*end)->nextOpen;
        *end = &job;
        pool.wanted += helpers;
        // Threads are made only where the open jobs want more than wait: never more than
        // threads made for each call would have been at once.
        while (pool.idle < pool.wanted && addThread(pool)) {
        }
    }
    pool.wake.notify_all();
    work(context, 0);
    std::unique_lock<std::mutex> lock(pool.mutex);
    job.closed = true;
    unlink(pool, job);
    job.allLeft.wait(lock, [&] { return job.left == job.joined; });
}

}  // namespace orlivane::parallel::detail

#endif
