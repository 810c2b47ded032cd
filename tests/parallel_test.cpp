// The kept threads behind forEachTask: every task once, worker ids unique within a call,
// calls side by side and inside each other, and a fork's child with threads of its own.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "parallel.h"

namespace orlivane {
namespace {

// Checks one call: each task run once, and no worker id < threads held by two tasks at once.
struct CallCheck {
    explicit CallCheck(int threads, int tasks) : threads(threads), runs(tasks), busy(threads) {}
    void run(int t, int worker) {
        if (worker < 0 || worker >= threads) {
            bad.store(true);
            return;
        }
        if (busy[worker].exchange(true)) bad.store(true);
        runs[t].fetch_add(1);
        std::this_thread::yield();
        busy[worker].store(false);
    }
    void expectDone() const {
        EXPECT_FALSE(bad.load()) << threads << " threads";
        for (std::size_t t = 0; t < runs.size(); ++t) EXPECT_EQ(runs[t].load(), 1) << "task " << t;
    }
    int threads;
    std::vector<std::atomic<int>> runs;
    std::vector<std::atomic<bool>> busy;
    std::atomic<bool> bad{false};
};

// Tasks 0 .. n - 1 each wait for all n to have started: only n threads at once finish them.
// False where they did not meet within a generous while (a missing thread, not a slow one).
bool meetOn(int threads, int n) {
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    std::atomic<bool> met{true};
    parallel::forEachTask(threads, n, [&](int, int) {
        std::unique_lock<std::mutex> lock(m);
        ++arrived;
        cv.notify_all();
        // Once one gave up, the rest do not wait: they would only wait alone.
        if (met.load() && !cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == n; })) met.store(false);
    });
    return met.load();
}

TEST(Parallel, CallsFromSeveralThreadsEachRunEveryTaskOnceWithTheirOwnWorkerIds) {
    struct Case {
        int threads, tasks;
    };
    const Case cases[] = {{2, 2}, {3, 7}, {4, 1000}, {8, 3}, {15, 61}, {6, 6}};
    std::vector<std::thread> callers;
    for (int round = 0; round < 3; ++round)
        for (const Case& c : cases)
            callers.emplace_back([c] {
                for (int repeat = 0; repeat < 20; ++repeat) {
                    CallCheck check(c.threads, c.tasks);
                    parallel::forEachTask(c.threads, c.tasks, [&](int t, int w) { check.run(t, w); });
                    check.expectDone();
                }
            });
    for (auto& caller : callers) caller.join();
}

TEST(Parallel, ACallHasAsManyThreadsAsItAsksWhileOthersRun) {
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop.load()) parallel::forEachTask(4, 40, [](int, int) { std::this_thread::yield(); });
    });
    for (int round = 0; round < 10; ++round) EXPECT_TRUE(meetOn(5, 5)) << "round " << round;
    stop.store(true);
    busy.join();
}

TEST(Parallel, CallsInsideTasksComplete) {
    constexpr int kOuter = 9, kInner = 13;
    std::vector<std::unique_ptr<CallCheck>> inner;
    for (int t = 0; t < kOuter; ++t) inner.push_back(std::make_unique<CallCheck>(3, kInner));
    CallCheck outer(4, kOuter);
    parallel::forEachTask(4, kOuter, [&](int t, int w) {
        outer.run(t, w);
        // The inner ones meet too: each needs its threads while the outer call holds its own.
        EXPECT_TRUE(meetOn(3, 3));
        parallel::forEachTask(3, kInner, [&](int i, int iw) { inner[t]->run(i, iw); });
    });
    outer.expectDone();
    for (const auto& check : inner) check->expectDone();
}

TEST(Parallel, OneThreadOrOneTaskRunsOnTheCallersThread) {
    const std::thread::id caller = std::this_thread::get_id();
    struct Case {
        int threads, tasks;
    };
    for (const Case c : {Case{1, 5}, Case{0, 3}, Case{8, 1}}) {
        std::vector<int> order;
        parallel::forEachTask(c.threads, c.tasks, [&](int t, int w) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            EXPECT_EQ(w, 0);
            order.push_back(t);
        });
        ASSERT_EQ(order.size(), static_cast<std::size_t>(c.tasks)) << c.threads << " threads";
        for (int t = 0; t < c.tasks; ++t) EXPECT_EQ(order[t], t);
    }
}

TEST(Parallel, AForksChildHasThreadsOfItsOwn) {
#ifdef ORLIVANE_TEST_UNDER_EMULATOR
    GTEST_SKIP() << "the emulator cannot run a child forked from a process with threads";
#endif
    // The parent's threads made and idle first: the child inherits their count, not them.
    ASSERT_TRUE(meetOn(6, 6));
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) _exit(meetOn(6, 6) && meetOn(3, 3) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(meetOn(6, 6));
}

}  // namespace
}  // namespace orlivane
