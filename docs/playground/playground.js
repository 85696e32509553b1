// The playground: controls, the address that holds them, and the result drawn by the library's
// own resampler (quenlor-playground-simd.js or quenlor-playground.js, WebAssembly). The page
// never works out a matrix itself: it hands quenlor-preview's own options to the module, which
// parses and applies them exactly as the command does.
'use strict';

// The script's moves, in their default order. Each is a quenlor-preview option and a
// Quenlor::Matrix method taking the same numbers; `neutral` leaves the picture as it is.
const MOVES = [
  { name: 'turn', values: [{ label: 'degrees, clockwise', min: -180, max: 180, step: 1 }], neutral: [0] },
  { name: 'zoom', values: [{ label: 'factor', min: 0.1, max: 4, step: 0.05 }], neutral: [1] },
  {
    name: 'stretch',
    values: [{ label: 'x', min: -3, max: 3, step: 0.05 }, { label: 'y', min: -3, max: 3, step: 0.05 }],
    neutral: [1, 1],
  },
  {
    name: 'skew',
    values: [{ label: 'x', min: -2, max: 2, step: 0.05 }, { label: 'y', min: -2, max: 2, step: 0.05 }],
    neutral: [0, 0],
  },
  {
    name: 'shift',
    values: [{ label: 'x, right', min: -256, max: 256, step: 1 }, { label: 'y, down', min: -256, max: 256, step: 1 }],
    neutral: [0, 0],
  },
  {
    name: 'floor',
    values: [{ label: 'tilt, degrees', min: -85, max: 85, step: 1 }, { label: 'distance, pixels', min: 16, max: 1024, step: 1 }],
    neutral: [0, 128],
    // A floor of no tilt leaves the picture as it is, whatever the distance.
    isNeutral: (v) => Number(v[0]) === 0,
  },
];
const ANGLE = { name: 'angle', values: [{ label: 'degrees, clockwise', min: -180, max: 180, step: 1 }], neutral: [0] };
// The Mode 7 camera's settings: quenlor-preview options and Quenlor::Camera attributes. The
// defaults suit a 544 x 416 screen over the 1024 x 1024 map: on the track, looking up the map.
const CAMERA = [
  { name: 'camera', values: [{ label: 'x over the map', min: 0, max: 1024, step: 1 }, { label: 'y over the map', min: 0, max: 1024, step: 1 }], neutral: [512, 880] },
  { name: 'heading', values: [{ label: 'degrees clockwise from up the map', min: 0, max: 360, step: 1 }], neutral: [0] },
  { name: 'height', values: [{ label: 'eye above the map, pixels', min: 8, max: 1024, step: 1 }], neutral: [312] },
  { name: 'horizon', values: [{ label: 'screen row of the horizon', min: -200, max: 400, step: 1 }], neutral: [104] },
  { name: 'focal', values: [{ label: 'eye to screen, pixels', min: 50, max: 1200, step: 1 }], neutral: [272] },
];
const SIZE = { name: 'size', values: [{ label: 'width', min: 1, max: 1024, step: 1 }, { label: 'height', min: 1, max: 1024, step: 1 }] };
const IDENTITY = ['1', '0', '0', '0', '1', '0', '0', '0', '1'];
// The picture each way starts from.
const FIRST_PICTURE = { moves: 'test', angle: 'test', matrix: 'test', camera: 'map' };
// Numbers as quenlor-preview reads them: decimal, finite.
const NUMBER = /^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/;

const $ = (id) => document.getElementById(id);

function defaultState() {
  const values = {};
  for (const m of MOVES) values[m.name] = m.neutral.map(String);
  const camera = {};
  for (const c of CAMERA) camera[c.name] = c.neutral.map(String);
  return {
    picture: 'test',
    mode: 'moves',
    order: MOVES.map((m) => m.name),
    values,
    angle: ['0'],
    matrix: IDENTITY.slice(),
    camera,
    // Drawing into a bitmap of its own size (always, for the camera), repeating the picture.
    into: false,
    size: ['544', '416'],
    repeat: false,
    smooth: false,
  };
}

let state = defaultState();
let wasm = null;
// The picture being transformed: top row first, 4 bytes a pixel (R, G, B, A), in the module's
// memory; and its name.
let source = { width: 0, height: 0, pointer: 0, name: '' };
let renders = 0;

const moveOf = (name) => MOVES.find((m) => m.name === name);
const valid = (text) => NUMBER.test(text.trim()) && Number.isFinite(Number(text));
// A number as Ruby and quenlor-preview both read it, and as short as it can be; a negative zero
// keeps its sign, which Ruby's -0 would drop.
const literal = (text) => (Object.is(Number(text), -0) ? '-0.0' : String(Number(text)));

function isActive(name) {
  const m = moveOf(name);
  const v = state.values[name];
  if (!v.every(valid)) return true;  // shown as a mistake, not dropped
  return m.isNeutral ? !m.isNeutral(v) : v.some((x, i) => Number(x) !== m.neutral[i]);
}

function activeMoves() {
  return state.order.filter(isActive);
}

// --- The address: ?zoom=2&turn=30, ?camera=512,880&heading=30&size=544,416: options named as
// quenlor-preview's, moves in their order.

const cameraOf = (name) => CAMERA.find((c) => c.name === name);
const parts = (text) => text.split(/[ ,]+/).filter((p) => p !== '');

function readAddress() {
  const s = defaultState();
  const params = new URLSearchParams(location.search);
  const named = [];
  let picture = null;
  for (const [key, text] of params) {
    const v = parts(text);
    if (key === 'picture' && ['test', 'map', 'sprite'].includes(text)) picture = text;
    else if (key === 'angle' && v.length === 1) {
      s.mode = 'angle';
      s.angle = v;
    } else if (key === 'matrix' && v.length === 9) {
      s.mode = 'matrix';
      s.matrix = v;
    } else if (key === 'size' && v.length === 2) {
      s.into = true;
      s.size = v;
    } else if (key === 'repeat') {
      s.repeat = text !== '0';
    } else if (key === 'smooth') {
      s.smooth = text !== '0';
    } else if (cameraOf(key) && v.length === cameraOf(key).values.length) {
      if (key === 'camera') s.mode = 'camera';
      s.camera[key] = v;
    } else if (moveOf(key) && v.length === moveOf(key).values.length && !named.includes(key)) {
      s.mode = 'moves';
      s.values[key] = v;
      named.push(key);
    }
  }
  s.order = named.concat(s.order.filter((n) => !named.includes(n)));
  s.picture = picture || FIRST_PICTURE[s.mode];
  return s;
}

// Drawn into a bitmap of its own size: QuenlorD rather than the bitmap moved within itself.
const drawsInto = () => state.mode === 'camera' || (state.mode !== 'angle' && state.into);

function writeAddress() {
  const params = new URLSearchParams();
  // A picture of one's own cannot travel in a link.
  if (state.picture !== 'file' && state.picture !== FIRST_PICTURE[state.mode]) params.set('picture', state.picture);
  if (state.mode === 'moves') for (const name of activeMoves()) params.set(name, state.values[name].join(','));
  if (state.mode === 'angle') params.set('angle', state.angle[0]);
  if (state.mode === 'matrix') params.set('matrix', state.matrix.join(','));
  if (state.mode === 'camera') for (const c of CAMERA) params.set(c.name, state.camera[c.name].join(','));
  if (drawsInto()) params.set('size', state.size.join(','));
  if (state.mode !== 'angle' && state.repeat) params.set('repeat', '1');
  if (state.mode !== 'angle' && state.smooth) params.set('smooth', '1');
  const query = params.toString().replace(/%2C/g, ',');
  history.replaceState(null, '', query ? '?' + query : location.pathname);
}

// --- What the module and the script are told.

// quenlor-preview's options for the current setup, one word each.
function previewOptions() {
  if (state.mode === 'angle') return ['--angle', literal(state.angle[0])];
  let options;
  if (state.mode === 'matrix') options = ['--matrix', state.matrix.map(literal).join(' ')];
  else if (state.mode === 'camera') options = CAMERA.flatMap((c) => ['--' + c.name, ...state.camera[c.name].map(literal)]);
  else {
    const moves = activeMoves();
    options = moves.length ? moves.flatMap((name) => ['--' + name, ...state.values[name].map(literal)]) : ['--zoom', '1'];
  }
  if (drawsInto()) options.push('--size', ...state.size.map(literal));
  if (state.repeat) options.push('--repeat');
  if (state.smooth) options.push('--smooth');
  return options;
}

// The line or lines to paste into the game's script, as the script takes them.
function rubyLines() {
  if (state.mode === 'angle') return [`bitmap.rotate!(${literal(state.angle[0])})`];
  const flags = (state.repeat ? ', :repeat => true' : '') + (state.smooth ? ', :smooth => true' : '');
  const [w, h] = state.size.map(literal);
  if (state.mode === 'camera') {
    return [
      `camera = Quenlor::Camera.new(${w}, ${h})`,
      `camera.x = ${literal(state.camera.camera[0])}`,
      `camera.y = ${literal(state.camera.camera[1])}`,
      ...CAMERA.slice(1).map((c) => `camera.${c.name} = ${literal(state.camera[c.name][0])}`),
      `ground = Bitmap.new(${w}, ${h})`,
      `ground.draw_from!(map, camera${flags})`,
    ];
  }
  let move;
  if (state.mode === 'matrix') move = `[${state.matrix.map(literal).join(', ')}]`;
  else {
    const calls = activeMoves().map((name) => {
      let v = state.values[name].map(literal);
      if (name === 'skew' && Number(v[1]) === 0) v = v.slice(0, 1);
      return `${name}(${v.join(', ')})`;
    });
    move = `Quenlor::Matrix.${calls.length ? calls.join('.') : 'identity'}`;
  }
  if (drawsInto()) return [`target = Bitmap.new(${w}, ${h})`, `target.draw_from!(bitmap, ${move}${flags})`];
  if (state.repeat) return [`bitmap.draw_from!(bitmap, ${move}${flags})`];
  return [`bitmap.transform!(${move}${flags})`];
}

// What the library is handed, in the words of its exports.
function libraryCall(numbers) {
  if (state.mode === 'angle') return `QuenlorA: the single ${numbers}`;
  // A smooth transform! draws the bitmap into itself.
  const flags = (state.smooth ? 1 : 0) | (state.repeat ? 2 : 0);
  if (drawsInto() || flags) return `QuenlorD: ${numbers}, flags ${flags}`;
  return `QuenlorM: ${numbers}`;
}

function allValid() {
  if (state.mode === 'angle') return state.angle.every(valid);
  const size = !drawsInto() || state.size.every(valid);
  if (state.mode === 'matrix') return size && state.matrix.every(valid);
  if (state.mode === 'camera') return size && CAMERA.every((c) => state.camera[c.name].every(valid));
  return size && activeMoves().every((n) => state.values[n].every(valid));
}

// --- Drawing.

function render() {
  if (!wasm || !source.pointer) return;
  writeAddress();
  const message = $('message');
  $('ruby').textContent = rubyLines().join('\n');
  const options = previewOptions();
  const input = { test: 'picture.png', map: 'map.png', sprite: 'sprite.png', file: source.name }[state.picture];
  $('command').textContent = ['quenlor-preview', input, 'out.png', ...options]
    .map((w) => (/\s/.test(w) ? `"${w}"` : w))
    .join(' ');
  if (!allValid()) {
    message.textContent = 'Every number must be a finite decimal number, like 30, -1.5 or 2e-3.';
    $('stage').classList.add('stale');
    $('save').disabled = true;
    return;
  }
  const text = options.join('\n');
  const bytes = wasm.lengthBytesUTF8(text) + 1;
  const pointer = wasm._malloc(bytes);
  wasm.stringToUTF8(text, pointer, bytes);
  const done = wasm._PlaygroundRender(pointer, source.pointer, source.width, source.height);
  wasm._free(pointer);
  // What cannot be drawn leaves the last result dimmed behind the reason, and nothing to save.
  $('stage').classList.toggle('stale', !done);
  $('save').disabled = !done;
  if (!done) {
    message.textContent = wasm.UTF8ToString(wasm._PlaygroundMessage());
    $('numbers').textContent = 'nothing';
    return;
  }
  message.textContent = '';
  const numbers = wasm.UTF8ToString(wasm._PlaygroundNumbers());
  $('numbers').textContent = libraryCall(numbers);
  showResult();
  document.body.dataset.renders = String(++renders);
}

// The pixels last put on the canvas, kept while the result's size stays: a fresh array for every
// redraw of a large result takes longer than drawing it.
let shown = null;

// Puts the module's result on the canvas, one canvas pixel per picture pixel.
function showResult() {
  const width = wasm._PlaygroundWidth();
  const height = wasm._PlaygroundHeight();
  const canvas = $('result');
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  if (!shown || shown.width !== width || shown.height !== height) shown = new ImageData(width, height);
  shown.data.set(new Uint8ClampedArray(wasm.HEAPU8.buffer, wasm._PlaygroundPixels(), width * height * 4));
  canvas.getContext('2d').putImageData(shown, 0, 0);
  showScale();
}

// The canvas keeps one pixel per picture pixel; a larger view only makes each show larger.
function showScale() {
  const canvas = $('result');
  const scale = Number($('view-scale').value);
  canvas.style.width = `${canvas.width * scale}px`;
  canvas.style.height = `${canvas.height * scale}px`;
  $('size-text').textContent = `${canvas.width} x ${canvas.height} pixels`;
}

// Copies the module's current result into its memory as the picture to transform.
function takeResultAsSource(name) {
  const width = wasm._PlaygroundWidth();
  const height = wasm._PlaygroundHeight();
  setSource(new Uint8Array(wasm.HEAPU8.buffer, wasm._PlaygroundPixels(), width * height * 4).slice(), width, height, name);
}

function setSource(rgba, width, height, name) {
  if (source.pointer) wasm._free(source.pointer);
  source = { width, height, pointer: wasm._malloc(rgba.length), name };
  wasm.HEAPU8.set(rgba, source.pointer);
  $('picture-name').textContent = `Now: ${name}, ${width} x ${height}.`;
}

// The gallery's own pictures, made by the module as quenlor-preview --test-picture, --test-map
// and --test-sprite make them.
function useBuiltIn(which) {
  state.picture = which;
  const made = { test: [wasm._PlaygroundTestPicture, 'the test picture'], map: [wasm._PlaygroundTestMap, 'the map'],
    sprite: [wasm._PlaygroundTestSprite, 'the sprite'] }[which];
  made[0]();
  takeResultAsSource(made[1]);
  render();
}

// The picture's own bytes through WebGL, which can hand them over as they are. A 2D canvas keeps
// colours multiplied by alpha and would round every half-transparent pixel; it serves only where
// WebGL cannot.
function imagePixels(image) {
  const gl = document.createElement('canvas').getContext('webgl');
  if (gl && image.width <= gl.getParameter(gl.MAX_TEXTURE_SIZE) && image.height <= gl.getParameter(gl.MAX_TEXTURE_SIZE)) {
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
    gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, image);
    gl.bindFramebuffer(gl.FRAMEBUFFER, gl.createFramebuffer());
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, gl.getParameter(gl.TEXTURE_BINDING_2D), 0);
    const pixels = new Uint8Array(image.width * image.height * 4);
    gl.readPixels(0, 0, image.width, image.height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
    const read = gl.getError() === gl.NO_ERROR;
    gl.getExtension('WEBGL_lose_context')?.loseContext();
    if (read) return { pixels, exact: true };
  }
  const canvas = document.createElement('canvas');
  canvas.width = image.width;
  canvas.height = image.height;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(image, 0, 0);
  return { pixels: new Uint8Array(context.getImageData(0, 0, image.width, image.height).data.buffer), exact: false };
}

async function useFile(file) {
  let image;
  try {
    // Straight from the file's pixels: no colour conversion, no multiplying by alpha.
    image = await createImageBitmap(file, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
  } catch (e) {
    $('message').textContent = `${file.name} could not be read as a picture.`;
    return;
  }
  const { pixels, exact } = imagePixels(image);
  state.picture = 'file';
  setSource(pixels, image.width, image.height, file.name);
  if (!exact) $('picture-name').textContent += ' Half-transparent pixels may be rounded: this browser offers no WebGL.';
  render();
}

// --- Controls.

// One row of number fields with sliders; `values` is the array of strings it edits.
function valueRow(spec, values, container) {
  spec.values.forEach((v, i) => {
    const row = document.createElement('label');
    row.className = 'value';
    row.innerHTML = `<span>${v.label}</span><input type="range"><input type="number">`;
    const [, range, number] = row.children;
    for (const input of [range, number]) {
      input.min = v.min; input.max = v.max; input.step = v.step;
      input.dataset.index = i;
    }
    number.step = 'any';
    number.name = `${spec.name}-${i}`;
    range.setAttribute('aria-label', `${spec.name} ${v.label}`);
    range.value = values[i];
    number.value = values[i];
    range.addEventListener('input', () => {
      values[i] = range.value;
      number.value = range.value;
      number.classList.remove('invalid');
      changed();
    });
    number.addEventListener('input', () => {
      values[i] = number.value;
      const ok = valid(number.value);
      number.classList.toggle('invalid', !ok);
      if (ok) range.value = number.value;
      changed();
    });
    container.appendChild(row);
  });
}

function buildMoves() {
  const list = $('move-list');
  list.textContent = '';
  state.order.forEach((name, place) => {
    const move = moveOf(name);
    const row = document.createElement('div');
    row.className = 'move';
    row.dataset.move = name;
    row.innerHTML = `<div class="name">${name}</div><div class="values"></div>`;
    valueRow(move, state.values[name], row.children[1]);
    const earlier = document.createElement('button');
    earlier.type = 'button';
    earlier.className = 'earlier';
    earlier.textContent = '\u2191';
    earlier.title = `${name} earlier`;
    earlier.disabled = place === 0;
    earlier.addEventListener('click', () => {
      state.order.splice(place - 1, 0, state.order.splice(place, 1)[0]);
      buildMoves();
      changed();
    });
    row.appendChild(earlier);
    list.appendChild(row);
  });
  markActive();
}

function markActive() {
  for (const row of document.querySelectorAll('#move-list .move')) {
    row.classList.toggle('active', isActive(row.dataset.move));
  }
}

function buildAngle() {
  const row = $('angle-row');
  row.textContent = '';
  row.innerHTML = '<div class="name">angle</div><div class="values"></div>';
  valueRow(ANGLE, state.angle, row.children[1]);
}

function buildCamera() {
  const list = $('camera-list');
  list.textContent = '';
  for (const c of CAMERA) {
    const row = document.createElement('div');
    row.className = 'move';
    row.innerHTML = `<div class="name">${c.name}</div><div class="values"></div>`;
    valueRow(c, state.camera[c.name], row.children[1]);
    list.appendChild(row);
  }
}

function buildDrawing() {
  const row = $('size-row');
  row.textContent = '';
  row.innerHTML = '<div class="name">size</div><div class="values"></div>';
  valueRow(SIZE, state.size, row.children[1]);
  $('into').checked = state.into;
  $('repeat').checked = state.repeat;
  $('smooth').checked = state.smooth;
}

function buildMatrix() {
  const grid = $('matrix-grid');
  grid.textContent = '';
  state.matrix.forEach((text, i) => {
    const input = document.createElement('input');
    input.name = `m${i}`;
    input.setAttribute('aria-label', `m${i}`);
    input.value = text;
    input.addEventListener('input', () => {
      state.matrix[i] = input.value;
      input.classList.toggle('invalid', !valid(input.value));
      changed();
    });
    grid.appendChild(input);
  });
}

function showMode() {
  for (const set of document.querySelectorAll('fieldset[data-mode]')) set.hidden = !set.dataset.mode.split(' ').includes(state.mode);
  // The camera always draws into a screen of its own size.
  $('into-choice').hidden = state.mode === 'camera';
  $('size-row').hidden = !drawsInto();
  for (const radio of document.querySelectorAll('input[name=mode]')) radio.checked = radio.value === state.mode;
}

function buildAll() {
  buildMoves();
  buildAngle();
  buildMatrix();
  buildCamera();
  buildDrawing();
  showMode();
}

function changed() {
  markActive();
  render();
}

// Shows values changed by keyboard or drag in the fields of `name`, which stay where they are:
// building every control afresh for each step of a drag costs more than the redraw.
function showValues(name, values) {
  values.forEach((v, i) => {
    const number = document.querySelector(`input[type=number][name="${name}-${i}"]`);
    number.value = v;
    number.classList.toggle('invalid', !valid(v));
    number.previousElementSibling.value = v;
  });
}

// Changes one value by keyboard or drag, and shows it in its fields.
function nudge(name, index, by, minimum) {
  const values = name === 'angle' ? state.angle : cameraOf(name) ? state.camera[name] : state.values[name];
  if (!valid(values[index])) return;
  let next = Math.round((Number(values[index]) + by) * 1000) / 1000;
  if (minimum !== undefined && next < minimum) next = minimum;
  values[index] = String(next);
  showValues(name, values);
  changed();
}

// Moves the camera's eye `by` map pixels the way it looks (backwards when negative).
function fly(by) {
  const place = state.camera.camera;
  const heading = state.camera.heading[0];
  if (!place.every(valid) || !valid(heading)) return;
  const radians = (Number(heading) * Math.PI) / 180;
  const round = (v) => String(Math.round(v * 100) / 100);
  place[0] = round(Number(place[0]) + by * Math.sin(radians));
  place[1] = round(Number(place[1]) - by * Math.cos(radians));
  showValues('camera', place);
  changed();
}

function onKey(event) {
  if (event.target.closest('input, textarea, select') || event.ctrlKey || event.metaKey || event.altKey) return;
  const steps = {
    moves: {
      ArrowLeft: () => nudge('turn', 0, -1),
      ArrowRight: () => nudge('turn', 0, 1),
      ArrowUp: () => nudge('shift', 1, -2),
      ArrowDown: () => nudge('shift', 1, 2),
      '+': () => nudge('zoom', 0, 0.05),
      '=': () => nudge('zoom', 0, 0.05),
      '-': () => nudge('zoom', 0, -0.05, 0.05),
    },
    angle: { ArrowLeft: () => nudge('angle', 0, -1), ArrowRight: () => nudge('angle', 0, 1) },
    camera: {
      ArrowLeft: () => nudge('heading', 0, -3),
      ArrowRight: () => nudge('heading', 0, 3),
      ArrowUp: () => fly(8),
      ArrowDown: () => fly(-8),
    },
    matrix: {},
  }[state.mode];
  const step = steps[event.key];
  if (!step) return;
  event.preventDefault();
  step();
}

function onDrag() {
  const canvas = $('result');
  let last = null;
  canvas.addEventListener('pointerdown', (e) => {
    last = { x: e.clientX, y: e.clientY };
    canvas.setPointerCapture(e.pointerId);
  });
  canvas.addEventListener('pointermove', (e) => {
    if (!last || state.mode === 'matrix') return;
    // In picture pixels, whatever the view's scale.
    const scale = Number($('view-scale').value);
    const dx = Math.round((e.clientX - last.x) / scale), dy = Math.round((e.clientY - last.y) / scale);
    if (dx === 0 && dy === 0) return;
    last = { x: last.x + dx * scale, y: last.y + dy * scale };
    if (state.mode === 'camera') {
      // Across turns the eye; down flies it back, as pulling the ground towards you would.
      nudge('heading', 0, dx / 2);
      if (dy !== 0) fly(dy * 2);
      return;
    }
    const shift = state.values.shift;
    if (state.mode === 'angle' || e.shiftKey) {
      const turn = state.mode === 'angle' ? state.angle : state.values.turn;
      if (valid(turn[0])) turn[0] = String(Number(turn[0]) + dx);
      showValues(state.mode === 'angle' ? 'angle' : 'turn', turn);
    } else if (shift.every(valid)) {
      shift[0] = String(Number(shift[0]) + dx);
      shift[1] = String(Number(shift[1]) + dy);
      showValues('shift', shift);
    }
    changed();
  });
  const stop = () => { last = null; };
  canvas.addEventListener('pointerup', stop);
  canvas.addEventListener('pointercancel', stop);
}

function onDrop() {
  const stage = $('stage');
  stage.addEventListener('dragover', (e) => { e.preventDefault(); stage.classList.add('dropping'); });
  stage.addEventListener('dragleave', () => stage.classList.remove('dropping'));
  stage.addEventListener('drop', (e) => {
    e.preventDefault();
    stage.classList.remove('dropping');
    const file = e.dataTransfer.files[0];
    if (file) useFile(file);
  });
}

async function copyLines() {
  const text = `${$('ruby').textContent}\n`;
  try {
    await navigator.clipboard.writeText(text);
  } catch (e) {
    const area = document.createElement('textarea');
    area.value = text;
    document.body.appendChild(area);
    area.select();
    document.execCommand('copy');
    area.remove();
  }
  $('copy').textContent = 'Copied';
  setTimeout(() => { $('copy').textContent = 'Copy'; }, 1200);
}

// A PNG of the module's result exactly as it is, byte for byte: the canvas stores colours
// multiplied by alpha, which would round half-transparent pixels.
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  out.set(new TextEncoder().encode(type), 4);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

async function resultPng() {
  const width = wasm._PlaygroundWidth();
  const height = wasm._PlaygroundHeight();
  const pixels = new Uint8Array(wasm.HEAPU8.buffer, wasm._PlaygroundPixels(), width * height * 4);
  const rows = new Uint8Array((width * 4 + 1) * height);  // each row: filter 0, then RGBA
  for (let y = 0; y < height; ++y) rows.set(pixels.subarray(y * width * 4, (y + 1) * width * 4), y * (width * 4 + 1) + 1);
  const header = new Uint8Array(13);
  new DataView(header.buffer).setUint32(0, width);
  new DataView(header.buffer).setUint32(4, height);
  header.set([8, 6, 0, 0, 0], 8);  // 8 bits, RGBA, deflate, no filter choice, not interlaced
  const zlib = new Uint8Array(await new Response(new Blob([rows]).stream().pipeThrough(new CompressionStream('deflate'))).arrayBuffer());
  const signature = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]);
  return new Blob([signature, chunk('IHDR', header), chunk('IDAT', zlib), chunk('IEND', new Uint8Array(0))], { type: 'image/png' });
}

async function savePng() {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(await resultPng());
  link.download = 'quenlor-result.png';
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

function wire() {
  $('use-test').addEventListener('click', () => useBuiltIn('test'));
  $('use-map').addEventListener('click', () => useBuiltIn('map'));
  $('use-sprite').addEventListener('click', () => useBuiltIn('sprite'));
  $('file').addEventListener('change', (e) => { if (e.target.files[0]) useFile(e.target.files[0]); });
  for (const radio of document.querySelectorAll('input[name=mode]')) {
    radio.addEventListener('change', () => {
      const picture = FIRST_PICTURE[state.mode];
      state.mode = radio.value;
      showMode();
      if (state.picture === picture && FIRST_PICTURE[state.mode] !== picture) useBuiltIn(FIRST_PICTURE[state.mode]);
      else render();
    });
  }
  $('into').addEventListener('change', () => {
    state.into = $('into').checked;
    showMode();
    render();
  });
  for (const flag of ['repeat', 'smooth']) {
    $(flag).addEventListener('change', () => {
      state[flag] = $(flag).checked;
      render();
    });
  }
  $('reset').addEventListener('click', () => {
    const picture = state.picture;
    state = defaultState();
    state.picture = picture;
    buildAll();
    render();
  });
  $('view-scale').addEventListener('change', showScale);
  $('copy').addEventListener('click', copyLines);
  $('save').addEventListener('click', savePng);
  document.addEventListener('keydown', onKey);
  onDrag();
  onDrop();
}

// The smallest module that uses WebAssembly's 128-bit SIMD, as the library's kernels do: a
// function that narrows two doubles, f32x4.demote_f64x2_zero(f64x2.splat(0)). A browser that
// validates it runs quenlor-playground-simd.js.
const SIMD_PROBE = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, // the header
  0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b, // a type: () -> v128
  0x03, 0x02, 0x01, 0x00, // a function of that type
  0x0a, 0x11, 0x01, 0x0f, 0x00, 0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0xfd, 0x14, 0xfd, 0x5e, 0x0b, // its code
]);

function loadScript(name) {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = name;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`${name} did not load`));
    document.head.appendChild(script);
  });
}

// The module with SIMD kernels where the browser has them and the file loads, else the scalar
// one: both define the same QuenlorPlayground and draw the same pixels.
async function loadModule() {
  if (WebAssembly.validate(SIMD_PROBE)) {
    try {
      await loadScript('quenlor-playground-simd.js');
      return { module: await QuenlorPlayground(), flavour: 'simd' };
    } catch (e) {
      // The scalar module follows.
    }
  }
  await loadScript('quenlor-playground.js');
  return { module: await QuenlorPlayground(), flavour: 'scalar' };
}

loadModule().then(({ module, flavour }) => {
  wasm = module;
  document.body.dataset.module = flavour;
  state = readAddress();
  buildAll();
  wire();
  useBuiltIn(state.picture);
  document.body.dataset.ready = '1';
});
