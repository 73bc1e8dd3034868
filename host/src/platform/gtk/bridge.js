// Page side of the host bridge, injected by the host at document start into
// the top frame of its own pages. Calls go to the script message handler
// "tessary" as JSON text and come back as {"ok": value} or {"err": text}; the
// host delivers events by calling dispatch(name, payload).
(function () {
  'use strict';
  if (window.__TESSARY_IPC__) return;
  var handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.tessary;

  function base64(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function invoke(cmd, args) {
    if (!handler) return Promise.reject('the host bridge is not available');
    var message;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      var bytes = args instanceof ArrayBuffer
        ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message = { cmd: String(cmd), bytes: base64(bytes) };
    } else {
      message = { cmd: String(cmd), args: args === undefined ? {} : args };
    }
    var text;
    try {
      text = JSON.stringify(message);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return handler.postMessage(text).then(function (reply) {
      var answer = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
      return answer.ok;
    });
  }

  var listeners = {};

  // listeners[event] holds the page's callbacks: a Map, a Set, an array or a
  // plain object of functions, whichever the page keeps.
  function callbacksOf(table) {
    if (!table) return [];
    if (typeof table === 'function') return [table];
    if (typeof table.forEach === 'function') {
      var list = [];
      table.forEach(function (callback) { list.push(callback); });
      return list;
    }
    return Object.keys(table).map(function (key) { return table[key]; });
  }

  function dispatch(event, payload) {
    callbacksOf(listeners[event]).forEach(function (callback) {
      if (typeof callback !== 'function') return;
      try {
        callback(payload);
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    });
  }

  Object.defineProperty(window, '__TESSARY_IPC__', {
    value: Object.freeze({ hosted: true, invoke: invoke, dispatch: dispatch, listeners: listeners }),
    writable: false,
    configurable: false,
  });
})();
