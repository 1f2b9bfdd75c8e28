// page.test.mjs: the reference page in headless Chromium against a scripted link end
// (a WebSocket server that checks the page's token and origin and sends it calls), so
// that the page's own behaviour is tested apart from the program.

import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { createServer } from 'node:net';
import {
  WebSocketServer, decodeInPage, jpegSize, launchBrowser, makePng, openPage, serveStatic,
} from './support.mjs';

const token = '0123456789abcdef0123456789abcdef';
const limit = { timeout: 30_000 };   // a missing reply fails the test instead of hanging it
const pageInfo = (document) => ({ name: 'Quillomere reference page', document });

// The program's end of the link, scripted: accepts /link with the right token from
// the page's origin, collects hellos and matches replies to calls by id.
class FakeLink {
  static async start(origin) {
    const link = new FakeLink();
    link.server = new WebSocketServer({
      host: '127.0.0.1', port: 0, path: '/link',
      verifyClient: ({ req, origin: from }) => from === origin && new URL(req.url, 'ws://x').searchParams.get('t') === token,
    });
    await once(link.server, 'listening');
    link.port = link.server.address().port;
    link.server.on('connection', (socket, req) => link.accept(socket, req));
    return link;
  }

  constructor() {
    this.sockets = [];
    this.hellos = [];
    this.replies = [];
    this.waiters = [];
    this.nextId = 1;
  }

  accept(socket, req) {
    this.sockets.push({ socket, url: req.url });
    socket.on('message', (data) => {
      const message = JSON.parse(data.toString());
      if (message.type === 'hello') this.hellos.push(message);
      else this.replies.push(message);
      this.waiters = this.waiters.filter((w) => !w());
    });
  }

  get socket() {
    return this.sockets.at(-1)?.socket;
  }

  // Resolves once `ready()` gives something other than undefined, with that value.
  until(ready) {
    return new Promise((ok) => {
      const check = () => {
        const value = ready();
        return value !== undefined && (ok(value), true);
      };
      if (!check()) this.waiters.push(check);
    });
  }

  hello(count) {
    return this.until(() => this.hellos[count - 1]);
  }

  send(tool, args = {}, id = this.nextId++) {
    this.socket.send(JSON.stringify({ id, tool, args }));
    return id;
  }

  reply(id) {
    return this.until(() => this.replies.find((r) => r.id === id));
  }

  async call(tool, args) {
    return this.reply(this.send(tool, args));
  }

  // The result of a call that must succeed.
  async result(tool, args) {
    const reply = await this.call(tool, args);
    assert.equal(reply.ok, true, `${tool}: ${reply.error}`);
    return reply.result;
  }

  close() {
    for (const { socket } of this.sockets) socket.terminate();
    return new Promise((ok) => this.server.close(ok));
  }
}

let web;
let browser;
let link;
let tab;

before(async () => {
  web = await serveStatic();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await web?.close();
});

beforeEach(async () => {
  link = await FakeLink.start(web.origin);
});

afterEach(async () => {
  if (tab) assert.deepEqual(tab.errors, []);
  await tab?.page.close();
  tab = null;
  await link.close();
});

function stateText() {
  return tab.page.textContent('#link-state');
}

// Pastes `text` where the program's code line says: File › AI Assistant (MCP)…, then Link.
async function pasteCode(text) {
  await tab.page.getByRole('button', { name: 'File', exact: true }).click();
  await tab.page.getByRole('menuitem', { name: 'AI Assistant (MCP)…', exact: true }).click();
  await tab.page.fill('#code', text);
  await tab.page.click('#link-code');
}

// Opens the page with the link code in its address, presses Allow and waits for the hello.
async function linked() {
  tab = await openPage(browser.context, `${web.page}#mcp=${link.port}.${token}`);
  await tab.page.click('#allow');
  await link.hello(1);
  await tab.page.getByText(`Linked to the assistant on port ${link.port}.`).waitFor();
}

// Pixels of the merged document, through the page's own png export.
async function exported(points) {
  const { base64 } = await link.result('export', { format: 'png' });
  return decodeInPage(tab.page, Buffer.from(base64, 'base64'), points);
}

test('reads the code from its address and links only after Allow', limit, async () => {
  tab = await openPage(browser.context, `${web.page}#mcp=${link.port}.${token}`);
  assert.equal(await stateText(),
    `An assistant on this computer asks to edit in this tab (port ${link.port}). Press Allow to link.`);
  assert.equal(link.sockets.length, 0);
  await tab.page.click('#allow');
  assert.deepEqual(await link.hello(1), { type: 'hello', info: pageInfo(null) });
  assert.equal(link.sockets[0].url, `/link?t=${token}`);
  await tab.page.getByText(`Linked to the assistant on port ${link.port}.`).waitFor();
  assert.equal(await tab.page.isVisible('#allow'), false);
});

test('links at once with a code pasted in File › AI Assistant (MCP)…, and refuses a malformed one', limit, async () => {
  tab = await openPage(browser.context, web.page);
  assert.equal(await stateText(),
    'Not linked. Open the address that the assistant gave, or paste its code in File \u203a AI Assistant (MCP)\u2026.');
  assert.equal(await tab.page.isVisible('#allow'), false);
  assert.equal(await tab.page.isVisible('#assistant'), false);
  for (const wrong of ['abc', `${link.port}`, `70000.${token}`, `${link.port}.`]) {
    await pasteCode(wrong);
    assert.equal(await tab.page.textContent('#code-problem'),
      'That code does not look right: it is a port, a full stop and a token.', wrong);
    assert.equal(await tab.page.isVisible('#assistant'), true, wrong);
    await tab.page.click('#cancel');
  }
  assert.equal(link.sockets.length, 0);
  await pasteCode(` ${link.port}.${token} `);
  assert.equal(await tab.page.isVisible('#assistant'), false);
  assert.deepEqual(await link.hello(1), { type: 'hello', info: pageInfo(null) });
  await tab.page.getByText(`Linked to the assistant on port ${link.port}.`).waitFor();

  // The whole link address pasted works as well.
  link.socket.terminate();
  await tab.page.getByText('The link was closed.').waitFor();
  await pasteCode(`${web.page}#mcp=${link.port}.${token}`);
  await link.hello(2);
  assert.equal(link.sockets.length, 2);
});

test('says when nothing answers on the port', limit, async () => {
  const probe = createServer();
  await new Promise((ok) => probe.listen(0, '127.0.0.1', ok));
  const deadPort = probe.address().port;
  await new Promise((ok) => probe.close(ok));
  tab = await openPage(browser.context, `${web.page}#mcp=${deadPort}.${token}`);
  await tab.page.click('#allow');
  await tab.page.getByText(`Could not link to port ${deadPort}: nothing answers there. Is the assistant still ` +
    'running? If it started again, ask it to open Quillomere again: each run has a new code.').waitFor();
  assert.equal(await tab.page.isVisible('#allow'), true);
});

test('says why a running link end refused the tab: an old code or another address', limit, async () => {
  const pageAt = (host) => web.page.replace('127.0.0.1', host);
  const cases = [
    { why: 'a code from an earlier run', address: pageAt('127.0.0.1'), token: 'fedcba9876543210fedcba9876543210' },
    { why: 'the page at another address', address: pageAt('localhost'), token },
  ];
  for (const { why, address, token: given } of cases) {
    tab = await openPage(browser.context, `${address}#mcp=${link.port}.${given}`);
    await tab.page.click('#allow');
    await tab.page.getByText(`Port ${link.port} would not link this tab. The code may be from an earlier run ` +
      `(each run has a new one), or this page was opened at another address (${new URL(address).origin}) ` +
      'than the one the assistant gave. Ask the assistant to open Quillomere again and use the address or ' +
      'code it gives.').waitFor();
    assert.equal(link.sockets.length, 0, why);
    assert.equal(await tab.page.isVisible('#allow'), true, why);
    assert.deepEqual(tab.errors, [], why);
    await tab.page.close();
  }
  tab = null;
});

test('answers every call with its own id, in the order the calls came', limit, async () => {
  await linked();
  await link.result('newDocument', { name: 'big', width: 1600, height: 1200 });
  const ids = [link.send('export', { format: 'png' }, 41), link.send('status', {}, 'seven'), link.send('nope', {}, 3)];
  await link.reply(3);
  assert.deepEqual(link.replies.slice(-3).map((r) => [r.id, r.ok]), [[41, true], ['seven', true], [3, false]]);
  assert.deepEqual(ids, [41, 'seven', 3]);
  assert.deepEqual(link.replies.at(-2).result, { document: 'big', width: 1600, height: 1200, layers: 1 });
});

test('refuses what it cannot do with the reason', limit, async () => {
  await linked();
  const refusals = [
    ['listLayers', {}, 'No document is open. Call open_document or new_document first.'],
    ['moveLayer', { layer: 1, dx: 1, dy: 1 }, 'moveLayer is not supported here'],
    ['analyze', {}, 'analyze is not supported here'],
    ['newDocument', { width: 0 }, 'width must be an integer from 1 to 30000'],
    ['newDocument', { height: 2.5 }, 'height must be an integer from 1 to 30000'],
    ['newDocument', { background: 'black' }, 'background must be one of white, transparent'],
    ['open', { name: 'a.psd', base64: 'OEJQUwABAAAAAAAAAAM=' }, 'a.psd could not be opened: this page reads PNG, JPEG, WebP and GIF images'],
    ['open', { name: 'b.png', base64: '***' }, 'b.png could not be opened: this page reads PNG, JPEG, WebP and GIF images'],
  ];
  const afterDocument = [
    ['setLayer', { visible: false }, 'layer is needed'],
    ['setLayer', { layer: 'Nope', visible: false }, 'No layer "Nope". Call list_layers to see the layers.'],
    ['setLayer', { layer: 9, visible: false }, 'No layer 9. Call list_layers to see the layers.'],
    ['setLayer', { layer: 1 }, 'Nothing to change: give visible, opacity, blend_mode or name.'],
    ['setLayer', { layer: 1, fill_opacity: 50 }, 'fill_opacity is not supported here'],
    ['setLayer', { layer: 1, opacity: 500 }, 'opacity must be a number from 0 to 100'],
    ['setLayer', { layer: 1, visible: 'no' }, 'visible must be true or false'],
    ['setLayer', { layer: 1, blend_mode: 'glow' }, 'blend_mode must be one of normal, multiply, screen, overlay, darken, lighten, color-dodge, color-burn, hard-light, soft-light, difference, exclusion, hue, saturation, color, luminosity'],
    ['brush', { tool: 'dodge', strokes: [{ points: [[1, 1]] }] }, 'the dodge tool is not supported here'],
    ['brush', { tool: 'lasso', strokes: [{ points: [[1, 1]] }] }, 'tool must be one of brush, pencil, eraser, spotHeal, dodge, burn, sponge, blur, sharpen, smudge'],
    ['brush', { strokes: [] }, 'strokes must be a list of 1 to 500 strokes'],
    ['brush', { strokes: [{ points: [[1, 1]] }, { points: [[1]] }] }, 'strokes[1].points must be a list of [x, y] pairs'],
    ['brush', { color: 'red', strokes: [{ points: [[1, 1]] }] }, 'color must be a colour written #rrggbb'],
    ['brush', { strokes: [{ points: [[1, 1]], size: 0 }] }, 'size must be a number from 1 to 5000'],
    ['undo', { steps: 51 }, 'steps must be an integer from 1 to 50'],
    ['preview', { max_size: 32 }, 'max_size must be an integer from 64 to 4096'],
    ['preview', { region: { left: 100, top: 100, width: 5, height: 5 } }, 'region lies outside the document'],
    ['preview', { region: { left: 1, top: 1 } }, 'region must be an object with the numbers left, top, width and height'],
    ['preview', { marks: 'spots' }, 'marks "spots" needs find_blemishes, which this page does not support'],
    ['export', { format: 'psd' }, 'psd export is not supported here: use png, jpg or webp'],
    ['export', { format: 'tiff' }, 'format must be png, jpg or webp'],
    ['export', { format: 'jpg', quality: '80' }, 'quality must be an integer from 1 to 100'],
    // None of the refused steps above entered the history.
    ['undo', {}, 'Nothing to undo.'],
    ['redo', {}, 'Nothing to redo.'],
  ];
  const check = async ([tool, args, error]) => {
    const reply = await link.call(tool, args);
    assert.deepEqual({ ok: reply.ok, error: reply.error }, { ok: false, error }, `${tool} ${JSON.stringify(args)}`);
  };
  for (const row of refusals) await check(row);
  await link.result('newDocument', { name: 't', width: 8, height: 8 });
  for (const row of afterDocument) await check(row);
});

test('paints, hides, duplicates and blends layers, with undo and redo', limit, async () => {
  await linked();
  const grey = [128, 128, 128, 255];
  const png = makePng(8, 8, () => grey);
  assert.deepEqual(await link.result('open', { name: 'grey.png', base64: png.toString('base64') }),
    { document: 'grey.png', width: 8, height: 8, layers: 1 });
  assert.deepEqual(await link.hello(2), { type: 'hello', info: pageInfo('grey.png') });

  const ink = await link.result('newLayer', { name: 'Ink' });
  await link.result('brush', { color: '#ff0000', size: 3, hardness: 100, strokes: [{ points: [[2.5, 2.5]] }] });
  assert.deepEqual((await exported([[2, 2], [6, 6]])).pixels, [[255, 0, 0, 255], grey]);

  await link.result('setLayer', { layer: 'Ink', visible: false });
  assert.deepEqual((await exported([[2, 2]])).pixels, [grey]);
  await link.result('undo');
  assert.deepEqual((await exported([[2, 2]])).pixels, [[255, 0, 0, 255]]);
  await link.result('redo');
  assert.deepEqual((await exported([[2, 2]])).pixels, [grey]);
  await link.result('undo');

  await link.result('setLayer', { layer: ink.id, opacity: 50 });
  const [r, g, b] = (await exported([[2, 2]])).pixels[0];
  assert.ok(Math.abs(r - 191) <= 2 && Math.abs(g - 64) <= 2 && Math.abs(b - 64) <= 2, `${r},${g},${b}`);

  const copy = await link.result('duplicateLayer', { layer: 'Background', name: 'Copy' });
  const listed = await link.result('listLayers');
  assert.deepEqual(listed.layers.map((l) => [l.id, l.name, l.visible, l.opacity]),
    [[ink.id, 'Ink', true, 50], [copy.id, 'Copy', true, 100], [1, 'Background', true, 100]]);
  assert.equal(listed.selected, copy.id);

  await link.result('brush', { layer: 'Ink', tool: 'eraser', size: 4, hardness: 100, strokes: [{ points: [[2.5, 2.5]] }] });
  assert.deepEqual((await exported([[2, 2]])).pixels, [grey]);
  assert.deepEqual(await link.result('undo', { steps: 3 }), { undone: 3, undo_left: 2, redo_left: 3 });
  assert.deepEqual((await link.result('listLayers')).layers.map((l) => l.name), ['Ink', 'Background']);
  assert.equal(await tab.page.textContent('#doc-info'), 'grey.png, 8×8 pixels, 2 layers');
});

test('fits previews into max_size and enlarges a region up to 8 times', limit, async () => {
  await linked();
  await link.result('newDocument', { name: 'wide', width: 2000, height: 1000 });
  const cases = [
    [{ max_size: 100 }, { width: 100, height: 50, scale: 0.05 }],
    [{}, { width: 1024, height: 512, scale: 0.512 }],
    [{ region: { left: 10, top: 10, width: 20, height: 10 } },
      { width: 160, height: 80, scale: 8, region: { left: 10, top: 10, width: 20, height: 10 } }],
    [{ region: { left: 1990, top: 990, width: 40, height: 40 }, max_size: 64 },
      { width: 64, height: 64, scale: 6.4, region: { left: 1990, top: 990, width: 10, height: 10 } }],
  ];
  for (const [args, want] of cases) {
    const { base64, ...rest } = await link.result('preview', args);
    assert.deepEqual(rest, { mime: 'image/jpeg', document: 'wide', ...want }, JSON.stringify(args));
    assert.deepEqual(jpegSize(Buffer.from(base64, 'base64')), { width: want.width, height: want.height });
  }
  await link.result('newDocument', { name: 'small', width: 10, height: 6 });
  const { base64, ...small } = await link.result('preview', {});
  assert.deepEqual(small, { mime: 'image/jpeg', document: 'small', width: 10, height: 6, scale: 1 });
  assert.ok(base64.length > 0);
});

test('shows a take-over and a lost link, and offers Allow again', limit, async () => {
  await linked();
  await link.result('newDocument', { name: 'kept' });
  link.socket.close(1000);
  await tab.page.getByText('Another tab took over the link.').waitFor();
  await tab.page.click('#allow');
  assert.deepEqual(await link.hello(3), { type: 'hello', info: pageInfo('kept') });
  assert.equal(link.sockets.length, 2);
  link.socket.terminate();
  await tab.page.getByText('The link was closed.').waitFor();
  assert.equal(await tab.page.isVisible('#allow'), true);
});

test('holds commands while paused and answers them in order on resume', limit, async () => {
  await linked();
  await tab.page.click('#pause');
  const first = link.send('status');
  await tab.page.getByText('1 command waiting').waitFor();
  const second = link.send('newDocument', { name: 'later', width: 4, height: 4 });
  await tab.page.getByText('2 commands waiting').waitFor();
  assert.deepEqual(link.replies, []);
  await tab.page.click('#pause');
  await link.reply(second);
  assert.deepEqual(link.replies.map((r) => [r.id, r.result]), [
    [first, { document: null }], [second, { document: 'later', width: 4, height: 4, layers: 1 }],
  ]);
  assert.equal(await tab.page.textContent('#pending'), '');
});

test('takes the code out of its address once read, so a reload does not ask again', limit, async () => {
  tab = await openPage(browser.context, `${web.page}#mcp=${link.port}.${token}`);
  assert.equal(await tab.page.evaluate(() => location.href), web.page);
  assert.equal(await stateText(),
    `An assistant on this computer asks to edit in this tab (port ${link.port}). Press Allow to link.`);
  await tab.page.reload();
  assert.equal(await stateText(),
    'Not linked. Open the address that the assistant gave, or paste its code in File \u203a AI Assistant (MCP)\u2026.');
  assert.equal(await tab.page.isVisible('#allow'), false);

  // A code that arrives in the address of the open page is taken out the same way.
  await tab.page.evaluate((hash) => { location.hash = hash; }, `#mcp=${link.port}.${token}`);
  await tab.page.getByText(`An assistant on this computer asks to edit in this tab (port ${link.port}). Press Allow to link.`).waitFor();
  assert.equal(await tab.page.evaluate(() => location.href), web.page);
  await tab.page.click('#allow');
  await link.hello(1);
  assert.equal(link.sockets[0].url, `/link?t=${token}`);
});

test('says when the program has ended and offers a new code instead of Allow', limit, async () => {
  const ending = await FakeLink.start(web.origin);
  tab = await openPage(browser.context, `${web.page}#mcp=${ending.port}.${token}`);
  await tab.page.click('#allow');
  await ending.hello(1);
  await ending.close();   // the program ends: its link closes and nothing answers on its port
  await tab.page.getByText('The assistant\'s program has ended, so this tab is no longer linked. To link ' +
    'again, ask the assistant to open Quillomere, then open the address it gives or paste its new code with ' +
    'Link again.').waitFor();
  assert.equal(await tab.page.isVisible('#allow'), false);
  assert.equal(await tab.page.isVisible('#pause'), false);

  // Link again… asks for the new run's code, which links.
  await tab.page.getByRole('button', { name: 'Link again…', exact: true }).click();
  assert.equal(await tab.page.isVisible('#assistant'), true);
  await tab.page.fill('#code', `${link.port}.${token}`);
  await tab.page.click('#link-code');
  await link.hello(1);
  await tab.page.getByText(`Linked to the assistant on port ${link.port}.`).waitFor();
  assert.equal(await tab.page.isVisible('#relink'), false);
});

test('a link that closes while the program still runs is lost, not ended, and Allow links again', limit, async () => {
  await linked();
  link.socket.terminate();
  await tab.page.getByText('The link was closed.').waitFor();
  assert.equal(await tab.page.isVisible('#allow'), true);
  assert.equal(await tab.page.isVisible('#relink'), false);
});

test('shows Paused while paused, and drops the waiting commands when another tab takes over', limit, async () => {
  await linked();
  const paused = `Linked to the assistant on port ${link.port}. Paused: the assistant's commands wait until you press Resume.`;
  await tab.page.click('#pause');
  assert.equal(await stateText(), paused);
  assert.equal(await tab.page.textContent('#pause'), 'Resume');
  link.send('newDocument', { name: 'dropped', width: 4, height: 4 });
  await tab.page.getByText('1 command waiting').waitFor();

  link.socket.close(1000);   // the program: a newer tab took the link over
  await tab.page.getByText('Another tab took over the link.').waitFor();
  assert.equal(await tab.page.textContent('#pending'), '');

  // Linked again and resumed, the page runs only what the new link sends: the
  // program failed the dropped command when the other tab took over.
  await tab.page.click('#allow');
  await link.hello(2);
  await tab.page.getByText(paused).waitFor();
  await tab.page.click('#pause');
  assert.equal(await stateText(), `Linked to the assistant on port ${link.port}.`);
  assert.deepEqual(await link.result('status'), { document: null });
  assert.deepEqual(link.replies.map((r) => r.id), [2]);
  assert.equal(await tab.page.textContent('#doc-info'), 'No document.');
});

test('a code pasted while commands wait links anew and drops them', limit, async () => {
  await linked();
  await tab.page.click('#pause');
  link.send('newDocument', { name: 'dropped', width: 4, height: 4 });
  await tab.page.getByText('1 command waiting').waitFor();
  await pasteCode(`${link.port}.${token}`);
  await link.hello(2);
  assert.equal(await tab.page.textContent('#pending'), '');
  await tab.page.click('#pause');
  assert.deepEqual(await link.result('status'), { document: null });
  assert.deepEqual(link.replies.map((r) => r.id), [2]);
});

test('does not run a command that waited longer than 120 s, and lists it as expired', limit, async () => {
  tab = await openPage(browser.context, `${web.page}#mcp=${link.port}.${token}`,
    { beforeLoad: (page) => page.clock.install() });
  await tab.page.click('#allow');
  await link.hello(1);
  await tab.page.click('#pause');
  const late = link.send('newDocument', { name: 'late', width: 4, height: 4 });
  await tab.page.getByText('1 command waiting').waitFor();
  await tab.page.clock.fastForward(120_001);
  const fresh = link.send('status');
  await tab.page.getByText('2 commands waiting').waitFor();
  await tab.page.click('#pause');

  assert.deepEqual(await link.reply(fresh), { id: fresh, ok: true, result: { document: null } });
  assert.deepEqual(link.replies.map((r) => r.id), [late, fresh]);
  assert.deepEqual(link.replies[0], { id: late, ok: false, error: 'newDocument expired: it waited longer than 120 s' });
  assert.equal(await tab.page.textContent('#activity .expired'), '⌛ newDocument: expired, not run: it waited longer than 120 s');
  assert.equal(await tab.page.textContent('#doc-info'), 'No document.');
  assert.equal(await tab.page.textContent('#pending'), '');
});
