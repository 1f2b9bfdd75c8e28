// document.js: the open document of the reference page: its pixel layers, each on a
// canvas of the document's size, the selected layer, and the history of layer
// snapshots behind undo and redo.

const historyLimit = 50;

export const blendModes = [
  'normal', 'multiply', 'screen', 'overlay', 'darken', 'lighten', 'color-dodge',
  'color-burn', 'hard-light', 'soft-light', 'difference', 'exclusion', 'hue',
  'saturation', 'color', 'luminosity',
];

export function makeCanvas(width, height) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function copyCanvas(source) {
  const canvas = makeCanvas(source.width, source.height);
  canvas.getContext('2d').drawImage(source, 0, 0);
  return canvas;
}

export class Doc {
  constructor(name, width, height) {
    this.name = name;
    this.width = width;
    this.height = height;
    this.layers = [];        // bottom first, as they are drawn
    this.selected = null;    // the selected layer's id
    this.nextId = 1;
    this.undoStack = [];     // snapshots taken before each step
    this.redoStack = [];     // snapshots of undone steps
  }

  // Adds an empty layer at `index` of `layers` (default: on top), selects it and
  // gives it back.
  addLayer(name, index = this.layers.length) {
    const layer = {
      id: this.nextId++, name, visible: true, opacity: 100, blend: 'normal',
      canvas: makeCanvas(this.width, this.height),
    };
    this.layers.splice(index, 0, layer);
    this.selected = layer.id;
    return layer;
  }

  // A layer by id (a number) or by name (a text; the last part of a "Group/Layer"
  // path also matches, as this page has no groups), searched from the top; the
  // selected layer when `ref` is missing.
  findLayer(ref) {
    if (ref === undefined || ref === null) {
      const layer = this.layers.find((l) => l.id === this.selected);
      if (!layer) throw new Error('No layer is selected. Name one with layer.');
      return layer;
    }
    const top = [...this.layers].reverse();
    let layer;
    if (typeof ref === 'number') layer = top.find((l) => l.id === ref);
    else if (typeof ref === 'string') {
      layer = top.find((l) => l.name === ref) ?? top.find((l) => l.name === ref.split('/').pop());
    } else throw new Error('layer must be a layer id or a layer name');
    if (!layer) throw new Error(`No layer ${JSON.stringify(ref)}. Call list_layers to see the layers.`);
    return layer;
  }

  // Remembers the document as it is now, before a step changes it.
  record() {
    this.undoStack.push(this.snapshot());
    if (this.undoStack.length > historyLimit) this.undoStack.shift();
    this.redoStack = [];
  }

  undo(steps) { return this.travel(this.undoStack, this.redoStack, steps); }
  redo(steps) { return this.travel(this.redoStack, this.undoStack, steps); }

  travel(from, to, steps) {
    let done = 0;
    for (; done < steps && from.length > 0; done++) {
      to.push(this.snapshot());
      this.restore(from.pop());
    }
    return done;
  }

  snapshot() {
    return {
      selected: this.selected,
      layers: this.layers.map((l) => ({ ...l, canvas: copyCanvas(l.canvas) })),
    };
  }

  restore(snap) {
    this.selected = snap.selected;
    this.layers = snap.layers;
  }

  // Draws the visible layers of `region` onto `ctx`, enlarged by `scale`, over
  // `background` when one is given (JPEG has no transparency).
  compose(ctx, region, scale, background) {
    ctx.save();
    ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
    if (background) {
      ctx.fillStyle = background;
      ctx.fillRect(0, 0, ctx.canvas.width, ctx.canvas.height);
    }
    ctx.imageSmoothingQuality = 'high';
    ctx.scale(scale, scale);
    ctx.translate(-region.left, -region.top);
    for (const layer of this.layers) {
      if (!layer.visible) continue;
      ctx.globalAlpha = layer.opacity / 100;
      ctx.globalCompositeOperation = layer.blend === 'normal' ? 'source-over' : layer.blend;
      ctx.drawImage(layer.canvas, 0, 0);
    }
    ctx.restore();
  }
}
