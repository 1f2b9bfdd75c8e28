// main.js: the reference page's user interface: the Allow prompt, the File menu and its
// AI Assistant (MCP)… dialog where a code is pasted, the link state, and the document on
// view, redrawn after every command.

import { Link, callLimitMs, codeFromHash, parseCode } from './link.js';
import { run } from './commands.js';

const $ = (id) => document.getElementById(id);
const state = { doc: null };
const pageName = 'Quillomere reference page';
let code = takeCodeFromAddress();
let shown = { linkState: 'idle', detail: {} };   // what the status line tells, for redrawing it

const link = new Link({ onState: showLink, onCall: carryOut, onPending: showPending, onExpired: noteExpired });

// The code in the page's address, taken out of the address bar as soon as it is read:
// a reload, a bookmark or a shared screen never shows the token, and a reload does not
// offer to link to a program that may have ended since.
function takeCodeFromAddress() {
  const found = codeFromHash(location.hash);
  if (found) history.replaceState(history.state, '', location.pathname + location.search);
  return found;
}

function info() {
  return { name: pageName, document: state.doc ? state.doc.name : null };
}

// ---- the link ----

function showLink(linkState, detail = {}) {
  const { port } = detail;
  shown = { linkState, detail };
  const texts = {
    idle: 'Not linked. Open the address that the assistant gave, or paste its code in File › AI Assistant (MCP)….',
    asking: `An assistant on this computer asks to edit in this tab (port ${port}). Press Allow to link.`,
    linking: `Linking to port ${port}…`,
    linked: `Linked to the assistant on port ${port}.` +
      (link.paused ? ' Paused: the assistant\'s commands wait until you press Resume.' : ''),
    taken: 'Another tab took over the link.',
    lost: 'The link was closed.',
    ended: 'The assistant\'s program has ended, so this tab is no longer linked. To link again, ask the ' +
      'assistant to open Quillomere, then open the address it gives or paste its new code with Link again.',
    failed: `Could not link to port ${port}: nothing answers there. Is the assistant still running? ` +
      'If it started again, ask it to open Quillomere again: each run has a new code.',
    refused: `Port ${port} would not link this tab. The code may be from an earlier run (each run has a new ` +
      `one), or this page was opened at another address (${location.origin}) than the one the assistant ` +
      'gave. Ask the assistant to open Quillomere again and use the address or code it gives.',
  };
  $('link').dataset.state = linkState;
  $('link').dataset.paused = String(link.paused);
  $('link-state').textContent = texts[linkState];
  // Once the program has ended, Allow could only fail: the page offers a new code instead.
  $('allow').hidden = !code || ['linking', 'linked', 'ended'].includes(linkState);
  $('relink').hidden = linkState !== 'ended';
  $('pause').hidden = linkState !== 'linked';
  $('pause').textContent = link.paused ? 'Resume' : 'Pause';
}

function showPending(n) {
  $('pending').textContent = n === 0 ? '' : n === 1 ? '1 command waiting' : `${n} commands waiting`;
}

$('allow').addEventListener('click', () => link.open(code, info()));

// ---- File › AI Assistant (MCP)… ----

function showMenu(open) {
  $('file-items').hidden = !open;
  $('file-menu').setAttribute('aria-expanded', String(open));
}

$('file-menu').addEventListener('click', () => showMenu($('file-items').hidden));
$('file-menu').addEventListener('keydown', (event) => {
  if (event.key !== 'ArrowDown') return;
  event.preventDefault();
  showMenu(true);
  $('open-assistant').focus();
});
document.addEventListener('click', (event) => {
  if (!event.target.closest('.menu')) showMenu(false);
});
document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape' && !$('file-items').hidden) {
    showMenu(false);
    $('file-menu').focus();
  }
});

function askForCode() {
  $('code-problem').textContent = '';
  $('assistant').showModal();
  $('code').focus();
}

$('open-assistant').addEventListener('click', () => {
  showMenu(false);
  askForCode();
});

$('relink').addEventListener('click', askForCode);

$('cancel').addEventListener('click', () => $('assistant').close());

$('paste').addEventListener('submit', (event) => {
  event.preventDefault();
  const value = $('code').value;   // the code, or the whole link address
  const pasted = parseCode(value) ?? (value.includes('#') ? codeFromHash(value.slice(value.indexOf('#'))) : null);
  if (!pasted) {
    $('code-problem').textContent = 'That code does not look right: it is a port, a full stop and a token.';
    return;
  }
  $('assistant').close();
  code = pasted;
  link.open(code, info());
});

$('pause').addEventListener('click', () => {
  if (link.paused) link.resume();
  else link.pause();
  showLink(shown.linkState, shown.detail);
});

// ---- the commands ----

async function carryOut(tool, args) {
  const before = state.doc;
  try {
    const result = await run(tool, args, state);
    note(tool, null);
    return result;
  } catch (err) {
    note(tool, err.message);
    throw err;
  } finally {
    if (state.doc !== before) link.hello(info());
    render();
  }
}

function note(tool, failure) {
  const item = document.createElement('li');
  item.textContent = failure ? `✗ ${tool}: ${failure}` : `✓ ${tool}`;
  if (failure) item.className = 'failed';
  addActivity(item);
}

// A command that waited past the program's limit: the assistant was told it failed, so
// it is not run now.
function noteExpired(tool) {
  const item = document.createElement('li');
  item.textContent = `⌛ ${tool}: expired, not run: it waited longer than ${callLimitMs / 1000} s`;
  item.className = 'expired';
  addActivity(item);
}

function addActivity(item) {
  $('activity').prepend(item);
  while ($('activity').children.length > 12) $('activity').lastChild.remove();
}

// ---- the view ----

function render() {
  const doc = state.doc;
  const view = $('view');
  const layers = $('layers');
  layers.replaceChildren();
  if (!doc) {
    view.width = view.height = 0;
    $('doc-info').textContent = 'No document.';
    return;
  }
  view.width = doc.width;
  view.height = doc.height;
  doc.compose(view.getContext('2d'), { left: 0, top: 0, width: doc.width, height: doc.height }, 1, null);
  const stage = $('stage');
  const fit = Math.min(stage.clientWidth / doc.width, stage.clientHeight / doc.height, 8);
  view.style.width = `${doc.width * fit}px`;
  view.style.height = `${doc.height * fit}px`;
  stage.classList.toggle('enlarged', fit > 1);
  $('doc-info').textContent = `${doc.name}, ${doc.width}×${doc.height} pixels, ${doc.layers.length} layer${doc.layers.length === 1 ? '' : 's'}`;
  for (const layer of [...doc.layers].reverse()) {
    const item = document.createElement('li');
    item.textContent = `${layer.name} (#${layer.id}${layer.opacity < 100 ? `, ${layer.opacity} %` : ''}${layer.visible ? '' : ', hidden'})`;
    item.classList.toggle('selected', layer.id === doc.selected);
    item.classList.toggle('hidden', !layer.visible);
    layers.append(item);
  }
}

window.addEventListener('hashchange', () => {
  const fromHash = takeCodeFromAddress();
  if (fromHash && !link.linked) {
    code = fromHash;
    showLink('asking', code);
  }
});

showLink(code ? 'asking' : 'idle', code ?? {});
render();
