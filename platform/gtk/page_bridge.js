// Injected at the start of every document of the window: the page's way to the program.
// invoke(command, args) sends one JSON text and gives a promise that settles with the answer or
// fails with the refusal text; listen(event, handler) calls handler({event, payload}) for each
// event the program emits and gives a function that stops listening. The latest event of a name
// that came while nobody listened to it is handed to the first listener added for it.
// The program wraps this script in a block that names the command the page asks first
// (`askedFirst`, or null): it is asked here at once, and the page's first call of it without
// arguments takes that answer.
/* global askedFirst */
(() => {
  if (window.__TARNWICK__) return;
  const listeners = new Map();
  const channel = window.webkit.messageHandlers.invoke;

  function send(command, args) {
    let text;
    try {
      text = JSON.stringify({ command, args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    // The program answers with JSON text, parsed here: far quicker than a value copied across.
    return channel.postMessage(text).then(
      (answer) => {
        try {
          return JSON.parse(answer);
        } catch {
          throw `the answer of the command ${command} is not JSON`;
        }
      },
      (error) => {
        throw error && typeof error.message === "string"
          ? error.message
          : String(error);
      },
    );
  }

  let early = null;
  if (typeof askedFirst === "string") {
    early = { command: askedFirst, answer: send(askedFirst) };
    // Handled by whoever takes it; never an unhandled failure meanwhile.
    early.answer.catch(() => {});
  }

  // No arguments: none given, or an empty object.
  function bare(args) {
    if (args === undefined) return true;
    if (args === null || typeof args !== "object" || Array.isArray(args))
      return false;
    return Object.keys(args).length === 0;
  }

  function invoke(command, args) {
    if (early && command === early.command && bare(args)) {
      const { answer } = early;
      early = null;
      return answer;
    }
    return send(command, args);
  }

  // The program emits from the moment the document starts, while the page's scripts still load
  // and before they listen: the latest payload text of each event nobody has heard yet.
  const unheard = new Map();

  function call(handlers, event, payloadText) {
    const payload = JSON.parse(payloadText);
    for (const handler of handlers) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (message) => handler(message);
    listeners.get(event).add(entry);
    if (unheard.has(event)) {
      const payloadText = unheard.get(event);
      unheard.delete(event);
      // After the caller has finished wiring, and before any event delivered later.
      queueMicrotask(() => {
        if (listeners.get(event).has(entry)) call([entry], event, payloadText);
      });
    }
    return () => listeners.get(event).delete(entry);
  }

  // The program calls this with the payload as JSON text.
  function deliver(event, payloadText) {
    const handlers = listeners.get(event);
    if (!handlers || handlers.size === 0) {
      unheard.set(event, payloadText);
      return;
    }
    call([...handlers], event, payloadText);
  }

  Object.defineProperty(window, "__TARNWICK__", {
    value: Object.freeze({ invoke, listen, deliver }),
  });
})();
