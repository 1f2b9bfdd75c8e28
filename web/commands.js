// commands.js: the editor commands that the reference page carries out, each taking
// the call's arguments and the page's state ({ doc }) and giving the call's result,
// or throwing an Error whose message becomes the reply's error.

import { Doc, blendModes, makeCanvas } from './document.js';

const maxPixels = 16384 * 16384;   // what one canvas can hold in Chromium
const paintTools = ['brush', 'pencil', 'eraser'];

// ---- reading arguments ----

function objectArgs(args) {
  return args && typeof args === 'object' && !Array.isArray(args) ? args : {};
}

function given(value) {
  return value !== undefined && value !== null;
}

function number(args, key, { min, max, integer = false, fallback }) {
  const value = args[key];
  if (!given(value)) return fallback;
  const fits = typeof value === 'number' && Number.isFinite(value) &&
      (!integer || Number.isInteger(value)) && value >= min && value <= max;
  if (!fits) throw new Error(`${key} must be ${integer ? 'an integer' : 'a number'} from ${min} to ${max}`);
  return value;
}

function text(args, key, fallback) {
  const value = args[key];
  if (!given(value)) return fallback;
  if (typeof value !== 'string') throw new Error(`${key} must be a text`);
  return value;
}

function oneOf(args, key, choices, fallback) {
  const value = text(args, key, fallback);
  if (!choices.includes(value)) throw new Error(`${key} must be one of ${choices.join(', ')}`);
  return value;
}

function colour(args, key, fallback) {
  const value = text(args, key, fallback);
  if (!/^#([0-9a-f]{3}|[0-9a-f]{6})$/i.test(value)) throw new Error(`${key} must be a colour written #rrggbb`);
  return value;
}

function rectangle(value, key) {
  const fits = value && typeof value === 'object' &&
      ['left', 'top', 'width', 'height'].every((k) => typeof value[k] === 'number' && Number.isFinite(value[k]));
  if (!fits) throw new Error(`${key} must be an object with the numbers left, top, width and height`);
  return value;
}

function needDoc(state) {
  if (!state.doc) throw new Error('No document is open. Call open_document or new_document first.');
  return state.doc;
}

// ---- encoding ----

function encode(canvas, mime, quality) {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      if (!blob || blob.type !== mime) reject(new Error(`this browser cannot encode ${mime}`));
      else resolve(blob);
    }, mime, quality);
  });
}

function blobBase64(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result.slice(reader.result.indexOf(',') + 1));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

async function decode(name, base64) {
  try {
    const response = await fetch(`data:application/octet-stream;base64,${base64}`);
    return await createImageBitmap(await response.blob());
  } catch {
    throw new Error(`${name} could not be opened: this page reads PNG, JPEG, WebP and GIF images`);
  }
}

function checkSize(width, height) {
  if (width * height > maxPixels) throw new Error(`${width}×${height} is larger than this page can hold`);
}

// ---- painting ----

function paint(ctx, points, { color, size, hardness, opacity, erase }) {
  ctx.save();
  ctx.globalAlpha = opacity / 100;
  ctx.globalCompositeOperation = erase ? 'destination-out' : 'source-over';
  ctx.fillStyle = ctx.strokeStyle = color;
  ctx.lineWidth = size;
  ctx.lineCap = ctx.lineJoin = 'round';
  const soft = (size / 4) * (1 - hardness / 100);
  if (soft > 0) ctx.filter = `blur(${soft}px)`;
  ctx.beginPath();
  if (points.length === 1) {
    ctx.arc(points[0][0], points[0][1], size / 2, 0, 2 * Math.PI);
    ctx.fill();
  } else {
    ctx.moveTo(points[0][0], points[0][1]);
    for (const [x, y] of points.slice(1)) ctx.lineTo(x, y);
    ctx.stroke();
  }
  ctx.restore();
}

function readStroke(stroke, index, defaults) {
  const s = objectArgs(stroke);
  const where = `strokes[${index}]`;
  const points = s.points;
  const pair = (p) => Array.isArray(p) && p.length === 2 && p.every((n) => typeof n === 'number' && Number.isFinite(n));
  if (!Array.isArray(points) || points.length === 0 || !points.every(pair)) {
    throw new Error(`${where}.points must be a list of [x, y] pairs`);
  }
  return {
    points,
    color: colour(s, 'color', defaults.color),
    size: number(s, 'size', { min: 1, max: 5000, fallback: defaults.size }),
    hardness: number(s, 'hardness', { min: 0, max: 100, fallback: defaults.hardness }),
    opacity: number(s, 'opacity', { min: 1, max: 100, fallback: defaults.opacity }),
    erase: defaults.erase,
  };
}

function marksOn(ctx, marks, region, scale) {
  if (marks === 'spots') throw new Error('marks "spots" needs find_blemishes, which this page does not support');
  if (!Array.isArray(marks)) throw new Error('marks must be a list of circles { x, y, r, label, color }');
  ctx.save();
  ctx.lineWidth = 2;
  ctx.font = '12px sans-serif';
  for (const mark of marks) {
    const m = objectArgs(mark);
    if (typeof m.x !== 'number' || typeof m.y !== 'number') throw new Error('each mark needs the numbers x and y');
    const x = (m.x - region.left) * scale;
    const y = (m.y - region.top) * scale;
    const r = Math.max(4, (typeof m.r === 'number' ? m.r : 10) * scale);
    ctx.strokeStyle = ctx.fillStyle = typeof m.color === 'string' ? m.color : '#00e5ff';
    ctx.beginPath();
    ctx.arc(x, y, r, 0, 2 * Math.PI);
    ctx.stroke();
    if (given(m.label)) ctx.fillText(String(m.label), x + r + 2, y - r);
  }
  ctx.restore();
}

function layerInfo(doc, layer) {
  return {
    id: layer.id, name: layer.name, kind: 'pixel', visible: layer.visible,
    opacity: layer.opacity, blend_mode: layer.blend,
    bounds: { left: 0, top: 0, width: doc.width, height: doc.height },
  };
}

function docInfo(doc) {
  return { document: doc.name, width: doc.width, height: doc.height, layers: doc.layers.length };
}

// ---- the commands ----

export const commands = {
  status(args, state) {
    return state.doc ? docInfo(state.doc) : { document: null };
  },

  async open(args, state) {
    const name = text(args, 'name', 'image');
    const base64 = text(args, 'base64', '');
    const bitmap = await decode(name, base64);
    checkSize(bitmap.width, bitmap.height);
    const doc = new Doc(name, bitmap.width, bitmap.height);
    doc.addLayer('Background').canvas.getContext('2d').drawImage(bitmap, 0, 0);
    bitmap.close();
    state.doc = doc;
    return docInfo(doc);
  },

  newDocument(args, state) {
    const name = text(args, 'name', 'Untitled');
    const width = number(args, 'width', { min: 1, max: 30000, integer: true, fallback: 1280 });
    const height = number(args, 'height', { min: 1, max: 30000, integer: true, fallback: 720 });
    const background = oneOf(args, 'background', ['white', 'transparent'], 'white');
    checkSize(width, height);
    const doc = new Doc(name, width, height);
    const layer = doc.addLayer('Background');
    if (background === 'white') {
      const ctx = layer.canvas.getContext('2d');
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(0, 0, width, height);
    }
    state.doc = doc;
    return docInfo(doc);
  },

  listLayers(args, state) {
    const doc = needDoc(state);
    return {
      ...docInfo(doc),
      selected: doc.selected,
      layers: [...doc.layers].reverse().map((l) => layerInfo(doc, l)),
    };
  },

  newLayer(args, state) {
    const doc = needDoc(state);
    const below = given(args.above) || doc.selected !== null ? doc.findLayer(args.above) : null;
    const name = text(args, 'name', `Layer ${doc.nextId}`);
    doc.record();
    const layer = doc.addLayer(name, below ? doc.layers.indexOf(below) + 1 : doc.layers.length);
    return layerInfo(doc, layer);
  },

  duplicateLayer(args, state) {
    const doc = needDoc(state);
    const source = doc.findLayer(args.layer);
    const name = text(args, 'name', `${source.name} copy`);
    doc.record();
    const copy = doc.addLayer(name, doc.layers.indexOf(source) + 1);
    Object.assign(copy, { visible: source.visible, opacity: source.opacity, blend: source.blend });
    copy.canvas.getContext('2d').drawImage(source.canvas, 0, 0);
    return layerInfo(doc, copy);
  },

  setLayer(args, state) {
    const doc = needDoc(state);
    if (!given(args.layer)) throw new Error('layer is needed');
    const layer = doc.findLayer(args.layer);
    if (given(args.fill_opacity)) throw new Error('fill_opacity is not supported here');
    const change = {};
    if (given(args.visible)) {
      if (typeof args.visible !== 'boolean') throw new Error('visible must be true or false');
      change.visible = args.visible;
    }
    if (given(args.opacity)) change.opacity = number(args, 'opacity', { min: 0, max: 100 });
    if (given(args.name)) change.name = text(args, 'name');
    if (given(args.blend_mode)) {
      const blend = text(args, 'blend_mode').trim().toLowerCase().replace(/[\s_]+/g, '-');
      if (!blendModes.includes(blend)) throw new Error(`blend_mode must be one of ${blendModes.join(', ')}`);
      change.blend = blend;
    }
    if (Object.keys(change).length === 0) {
      throw new Error('Nothing to change: give visible, opacity, blend_mode or name.');
    }
    doc.record();
    Object.assign(layer, change);
    return layerInfo(doc, layer);
  },

  brush(args, state) {
    const doc = needDoc(state);
    const tool = oneOf(args, 'tool', [...paintTools, 'spotHeal', 'dodge', 'burn', 'sponge', 'blur', 'sharpen', 'smudge'], 'brush');
    if (!paintTools.includes(tool)) throw new Error(`the ${tool} tool is not supported here`);
    const layer = doc.findLayer(args.layer);
    const defaults = {
      color: colour(args, 'color', '#000000'),
      size: number(args, 'size', { min: 1, max: 5000, fallback: 10 }),
      hardness: number(args, 'hardness', { min: 0, max: 100, fallback: tool === 'pencil' ? 100 : 80 }),
      opacity: number(args, 'opacity', { min: 1, max: 100, fallback: 100 }),
      erase: tool === 'eraser',
    };
    if (!Array.isArray(args.strokes) || args.strokes.length === 0 || args.strokes.length > 500) {
      throw new Error('strokes must be a list of 1 to 500 strokes');
    }
    const strokes = args.strokes.map((s, i) => readStroke(s, i, defaults));
    const ctx = layer.canvas.getContext('2d');
    for (const stroke of strokes) {
      doc.record();   // each stroke is one step of the history
      paint(ctx, stroke.points, stroke);
    }
    return { layer: layer.id, name: layer.name, tool, strokes: strokes.length };
  },

  undo(args, state) {
    const doc = needDoc(state);
    const undone = doc.undo(number(args, 'steps', { min: 1, max: 50, integer: true, fallback: 1 }));
    if (undone === 0) throw new Error('Nothing to undo.');
    return { undone, undo_left: doc.undoStack.length, redo_left: doc.redoStack.length };
  },

  redo(args, state) {
    const doc = needDoc(state);
    const redone = doc.redo(number(args, 'steps', { min: 1, max: 50, integer: true, fallback: 1 }));
    if (redone === 0) throw new Error('Nothing to redo.');
    return { redone, undo_left: doc.undoStack.length, redo_left: doc.redoStack.length };
  },

  async preview(args, state) {
    const doc = needDoc(state);
    const maxSize = number(args, 'max_size', { min: 64, max: 4096, integer: true, fallback: 1024 });
    let region = { left: 0, top: 0, width: doc.width, height: doc.height };
    if (given(args.region)) {
      const r = rectangle(args.region, 'region');
      const left = Math.max(0, Math.floor(r.left));
      const top = Math.max(0, Math.floor(r.top));
      const right = Math.min(doc.width, Math.ceil(r.left + r.width));
      const bottom = Math.min(doc.height, Math.ceil(r.top + r.height));
      if (right <= left || bottom <= top) throw new Error('region lies outside the document');
      region = { left, top, width: right - left, height: bottom - top };
    }
    // Fitted into max_size; a region may be enlarged up to 8 times, the whole never.
    const scale = Math.min(maxSize / Math.max(region.width, region.height), given(args.region) ? 8 : 1);
    const canvas = makeCanvas(Math.max(1, Math.round(region.width * scale)), Math.max(1, Math.round(region.height * scale)));
    const ctx = canvas.getContext('2d');
    doc.compose(ctx, region, scale, '#ffffff');
    if (given(args.marks)) marksOn(ctx, args.marks, region, scale);
    const blob = await encode(canvas, 'image/jpeg', 0.9);
    const reply = {
      base64: await blobBase64(blob), mime: 'image/jpeg',
      width: canvas.width, height: canvas.height, document: doc.name,
      scale: Number(scale.toPrecision(4)),
    };
    if (given(args.region)) reply.region = region;
    return reply;
  },

  async export(args, state) {
    const doc = needDoc(state);
    const format = text(args, 'format', 'png');
    if (format === 'psd') throw new Error('psd export is not supported here: use png, jpg or webp');
    const mime = { png: 'image/png', jpg: 'image/jpeg', webp: 'image/webp' }[format];
    if (!mime) throw new Error('format must be png, jpg or webp');
    const quality = number(args, 'quality', { min: 1, max: 100, integer: true, fallback: 90 });
    const canvas = makeCanvas(doc.width, doc.height);
    const whole = { left: 0, top: 0, width: doc.width, height: doc.height };
    doc.compose(canvas.getContext('2d'), whole, 1, format === 'jpg' ? '#ffffff' : null);
    const blob = await encode(canvas, mime, quality / 100);
    return { base64: await blobBase64(blob), width: doc.width, height: doc.height };
  },
};

// Carries out one call: the result, or an Error for the reply.
export async function run(tool, args, state) {
  const command = Object.hasOwn(commands, tool) ? commands[tool] : null;
  if (!command) throw new Error(`${tool} is not supported here`);
  return command(objectArgs(args), state);
}
