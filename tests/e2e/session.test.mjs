// session.test.mjs: quillomere-mcp between its real peers: the MCP SDK client on its
// standard streams and the reference page in headless Chromium on its link.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import {
  artifacts, decodeInPage, jpegSize, launchBrowser, makePng, openPage, pngSize,
  programSees, serveStatic, startProgram, tempDir, textOf,
} from './support.mjs';

const notLinked = '{\n "connected": false,\n "hint": "call open_editor"\n}';
const notConnected = 'Quillomere is not connected. Call open_editor, then allow the link in the tab that opens.';
const helloLine = '[quillomere-mcp] tab connected {"name":"Quillomere reference page","document":null}';

// The fixture: 64×48, the top half blue-grey, the bottom half ochre.
const top = [48, 96, 192, 255];
const bottom = [192, 160, 64, 255];
const fixture = makePng(64, 48, (x, y) => (y < 24 ? top : bottom));

let web;
let browser;

before(async () => {
  web = await serveStatic();
  browser = await launchBrowser();
  await mkdir(artifacts, { recursive: true });
});

after(async () => {
  await browser?.close();
  await web?.close();
});

// One run of the program with a fresh allowed folder; `fn` gets both.
async function withProgram(fn) {
  const root = await tempDir('qmcp-e2e-root-');
  const program = await startProgram({ root: root.dir, editor: web.page });
  try {
    await fn(program, root.dir);
  } finally {
    await program.close();
    await root.remove();
  }
}

function call(program, name, args = {}) {
  return program.client.callTool({ name, arguments: args });
}

async function callText(program, name, args) {
  const result = await call(program, name, args);
  assert.equal(result.isError, undefined, `${name} failed: ${JSON.stringify(result.content)}`);
  return textOf(result);
}

async function callJson(program, name, args) {
  return JSON.parse(await callText(program, name, args));
}

async function callError(program, name, args) {
  const result = await call(program, name, args);
  assert.equal(result.isError, true, `${name} should fail: ${JSON.stringify(result.content)}`);
  return textOf(result);
}

// The address that open_editor gives with --no-open, checked against its code line.
async function linkAddress(program) {
  const text = await callText(program, 'open_editor');
  const match = /^Ask the user to open this address in the browser and press Allow: (\S+)\n(.*)$/s.exec(text);
  assert.ok(match, text);
  const [, address, codeLine] = match;
  const code = /#mcp=(\d+\.[0-9a-f]{32})$/.exec(address)?.[1];
  assert.ok(address.startsWith(`${web.page}#mcp=`) && code, address);
  assert.equal(codeLine,
    `In a Quillomere tab that is already open, the user can also paste the code ${code} in File \u203a AI Assistant (MCP)\u2026.`);
  return address;
}

// Opens the page at the link address in a new tab, presses Allow and waits until the
// program has the tab's hello.
async function linkTab(program, address) {
  const { page, errors } = await openPage(browser.context, address);
  const port = /#mcp=(\d+)\./.exec(address)[1];
  assert.equal(await page.textContent('#link-state'),
    `An assistant on this computer asks to edit in this tab (port ${port}). Press Allow to link.`);
  const from = program.log.mark;
  await page.click('#allow');
  assert.equal(await program.log.next('[quillomere-mcp] tab connected ', from), helloLine);
  await page.getByText(`Linked to the assistant on port ${port}.`).waitFor();
  return { page, errors };
}

test('one session goes all the way, from initialize to a second tab', { timeout: 90_000 }, async () => {
  await withProgram(async (program, root) => {
    const { client } = program;
    assert.equal(client.getServerVersion().name, 'quillomere');
    assert.match(client.getInstructions(), /open_editor/);

    const { tools } = await client.listTools();
    assert.equal(tools.length, 29);
    assert.equal(tools[0].name, 'open_editor');
    assert.equal(tools.at(-1).name, 'redo');

    assert.equal(await callText(program, 'status'), notLinked);
    assert.equal(await callError(program, 'list_layers'), notConnected);

    const address = await linkAddress(program);
    const first = await linkTab(program, address);
    assert.equal(await callText(program, 'open_editor'), 'Already connected to a Quillomere tab.');
    assert.deepEqual(await callJson(program, 'status'), {
      connected: true, tab: { name: 'Quillomere reference page', document: null }, document: null,
    });

    await writeFile(join(root, 'photo.png'), fixture);
    assert.deepEqual(await callJson(program, 'open_document', { path: programSees(join(root, 'photo.png')) }),
      { document: 'photo.png', width: 64, height: 48, layers: 1 });
    assert.equal(await callText(program, 'status'), [
      '{', ' "connected": true,', ' "tab": {', '  "name": "Quillomere reference page",',
      '  "document": "photo.png"', ' },', ' "document": "photo.png",', ' "width": 64,', ' "height": 48,',
      ' "layers": 1', '}',
    ].join('\n'));

    const background = (await callJson(program, 'list_layers')).layers;
    assert.deepEqual(background.map((l) => [l.name, l.visible, l.opacity]), [['Background', true, 100]]);
    const ink = await callJson(program, 'new_layer', { name: 'Ink' });
    assert.equal(ink.name, 'Ink');
    const listed = await callJson(program, 'list_layers');
    assert.deepEqual(listed.layers.map((l) => l.name), ['Ink', 'Background']);
    assert.equal(listed.selected, ink.id);

    assert.deepEqual(await callJson(program, 'brush', {
      layer: 'Ink', color: '#ff0000', size: 8, strokes: [{ points: [[8, 8], [56, 8]] }],
    }), { layer: ink.id, name: 'Ink', tool: 'brush', strokes: 1 });
    assert.equal(await callError(program, 'move_layer', { layer: 'Ink', dx: 1, dy: 1 }),
      'moveLayer is not supported here');

    // The preview is a real JPEG of the document with the stroke on it.
    const preview = await call(program, 'get_preview');
    assert.equal(preview.isError, undefined);
    assert.equal(preview.content.length, 2);
    const [image, caption] = preview.content;
    assert.equal(image.type, 'image');
    assert.equal(image.mimeType, 'image/jpeg');
    const jpeg = Buffer.from(image.data, 'base64');
    assert.deepEqual([...jpeg.subarray(0, 3)], [0xff, 0xd8, 0xff]);
    assert.deepEqual(jpegSize(jpeg), { width: 64, height: 48 });
    assert.deepEqual(caption, { type: 'text', text: '64×48 preview of photo.png' });
    const seen = await decodeInPage(first.page, jpeg, [[32, 8], [32, 40]]);
    assertNear(seen.pixels[0], [255, 0, 0, 255], 40, 'the stroke in the preview');
    assertNear(seen.pixels[1], bottom, 24, 'the lower half in the preview');

    const detail = await call(program, 'get_preview', { region: { left: 8, top: 0, width: 16, height: 16 }, max_size: 64 });
    assert.deepEqual(jpegSize(Buffer.from(detail.content[0].data, 'base64')), { width: 64, height: 64 });
    assert.equal(textOf(detail), '64×64 preview of photo.png (document x 8..24, y 0..16, 4× )');

    await first.page.screenshot({ path: join(artifacts, 'session.png') });

    assert.deepEqual(await callJson(program, 'undo'), { undone: 1, undo_left: 1, redo_left: 1 });

    // Exports after the undo: the stroke is gone, the layers are merged.
    const png = join(root, 'out', 'edit.png');
    const savedPng = await callJson(program, 'export', { path: programSees(png) });
    const pngBytes = await readFile(png);
    assert.deepEqual(savedPng, { saved: programSees(png), bytes: pngBytes.length, format: 'png', width: 64, height: 48 });
    assert.deepEqual(pngSize(pngBytes), { width: 64, height: 48 });
    const merged = await decodeInPage(first.page, pngBytes, [[32, 8], [32, 40]]);
    assert.deepEqual(merged, { width: 64, height: 48, pixels: [top, bottom] });

    const jpg = join(root, 'out', 'edit.jpg');
    const savedJpg = await callJson(program, 'export', { path: programSees(jpg), quality: 80 });
    const jpgBytes = await readFile(jpg);
    assert.deepEqual(savedJpg, { saved: programSees(jpg), bytes: jpgBytes.length, format: 'jpg', width: 64, height: 48 });
    assert.deepEqual(jpegSize(jpgBytes), { width: 64, height: 48 });
    const lossy = await decodeInPage(first.page, jpgBytes, [[32, 8], [32, 40]]);
    assertNear(lossy.pixels[0], top, 24, 'the upper half of the JPEG');
    assertNear(lossy.pixels[1], bottom, 24, 'the lower half of the JPEG');

    assert.equal(await callError(program, 'export', { path: programSees(join(root, 'out', 'edit.psd')) }),
      'psd export is not supported here: use png, jpg or webp');

    // A second tab takes the link over; the first one says so, and calls go to the second.
    const from = program.log.mark;
    const second = await linkTab(program, address);
    await first.page.getByText('Another tab took over the link.').waitFor();
    assert.equal(await first.page.isVisible('#allow'), true);
    assert.equal(program.log.lines.slice(from).includes('[quillomere-mcp] tab disconnected'), false);
    assert.deepEqual(await callJson(program, 'status'), {
      connected: true, tab: { name: 'Quillomere reference page', document: null }, document: null,
    });
    await first.page.screenshot({ path: join(artifacts, 'taken-over.png') });

    const { prompts } = await client.listPrompts();
    assert.deepEqual(prompts.map((p) => p.name), ['batch_edit', 'color_balance', 'enhance_photo', 'match_look', 'retouch']);
    const retouch = await client.getPrompt({ name: 'retouch', arguments: { request: 'soften the skin' } });
    assert.equal(retouch.messages.length, 1);
    assert.equal(retouch.messages[0].role, 'user');
    assert.ok(retouch.messages[0].content.text.startsWith(
      'Use Quillomere (call open_editor first if it is not connected) to do this: Skin retouch in Quillomere.' +
      ' Request: soften the skin\n\nFollow this workflow:\n\n'), retouch.messages[0].content.text);

    assert.deepEqual([...first.errors, ...second.errors], []);
    await first.page.close();
    await second.page.close();
  });
});

test('a reloaded tab loses the link and links again from the address the assistant gave', { timeout: 60_000 }, async () => {
  await withProgram(async (program) => {
    const address = await linkAddress(program);
    const { page, errors } = await linkTab(program, address);
    assert.deepEqual(await callJson(program, 'new_document', { name: 'sketch', width: 32, height: 32 }),
      { document: 'sketch', width: 32, height: 32, layers: 1 });

    // Hold the page's commands so that a call is still waiting when the page reloads.
    await page.click('#pause');
    const waiting = call(program, 'list_layers');
    await page.getByText('1 command waiting').waitFor();
    const from = program.log.mark;
    await page.reload();
    const failed = await waiting;
    assert.equal(failed.isError, true);
    assert.equal(textOf(failed), 'the Quillomere tab closed the link');
    await program.log.next('[quillomere-mcp] tab disconnected', from);

    assert.equal(await callError(program, 'list_layers'), notConnected);
    assert.equal(await callText(program, 'status'), notLinked);
    assert.equal(await linkAddress(program), address);

    // The page took the code out of its address, so the reloaded page does not ask
    // again; the address the assistant gave links it again after Allow.
    await page.getByText('Not linked. Open the address that the assistant gave, or paste its code in ' +
      'File \u203a AI Assistant (MCP)\u2026.').waitFor();
    assert.equal(await page.isVisible('#allow'), false);
    await page.goto(address);
    const port = /#mcp=(\d+)\./.exec(address)[1];
    await page.getByText(`An assistant on this computer asks to edit in this tab (port ${port}). Press Allow to link.`).waitFor();
    const relinked = program.log.mark;
    await page.click('#allow');
    assert.equal(await program.log.next('[quillomere-mcp] tab connected ', relinked), helloLine);
    assert.deepEqual(await callJson(program, 'status'), {
      connected: true, tab: { name: 'Quillomere reference page', document: null }, document: null,
    });
    assert.equal(await callError(program, 'list_layers'), 'No document is open. Call open_document or new_document first.');
    assert.deepEqual(errors, []);
    await page.close();
  });
});

test('a page opened at another address is refused and says why; the address given links', { timeout: 60_000 }, async () => {
  await withProgram(async (program) => {
    const address = await linkAddress(program);
    const port = /#mcp=(\d+)\./.exec(address)[1];
    // Started with --url http://127.0.0.1:…/, the program refuses the same page at localhost.
    const elsewhere = address.replace('//127.0.0.1:', '//localhost:');
    const other = await openPage(browser.context, elsewhere);
    const from = program.log.mark;
    await other.page.click('#allow');
    assert.equal(await program.log.next('[quillomere-mcp] refused a link from ', from),
      `[quillomere-mcp] refused a link from ${new URL(elsewhere).origin}`);
    await other.page.getByText(`Port ${port} would not link this tab. The code may be from an earlier run ` +
      `(each run has a new one), or this page was opened at another address (${new URL(elsewhere).origin}) ` +
      'than the one the assistant gave. Ask the assistant to open Quillomere again and use the address or ' +
      'code it gives.').waitFor();
    assert.equal(await callText(program, 'status'), notLinked);

    const { page, errors } = await linkTab(program, address);
    // Finding out why costs the program nothing to log: only the refusal was logged.
    assert.deepEqual(program.log.lines.slice(from).filter((l) => !l.startsWith('[quillomere-mcp] tab connected ')),
      [`[quillomere-mcp] refused a link from ${new URL(elsewhere).origin}`]);
    assert.deepEqual([...other.errors, ...errors], []);
    await other.page.close();
    await page.close();
  });
});

function assertNear(actual, expected, tolerance, what) {
  const close = actual.every((v, i) => Math.abs(v - expected[i]) <= tolerance);
  assert.ok(close, `${what}: ${JSON.stringify(actual)} is not within ${tolerance} of ${JSON.stringify(expected)}`);
}
