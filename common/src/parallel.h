#ifndef ORLIVANE_PARALLEL_H
#define ORLIVANE_PARALLEL_H

// Tasks spread over threads made for the call. Which thread does which task changes nothing
// in the results: every task writes its own part, and the callers combine per-task results
// in an order-free way.

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace orlivane::parallel {

// Runs task(t, worker) for t = 0 .. tasks - 1 on up to `threads` threads (the caller's
// among them); worker < threads names the thread, for per-thread scratch. A thread that
// cannot be created is done without. `task` must not throw.
template <class Task>
void forEachTask(int threads, int tasks, const Task& task) noexcept {
    if (threads > tasks) threads = tasks;
    std::atomic<int> next{0};
    auto work = [&](int worker) {
        for (int t; (t = next.fetch_add(1)) < tasks;) task(t, worker);
    };
    std::vector<std::thread> pool;
    for (int w = 1; w < threads; ++w) {
        try {
            pool.emplace_back(work, w);
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    work(0);
    for (auto& t : pool) t.join();
}

}  // namespace orlivane::parallel

#endif
