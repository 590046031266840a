// The page's failure logger, loaded before every other script so that their errors at start are
// caught too. Nobody sees the webview's console: failures go to the program's log.
'use strict';

(() => {
  function describe(error) {
    if (error instanceof Error || (error && typeof error === 'object' && 'stack' in error)) {
      const lines = String(error.stack || '')
        .split('\n')
        .slice(1, 4)
        .map((line) => line.trim())
        .filter((line) => line !== '');
      const message = String(error.message);
      return lines.length ? `${message} (${lines.join(' | ')})` : message;
    }
    if (typeof error === 'string') return error;
    try {
      const text = JSON.stringify(error);
      if (typeof text === 'string') return text;
    } catch {
      // Falls through to the plain text form.
    }
    return String(error);
  }

  function log(where, error) {
    const text = `${where}: ${describe(error)}`;
    console.error(text);
    const bridge = window.__TARNWICK__;
    if (!bridge) return;
    // A failure to log goes only to the console, so that it cannot cause another log.
    bridge.invoke('log_from_window', { text }).catch(() => console.error('could not log'));
  }

  // Every command the page sends goes through here: a refusal is logged with the command's name
  // and still reaches the caller.
  function invoke(name, args) {
    const bridge = window.__TARNWICK__;
    const sent = bridge
      ? bridge.invoke(name, args === undefined || args === null ? {} : args)
      : Promise.reject('the program is not there');
    return sent.catch((error) => {
      log(`command ${name} failed`, error);
      throw error;
    });
  }

  window.addEventListener('error', (event) => {
    if (event.error) log('script error', event.error);
    else log('script error', `${event.message} at ${event.filename}:${event.lineno}`);
  });
  window.addEventListener('unhandledrejection', (event) => log('unhandled failure', event.reason));

  window.tarnwickLog = log;
  window.tarnwickInvoke = invoke;
})();
