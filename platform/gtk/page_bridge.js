// Injected at the start of every document of the window: the page's way to the program.
// invoke(command, args) sends one JSON text and gives a promise that settles with the answer or
// fails with the refusal text; listen(event, handler) calls handler({event, payload}) for each
// event the program emits and gives a function that stops listening.
(() => {
  if (window.__TARNWICK__) return;
  const listeners = new Map();
  const channel = window.webkit.messageHandlers.invoke;

  function invoke(command, args) {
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
        throw error && typeof error.message === 'string' ? error.message : String(error);
      },
    );
  }

  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (message) => handler(message);
    listeners.get(event).add(entry);
    return () => listeners.get(event).delete(entry);
  }

  // The program calls this with the payload as JSON text.
  function deliver(event, payloadText) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    const payload = JSON.parse(payloadText);
    for (const handler of [...handlers]) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, '__TARNWICK__', {
    value: Object.freeze({ invoke, listen, deliver }),
  });
})();
