// interop/link.test.mjs: the link against the Node `ws` client: handshake with the right
// Origin and token, refusals, fragments, ping, a 64 MiB message each way, take-over.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createInterface } from 'node:readline';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../peers/package.json', import.meta.url));
const WebSocket = require('ws');

const origin = 'https://quillomere.app';

// The peer program: the link alone, driven over its standard streams.
class peer {
  constructor() {
    this.child = spawn(process.env.QMCP_LINK_PEER, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.lines = [];
    this.waiters = [];
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      this.lines.push(line);
      for (const w of [...this.waiters]) if (w.test(line)) { this.waiters.splice(this.waiters.indexOf(w), 1); w.resolve(line); }
    });
  }
  // The first line, already seen or still to come, that `test` accepts.
  line(testFn) {
    const seen = this.lines.find(testFn);
    if (seen !== undefined) return Promise.resolve(seen);
    return new Promise((resolve) => this.waiters.push({ test: testFn, resolve }));
  }
  async address() { return JSON.parse(await this.line((l) => l.startsWith('{'))); }
  logged(text) { return this.line((l) => l === `log ${text}`); }
  result(tag) { return this.line((l) => l.startsWith(`result ${tag} `)); }
  call(tag, command, args) { this.child.stdin.write(`call ${tag} ${command} ${args}\n`); }
  bigCall(tag, command, n) { this.child.stdin.write(`bigcall ${tag} ${command} ${n}\n`); }
  end() { this.child.stdin.end(); return new Promise((resolve) => this.child.on('exit', resolve)); }
}

function connect(port, token, options = { origin }) {
  return new WebSocket(`ws://127.0.0.1:${port}/link?t=${token}`, { maxPayload: 256 << 20, ...options });
}
const opened = (ws) => new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
const nextMessage = (ws) => new Promise((resolve) => ws.once('message', (data, isBinary) => resolve({ data, isBinary })));
const refusedWith = (ws) => new Promise((resolve) => ws.once('unexpected-response', (req, res) => { resolve(res.statusCode); req.destroy(); }));
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

const p = new peer();
const { port, token } = await p.address();
after(() => p.end());

test('refuses a wrong token and a wrong origin', async () => {
  assert.equal(await refusedWith(connect(port, token.toUpperCase())), 403);
  await p.logged('refused a link from https://quillomere.app');
  assert.equal(await refusedWith(connect(port, token, { origin: 'https://quillomere.app/' })), 403);
  await p.logged('refused a link from https://quillomere.app/');
});

test('links, answers a ping, and exchanges fragmented and 64 MiB messages', async () => {
  const tab = connect(port, token);
  await opened(tab);
  tab.send(JSON.stringify({ type: 'hello', info: { client: 'ws' } }));
  await p.logged('tab connected {"client":"ws"}');

  const pong = new Promise((resolve) => tab.once('pong', resolve));
  tab.ping('are you there');
  assert.equal((await pong).toString(), 'are you there');

  // A reply in three fragments.
  let call = nextMessage(tab);
  p.call('small', 'listLayers', '{"depth":2}');
  const { data, isBinary } = await call;
  assert.equal(isBinary, false);
  assert.equal(data.toString(), '{"id":1,"tool":"listLayers","args":{"depth":2}}');
  const reply = '{"id":1,"ok":true,"result":{"layers":["background","retouch","grade"]}}';
  tab.send(reply.slice(0, 10), { fin: false });
  tab.send(reply.slice(10, 40), { fin: false });
  tab.send(reply.slice(40), { fin: true });
  const expected = '{"layers":["background","retouch","grade"]}';
  assert.equal(await p.result('small'), `result small ok ${expected.length} ${sha256(expected)}`);

  // 64 MiB to the tab, 64 MiB back.
  const size = 64 << 20;
  call = nextMessage(tab);
  p.bigCall('big', 'open', size);
  const big = (await call).data;
  const prefix = '{"id":2,"tool":"open","args":"';
  assert.equal(big.length, prefix.length + size);  // the arguments: a JSON string of `size` bytes
  assert.equal(big.subarray(0, prefix.length).toString(), prefix);
  assert.equal(big.subarray(-2).toString(), '"}');
  const result = Buffer.alloc(size, 'b');
  result[0] = result[size - 1] = 0x22;  // a JSON string of 64 MiB
  tab.send(Buffer.concat([Buffer.from('{"id":2,"ok":true,"result":'), result, Buffer.from('}')]), { binary: false });
  assert.equal(await p.result('big'), `result big ok ${size} ${sha256(result)}`);
  tab.close();
  await p.logged('tab disconnected');
});

test('a second client takes the link over', async () => {
  const first = connect(port, token);
  await opened(first);
  first.send('{"type":"hello","info":{"n":1}}');
  await p.logged('tab connected {"n":1}');
  const waiting = nextMessage(first);
  p.call('slow', 'status', '{}');
  await waiting;  // the call waits on the first tab, which never answers

  const closed = new Promise((resolve) => first.once('close', (code) => resolve(code)));
  const second = connect(port, token);
  await opened(second);
  assert.equal(await closed, 1000);
  assert.match(await p.result('slow'), /^result slow error another tab took over the link$/);

  second.on('message', (m) => {
    const { id } = JSON.parse(m.toString());
    second.send(JSON.stringify({ id, ok: true, result: 'second' }));
  });
  p.call('after', 'status', '{}');
  assert.equal(await p.result('after'), `result after ok 8 ${sha256('"second"')}`);
  second.close();
});
