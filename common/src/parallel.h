#ifndef ORLIVANE_PARALLEL_H
#define ORLIVANE_PARALLEL_H

// Tasks spread over threads kept for the process. Which thread does which task changes
// nothing in the results: every task writes its own part, and the callers combine per-task
// results in an order-free way.

#include <atomic>

namespace orlivane::parallel {

namespace detail {

// Runs work(context, 0) on the calling thread and lends it up to helpers kept threads, each
// calling work(context, w) with its own w in 1 .. helpers; returns once every helper that
// joined has left. Inline, with no thread, where the build has none.
void shareWork(int helpers, void (*work)(const void* context, int worker), const void* context) noexcept;

}  // namespace detail

// Runs task(t, worker) for t = 0 .. tasks - 1 on up to `threads` threads (the caller's
// among them); worker < threads names the thread, for per-thread scratch, unique among the
// threads of the call. A thread that cannot be had is done without. `task` must not throw.
template <class Task>
void forEachTask(int threads, int tasks, const Task& task) noexcept {
    if (threads > tasks) threads = tasks;
    if (threads <= 1) {
        for (int t = 0; t < tasks; ++t) task(t, 0);
        return;
    }
    struct Shared {
        const Task& task;
        int tasks;
        std::atomic<int> next{0};
    } shared{task, tasks};
    detail::shareWork(
        threads - 1,
        [](const void* context, int worker) {
            auto& s = *static_cast<Shared*>(const_cast<void*>(context));
            for (int t; (t = s.next.fetch_add(1)) < s.tasks;) s.task(t, worker);
        },
        &shared);
}

// The stack each kept thread is made with: the tasks keep no large arrays on theirs, and an
// idle thread holds its stack's address space for the rest of the process.
constexpr unsigned long kWorkerStackBytes = 2ul << 20;

}  // namespace orlivane::parallel

#endif
