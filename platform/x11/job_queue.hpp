#pragma once
// Jobs that other threads hand to a service's connection thread, and the pipe that wakes that
// thread's poll() when one is queued. The connection thread alone runs the jobs.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/result.hpp"

namespace kelvo::platform::x11 {

class JobQueue {
  public:
    // `pipe` names the wake pipe in the error ("the clipboard's wake pipe").
    static base::Result<std::unique_ptr<JobQueue>> open(std::string_view pipe);
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // Queues the job and wakes the connection thread; false once stop() has run, and then the
    // job is dropped.
    bool post(std::function<void()> job);
    // Runs the jobs queued so far, outside the lock: a job may post again.
    void run_queued();
    // For the connection thread's poll(): readable once a job has been posted.
    int wake_fd() const { return wake_read_; }
    // Empties the wake pipe after poll() found it readable.
    void drain_wake();
    // The connection thread's last word: jobs posted before it still run, later ones are refused.
    void stop();

  private:
    JobQueue(int wake_read, int wake_write) : wake_read_(wake_read), wake_write_(wake_write) {}

    int wake_read_, wake_write_;
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool stopped_ = false;  // under mutex_
};

}  // namespace kelvo::platform::x11
