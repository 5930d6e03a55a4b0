/*
 * Answers monitor and cursor queries from values the test stores, with one mutex over all of them
 * so that a test can change them while another thread asks. Scripted answers serve enumerations
 * only; point lookups search the plain list and leave the script queue untouched.
 */
#include "fakes/fake_monitors.hpp"

#include <fmt/format.h>

namespace kelvo::fakes {

using kelvo::platform::Monitor;

Monitor FakeMonitors::monitor(std::string name, std::int32_t x, std::int32_t y, std::uint32_t w,
                              std::uint32_t h, float scale) {
    Monitor m;
    m.name = std::move(name);
    m.x = x;
    m.y = y;
    m.width = w;
    m.height = h;
    m.scale_factor = scale;
    return m;
}

base::Result<std::vector<Monitor>> FakeMonitors::monitors() {
    std::lock_guard l(m_);
    ++enumerations_;
    if (!script_.empty()) {
        // Moved out before the pop, which destroys the queue's front element.
        auto r = std::move(script_.front());
        script_.pop_front();
        return r;
    }
    return list_;
}

base::Result<Monitor> FakeMonitors::monitor_at(std::int32_t x, std::int32_t y) {
    std::lock_guard l(m_);
    // Recorded before the search, so a lookup that finds nothing is remembered too.
    last_lookup_ = {x, y};
    for (auto& m : list_) {
        // Missing properties count as 0, so a monitor without a width or height contains no point.
        // The 64-bit sums cannot overflow, and the far edges are exclusive: x = -1920 with width
        // 1920 covers -1920 to -1.
        std::int64_t mx = m.x.value_or(0), my = m.y.value_or(0);
        std::int64_t mw = m.width.value_or(0), mh = m.height.value_or(0);
        if (mx <= x && x < mx + mw && my <= y && y < my + mh) return m;
    }
    return base::err(fmt::format("no monitor contains the point ({}, {})", x, y));
}

base::Result<base::PhysicalPositionF> FakeMonitors::cursor_position() {
    std::lock_guard l(m_);
    return cursor_;
}

void FakeMonitors::set(std::vector<Monitor> list) {
    std::lock_guard l(m_);
    list_ = std::move(list);
}

void FakeMonitors::script(base::Result<std::vector<Monitor>> answer) {
    std::lock_guard l(m_);
    script_.push_back(std::move(answer));
}

void FakeMonitors::set_cursor(base::Result<base::PhysicalPositionF> cursor) {
    std::lock_guard l(m_);
    cursor_ = std::move(cursor);
}

int FakeMonitors::enumerations() const {
    std::lock_guard l(m_);
    return enumerations_;
}

std::optional<std::pair<std::int32_t, std::int32_t>> FakeMonitors::last_lookup() const {
    std::lock_guard l(m_);
    return last_lookup_;
}

}  // namespace kelvo::fakes
