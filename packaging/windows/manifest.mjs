// packaging/windows/manifest.mjs: writes the Windows bundle's manifest.json: the fixed
// parts from manifest.json beside this file, the version, tools and prompts from the
// program itself, so the bundle declares exactly what the program serves.
//
//   node packaging/windows/manifest.mjs <program> [arguments...] >manifest.json
//
// <program> is any build of this tree (scripts/release runs the Linux one: the
// catalogue is the same in both). It is asked over MCP for initialize, tools/list,
// prompts/list, and prompts/get for each prompt with every argument filled with
// ${arguments.<name>}, which gives the prompt's text as the template the bundle's
// host fills in. Node's own modules only.

import { spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';

const [program, ...programArgs] = process.argv.slice(2);
if (!program) {
  console.error('usage: node packaging/windows/manifest.mjs <program> [arguments...]');
  process.exit(2);
}

// The program on pipes, with one request at a time answered by id.
const child = spawn(program, [...programArgs, '--no-open', '--port', '0'], { stdio: ['pipe', 'pipe', 'inherit'] });
child.on('error', (err) => {
  console.error(`manifest: cannot start ${program}: ${err.message}`);
  process.exit(1);
});
const pending = new Map();
let buffered = '';
child.stdout.setEncoding('utf8');
child.stdout.on('data', (chunk) => {
  buffered += chunk;
  for (let end = buffered.indexOf('\n'); end !== -1; end = buffered.indexOf('\n')) {
    const message = JSON.parse(buffered.slice(0, end));
    buffered = buffered.slice(end + 1);
    pending.get(message.id)?.(message);
    pending.delete(message.id);
  }
});
child.on('close', () => {
  if (pending.size) {
    console.error(`manifest: ${program} ended before answering`);
    process.exit(1);
  }
});

let lastId = 0;
function request(method, params = {}) {
  const id = ++lastId;
  child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id, method, params })}\n`);
  return new Promise((ok) => pending.set(id, ok)).then((answer) => {
    if (answer.error) throw new Error(`${method}: ${JSON.stringify(answer.error)}`);
    return answer.result;
  });
}

const init = await request('initialize', {
  protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bundle-manifest', version: '1' },
});
const { tools } = await request('tools/list');
const { prompts } = await request('prompts/list');
const promptEntries = [];
for (const prompt of prompts) {
  const names = (prompt.arguments ?? []).map((a) => a.name);
  const got = await request('prompts/get', {
    name: prompt.name,
    arguments: Object.fromEntries(names.map((n) => [n, `\${arguments.${n}}`])),
  });
  const text = got.messages.map((m) => m.content.text).join('\n\n');
  promptEntries.push({ name: prompt.name, description: prompt.description, arguments: names, text });
}
child.stdin.end();

const manifest = JSON.parse(await readFile(new URL('manifest.json', import.meta.url), 'utf8'));
manifest.version = init.serverInfo.version;
manifest.tools = tools.map(({ name, description }) => ({ name, description }));
manifest.prompts = promptEntries;
process.stdout.write(`${JSON.stringify(manifest, null, 2)}\n`);
