#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

// Reproducers of damaged files and states, kept in tests/fixtures/damaged.
inline std::string damagedFixture(const std::string& name)
{
    std::ifstream in(std::string(VESK_SOURCE_DIR) + "/tests/fixtures/damaged/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Runs a call that must return. A call that is still running after the time given would
// hang the test binary for good, so the binary reports it and ends at once.
inline void mustReturnWithin(std::chrono::seconds limit, const char* what, const std::function<void()>& call)
{
    struct Shared
    {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
    };
    auto shared = std::make_shared<Shared>();

    std::thread worker([shared, &call] {
        call();
        std::lock_guard<std::mutex> hold(shared->lock);
        shared->finished = true;
        shared->done.notify_all();
    });

    std::unique_lock<std::mutex> wait(shared->lock);
    if (! shared->done.wait_for(wait, limit, [&] { return shared->finished; }))
    {
        std::fprintf(stderr, "FAILED: %s did not return within %d s\n", what, (int) limit.count());
        std::fflush(stderr);
        std::_Exit(1);
    }
    wait.unlock();
    worker.join();
}
