// Page side of the host bridge, injected by the host at document start into
// the top frame of its own pages. Calls go to the script message handler
// "tessary" as JSON text and come back as {"ok": value} or {"err": text}; the
// host delivers events by calling dispatch(name, payload).
(function () {
  'use strict';
  if (window.__TESSARY_IPC__) return;
  var handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.tessary;
  // Other frames of the page have a handler of their own; the host answers
  // only the key this frame announces first, which never leaves this closure.
  // The functions used with it are taken now, before any frame could patch them.
  var post = handler && handler.postMessage;
  var apply = Reflect.apply;
  var key = '';
  if (handler) {
    var random = crypto.getRandomValues(new Uint8Array(16));
    for (var k = 0; k < random.length; k++) key += (random[k] + 256).toString(16).slice(1);
  }
  function send(text) { return apply(post, handler, [[key, text]]); }
  if (handler) send('').catch(function () {});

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
    return send(text).then(function (reply) {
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
