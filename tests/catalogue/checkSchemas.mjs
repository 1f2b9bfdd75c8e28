// Checks the assembled catalogue (spec.json) with validators written elsewhere: Ajv
// compiles every tool's inputSchema in strict mode, and the MCP SDK's own schemas
// accept the tools/list answer. Also pins names, order, annotations and required lists.
//
//   node checkSchemas.mjs <build>/spec.json
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import assert from 'node:assert/strict';

const require = createRequire(new URL('../peers/package.json', import.meta.url));
const Ajv = require('ajv');
const { ListToolsResultSchema, ToolSchema } = require('@modelcontextprotocol/sdk/types.js');

const specPath = process.argv[2];
if (!specPath) {
  console.error('usage: node checkSchemas.mjs <spec.json>');
  process.exit(2);
}
const spec = JSON.parse(readFileSync(specPath, 'utf8'));
const failures = [];
const check = (what, fn) => {
  try {
    fn();
  } catch (e) {
    failures.push(`${what}: ${e.message}`);
  }
};

// name, required list, annotations: the catalogue's tools in order.
const RO = { readOnlyHint: true };
const expected = [
  ['open_editor', [], null],
  ['status', [], RO],
  ['open_document', [], null],
  ['list_layers', [], RO],
  ['set_layer', ['layer'], null],
  ['move_layer', ['layer', 'dx', 'dy'], null],
  ['set_text', ['layer', 'text'], null],
  ['replace_smart_object', ['layer'], null],
  ['get_preview', [], RO],
  ['export', ['path'], { destructiveHint: true }],
  ['guide', [], RO],
  ['analyze_image', [], RO],
  ['smooth_skin', [], null],
  ['adjust', ['adjustments'], null],
  ['auto_adjust', [], null],
  ['white_balance', [], null],
  ['layer_op', ['action'], null],
  ['image_op', ['action'], null],
  ['new_document', [], null],
  ['new_layer', [], null],
  ['brush', ['strokes'], null],
  ['duplicate_layer', [], null],
  ['find_blemishes', [], RO],
  ['heal_spots', [], null],
  ['select', [], null],
  ['add_mask', [], null],
  ['apply_filter', ['filter'], null],
  ['undo', [], null],
  ['redo', [], null],
];

check('catalogue members', () =>
  assert.deepEqual(Object.keys(spec), ['version', 'instructions', 'tools', 'workflows']));
check('version', () => assert.equal(spec.version, '0.3.0'));
check('instructions', () => {
  assert.equal(typeof spec.instructions, 'string');
  assert.ok(!spec.instructions.includes('\n'), 'one paragraph');
});
check('tool names', () => assert.deepEqual(spec.tools.map((t) => t.name), expected.map(([n]) => n)));
check('workflow files', () =>
  assert.deepEqual(spec.workflows.map((w) => w.file), [
    'workflows/batch_edit.md',
    'workflows/color_balance.md',
    'workflows/enhance_photo.md',
    'workflows/match_look.md',
    'skills/quillomere-retouch/SKILL.md',
  ]));

const ajv = new Ajv({ strict: true, allErrors: true });
const validators = new Map();
for (const [i, [name, required, annotations]] of expected.entries()) {
  const tool = spec.tools[i];
  if (!tool) break;
  check(`${name} members`, () =>
    assert.deepEqual(Object.keys(tool), ['name', 'description', 'inputSchema', ...(annotations ? ['annotations'] : [])]));
  check(`${name} description`, () => {
    assert.ok(tool.description.length > 20, 'says what the tool does');
    assert.ok(!tool.description.includes('\n'), 'one paragraph');
  });
  check(`${name} annotations`, () => assert.deepEqual(tool.annotations, annotations ?? undefined));
  check(`${name} required`, () => assert.deepEqual(tool.inputSchema.required ?? [], required));
  check(`${name} schema`, () => {
    assert.equal(tool.inputSchema.type, 'object');
    assert.equal(typeof tool.inputSchema.properties, 'object');
    for (const r of required) assert.ok(r in tool.inputSchema.properties, `${r} is a property`);
    validators.set(name, ajv.compile(tool.inputSchema));
  });
  check(`${name} as an MCP tool`, () => ToolSchema.parse(tool));
}
check('tools/list answer', () => ListToolsResultSchema.parse({ tools: spec.tools }));

// Arguments the schemas must take and refuse, so ranges, enumerations and nesting are real.
const samples = [
  ['set_layer', { layer: 'Group/Layer', opacity: 50, blend_mode: 'multiply' }, true],
  ['set_layer', { layer: 12, visible: false }, true],
  ['set_layer', { opacity: 50 }, false],
  ['set_layer', { layer: 'x', opacity: 500 }, false],
  ['set_layer', { layer: true }, false],
  ['move_layer', { layer: 3, dx: -4.5, dy: 0 }, true],
  ['get_preview', { max_size: 1024, region: { left: 0, top: 0, width: 300, height: 300 }, marks: 'spots', ids: [1, 2] }, true],
  ['get_preview', { marks: [{ x: 10, y: 20, r: 5, label: '1', color: '#ff0000' }] }, true],
  ['get_preview', { marks: [{ x: 10 }] }, false],
  ['get_preview', { marks: 'dots' }, false],
  ['get_preview', { max_size: 32 }, false],
  ['get_preview', { max_size: 100.5 }, false],
  ['export', { path: 'a.jpg', format: 'jpg', quality: 90 }, true],
  ['export', { path: 'a.jpg', format: 'jpeg' }, false],
  ['export', { path: 'a.jpg', quality: 0 }, false],
  ['export', { format: 'png' }, false],
  ['brush', { tool: 'dodge', range: 'midtones', exposure: 8, strokes: [{ points: [[1, 2], [3, 4]] }] }, true],
  ['brush', { strokes: [{ points: [[1, 2, 3]] }] }, false],
  ['brush', { strokes: [{ size: 5 }] }, false],
  ['brush', { strokes: Array.from({ length: 501 }, () => ({ points: [[0, 0]] })) }, false],
  ['brush', { strokes: Array.from({ length: 500 }, () => ({ points: [[0, 0]] })) }, true],
  ['brush', { tool: 'airbrush', strokes: [] }, false],
  ['find_blemishes', { include: [[[0, 0], [10, 0], [10, 10]], { left: 0, top: 0, width: 5, height: 5 }], sensitivity: 0.7, max_radius: 8 }, true],
  ['find_blemishes', { sensitivity: 0.1 }, false],
  ['find_blemishes', { limit: 5001 }, false],
  ['find_blemishes', { include: ['face'] }, false],
  ['heal_spots', { ids: [1, 2], exclude: [3], scale: 1.8, pad: 3, spots: [{ x: 1, y: 2, r: 3 }] }, true],
  ['heal_spots', { spots: [{ r: 3 }] }, false],
  ['heal_spots', { scale: 5 }, false],
  ['adjust', { adjustments: [{ type: 'curves', rgb: [[0, 0], [100, 128], [255, 255]] }], above: 'Retouch' }, true],
  ['adjust', { adjustments: [{ name: 'no type' }] }, false],
  ['adjust', {}, false],
  ['layer_op', { action: 'duplicate', name: 'Denoise' }, true],
  ['layer_op', { action: 'copy' }, false],
  ['image_op', { action: 'rotate', angle: -2.5 }, true],
  ['image_op', { action: 'flip', direction: 'diagonal' }, false],
  ['new_document', { width: 30000, height: 1, background: 'transparent' }, true],
  ['new_document', { width: 30001 }, false],
  ['select', { shape: 'color_range', color: '#ffcc00', fuzziness: 200, mode: 'subtract', feather: 250 }, true],
  ['select', { fuzziness: 201 }, false],
  ['add_mask', { from: 'hideSelection' }, true],
  ['add_mask', { from: 'selected' }, false],
  ['apply_filter', { filter: 'surfaceBlur', params: { radius: 8, threshold: 25 } }, true],
  ['apply_filter', { filter: 'surfaceBlur', params: [8] }, false],
  ['auto_adjust', { mode: 'color', strength: 70 }, true],
  ['auto_adjust', { mode: 'levels' }, false],
  ['undo', { steps: 50 }, true],
  ['undo', { steps: 51 }, false],
  ['redo', { steps: 0 }, false],
  ['guide', { workflow: 'retouch' }, true],
  ['smooth_skin', { strength: 101 }, false],
  ['white_balance', { x: 10, y: 20, size: 9, strength: 80 }, true],
  ['white_balance', { size: 9.5 }, false],
];
for (const [name, args, valid] of samples) {
  const validate = validators.get(name);
  if (!validate) continue;
  check(`${name} ${JSON.stringify(args).slice(0, 80)}`, () =>
    assert.equal(validate(args), valid, ajv.errorsText(validate.errors)));
}

if (failures.length) {
  console.error(failures.join('\n'));
  console.error(`${failures.length} catalogue check(s) failed`);
  process.exit(1);
}
console.log(`catalogue: ${spec.tools.length} tools, ${samples.length} argument samples checked`);
