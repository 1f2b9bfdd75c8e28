// release.test.mjs: checks the release files that scripts/release leaves in dist/:
// the .deb (control fields, contents, and its program answering MCP from a scratch
// root), the Windows zip (exactly the .exe and README.txt, the README's JSON entries),
// the Windows bundle (.mcpb: its manifest checked and its file read back by the
// official mcpb tool, its settings filled into the command line as a host does),
// SHA256SUMS, and the README's Claude Code lines (claude mcp add, then claude mcp list
// connects to both programs). The Linux checks use Node's own modules only, so they
// run before any npm install; the bundle's and Claude Code's take the mcpb tool, the
// MCP SDK client and Claude Code from tests/peers.
//
//   QMCP_DIST=dist QMCP_RELEASE_WINDOWS=1 node --test tests/release/release.test.mjs
//
// QMCP_RELEASE_WINDOWS=0 checks a Linux-only release (no zip, no bundle).
// QMCP_WINDOWS_LAUNCHER, when set, is the command that runs a Windows program (the
// Wine launcher): the .exe from the zip, and the one a host starts from the unpacked
// bundle, then have to answer MCP through it too.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { once } from 'node:events';
import { mkdtemp, readFile, readdir, realpath, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);
const repoRoot = fileURLToPath(new URL('../../', import.meta.url));
const dist = resolve(repoRoot, process.env.QMCP_DIST ?? 'dist');
const withWindows = process.env.QMCP_RELEASE_WINDOWS !== '0';
// Read before any test is declared: node's runner starts the tests declared so far at
// the first await, and its after() hook may run before later ones are declared.
const catalogue = JSON.parse(await readFile(join(repoRoot, 'catalogue', 'catalogue.json'), 'utf8'));
const readmeText = await readFile(join(repoRoot, 'README.md'), 'utf8');
const version = catalogue.version;
const debName = `quillomere-mcp_${version}_amd64.deb`;
const zipName = `quillomere-mcp-${version}-windows-x64.zip`;
const bundleName = `quillomere-mcp-${version}-windows-x64.mcpb`;
const exePath = 'C:\\Users\\you\\quillomere-mcp\\quillomere-mcp.exe';

let scratch;

before(async () => {
  scratch = await mkdtemp(join(tmpdir(), 'qmcp-release-'));
});

after(async () => {
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

// ---- helpers ----

async function output(command, args, options) {
  const { stdout } = await run(command, args, { maxBuffer: 64 << 20, ...options });
  return stdout;
}

// Starts `command`, sends one MCP initialize request, and gives the parsed answer,
// the standard error and the exit status after the input ends.
async function initialize(command, args) {
  const child = spawn(command, [...args, '--no-open', '--port', '0', '--root', scratch], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { err += chunk; });
  const closed = once(child, 'close');
  const firstLine = new Promise((ok, fail) => {
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) ok(out.slice(0, out.indexOf('\n')));
    });
    child.on('error', fail);
    closed.then(() => fail(new Error(`${command} ended without an answer; standard error:\n${err}`)));
  });
  child.stdin.write(`${JSON.stringify({
    jsonrpc: '2.0', id: 1, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'release-check', version: '1' } },
  })}\n`);
  const answer = JSON.parse(await firstLine);
  child.stdin.end();
  const [status] = await closed;
  return { answer, stderr: err, status };
}

// Checks what every build of the program must answer: its version, and initialize.
async function answersMcp(command, prefix = []) {
  assert.equal(await output(command, [...prefix, '--version']), `${version}\n`);
  const { answer, stderr, status } = await initialize(command, prefix);
  assert.equal(answer.id, 1);
  assert.deepEqual(answer.result.serverInfo, { name: 'quillomere', version });
  assert.match(stderr, /^\[quillomere-mcp\] listening on 127\.0\.0\.1:\d+ for .+; files under .+$/m);
  assert.equal(status, 0);
}

const sha256 = async (file) => createHash('sha256').update(await readFile(file)).digest('hex');

// ---- dist/ and SHA256SUMS ----

const packages = withWindows ? [debName, zipName, bundleName] : [debName];

test('dist holds the packages and SHA256SUMS, nothing else', async () => {
  assert.deepEqual((await readdir(dist)).sort(), [...packages, 'SHA256SUMS'].sort());
});

test('SHA256SUMS lists each package once with its digest, as sha256sum --check reads it', async () => {
  const lines = (await readFile(join(dist, 'SHA256SUMS'), 'utf8')).split('\n');
  assert.equal(lines.pop(), '', 'ends with a line feed');
  const listed = lines.map((line) => {
    const match = /^([0-9a-f]{64}) {2}(\S+)$/.exec(line);
    assert.ok(match, `not a sha256sum line: ${JSON.stringify(line)}`);
    return { digest: match[1], name: match[2] };
  });
  assert.deepEqual(listed.map((l) => l.name).sort(), [...packages].sort());
  for (const { digest, name } of listed) assert.equal(digest, await sha256(join(dist, name)), name);
  await output('sha256sum', ['--check', '--strict', '--quiet', 'SHA256SUMS'], { cwd: dist });
});

// ---- the .deb ----

const deb = join(dist, debName);

test('the .deb declares what apt needs', async () => {
  const field = async (name) => (await output('dpkg-deb', ['--field', deb, name])).trim();
  const rows = [
    ['Package', /^quillomere-mcp$/],
    ['Version', new RegExp(`^${version.replaceAll('.', '\\.')}$`)],
    ['Architecture', /^amd64$/],
    ['Maintainer', /^[^<>]+ <[^@<>\s]+@[^@<>\s]+>$/],
    ['Homepage', /^https:\/\/\S+$/],
    ['Section', /^\S+$/],
    ['Description', /^\S.{10,79}\n( \S.*\n?)+$/],
    // From dpkg-shlibdeps: the C and C++ runtimes are always among them.
    ['Depends', /(^|, )libc6 \(>= [^)]+\)(, |$)/],
    ['Depends', /(^|, )libstdc\+\+6 \(>= [^)]+\)(, |$)/],
  ];
  for (const [name, want] of rows) assert.match(await field(name), want, name);
});

test('the .deb holds the program in /usr/bin and its README', async () => {
  const listing = (await output('dpkg-deb', ['--contents', deb])).trim().split('\n');
  const files = listing.filter((l) => !l.startsWith('d')).map((l) => {
    const parts = l.split(/\s+/);
    return `${parts[0]} ${parts.at(-1)}`;
  });
  assert.deepEqual(files.sort(), [
    '-rw-r--r-- ./usr/share/doc/quillomere-mcp/README.md',
    '-rwxr-xr-x ./usr/bin/quillomere-mcp',
  ]);
});

test('every library the program links comes from a package it depends on', async () => {
  const root = join(scratch, 'deb-libs');
  await output('dpkg', ['-x', deb, root]);
  const program = join(root, 'usr/bin/quillomere-mcp');
  const depends = (await output('dpkg-deb', ['--field', deb, 'Depends']))
    .split(',').map((d) => d.trim().split(/\s/)[0]);
  const needed = [...(await output('readelf', ['-d', program])).matchAll(/\(NEEDED\)\s+Shared library: \[(.+)\]/g)]
    .map((m) => m[1]);
  const paths = new Map([...(await output('ldd', [program])).matchAll(/^\s*(\S+) => (\S+)/gm)].map((m) => [m[1], m[2]]));
  assert.ok(needed.length > 0);
  for (const soname of needed) {
    const path = paths.get(soname);
    assert.ok(path && path !== 'not', `${soname} is not found on this system`);
    // With merged /usr, dpkg may know the file under /usr/lib or /lib.
    const candidates = [path, path.replace(/^\/usr\/lib\//, '/lib/'), path.replace(/^\/lib\//, '/usr/lib/')];
    let owner = null;
    for (const candidate of new Set(candidates)) {
      owner = await output('dpkg', ['-S', candidate]).then((o) => o.split(':')[0], () => null);
      if (owner) break;
    }
    assert.ok(owner, `no package owns ${path}`);
    assert.ok(depends.includes(owner), `${soname} comes from ${owner}, which Depends does not name: ${depends.join(', ')}`);
  }
});

test('the program from the .deb answers MCP with the catalogue version', async () => {
  const root = join(scratch, 'deb-root');
  await output('dpkg', ['-x', deb, root]);
  await answersMcp(join(root, 'usr/bin/quillomere-mcp'));
});

// ---- the Windows zip ----

const windows = { skip: withWindows ? false : 'a Linux-only release (QMCP_RELEASE_WINDOWS=0)' };
let unpacked;

async function unpackZip() {
  if (!unpacked) {
    const dir = join(scratch, 'zip');
    await output('unzip', ['-q', join(dist, zipName), '-d', dir]);
    unpacked = dir;
  }
  return unpacked;
}

test('the zip holds exactly quillomere-mcp.exe and README.txt', windows, async () => {
  const names = (await output('unzip', ['-Z1', join(dist, zipName)])).trim().split('\n');
  assert.deepEqual(names.sort(), ['README.txt', 'quillomere-mcp.exe']);
});

test('the .exe is a Windows program built from this catalogue', windows, async () => {
  const exe = await readFile(join(await unpackZip(), 'quillomere-mcp.exe'));
  assert.equal(exe.toString('latin1', 0, 2), 'MZ');
  // The catalogue is embedded as its bytes: a stale build carries another version.
  assert.ok(exe.includes(`"version":"${JSON.stringify(version).slice(1, -1)}"`), `no "version":"${version}" in the .exe`);
});

// Windows' own libraries: the .exe runs where nothing else was installed.
const systemDlls = new Set(['advapi32.dll', 'bcrypt.dll', 'kernel32.dll', 'msvcrt.dll', 'mswsock.dll', 'ntdll.dll',
  'ole32.dll', 'shell32.dll', 'user32.dll', 'winhttp.dll', 'ws2_32.dll', 'crypt32.dll', 'secur32.dll']);
test('the .exe is one file below 8 MiB that needs no DLL beyond Windows\' own', windows, async () => {
  const exe = join(await unpackZip(), 'quillomere-mcp.exe');
  assert.ok((await stat(exe)).size < 8 * 1024 * 1024, 'below 8 MiB');
  const listing = await output('x86_64-w64-mingw32-objdump', ['-p', exe]);
  const dlls = [...listing.matchAll(/DLL Name: (\S+)/g)].map((m) => m[1].toLowerCase());
  assert.ok(dlls.includes('kernel32.dll'), 'the import table was read');
  assert.deepEqual(dlls.filter((d) => !systemDlls.has(d)), []);
});

test('README.txt names the version and registers the .exe in each JSON format', windows, async () => {
  const text = await readFile(join(await unpackZip(), 'README.txt'), 'utf8');
  assert.ok(!/[^\r]\n/.test(text), 'Windows line ends throughout');
  const lines = text.split('\r\n');
  assert.equal(lines[0], `quillomere-mcp ${version} for Windows (64-bit)`);
  assert.ok(lines.includes(`    claude mcp add --scope user quillomere -- ${exePath}`));
  // Each JSON entry stands between a line "{" and a line "}" and must parse: a
  // backslash left single would make it invalid or change the path.
  const blocks = [];
  for (let at = lines.indexOf('{'); at !== -1; at = lines.indexOf('{', at + 1)) {
    blocks.push(JSON.parse(lines.slice(at, lines.indexOf('}', at) + 1).join('\n')));
  }
  assert.deepEqual(blocks, [
    { mcpServers: { quillomere: { command: exePath, args: [] } } },
    { mcpServers: { quillomere: { command: exePath, args: [] } } },
    { servers: { quillomere: { type: 'stdio', command: exePath, args: [] } } },
  ]);
});

// The Wine launcher that the Windows build brings (scripts/wine) runs the .exe;
// scripts/release points QMCP_WINDOWS_LAUNCHER at it whenever Wine is installed.
const launcher = process.env.QMCP_WINDOWS_LAUNCHER;
test('the .exe from the zip answers MCP under the Windows launcher', {
  skip: !withWindows ? windows.skip : !launcher ? 'no Windows launcher: set QMCP_WINDOWS_LAUNCHER' : false,
  timeout: 180_000,
}, async () => {
  const exe = join(await unpackZip(), 'quillomere-mcp.exe');
  assert.ok((await stat(exe)).size > 0);
  await answersMcp(launcher, [exe]);
});

// ---- the Windows bundle (.mcpb) ----

const bundle = join(dist, bundleName);
const peers = join(repoRoot, 'tests', 'peers');
const mcpbTool = join(peers, 'node_modules', '.bin', 'mcpb');
// The peers' modules, loaded only here: the checks above run without them. The mcpb
// tool's package is an ES module, the MCP SDK client is required as the e2e tests do.
const peerRequire = createRequire(join(peers, 'package.json'));
const mcpbModule = async () => import(pathToFileURL(peerRequire.resolve('@anthropic-ai/mcpb')).href);

const toolNames = catalogue.tools.map((t) => t.name);
const promptNames = ['batch_edit', 'color_balance', 'enhance_photo', 'match_look', 'retouch'];

let bundleDir;
// Unpacked by the official tool, as a host unpacks it.
async function unpackBundle() {
  if (!bundleDir) {
    const dir = join(scratch, 'bundle');
    await output(mcpbTool, ['unpack', bundle, dir]);
    bundleDir = dir;
  }
  return bundleDir;
}
const readManifest = async () => JSON.parse(await readFile(join(await unpackBundle(), 'manifest.json'), 'utf8'));

// The command line a host makes from the manifest and the user's settings, with the
// function the hosts share (@anthropic-ai/mcpb's getMcpConfigForManifest). Paths as
// Windows gives them; the bundle's own folder as this machine names it.
async function hostCommand(userConfig) {
  const { getMcpConfigForManifest } = await mcpbModule();
  const home = 'C:\\Users\\you';
  return getMcpConfigForManifest({
    manifest: await readManifest(),
    extensionPath: await unpackBundle(),
    systemDirs: { HOME: home, DESKTOP: `${home}\\Desktop`, DOCUMENTS: `${home}\\Documents`, DOWNLOADS: `${home}\\Downloads` },
    userConfig,
    pathSeparator: '\\',
  });
}

test('the bundle holds exactly manifest.json and server/quillomere-mcp.exe, the zip\'s .exe', windows, async () => {
  const names = (await output('unzip', ['-Z1', bundle])).trim().split('\n');
  assert.deepEqual(names.sort(), ['manifest.json', 'server/quillomere-mcp.exe']);
  const fromBundle = await readFile(join(await unpackBundle(), 'server', 'quillomere-mcp.exe'));
  const fromZip = await readFile(join(await unpackZip(), 'quillomere-mcp.exe'));
  assert.ok(fromBundle.equals(fromZip), 'the same .exe in both');
});

test('the official tool validates the manifest and reads the bundle back', windows, async () => {
  const validated = await output(mcpbTool, ['validate', join(await unpackBundle(), 'manifest.json')]);
  assert.match(validated, /Manifest schema validation passes/);
  const info = await output(mcpbTool, ['info', bundle]);
  assert.match(info, new RegExp(`^File: ${bundleName.replaceAll('.', '\\.')}$`, 'm'));
  assert.doesNotMatch(info, /ERROR/);
});

test('the manifest declares the .exe as a binary server for Windows, with the catalogue\'s names', windows, async () => {
  const manifest = await readManifest();
  assert.equal(manifest.version, version);
  assert.equal(manifest.display_name, 'Quillomere');
  assert.ok(manifest.description.length > 0);
  assert.deepEqual(manifest.compatibility.platforms, ['win32']);
  assert.deepEqual(manifest.server, {
    type: 'binary',
    entry_point: 'server/quillomere-mcp.exe',
    mcp_config: {
      command: '${__dirname}/server/quillomere-mcp.exe',
      args: ['--root', '${user_config.folder}', '--url', '${user_config.editor}'],
    },
  });
  assert.deepEqual(manifest.tools.map((t) => t.name), toolNames);
  assert.equal(manifest.tools.length, 29);
  assert.deepEqual(manifest.prompts.map((p) => p.name), promptNames);
  for (const prompt of manifest.prompts) {
    // The template a host fills: the program's own text for a request of ${arguments.request}.
    assert.deepEqual(prompt.arguments, ['request'], prompt.name);
    assert.match(prompt.text, /Request: \$\{arguments\.request\}\n\nFollow this workflow:\n\n/, prompt.name);
  }
});

test('the settings fill the program\'s own options, one word each', windows, async () => {
  const bundleExe = `${await unpackBundle()}/server/quillomere-mcp.exe`;
  const rows = [
    // Only the folder chosen: the editor address keeps its default.
    [{ folder: 'C:\\Users\\you\\Pictures' }, ['--root', 'C:\\Users\\you\\Pictures', '--url', 'https://quillomere.app/']],
    // A folder with spaces stays one argument; another editor address.
    [{ folder: 'D:\\My Photos', editor: 'http://127.0.0.1:8080/' }, ['--root', 'D:\\My Photos', '--url', 'http://127.0.0.1:8080/']],
  ];
  for (const [userConfig, args] of rows) {
    assert.deepEqual(await hostCommand(userConfig), { command: bundleExe, args }, JSON.stringify(userConfig));
  }
  // Nothing chosen: the folder is required, so the host asks before it starts anything.
  assert.equal(await hostCommand({}), undefined);
  // Left at its default, the folder is the user's Pictures folder, which the program
  // finds under its home folder itself.
  const { user_config: settings } = await readManifest();
  assert.deepEqual(Object.keys(settings).sort(), ['editor', 'folder']);
  assert.equal(settings.folder.type, 'directory');
  assert.equal(settings.folder.multiple, undefined, 'one folder: a list would follow a single --root');
  assert.equal(settings.folder.default, '~/Pictures');
});

test('a host starts the .exe from the unpacked bundle: initialize, tools/list and status', {
  skip: !withWindows ? windows.skip : !launcher ? 'no Windows launcher: set QMCP_WINDOWS_LAUNCHER' : false,
  timeout: 180_000,
}, async () => {
  const { Client } = peerRequire('@modelcontextprotocol/sdk/client/index.js');
  const { StdioClientTransport } = peerRequire('@modelcontextprotocol/sdk/client/stdio.js');
  const folder = join(scratch, 'My Pictures');
  const folderSeen = `Z:${folder.replaceAll('/', '\\')}`;   // Wine's drive Z: is "/"
  const editor = 'http://127.0.0.1:8080/';
  const { command, args } = await hostCommand({ folder: folderSeen, editor });
  const transport = new StdioClientTransport({
    command: launcher,
    args: [command, ...args],
    // Port 0: the system's choice, so another program on 47291 does not matter.
    env: { ...process.env, QUILLOMERE_MCP_PORT: '0' },
    stderr: 'pipe',
  });
  let log = '';
  const listeningLine = /^\[quillomere-mcp\] listening on 127\.0\.0\.1:\d+ for (.+); files under (.+?)\r?$/m;
  const listening = new Promise((ok, fail) => {
    transport.stderr.setEncoding('utf8');
    transport.stderr.on('data', (chunk) => {
      log += chunk;
      const match = listeningLine.exec(log);
      if (match) ok(match);
    });
    transport.stderr.on('end', () => fail(new Error(`no listening line in:\n${log}`)));
  });
  const client = new Client({ name: 'release-bundle', version: '1' });
  try {
    await client.connect(transport);
    assert.deepEqual(client.getServerVersion(), { name: 'quillomere', version });
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), (await readManifest()).tools.map((t) => t.name));
    assert.equal(tools.length, 29);
    const status = await client.callTool({ name: 'status', arguments: {} });
    assert.ok(!status.isError, JSON.stringify(status));
    assert.deepEqual(JSON.parse(status.content[0].text), { connected: false, hint: 'call open_editor' });
    // The settings reached the options they were meant for.
    const [, origins, folders] = await listening;
    assert.match(origins, /(^|[ ,])http:\/\/127\.0\.0\.1:8080([ ,]|$)/);
    assert.equal(folders, folderSeen);
  } finally {
    await client.close();
  }
});

// ---- Claude Code, registered as the README says ----

// Claude Code from tests/peers, with a scratch home folder of its own: it registers the
// program with the README's line, then `claude mcp list` starts it and reports whether
// it connected. It checks servers only in a folder marked trusted, which its first
// start in a folder would ask; no account is needed for either.
const claude = join(peers, 'node_modules', '.bin', 'claude');
const registration = (program) => {
  const line = `claude mcp add --scope user quillomere -- ${program}`;
  assert.ok(readmeText.split('\n').includes(line), `the README has no line ${line}`);
  return line.split(' ').slice(1, -1);   // the words between claude and the program
};

async function claudeConnects(addWords, programWords) {
  const home = await mkdtemp(join(scratch, 'claude-home-'));
  const work = await realpath(await mkdtemp(join(scratch, 'claude-work-')));
  // Nothing of a Claude Code set up on this machine (CLAUDE_CONFIG_DIR would move its
  // settings out of the scratch home, for one).
  const own = Object.entries(process.env).filter(([name]) => !/^(CLAUDE|ANTHROPIC)_/.test(name));
  const env = {
    ...Object.fromEntries(own), HOME: home, CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1', DISABLE_AUTOUPDATER: '1',
    MCP_TIMEOUT: '120000',   // a first start under Wine may take a while
  };
  const added = await output(claude, [...addWords, ...programWords], { cwd: work, env });
  assert.match(added, /^Added stdio MCP server quillomere with command: .* to user config$/m);
  const configFile = join(home, '.claude.json');
  const config = JSON.parse(await readFile(configFile, 'utf8'));
  assert.deepEqual(config.mcpServers.quillomere, { type: 'stdio', command: programWords[0], args: programWords.slice(1), env: {} });
  config.projects = { ...config.projects, [work]: { ...config.projects?.[work], hasTrustDialogAccepted: true } };
  await writeFile(configFile, JSON.stringify(config, null, 2));
  const listed = await output(claude, ['mcp', 'list'], { cwd: work, env, timeout: 150_000 });
  assert.match(listed, /^quillomere: .* - ✔ Connected$/m, listed);
}

test('Claude Code connects to the Linux program registered by the README\'s line', { timeout: 180_000 }, async () => {
  const root = join(scratch, 'claude-deb');
  await output('dpkg', ['-x', deb, root]);
  await claudeConnects(registration('/usr/bin/quillomere-mcp'), [join(root, 'usr/bin/quillomere-mcp')]);
});

test('Claude Code connects to the .exe under the Windows launcher, registered by the README\'s line', {
  skip: !withWindows ? windows.skip : !launcher ? 'no Windows launcher: set QMCP_WINDOWS_LAUNCHER' : false,
  timeout: 180_000,
}, async () => {
  const exe = join(await unpackZip(), 'quillomere-mcp.exe');
  await claudeConnects(registration('C:\\Users\\you\\quillomere-mcp\\quillomere-mcp.exe'), [launcher, exe]);
});
