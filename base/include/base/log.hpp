#pragma once
// The log facade. Every record has a level, a target (the module path of the code that logs,
// carried but never printed) and a message. Code of every layer logs through it; where the
// records go is one sink per process, installed by the program's logger (the framework's
// fw::log::init). Without a sink every record is discarded.
#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace base::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" (not padded).
constexpr std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "UNKNOWN";
}

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};

// Where the records that pass the level go. Called from any thread, also while another call
// runs: an implementation serialises its own outputs.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual void write(const Record& record) = 0;
};

namespace detail {
struct Installed {
    std::mutex mutex;
    std::shared_ptr<Sink> sink;
    // Highest level that passes; 0 while no sink is installed.
    std::atomic<int> max_level{0};
};
inline Installed& installed() {
    // Never destroyed: a thread that nothing joins (one that waits for a person or a device)
    // may still write a record while the process exits.
    static Installed* state = new Installed;
    return *state;
}
}  // namespace detail

// Replaces the process's sink; records up to `max_level` reach it from now on. A writer keeps
// the sink it took alive until its record is out, so the old one may still see a few records.
inline void install(std::shared_ptr<Sink> sink, Level max_level) {
    auto& s = detail::installed();
    std::shared_ptr<Sink> old;
    std::lock_guard lock(s.mutex);
    old = std::exchange(s.sink, std::move(sink));
    s.max_level.store(s.sink ? static_cast<int>(max_level) : 0, std::memory_order_relaxed);
}
// Removes the sink: records are discarded from now on.
inline void uninstall() {
    install(nullptr, Level::Error);
}

// One atomic load, so a record below the level formats nothing.
inline bool enabled(Level level) {
    return static_cast<int>(level) <= detail::installed().max_level.load(std::memory_order_relaxed);
}

inline void write(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level)) return;
    auto& s = detail::installed();
    std::shared_ptr<Sink> sink;
    {
        std::lock_guard lock(s.mutex);
        sink = s.sink;
    }
    if (sink) sink->write(Record{level, target, message});
}

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(Level::Error)) write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(Level::Warn)) write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(Level::Info)) write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(Level::Debug)) write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(Level::Trace)) write(Level::Trace, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace base::log
