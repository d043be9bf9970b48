// The shell's document-start script. It runs before any script of the page, captures the native
// channel, asks the shell for this load's capability token and hands the one bridge object to the
// first caller of take(): the page's own start code. Module panels share this global object; by
// the time they run, the bridge has been taken and the token never left this closure, so a direct
// postMessage of theirs is refused by the shell.
(() => {
  'use strict';
  // Only the page's own document takes the channel; frames inside it never do.
  if (window !== window.top) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.wordmere;
  if (!channel || typeof channel.postMessage !== 'function') return;
  // Every message is one JSON text: a string is the cheapest value to carry to the shell, which
  // reads the text itself.
  const post = channel.postMessage.bind(channel);
  // Taken now, before any other script can replace them.
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  // Every answer of the shell is one JSON text, so member order survives the crossing.
  const unwrap = (text) => {
    const answer = parse(text);
    if (answer && answer.ok === true) return answer.value;
    throw answer ? answer.error : 'shell: empty answer';
  };

  let token = null;
  const tokenReady = post('{"hello":true}').then((text) => {
    token = unwrap(text);
    return token;
  });
  tokenReady.catch(() => {});

  async function invoke(cmd, args) {
    const current = await tokenReady;
    // The capability goes in as a primitive text: no toJSON hook that another script may have put
    // on a prototype ever sees it.
    const argsText = stringify(args === undefined ? {} : args);
    if (argsText === undefined) throw 'shell: arguments are not JSON';
    const text = await post(
      '{"token":' + stringify(current) + ',"cmd":' + stringify(String(cmd)) + ',"args":' + argsText + '}',
    );
    return unwrap(text);
  }

  const listeners = new Map();
  async function listen(event, handler) {
    const id = await invoke('shell:event|listen', { event: String(event) });
    let forEvent = listeners.get(event);
    if (!forEvent) listeners.set(event, (forEvent = new Map()));
    forEvent.set(id, handler);
    return async () => {
      if (forEvent.delete(id)) await invoke('shell:event|unlisten', { event: String(event), id });
    };
  }

  // Called by the shell with the token as an argument; anything else calling it is ignored.
  function dispatch(callerToken, event, payloadText) {
    if (token === null || callerToken !== token) return false;
    const forEvent = listeners.get(event);
    if (!forEvent || forEvent.size === 0) return true;
    const payload = parse(payloadText);
    for (const handler of [...forEvent.values()]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
    return true;
  }

  // The window-drag attribute: a left press moves the window, a double press toggles maximised.
  document.addEventListener(
    'mousedown',
    (event) => {
      if (!event.isTrusted || event.button !== 0) return;
      const target = event.target instanceof Element ? event.target : null;
      if (!target || !target.closest('[data-wordmere-drag-region]')) return;
      event.preventDefault();
      const cmd = event.detail === 2 ? 'shell:window|toggle_maximize' : 'shell:window|start_dragging';
      invoke(cmd, {}).catch(() => {});
    },
    true,
  );

  let taken = false;
  const shell = Object.freeze({
    dispatch,
    take() {
      if (taken) return null;
      taken = true;
      return Object.freeze({ invoke, listen });
    },
  });
  Object.defineProperty(window, '__wordmereShell', { value: shell });
  Object.defineProperty(window, '__WORDMERE_SHELL__', { value: true });
})();
