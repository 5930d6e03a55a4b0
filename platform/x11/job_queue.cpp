/*
 * Hands jobs from other threads to one polling thread: the job is listed under the mutex first,
 * then a pipe byte wakes the poller, which must drain the pipe before running the list, or a
 * wake-up could be lost.
 */
#include "x11/job_queue.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/io.hpp"

namespace kelvo::platform::x11 {

base::Result<std::unique_ptr<JobQueue>> JobQueue::open(std::string_view pipe) {
    int fds[2];
    // Non-blocking, so drain_wake() ends at an empty pipe and post() cannot hang on a full one.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return base::err(fmt::format("cannot create {}: {}", pipe, base::errno_text(errno)));
    return std::unique_ptr<JobQueue>(new JobQueue(fds[0], fds[1]));
}

JobQueue::~JobQueue() {
    ::close(wake_read_);
    ::close(wake_write_);
}

bool JobQueue::post(std::function<void()> job) {
    {
        std::lock_guard l(mutex_);
        if (stopped_) return false;
        jobs_.push_back(std::move(job));
    }
    // A full pipe (EAGAIN) wakes the thread as well as one more byte would.
    const char b = 1;
    while (::write(wake_write_, &b, 1) < 0 && errno == EINTR) {
    }
    return true;
}

void JobQueue::run_queued() {
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard l(mutex_);
        // A job posted while these run lands in the emptied list and waits for the next call.
        jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();
}

void JobQueue::drain_wake() {
    char buf[64];
    while (::read(wake_read_, buf, sizeof(buf)) > 0) {
    }
}

void JobQueue::stop() {
    std::lock_guard l(mutex_);
    stopped_ = true;
    for (auto& job : jobs_) job();
    jobs_.clear();
}

}  // namespace kelvo::platform::x11
