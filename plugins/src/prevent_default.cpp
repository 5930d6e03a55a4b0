// The prevention plug-in: a page script that keeps the webview's own keys and its context menu
// from acting in every page. A key counts only with exactly its listed modifiers (Alt, Ctrl, Meta
// and Shift each compared); letters are compared without regard to case.
#include "plugins/system.hpp"

namespace fw::plugins {

namespace {

// [key, ctrl, shift]; Alt and Meta are never part of a listed key, so they must be up.
constexpr const char* kScript = R"JS((function () {
  'use strict';
  var keys = [
    ['f3', 0, 0], ['f', 1, 0], ['g', 1, 0], ['g', 1, 1],   // find
    ['f7', 0, 0],                                           // caret browsing
    ['i', 1, 1],                                            // developer tools
    ['j', 1, 0],                                            // downloads
    ['tab', 0, 1],                                          // focus move
    ['f5', 0, 0], ['f5', 1, 0], ['f5', 0, 1], ['r', 1, 0], ['r', 1, 1],  // reload
    ['u', 1, 0],                                            // view source
    ['o', 1, 0],                                            // open
    ['p', 1, 0], ['p', 1, 1]                                // print
  ];
  function listed(e) {
    if (e.altKey || e.metaKey || typeof e.key !== 'string') return false;
    var k = e.key.toLowerCase();
    for (var i = 0; i < keys.length; i++) {
      if (keys[i][0] === k && !!keys[i][1] === e.ctrlKey && !!keys[i][2] === e.shiftKey) return true;
    }
    return false;
  }
  window.addEventListener('keydown', function (e) { if (listed(e)) e.preventDefault(); }, true);
  window.addEventListener('contextmenu', function (e) { e.preventDefault(); }, true);
})();)JS";

class PreventDefaultPlugin final : public Plugin {
  public:
    std::string name() const override { return "prevent-default"; }
    std::string init_script() const override { return kScript; }

    // The script is on from the start in every page; these only answer.
    bool invoke(const AppHandle&, std::string_view op, Invoke& call) override {
        if (op != "keyboard" && op != "pointer") return false;
        call.resolve(nullptr);
        return true;
    }
};

}  // namespace

std::unique_ptr<Plugin> prevent_default_plugin() {
    return std::make_unique<PreventDefaultPlugin>();
}

}  // namespace fw::plugins
