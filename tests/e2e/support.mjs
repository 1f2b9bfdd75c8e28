// support.mjs: the real peers of the end-to-end tests and the small tools around them:
// a static server for web/ on 127.0.0.1, headless Chromium with a fresh profile, the
// program under the MCP SDK client with its log lines awaitable, and PNG / JPEG
// helpers (a tiny PNG writer, the image sizes from IHDR and SOF).

import { createRequire } from 'node:module';
import { createServer } from 'node:http';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync, crc32 } from 'node:zlib';

const require = createRequire(new URL('../peers/package.json', import.meta.url));
export const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
export const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
export const { chromium } = require('playwright-core');
export const { WebSocketServer } = require('ws');

export const repoRoot = fileURLToPath(new URL('../../', import.meta.url));
export const webRoot = join(repoRoot, 'web');
export const artifacts = join(repoRoot, 'tests', 'e2e', 'artifacts');

// The built program: QMCP_BINARY (ctest sets it; for the Windows build, a launcher that
// runs the .exe under Wine), else the debug build.
export function programPath() {
  const candidates = [process.env.QMCP_BINARY, join(repoRoot, 'build', 'debug', 'quillomere-mcp')];
  const found = candidates.find((p) => p && existsSync(p));
  if (!found) throw new Error(`quillomere-mcp not found: set QMCP_BINARY (tried ${candidates.filter(Boolean).join(', ')})`);
  return found;
}

// A path of this machine as the program names it. A Windows program under Wine is
// given the Windows form (QMCP_PATH_STYLE=wine): the drive Z: is Wine's view of "/".
export function programSees(path) {
  return process.env.QMCP_PATH_STYLE === 'wine' ? `Z:${path.replaceAll('/', '\\')}` : path;
}

export async function tempDir(prefix) {
  const dir = await mkdtemp(join(tmpdir(), prefix));
  return { dir, remove: () => rm(dir, { recursive: true, force: true }) };
}

// ---- web/ over HTTP ----

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.png': 'image/png',
};

// Serves the files of `root` for GET on 127.0.0.1 and a free port.
export async function serveStatic(root = webRoot) {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = normalize(join(root, path.endsWith('/') ? `${path}index.html` : path));
    if (req.method !== 'GET' || !file.startsWith(resolve(root) + sep)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    page: `${origin}/index.html`,
    close: () => new Promise((ok) => { server.closeAllConnections(); server.close(ok); }),
  };
}

// ---- Chromium ----

export async function launchBrowser() {
  const profile = await tempDir('qmcp-e2e-profile-');
  const context = await chromium.launchPersistentContext(profile.dir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      await profile.remove();
    },
  };
}

// A page of the browser, opened at `address`, whose console errors fail the test
// that reads `errors`. `beforeLoad(page)` runs before the address is loaded (to
// install Playwright's clock, for one).
export async function openPage(context, address, { beforeLoad } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await beforeLoad?.(page);
  await page.goto(address);
  return { page, errors };
}

// ---- the program ----

// Collects the program's log lines and lets a test await one.
class LogWatch {
  constructor(stream) {
    this.lines = [];
    this.waiters = [];
    let rest = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      const parts = (rest + chunk).split('\n');
      rest = parts.pop();
      for (const line of parts) this.add(line);
    });
  }

  add(line) {
    this.lines.push(line);
    this.waiters = this.waiters.filter((w) => !w.test(line, this.lines.length - 1));
  }

  // Resolves with the first line at or after `from` (an index into `lines`) that
  // starts with `prefix`.
  next(prefix, from = this.lines.length) {
    const found = this.lines.slice(from).find((l) => l.startsWith(prefix));
    if (found !== undefined) return Promise.resolve(found);
    return new Promise((ok) => {
      this.waiters.push({ test: (line, at) => at >= from && line.startsWith(prefix) && (ok(line), true) });
    });
  }

  get mark() {
    return this.lines.length;
  }
}

// Starts the program over standard streams under the SDK client and initialises.
export async function startProgram({ root, editor }) {
  const transport = new StdioClientTransport({
    command: programPath(),
    args: ['--no-open', '--port', '0', '--root', programSees(root), '--url', editor],
    stderr: 'pipe',
  });
  const log = new LogWatch(transport.stderr);
  const client = new Client({ name: 'quillomere-e2e', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport, log, close: () => client.close() };
}

// The one text item of a tool result.
export function textOf(result) {
  const texts = result.content.filter((c) => c.type === 'text');
  if (texts.length !== 1) throw new Error(`expected one text item, got ${JSON.stringify(result.content)}`);
  return texts[0].text;
}

// ---- images ----

// A PNG of 8-bit RGBA pixels, `pixel(x, y)` giving [r, g, b, a].
export function makePng(width, height, pixel) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);   // 8 bits, RGBA, deflate, no filter, no interlace
  const rows = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) rows.set(pixel(x, y), y * (width * 4 + 1) + 1 + x * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0)),
  ]);
}

const pngMagic = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// { width, height } from a PNG's IHDR, or null when the bytes are not a PNG.
export function pngSize(bytes) {
  if (bytes.length < 24 || !bytes.subarray(0, 8).equals(pngMagic) || bytes.toString('latin1', 12, 16) !== 'IHDR') return null;
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

// { width, height } from a JPEG's first start-of-frame marker, or null when the bytes
// are not a JPEG.
export function jpegSize(bytes) {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8 || bytes[2] !== 0xff) return null;
  let at = 2;
  while (at + 9 < bytes.length && bytes[at] === 0xff) {
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    const isFrame = marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker);
    if (isFrame) return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
    at += 2 + length;
  }
  return null;
}

// Decodes image bytes in the browser page and gives its size and the RGBA values of
// the pixels asked for.
export async function decodeInPage(page, bytes, points) {
  return page.evaluate(async ({ base64, points }) => {
    const blob = await (await fetch(`data:application/octet-stream;base64,${base64}`)).blob();
    const bitmap = await createImageBitmap(blob);
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const pixels = points.map(([x, y]) => [...ctx.getImageData(x, y, 1, 1).data]);
    return { width: bitmap.width, height: bitmap.height, pixels };
  }, { base64: bytes.toString('base64'), points });
}
