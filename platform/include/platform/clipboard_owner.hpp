#pragma once
// The X clipboard (the CLIPBOARD selection) held by a display connection and a thread of its
// own. On X11 a pasting program fetches the data from the owner when it pastes, and a clipboard
// manager does so the moment the owner changes; an owner that answers from the toolkit's main
// loop makes them wait whenever that loop is busy (a window being built, a page being hidden),
// once per piece of a large transfer. This one answers from its own thread, whatever the rest
// of the program does.
//
// Served per the ICCCM: TARGETS, TIMESTAMP and MULTIPLE besides the offered targets; a payload
// larger than one request the server takes goes in INCR pieces, to several readers at once.
// Another client that takes the clipboard ends the offer (transfers under way still finish).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace kelvo::platform {

// One form of the offered data: its target (a MIME type such as "image/png", or an atom name
// such as "UTF8_STRING") and the bytes sent for it.
struct ClipboardItem {
    std::string target;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

struct ClipboardOwnerOptions {
    std::string display;  // empty: $DISPLAY
    // Largest piece of a transfer in bytes; 0: the largest request the server takes. Payloads
    // above it go in INCR pieces of this size.
    std::size_t max_piece = 0;
    // How long closing waits for a clipboard manager to take over the data.
    std::chrono::milliseconds hand_over_wait{3000};
};

class ClipboardOwner {
  public:
    // Closing while holding the clipboard hands the data to the clipboard manager when one
    // runs (SAVE_TARGETS), waiting for it at most hand_over_wait: the data outlives the program.
    virtual ~ClipboardOwner() = default;
    // Takes the clipboard with these forms, replacing what this owner offered before. Returns
    // once the server has made this connection the owner; a reader may ask from then on. Any
    // thread. Fails without forms, with a form without bytes, or when the server keeps another
    // owner.
    virtual base::Status offer(std::vector<ClipboardItem> items) = 0;
    // Gives the clipboard up while this owner holds it; nothing otherwise.
    virtual void release() = 0;
    // Whether this owner holds the clipboard (another client may have taken it since).
    virtual bool owns() const = 0;
};

// Opens the connection and starts its thread. Fails when the display cannot be opened.
base::Result<std::unique_ptr<ClipboardOwner>> open_x11_clipboard_owner(
    ClipboardOwnerOptions options = {});

}  // namespace kelvo::platform
