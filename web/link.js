// link.js: the page's side of the link to quillomere-mcp: reading the code from the
// address or from a pasted text, the WebSocket to 127.0.0.1, the hello, and one reply
// with the same id for every call, the calls carried out one after another, held while
// paused, dropped when their link ends, and not run once they have waited longer than
// the program waits for an answer.

// How long the program waits for the answer to a call; a call that waited longer was
// already reported to the assistant as failed.
export const callLimitMs = 120_000;

// "<port>.<token>", as the link address carries it after "mcp=" and as it is pasted.
export function parseCode(text) {
  const match = /^\s*(\d{1,5})\.([0-9A-Za-z]+)\s*$/.exec(text ?? '');
  if (!match) return null;
  const port = Number(match[1]);
  return port >= 1 && port <= 65535 ? { port, token: match[2] } : null;
}

// The code in an address fragment such as "#mcp=47291.<token>".
export function codeFromHash(hash) {
  const match = /(?:^#?|&)mcp=([^&]*)/.exec(hash ?? '');
  try {
    return match ? parseCode(decodeURIComponent(match[1])) : null;
  } catch {
    return null;   // a malformed escape
  }
}

// Whether anything answers plain HTTP on the port. A WebSocket that the program refused
// (wrong token, or a page from another origin) ends just like one to a closed port, so
// the page asks the port once more without an upgrade: the program answers that with
// 404 and logs nothing; a closed port refuses the connection.
export async function portAnswers(port) {
  try {
    await fetch(`http://127.0.0.1:${port}/`, { mode: 'no-cors', cache: 'no-store' });
    return true;
  } catch {
    return false;
  }
}

export class Link {
  // onState(state, detail) hears "linking", "linked", "taken" (a newer tab took the link
  // over), "lost" (the link closed while the program still runs), "ended" (it closed and
  // nothing answers on the port any more: the program has ended), and when a link could
  // not be made, "refused" (the port answers but would not link this tab) or "failed"
  // (nothing answers on the port);
  // onCall(tool, args) carries out one call and gives its result or throws;
  // onPending(n) hears how many calls of the current link wait for their turn or run;
  // onExpired(tool) hears of a call that waited longer than callLimitMs and was not run.
  constructor({ onState, onCall, onPending = () => {}, onExpired = () => {} }) {
    this.onState = onState;
    this.onCall = onCall;
    this.onPending = onPending;
    this.onExpired = onExpired;
    this.socket = null;
    this.queue = Promise.resolve();   // calls run one at a time, in arrival order
    this.pending = 0;                 // calls of the current socket not answered yet
    this.held = null;                 // while paused: { promise, resume }
    this.attempts = 0;                // the latest open() tells why it failed, no older one
  }

  // Holds the calls that arrive, and the ones waiting, until resume().
  pause() {
    if (this.held) return;
    let resume;
    this.held = { promise: new Promise((r) => { resume = r; }), resume };
  }

  resume() {
    const held = this.held;
    this.held = null;
    held?.resume();
  }

  get paused() {
    return this.held !== null;
  }

  open({ port, token }, info) {
    this.close();
    const socket = new WebSocket(`ws://127.0.0.1:${port}/link?t=${encodeURIComponent(token)}`);
    this.socket = socket;
    const attempt = ++this.attempts;
    let opened = false;
    this.onState('linking', { port });
    socket.onopen = () => {
      opened = true;
      this.hello(info);
      this.onState('linked', { port });
    };
    socket.onmessage = (event) => this.receive(socket, event.data);
    socket.onclose = async (event) => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.dropCalls();
      if (opened && event.code === 1000) {
        // The program closes with 1000 only when a newer tab takes the link over.
        this.onState('taken', { port });
        return;
      }
      const answers = await portAnswers(port);
      if (attempt !== this.attempts) return;
      if (opened) this.onState(answers ? 'lost' : 'ended', { port });
      else this.onState(answers ? 'refused' : 'failed', { port });
    };
  }

  close() {
    const socket = this.socket;
    this.socket = null;
    if (!socket) return;
    this.dropCalls();
    socket.close();
  }

  // The calls of a link that has ended are not run: the program has failed the ones it
  // still waited for. The queue skips them; the count starts again from nothing.
  dropCalls() {
    this.pending = 0;
    this.onPending(0);
  }

  get linked() {
    return this.socket?.readyState === WebSocket.OPEN;
  }

  // Tells the program about this tab; `status` shows it. Sent again when it changes.
  hello(info) {
    this.send(this.socket, { type: 'hello', info });
  }

  send(socket, message) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
  }

  receive(socket, data) {
    let call;
    try {
      call = JSON.parse(data);
    } catch {
      return;
    }
    if (!call || typeof call !== 'object' || !('id' in call)) return;
    const arrived = Date.now();
    this.onPending(++this.pending);
    this.queue = this.queue.then(async () => {
      while (this.held) await this.held.promise;
      // A call of a link that has ended was failed by the program: it is not run.
      if (this.socket !== socket) return;
      let reply;
      if (Date.now() - arrived > callLimitMs) {
        this.onExpired(call.tool);
        reply = { id: call.id, ok: false, error: `${call.tool} expired: it waited longer than ${callLimitMs / 1000} s` };
      } else {
        try {
          reply = { id: call.id, ok: true, result: await this.onCall(call.tool, call.args) };
        } catch (err) {
          reply = { id: call.id, ok: false, error: err instanceof Error ? err.message : String(err) };
        }
      }
      this.send(socket, reply);
      if (this.socket === socket) this.onPending(--this.pending);
    });
  }
}
