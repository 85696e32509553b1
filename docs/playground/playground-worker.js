// The only code that calls the module: it runs in a Web Worker, so that opening a large picture or
// drawing a large result never holds up the page. A page opened from disk may not start a worker
// from a file, so the page builds this one from source: the module's factory and
// playgroundWorker below, turned back into text (see startWorker in playground.js).
//
// Requests, each answered once with the same id: { op: 'open', bytes, name } a PNG file's bytes;
// { op: 'builtIn', which } 'test', 'map' or 'sprite'; { op: 'share' } the picture's stored
// pixels, for { op: 'use', width, height, pixels } in another worker; { op: 'render', options,
// part, parts, spare } quenlor-preview's options; which band of the result's rows to draw, when
// they are cut into `parts` equal bands (a single band is the whole result); and a buffer the
// page has done with, which the pixels reuse when it is the right size; { op: 'png', options }
// the whole result of those options as a PNG file. Every answer says how much memory the module
// holds; an answer with `crashed` means the module stopped and must be replaced. Buffers travel
// both ways transferred, never copied.
'use strict';

function playgroundWorker() {
  let wasm = null;

  function text(words) {
    const bytes = wasm.lengthBytesUTF8(words) + 1;
    const pointer = wasm._malloc(bytes);
    wasm.stringToUTF8(words, pointer, bytes);
    return pointer;
  }

  // The result's stored rows that were drawn, bottom row first, turned into canvas rows, top row
  // first, with the canvas row they start at.
  function resultPixels(spare) {
    const width = wasm._PlaygroundWidth();
    const height = wasm._PlaygroundHeight();
    const stride = width * 4;
    const stored = wasm.HEAPU8.subarray(wasm._PlaygroundPixels(), wasm._PlaygroundPixels() + stride * height);
    const rows = spare && spare.byteLength === stride * height ? new Uint8Array(spare) : new Uint8Array(stride * height);
    for (let y = 0; y < height; ++y) rows.set(stored.subarray((height - 1 - y) * stride, (height - y) * stride), y * stride);
    const whole = wasm._PlaygroundResultHeight();
    return { width, height: whole, top: whole - wasm._PlaygroundFirstRow() - height, rows: height, pixels: rows.buffer };
  }

  function draw(options, part, parts) {
    const words = text(options.join('\n'));
    const done = wasm._PlaygroundRenderPart(words, part, parts);
    wasm._free(words);
    return done;
  }

  const picture = () => ({ sourceWidth: wasm._PlaygroundSourceWidth(), sourceHeight: wasm._PlaygroundSourceHeight() });

  const ops = {
    open({ bytes, name }) {
      const data = new Uint8Array(bytes);
      const pointer = wasm._malloc(Math.max(data.length, 1));
      if (!pointer) return { ok: false, message: 'out of memory' };
      wasm.HEAPU8.set(data, pointer);
      const label = text(name);
      const ok = wasm._PlaygroundOpenPng(pointer, data.length, label) === 1;
      wasm._free(label);
      wasm._free(pointer);
      return ok ? { ok, ...picture() } : { ok, message: wasm.UTF8ToString(wasm._PlaygroundMessage()) };
    },
    builtIn({ which }) {
      ({ test: wasm._PlaygroundUseTestPicture, map: wasm._PlaygroundUseTestMap, sprite: wasm._PlaygroundUseTestSprite })[which]();
      return { ok: true, ...picture() };
    },
    share() {
      const start = wasm._PlaygroundSourcePixels();
      const width = wasm._PlaygroundSourceWidth(), height = wasm._PlaygroundSourceHeight();
      const pixels = wasm.HEAPU8.slice(start, start + width * height * 4).buffer;
      return { ok: true, width, height, pixels, transfer: [pixels] };
    },
    use({ width, height, pixels }) {
      const pointer = wasm._malloc(Math.max(pixels.byteLength, 1));
      if (!pointer) return { ok: false, message: 'out of memory' };
      wasm.HEAPU8.set(new Uint8Array(pixels), pointer);
      const ok = wasm._PlaygroundUsePixels(width, height, pointer) === 1;
      wasm._free(pointer);
      return { ok };
    },
    render({ options, part = 0, parts = 1, spare }) {
      const start = performance.now();
      const done = draw(options, part, parts);
      const drawing = performance.now() - start;
      if (!done) return { ok: false, message: wasm.UTF8ToString(wasm._PlaygroundMessage()) };
      const result = resultPixels(spare);
      return {
        ok: true,
        empty: done === 2,
        numbers: wasm.UTF8ToString(wasm._PlaygroundNumbers()),
        ...result,
        // Milliseconds in the library, and with the rows handed over.
        drawing,
        working: performance.now() - start,
        transfer: [result.pixels],
      };
    },
    png({ options }) {
      // Drawn again whole: what was drawn here last may be a part, or a later setup.
      if (!draw(options, 0, 1)) {
        return { ok: false, message: wasm.UTF8ToString(wasm._PlaygroundMessage()) };
      }
      if (!wasm._PlaygroundEncodePng()) return { ok: false, message: wasm.UTF8ToString(wasm._PlaygroundMessage()) };
      const start = wasm._PlaygroundPngData();
      const png = wasm.HEAPU8.slice(start, start + wasm._PlaygroundPngSize()).buffer;
      return { ok: true, png, transfer: [png] };
    },
  };

  self.onmessage = (event) => {
    const { id, op } = event.data;
    let answer;
    try {
      answer = ops[op](event.data);
    } catch (e) {
      // An abort leaves the module unusable: the page starts another.
      answer = { ok: false, crashed: true, message: String((e && e.message) || e) };
    }
    const { transfer = [], ...rest } = answer;
    self.postMessage({ id, memory: wasm.HEAPU8.length, ...rest }, transfer);
  };

  QuenlorPlayground().then(
    (module) => {
      wasm = module;
      self.postMessage({ ready: true });
    },
    (e) => self.postMessage({ ready: false, message: String((e && e.message) || e) }),
  );
}
