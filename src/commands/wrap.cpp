#include "commands/wrap.hpp"

#include "commands/not_available.hpp"

namespace nv_screenshot_lib::commands::wrap {

fw::Task<fw::Status> choose_wrap_event(fw::AppHandle, std::string, bool, std::int32_t,
                                       std::int32_t) {
    co_return not_available("choose_wrap_event");
}

fw::Task<fw::Status> mobile_wrap_screenshot_event(fw::AppHandle, std::string, std::string) {
    co_return not_available("mobile_wrap_screenshot_event");
}

fw::Task<fw::Status> open_choose_wrap_event(fw::AppHandle) {
    co_return not_available("open_choose_wrap_event");
}

}  // namespace nv_screenshot_lib::commands::wrap
