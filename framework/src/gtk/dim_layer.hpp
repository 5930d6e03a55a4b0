#pragma once
// The dimming of the live desktop below an overlay (Window::set_live_desktop): a window of its
// own, of the screen's visual with an alpha channel, in translucent black, that takes no input
// and is stacked directly below the overlay, with the overlay's holes cut out of it. Only a
// compositing manager shows it translucent, so it exists only while one runs. Main thread.
#include <gdk/gdk.h>

#include <vector>

#include "base/geometry.hpp"

namespace fw::gtk {

class DimLayer {
  public:
    // Below `overlay` (a mapped window of the GDK backend), `dim` opaque (0 to 1).
    DimLayer(GdkWindow* overlay, double dim);
    ~DimLayer();
    DimLayer(const DimLayer&) = delete;
    DimLayer& operator=(const DimLayer&) = delete;

    // Where the overlay lies now, less the holes (device pixels of the overlay), at `scale`
    // device pixels a unit.
    void follow(const std::vector<base::ScreenArea>& holes, int scale);
    bool exists() const { return window_ != nullptr; }

  private:
    GdkWindow* overlay_;
    GdkWindow* window_ = nullptr;
    unsigned long pixel_ = 0;  // its background
};

}  // namespace fw::gtk
