#pragma once
// A monitor provider for tests: layouts that X11 cannot show (negative origins, fractional
// scales, unreadable properties, failing or empty enumerations) and a scripted cursor.
#include <deque>
#include <mutex>
#include <vector>

#include "platform/monitors.hpp"

namespace kelvo::fakes {

class FakeMonitors final : public kelvo::platform::MonitorProvider {
  public:
    // A monitor whose properties are all readable.
    static kelvo::platform::Monitor monitor(std::string name, std::int32_t x, std::int32_t y,
                                            std::uint32_t w, std::uint32_t h, float scale = 1.0f);

    base::Result<std::vector<kelvo::platform::Monitor>> monitors() override;
    base::Result<kelvo::platform::Monitor> monitor_at(std::int32_t x, std::int32_t y) override;
    base::Result<base::PhysicalPositionF> cursor_position() override;

    // What enumerations answer: the scripted answers first, one per call, then `list`.
    void set(std::vector<kelvo::platform::Monitor> list);
    void script(base::Result<std::vector<kelvo::platform::Monitor>> answer);
    void set_cursor(base::Result<base::PhysicalPositionF> cursor);
    int enumerations() const;
    // The point the last monitor_at call asked about.
    std::optional<std::pair<std::int32_t, std::int32_t>> last_lookup() const;

  private:
    mutable std::mutex m_;
    std::vector<kelvo::platform::Monitor> list_;
    std::deque<base::Result<std::vector<kelvo::platform::Monitor>>> script_;
    base::Result<base::PhysicalPositionF> cursor_ = base::PhysicalPositionF{0, 0};
    int enumerations_ = 0;
    std::optional<std::pair<std::int32_t, std::int32_t>> last_lookup_;
};

// A monitor as FakeMonitors::monitor makes it, with the display server's handle by which
// scripted capture services tell monitors apart.
inline kelvo::platform::Monitor monitor(std::string name, std::uint64_t handle, std::int32_t x,
                                        std::int32_t y, std::uint32_t w, std::uint32_t h,
                                        float scale = 1.0f) {
    auto m = FakeMonitors::monitor(std::move(name), x, y, w, h, scale);
    m.handle = handle;
    return m;
}

}  // namespace kelvo::fakes
