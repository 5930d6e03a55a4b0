// The relay of the native bridge. Run at document start in a script world of its own, in the
// top frame of our own pages only: the one place that can reach the native message handler.
// It posts the text of each bridge event dispatched on this document; the native side reads
// and checks the message itself.
(function (eventName) {
  'use strict';
  var handler = window.webkit.messageHandlers.kelvo;
  document.addEventListener(eventName, function (e) {
    if (typeof e.detail === 'string') handler.postMessage(e.detail);
  }, true);
})
