#pragma once

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace Vesk::Bank
{
// Workers for `jobs` (0: one per hardware thread).
inline int workerCount(int jobs)
{
    return jobs > 0 ? jobs : (int) std::max(1u, std::thread::hardware_concurrency());
}

// Calls fn(i) for every i in [0, count) on up to `jobs` threads, each taking the next index
// as it finishes one; returns when all are done.
template <typename Fn>
void parallelFor(int count, int jobs, Fn&& fn)
{
    std::atomic<int> next { 0 };
    const auto work = [&] {
        for (int i = next++; i < count; i = next++)
            fn(i);
    };
    const int n = std::min(workerCount(jobs), count);
    std::vector<std::thread> threads;
    for (int t = 1; t < n; ++t)
        threads.emplace_back(work);
    work();
    for (auto& t : threads)
        t.join();
}
} // namespace Vesk::Bank
