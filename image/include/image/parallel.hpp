#pragma once
// Splitting row ranges over a few short-lived threads. The image operations are called from
// worker threads of the application, never from a pool of our own, so a call starts its threads
// and joins them before it returns; nothing outlives it.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace kelvo::image::detail {

inline unsigned worker_count() {
    const unsigned n = std::thread::hardware_concurrency();
    return std::clamp(n, 1u, 8u);
}

// Calls fn(begin, end) for consecutive parts of [0, count), each at least `min_chunk` long, on
// up to worker_count() threads (the calling thread takes the first part). When a thread cannot
// be started its part runs on the calling thread. The first exception is rethrown after all
// parts have finished.
template <class Fn>
void parallel_ranges(std::size_t count, std::size_t min_chunk, Fn&& fn) {
    if (count == 0) return;
    min_chunk = std::max<std::size_t>(min_chunk, 1);
    std::size_t parts = std::min<std::size_t>(worker_count(), (count + min_chunk - 1) / min_chunk);
    if (parts <= 1) {
        fn(std::size_t{0}, count);
        return;
    }
    std::vector<std::exception_ptr> errors(parts);
    auto run = [&](std::size_t part) {
        const std::size_t begin = count * part / parts;
        const std::size_t end = count * (part + 1) / parts;
        try {
            fn(begin, end);
        } catch (...) {
            errors[part] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(parts - 1);
    std::vector<std::size_t> inline_parts;
    for (std::size_t part = 1; part < parts; ++part) {
        try {
            threads.emplace_back(run, part);
        } catch (const std::system_error&) {
            inline_parts.push_back(part);
        }
    }
    run(0);
    for (std::size_t part : inline_parts) run(part);
    for (auto& t : threads) t.join();
    for (auto& e : errors) {
        if (e) std::rethrow_exception(e);
    }
}

}  // namespace kelvo::image::detail
