// Page side of the native bridge. Run at document start in the top frame of our own pages only;
// the native side fills in the window label and this view's token. The token never leaves this
// closure, and the native side refuses messages that lack it.
//
// The native message handler is not in this script world at all: it lives in a world of its
// own that only the top frame of our own pages has, where a relay (framework/js/relay.js) takes
// each message from an event on this document and posts it. A frame of another origin can
// neither reach the handler nor dispatch events on this document.
//
// Page -> native: one JSON text per call,
//   {"t": token, "id": n, "cmd": name, "payload": value}    (named arguments)
//   {"t": token, "id": n, "cmd": name, "raw": base64}       (raw bytes)
// Native -> page: __reply(id, ok, value) answers a call once; __event(name, payload, source, target)
// delivers an event to the listeners registered in this page.
(function (meta) {
  'use strict';
  if (window.__KELVO_INTERNALS__) return;
  var doc = document;
  var relayEvent = meta.relayEvent;
  var token = meta.token;
  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();  // event name -> Map(listener id -> callback)
  var nextListener = 1;

  function toBase64(bytes) {
    var chunk = 0x8000, parts = [];
    for (var i = 0; i < bytes.length; i += chunk) {
      parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + chunk)));
    }
    return btoa(parts.join(''));
  }

  function post(message) {
    doc.dispatchEvent(new CustomEvent(relayEvent, {detail: message}));
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var message = {t: token, id: id, cmd: String(cmd)};
      try {
        if (args instanceof ArrayBuffer) {
          message.raw = toBase64(new Uint8Array(args));
        } else if (ArrayBuffer.isView(args)) {
          message.raw = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
        } else {
          message.payload = args === undefined ? {} : args;
        }
        var text = JSON.stringify(message);
        pending.set(id, {resolve: resolve, reject: reject});
        post(text);
      } catch (e) {
        pending.delete(id);
        reject(String(e && e.message ? e.message : e));
      }
    });
  }

  function reply(id, ok, value) {
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value); else p.reject(value);
  }

  function addListener(event, callback) {
    var id = nextListener++;
    var map = listeners.get(event);
    if (!map) { map = new Map(); listeners.set(event, map); }
    map.set(id, callback);
    return id;
  }

  function removeListener(event, id) {
    var map = listeners.get(event);
    if (!map) return false;
    var had = map.delete(id);
    if (map.size === 0) listeners.delete(event);
    return had;
  }

  // target: the label the event was addressed to, null when it went to every window.
  function deliver(event, payload, source, target) {
    var map = listeners.get(event);
    if (!map) return;
    Array.from(map.entries()).forEach(function (entry) {
      try {
        entry[1]({event: event, id: entry[0], payload: payload, source: source,
                  target: target == null ? null : target});
      } catch (e) {
        console.error(e);
      }
    });
  }

  // Audio and video elements cannot load from a custom scheme here (the media player hands the
  // address to GStreamer, which reads only http, https and blob): their files go to the
  // program's loopback server, which serves the same files under the same checks.
  var mediaFile = /\.(mp4|m4v|mov|webm|mkv|ogv|ogg|oga|mp3|m4a|aac|wav|flac|opus)$/i;

  function convertFileSrc(path, protocol) {
    if (!protocol && meta.mediaBase && mediaFile.test(path)) {
      return meta.mediaBase + '/' + encodeURIComponent(path);
    }
    var scheme = protocol ? protocol : meta.fileScheme;
    return scheme + '://localhost/' + encodeURIComponent(path);
  }

  // A large file that a page loads again and again (a picture rewritten several times a
  // second) goes to the loopback server too: WebKit takes a custom scheme's answer in pieces of
  // 8 KB and hands each to the page's process as a message with a shared-memory segment of its
  // own, which for tens of megabytes costs the program and the page seconds of processor time;
  // the server's answer reaches the page at a fraction of that. Without the server: the
  // local-file scheme.
  function loopbackFileSrc(path) {
    if (meta.mediaBase) return meta.mediaBase + '/' + encodeURIComponent(path);
    return convertFileSrc(path);
  }

  // Keys typed after a click wait natively until the page has taken the click's press and
  // release: the page sees them in the order the user gave them. Every press and release of a
  // button is one pointer event (a button pressed while another is held moves the pointer with
  // a button), also where a page cancels the mouse events that would follow.
  var input = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelvoInput;
  if (input) {
    var took = function (e) {
      if (e.type !== 'pointermove' || e.button !== -1) input.postMessage('');
    };
    ['pointerdown', 'pointerup', 'pointercancel', 'pointermove'].forEach(function (type) {
      addEventListener(type, took, {capture: true, passive: true});
    });
  }

  // Without a compositing manager a transparent window takes the shape of what its page draws;
  // the native side looks again when the page changed, at most every 60 ms. Looking costs a
  // picture of the whole page: what changes inside an element marked data-kelvo-shape="inside"
  // (a slide show on an opaque card) stays within what is painted already and is not looked at.
  var shape = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelvoShape;
  if (shape) {
    var shapeTimer = 0;
    var changed = function () {
      if (shapeTimer) return;
      shapeTimer = setTimeout(function () { shapeTimer = 0; shape.postMessage(''); }, 60);
    };
    // The marked element's own attributes count (they may move or hide it); its content not.
    var inside = function (node, own) {
      var from = own && node.nodeType === 1 ? node : node.parentElement;
      return !!(from && from.closest('[data-kelvo-shape="inside"]'));
    };
    new MutationObserver(function (records) {
      for (var i = 0; i < records.length; i++) {
        if (!inside(records[i].target, records[i].type === 'childList')) return changed();
      }
    }).observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
    ['load', 'transitionend', 'animationend', 'resize'].forEach(function (type) {
      addEventListener(type, function (e) {
        if (!(e.target && e.target.nodeType === 1 && inside(e.target, false))) changed();
      }, {capture: true, passive: true});
    });
  }

  // A window is seen only once its page has drawn its first frame; frames run only while the
  // window is shown, and the second one starts after the first was drawn.
  var painted = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelvoPainted;
  if (painted) {
    var afterLoad = function () {
      setTimeout(function () {
        requestAnimationFrame(function () {
          requestAnimationFrame(function () { painted.postMessage(''); });
        });
      }, 0);
    };
    if (document.readyState === 'complete') afterLoad();
    else addEventListener('load', afterLoad, {once: true});
  }

  // A page that draws no dimming of its own over the window's backdrop has the window dim it:
  // the backdrop shows as it is within one rectangle (device pixels from the window's top-left
  // corner) or nowhere (null). With `marks` the window also draws the rectangle's frame, its
  // handles and its size label ({frame, handles, label}, sized in the page's pixels). The last
  // rectangle given in one task is sent, once.
  var mask = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelvoMask;
  var maskHole = null, maskQueued = false;
  function setBackdropHole(rect, marks) {
    if (!mask) return;
    maskHole = rect ? [Number(rect.x), Number(rect.y), Number(rect.width), Number(rect.height)] : [];
    if (rect && marks) {
      maskHole.push((marks.frame ? 1 : 0) | (marks.handles ? 2 : 0), String(marks.label || ''),
                    Number(window.devicePixelRatio) || 1);
    }
    if (maskQueued) return;
    maskQueued = true;
    queueMicrotask(function () {
      maskQueued = false;
      mask.postMessage(maskHole);
    });
  }

  Object.defineProperty(window, '__KELVO_INTERNALS__', {
    value: Object.freeze({
      invoke: invoke,
      convertFileSrc: convertFileSrc,
      loopbackFileSrc: loopbackFileSrc,
      addListener: addListener,
      removeListener: removeListener,
      setBackdropHole: setBackdropHole,
      metadata: Object.freeze({
        currentWindow: Object.freeze({label: meta.label}),
        currentWebview: Object.freeze({label: meta.label}),
        pageScheme: meta.pageScheme,
        fileScheme: meta.fileScheme,
        settings: Object.freeze(meta.settings || {})
      }),
      __reply: reply,
      __event: deliver
    }),
    writable: false,
    configurable: false
  });
})
