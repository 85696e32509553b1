// The playground: controls, the address that holds them, and the result drawn by the library's
// own resampler (quenlor-playground.js, WebAssembly, run in a Web Worker by
// playground-worker.js). The page never works out a matrix or reads a PNG itself: it hands
// quenlor-preview's own options and files to the module, which reads and applies them exactly as
// the command does.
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
const MATRIX = { name: 'matrix', values: Array.from({ length: 9 }, (_, i) => ({ label: `m${i}` })) };
const IDENTITY = ['1', '0', '0', '0', '1', '0', '0', '0', '1'];
// How the picture is drawn into the result: each a checkbox, a quenlor-preview option, an option
// of the script's draw_from! and transform!, and a bit of QuenlorD's flags.
const DRAW_OPTIONS = [
  { name: 'repeat', ruby: ':repeat => true', flag: 2, label: 'repeat: the picture tiles endlessly' },
  { name: 'smooth', ruby: ':smooth => true', flag: 1, label: 'smooth: blend the four pixels around each point, weighted by alpha' },
  // QuenlorF instead of QuenlorD, from levels: made once for a camera's map, else in the call.
  { name: 'filter', ruby: ':filter => true', flag: 0, label: 'filter: average all each pixel covers where the picture shrinks, so a far ground stays still' },
];
const MODES = [
  { name: 'moves', label: 'Moves', code: 'transform!(Quenlor::Matrix\u2026)' },
  { name: 'angle', label: 'The library\u2019s turn', code: 'rotate!' },
  { name: 'matrix', label: 'Nine numbers', code: 'transform!([\u2026])' },
  { name: 'camera', label: 'A Mode 7 camera over the picture as a map', code: 'draw_from!(map, camera)' },
];
// The picture each way starts from, and the built-in pictures: their module call and file name.
const FIRST_PICTURE = { moves: 'test', angle: 'test', matrix: 'test', camera: 'map' };
const BUILT_IN = { test: ['the test picture', 'picture.png'], map: ['the map', 'map.png'], sprite: ['the sprite', 'sprite.png'] };
// The most pixels the module takes on, in a picture or a result: quenlor-preview's limit.
const MAX_PIXELS = 8192 * 8192;
// Above this much memory, the module is replaced rather than reused for the next picture, so the
// memory of a large one goes back to the browser.
const KEEP_MEMORY = 64 * 1024 * 1024;
// Where the browser has the cores for it, further workers each draw a part of every result's rows,
// so that a large result, a camera being dragged above all, is drawn on several cores at once: a
// worker for every core but one, which the page and the browser's painting need, four at most.
// Each holds a copy of the picture, handed over once a picture, up to this size.
const PARTS = Math.max(1, Math.min(4, (navigator.hardwareConcurrency || 1) - 1));
const SHARE_PIXELS = 4096 * 4096;
// Numbers as quenlor-preview reads them: decimal, finite.
const NUMBER = /^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/;
// The largest finite single: the library's numbers.
const SINGLE_MAX = 3.4028234663852886e38;

const $ = (id) => document.getElementById(id);

function defaultState() {
  const values = {};
  for (const m of MOVES) values[m.name] = m.neutral.map(String);
  const camera = {};
  for (const c of CAMERA) camera[c.name] = c.neutral.map(String);
  const draw = {};
  for (const o of DRAW_OPTIONS) draw[o.name] = false;
  return {
    picture: 'test',
    mode: 'moves',
    order: MOVES.map((m) => m.name),
    values,
    angle: ['0'],
    matrix: IDENTITY.slice(),
    camera,
    // Drawing into a bitmap of its own size (always, for the camera).
    into: false,
    size: ['544', '416'],
    draw,
  };
}

let state = defaultState();
// The picture: a built-in one, or a file of one's own, which cannot travel in a link.
let picture = { builtIn: 'test', file: null, name: BUILT_IN.test[0], width: 0, height: 0 };
let renders = 0;

const moveOf = (name) => MOVES.find((m) => m.name === name);
const cameraOf = (name) => CAMERA.find((c) => c.name === name);
const isNumber = (text) => NUMBER.test(text.trim()) && Number.isFinite(Number(text));
// A number as Ruby and quenlor-preview both read it, and as short as it can be; a negative zero
// keeps its sign, which Ruby's -0 would drop.
const literal = (text) => (Object.is(Number(text), -0) ? '-0.0' : String(Number(text)));

function isActive(name) {
  const m = moveOf(name);
  const v = state.values[name];
  if (!v.every(isNumber)) return true;  // shown as a mistake, not dropped
  return m.isNeutral ? !m.isNeutral(v) : v.some((x, i) => Number(x) !== m.neutral[i]);
}

const activeMoves = () => state.order.filter(isActive);
// Drawn into a bitmap of its own size: QuenlorD rather than the bitmap moved within itself.
const drawsInto = () => state.mode === 'camera' || (state.mode !== 'angle' && state.into);
const drawOptionsApply = () => state.mode !== 'angle';

// --- The address: ?zoom=2&turn=30, ?camera=512,880&heading=30&size=544,416: options named as
// quenlor-preview's, moves in their order. What a link gets wrong is kept and marked, not
// dropped.

const parts = (text) => text.split(/[ ,]+/).filter((p) => p !== '');

// `count` words for a setting from the link's words: missing ones stay empty, and so marked.
function fit(words, count, key, notes) {
  if (words.length > count) notes.push(`The link gave ${words.length} numbers for ${key}, which takes ${count}: the rest were left out.`);
  return Array.from({ length: count }, (_, i) => words[i] ?? '');
}

function readAddress() {
  const s = defaultState();
  const notes = [];
  const named = [];
  let built = null;
  for (const [key, text] of new URLSearchParams(location.search)) {
    const v = parts(text);
    if (key === 'picture') {
      if (BUILT_IN[text]) built = text;
      else notes.push(`The link names a picture \u201c${text}\u201d that the page does not have.`);
    } else if (key === 'angle') {
      s.mode = 'angle';
      s.angle = fit(v, 1, key, notes);
    } else if (key === 'matrix') {
      s.mode = 'matrix';
      s.matrix = fit(v, 9, key, notes);
    } else if (key === 'size') {
      s.into = true;
      s.size = fit(v, 2, key, notes);
    } else if (DRAW_OPTIONS.some((o) => o.name === key)) {
      s.draw[key] = text !== '0';
    } else if (cameraOf(key)) {
      if (key === 'camera') s.mode = 'camera';
      s.camera[key] = fit(v, cameraOf(key).values.length, key, notes);
    } else if (moveOf(key) && !named.includes(key)) {
      s.mode = 'moves';
      s.values[key] = fit(v, moveOf(key).values.length, key, notes);
      named.push(key);
    } else {
      notes.push(`The link's \u201c${key}\u201d is not a setting of this page: it was left out.`);
    }
  }
  s.order = named.concat(s.order.filter((n) => !named.includes(n)));
  s.picture = built || FIRST_PICTURE[s.mode];
  return { s, notes };
}

// While a drag or a held key changes the setup every frame, the address is written when it ends:
// rewriting it that often costs the browser's own process more than the drawing costs the page.
let addressHeld = false;
function holdAddress(held) {
  addressHeld = held;
  if (!held) writeAddress();
}

function writeAddress() {
  const params = new URLSearchParams();
  if (picture.builtIn && picture.builtIn !== FIRST_PICTURE[state.mode]) params.set('picture', picture.builtIn);
  if (state.mode === 'moves') for (const name of activeMoves()) params.set(name, state.values[name].join(','));
  if (state.mode === 'angle') params.set('angle', state.angle[0]);
  if (state.mode === 'matrix') params.set('matrix', state.matrix.join(','));
  if (state.mode === 'camera') for (const c of CAMERA) params.set(c.name, state.camera[c.name].join(','));
  if (drawsInto()) params.set('size', state.size.join(','));
  if (drawOptionsApply()) for (const o of DRAW_OPTIONS) if (state.draw[o.name]) params.set(o.name, '1');
  const query = params.toString().replace(/%2C/g, ',');
  history.replaceState(null, '', query ? '?' + query : location.pathname);
}

// --- What can be drawn: every field in use, and what is wrong with it in a game maker's words.

// The fields the current setup uses: their values array, index, and name as a person reads it.
function fieldsInUse() {
  const fields = [];
  const add = (spec, values, name) => spec.values.forEach((v, i) =>
    fields.push({ values, i, name: spec.values.length > 1 ? `${name} ${v.label.split(',')[0]}` : name, key: `${spec.name}-${i}` }));
  if (state.mode === 'angle') add(ANGLE, state.angle, 'angle');
  if (state.mode === 'moves') for (const n of activeMoves()) add(moveOf(n), state.values[n], n);
  if (state.mode === 'matrix') MATRIX.values.forEach((v, i) => fields.push({ values: state.matrix, i, name: v.label, key: `m${i}` }));
  if (state.mode === 'camera') for (const c of CAMERA) add(c, state.camera[c.name], c.name);
  if (drawsInto()) add(SIZE, state.size, 'size');
  return fields;
}

function fieldProblem(field) {
  const text = field.values[field.i].trim();
  if (text === '') return `${field.name} is empty: write a number there.`;
  if (!isNumber(text)) return `${field.name}: \u201c${text}\u201d is not a number. Write numbers like 30, -1.5 or 0.25.`;
  if (field.key.startsWith('m') && Math.abs(Number(text)) > SINGLE_MAX) {
    return `${field.name}: ${text} is too large: the library's numbers reach about 3.4e38.`;
  }
  if (field.key.startsWith('size-') && !(Number.isInteger(Number(text)) && Number(text) >= 1)) {
    return `${field.name}: the result is a whole number of pixels, 1 or more.`;
  }
  return '';
}

// Every field's problem, and the setup's own.
function problems() {
  const found = fieldsInUse().map((f) => ({ key: f.key, problem: fieldProblem(f) })).filter((p) => p.problem);
  if (!found.length && drawsInto() && Number(state.size[0]) * Number(state.size[1]) > MAX_PIXELS) {
    found.push({ key: 'size-0', problem: `A result of ${state.size[0]} x ${state.size[1]} is more than the page draws: at most ${MAX_PIXELS} pixels (8192 x 8192).` });
    found.push({ key: 'size-1', problem: '' });
  }
  return found;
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
  for (const o of DRAW_OPTIONS) if (state.draw[o.name]) options.push('--' + o.name);
  return options;
}

const pictureFile = () => (picture.file ? picture.name : BUILT_IN[picture.builtIn][1]);
// A Ruby string literal: in single quotes only \ and ' are special.
const rubyString = (text) => `'${text.replace(/[\\']/g, (c) => '\\' + c)}'`;
// A word as a POSIX shell reads it back unchanged: plain words as they are, others in single
// quotes, a single quote itself as '\''.
const shellWord = (word) => (/^[A-Za-z0-9_@%+=:,./-]+$/.test(word) ? word : `'${word.replace(/'/g, "'\\''")}'`);

// The lines to paste into the game's script, from loading the picture to drawing it.
function rubyLines() {
  const load = (name) => `${name} = Bitmap.new(${rubyString('Graphics/Pictures/' + pictureFile())})`;
  if (state.mode === 'angle') return [load('bitmap'), `bitmap.rotate!(${literal(state.angle[0])})`];
  const flags = DRAW_OPTIONS.filter((o) => state.draw[o.name]).map((o) => ', ' + o.ruby).join('');
  const [w, h] = state.size.map(literal);
  if (state.mode === 'camera') {
    return [
      load('map'),
      ...(state.draw.filter ? ['levels = Quenlor::Levels.new(map)'] : []),
      `camera = Quenlor::Camera.new(${w}, ${h})`,
      `camera.x = ${literal(state.camera.camera[0])}`,
      `camera.y = ${literal(state.camera.camera[1])}`,
      ...CAMERA.slice(1).map((c) => `camera.${c.name} = ${literal(state.camera[c.name][0])}`),
      `ground = Bitmap.new(${w}, ${h})`,
      `ground.draw_from!(map, camera${flags.replace(':filter => true', ':filter => levels')})`,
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
  if (drawsInto()) return [load('bitmap'), `target = Bitmap.new(${w}, ${h})`, `target.draw_from!(bitmap, ${move}${flags})`];
  if (state.draw.repeat) return [load('bitmap'), `bitmap.draw_from!(bitmap, ${move}${flags})`];
  return [load('bitmap'), `bitmap.transform!(${move}${flags})`];
}

function previewCommand() {
  return ['quenlor-preview', pictureFile(), 'out.png', ...previewOptions()].map(shellWord).join(' ');
}

// What the library is handed, in the words of its exports.
function libraryCall(numbers) {
  if (state.mode === 'angle') return `QuenlorA: the single ${numbers}`;
  const flags = DRAW_OPTIONS.reduce((f, o) => f | (state.draw[o.name] ? o.flag : 0), 0);
  // Filtered, flag 1 means nothing and is not sent.
  if (state.draw.filter) return `QuenlorF: ${numbers}, flags ${flags & 2}`;
  // A smooth transform! draws the bitmap into itself.
  if (drawsInto() || flags) return `QuenlorD: ${numbers}, flags ${flags}`;
  return `QuenlorM: ${numbers}`;
}

// The module's reasons, which speak of quenlor-preview's options, in the page's words.
const inPageWords = (message) => message.replace(/--(\w[\w-]*)/g, '$1').replace(/^[a-z]/, (c) => c.toUpperCase());

// --- The module, in its worker.

const SIMD_PROBE = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11]);
let worker = null;
// The further workers, whether they hold the picture the first one holds, and how many pictures
// have been asked for, so that one handed over late is not taken for the latest.
let helpers = [];
let shared = false;
let loads = 0;
let factory = null;
let nextId = 0;
const waiting = new Map();

function loadScript(src) {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = src;
    script.onload = resolve;
    script.onerror = () => {
      script.remove();
      reject(new Error(`${src} did not load`));
    };
    document.head.appendChild(script);
  });
}

// The module's factory: the WebAssembly SIMD build where the browser has SIMD and the file is
// there, the scalar one otherwise. Both draw the same bytes.
async function loadModule(scalarOnly) {
  if (!scalarOnly && WebAssembly.validate(SIMD_PROBE)) {
    try {
      await loadScript('quenlor-playground-simd.js');
      return { flavour: 'simd', make: QuenlorPlayground };
    } catch (e) {
      // No SIMD build beside the page: the scalar one draws the same.
    }
  }
  await loadScript('quenlor-playground.js');
  return { flavour: 'scalar', make: QuenlorPlayground };
}

// A worker from source text, which a page opened from disk may start; the module's factory
// refers to _scriptDir, which only its own file defines. Resolves to the started worker.
function startOne() {
  const source = `'use strict';\nvar _scriptDir;\nvar QuenlorPlayground = ${factory.make};\n(${playgroundWorker})();\n`;
  const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
  const started = new Worker(url);
  URL.revokeObjectURL(url);
  return new Promise((resolve, reject) => {
    started.onmessage = (event) => {
      if (!event.data.ready) {
        started.terminate();
        reject(new Error(event.data.message));
        return;
      }
      started.onmessage = answered;
      started.onerror = () => crashed('the module stopped');
      started.memory = 0;
      resolve(started);
    };
  });
}

async function startWorker() {
  const starts = await Promise.allSettled(Array.from({ length: PARTS }, startOne));
  const failed = starts.find((s) => s.status === 'rejected');
  if (failed) {
    for (const s of starts) s.value?.terminate();
    throw failed.reason;
  }
  const [first, ...rest] = starts.map((s) => s.value);
  worker = first;
  helpers = rest;
  shared = false;
  document.body.dataset.module = factory.flavour;
}

async function startModule() {
  factory = await loadModule(false);
  try {
    await startWorker();
  } catch (e) {
    if (factory.flavour !== 'simd') throw e;
    factory = await loadModule(true);
    await startWorker();
  }
}

// Every answer says how much memory its worker's module holds; the page's modules hold the sum.
function answered(event) {
  const answer = event.data;
  event.target.memory = answer.memory || 0;
  document.body.dataset.memory = String([worker, ...helpers].reduce((sum, w) => sum + (w?.memory || 0), 0));
  const done = waiting.get(answer.id);
  waiting.delete(answer.id);
  if (answer.crashed) crashed(answer.message);
  else done(answer);
}

// Asks the module, in the first worker or in `to`; shows that it works when the answer takes more
// than a moment.
function ask(request, what, to = worker) {
  const id = ++nextId;
  const transfer = [request.bytes, request.spare, request.pixels].filter(Boolean);
  working(what);
  return new Promise((resolve) => {
    waiting.set(id, (answer) => {
      if (!waiting.size) working(null);
      resolve(answer);
    });
    to.postMessage({ id, ...request }, transfer);
  });
}

let workTimer = 0;
function working(what) {
  clearTimeout(workTimer);
  $('view').setAttribute('aria-busy', what ? 'true' : 'false');
  document.body.dataset.busy = what ? '1' : '';
  if (!what) {
    $('working').hidden = true;
    return;
  }
  workTimer = setTimeout(() => {
    $('working-text').textContent = what;
    $('working').hidden = false;
  }, 150);
}

// The module stopped (out of memory, most likely): a new one takes the last picture that worked,
// and the reason is shown.
let recovering = null;
async function crashed(reason) {
  if (recovering) return;
  const pending = stopWorker();
  recovering = (async () => {
    await startWorker();
    await loadPicture(picture);
  })();
  for (const done of pending) done({ ok: false, failed: true, message: reason });
  await recovering;
  recovering = null;
  showNote(`The drawing module stopped (${reason}) and was started again with ${picture.name}.`);
  changed();
}

// --- The picture.

// Ends the workers; returns the answers they still owed, to be given as failed.
function stopWorker() {
  worker?.terminate();
  for (const helper of helpers) helper.terminate();
  worker = null;
  helpers = [];
  shared = false;
  const pending = [...waiting.values()];
  waiting.clear();
  working(null);
  return pending;
}

async function loadPicture(wanted) {
  if ([worker, ...helpers].some((w) => w && w.memory > KEEP_MEMORY)) {
    for (const done of stopWorker()) done({ ok: false, failed: true, message: 'replaced' });
    await startWorker();
  }
  // Until the further workers hold the new picture, the first one draws alone.
  shared = false;
  const loading = ++loads;
  let answer;
  if (wanted.file) {
    const bytes = await wanted.file.arrayBuffer();
    answer = await ask({ op: 'open', bytes, name: wanted.name }, `Opening ${wanted.name}\u2026`);
  } else {
    answer = await ask({ op: 'builtIn', which: wanted.builtIn }, 'Making the picture\u2026');
  }
  if (answer.ok) await sharePicture(answer.sourceWidth * answer.sourceHeight, loading);
  return answer;
}

// Hands the first worker's picture of `pixels` pixels to the others, or an empty one when it is
// too large to copy, so that they give back the memory of the last. The parts are drawn apart
// once every one holds it, unless another picture came meanwhile.
async function sharePicture(pixels, loading) {
  if (!helpers.length) return;
  const what = 'Making the picture\u2026';
  const fits = pixels <= SHARE_PIXELS;
  const answer = fits ? await ask({ op: 'share' }, what) : { ok: true, width: 0, height: 0, pixels: new ArrayBuffer(0) };
  if (!answer.ok || loading !== loads) return;
  const { width, height } = answer;
  const taken = await Promise.all(helpers.map((helper, k) => {
    const pixels = k === helpers.length - 1 ? answer.pixels : answer.pixels.slice(0);
    return ask({ op: 'use', width, height, pixels }, what, helper);
  }));
  shared = fits && loading === loads && taken.every((t) => t.ok);
}

// Takes a new picture; one that cannot be read leaves the last one in place, with the reason.
async function usePicture(wanted) {
  showNote('');
  let answer = await loadPicture(wanted);
  if (answer.failed) return;
  if (!answer.ok) {
    const reason = answer.message.replace(/--(\w[\w-]*)/g, '$1');
    answer = await loadPicture(picture);
    showNote(`${reason}. The picture is still ${picture.name}.`);
    if (!answer.ok) return;
  } else {
    picture = { ...wanted, width: answer.sourceWidth, height: answer.sourceHeight };
    delete $('result').dataset.shown;
  }
  state.picture = picture.builtIn || 'file';
  $('picture-name').textContent = `Now: ${picture.name}, ${picture.width} x ${picture.height}.`;
  changed();
}

const useBuiltIn = (which) => usePicture({ builtIn: which, file: null, name: BUILT_IN[which][0] });
const useFile = (file) => usePicture({ builtIn: null, file, name: file.name });

// --- Drawing. Changes come faster than large results are drawn (a drag moves the camera every
// frame). At most two setups wait for the module, so that it starts the next as soon as it is done
// with one; further changes wait as one, the latest, sent when a result comes. Each result is
// shown as it comes.

let wanted = false;
const queued = [];
const drawing = () => queued.length > 0;
// The last result's pixels once painted, a buffer a part: the workers write the next result into
// them.
let spare = [];
// The latest redraws' times in milliseconds, for the speed script: in the library, in the worker,
// and from asking to painted.
const timings = [];

function changed() {
  markActive();
  showSetup();
  drawLater();
}

function drawLater() {
  wanted = true;
  if (queued.length < 2 && worker && !recovering) queue();
}

function queue() {
  queued.push(drawSetup());
  if (queued.length === 1) showInTurn();
}

async function showInTurn() {
  while (queued.length) {
    const show = await queued[0];
    if (!show) {
      // The module stopped: what it owed is lost, and whoever restarts it draws again.
      queued.length = 0;
      return;
    }
    queued.shift();
    if (wanted && queued.length < 2 && worker && !recovering) queued.push(drawSetup());
    show();
    settled();
  }
}

// Asks the module for the current setup; resolves to what shows its result, or null if the
// module stopped.
async function drawSetup() {
  wanted = false;
  if (problems().length) {
    // With nothing drawn yet, the picture itself shows, dimmed, behind the reason.
    if ($('result').dataset.shown) return () => {};
    const plain = await render(['--zoom', '1']);
    return plain.failed ? null : () => plain.ok && problems().length && showPixels(plain);
  }
  const asked = performance.now();
  const options = previewOptions();
  const answer = await render(options);
  if (answer.failed) return null;
  return () => {
    // A result that no longer matches a drawable setup is not shown: the marks stay.
    if (problems().length) return;
    showDrawn(answer);
    if (!answer.ok) return;
    shownOptions = options;
    timings.push({ library: answer.drawing, worker: answer.working, shown: performance.now() - asked });
    if (timings.length > 240) timings.shift();
  };
}

// Each worker that holds the picture draws its part of the rows; the answer is the first failure,
// or the result as the parts together: their rows, and the longest time among them.
async function render(options) {
  const workers = shared ? [worker, ...helpers] : [worker];
  const spares = spare;
  spare = [];
  const answers = await Promise.all(workers.map((to, part) =>
    ask({ op: 'render', options, part, parts: workers.length, spare: spares[part] }, 'Drawing\u2026', to)));
  const failed = answers.find((a) => a.failed || !a.ok);
  if (failed) return failed;
  const slowest = (key) => Math.max(...answers.map((a) => a[key]));
  const [{ numbers, width, height }] = answers;
  return { ok: true, numbers, width, height, empty: answers.every((a) => a.empty),
    parts: answers.map(({ top, rows, pixels }) => ({ top, rows, pixels })), drawing: slowest('drawing'), working: slowest('working') };
}

function settled() {
  document.body.dataset.renders = String(++renders);
}

let drawn = false;
// What the result shown was drawn with: Save PNG writes it.
let shownOptions = [];
// The setup's texts, and whether it can be drawn; the result follows when the module is done.
function showSetup() {
  if (!addressHeld) writeAddress();
  const found = problems();
  const bad = new Set(found.map((p) => p.key));
  for (const input of document.querySelectorAll('input[data-key]')) {
    const invalid = bad.has(input.dataset.key) && !input.hidden;
    input.classList.toggle('invalid', invalid);
    input.toggleAttribute('aria-invalid', invalid);
  }
  const ok = found.length === 0;
  $('ruby').textContent = ok ? rubyLines().join('\n') : 'Nothing to paste while a marked field is wrong.';
  $('command').textContent = ok ? previewCommand() : '';
  $('output').classList.toggle('stale', !ok);
  if (!ok) {
    showMessage(found[0].problem);
    cannotDraw();
  }
}

function cannotDraw() {
  drawn = false;
  $('stage').classList.add('stale');
  $('numbers').textContent = 'nothing';
  $('save').disabled = true;
  $('copy').disabled = true;
}

function showDrawn(answer) {
  if (!answer.ok) {
    showMessage(inPageWords(answer.message));
    cannotDraw();
    return;
  }
  drawn = true;
  showMessage(emptyReason(answer), true);
  $('stage').classList.remove('stale');
  $('save').disabled = false;
  $('copy').disabled = false;
  $('numbers').textContent = libraryCall(answer.numbers);
  showPixels(answer);
}

function showPixels(answer) {
  const canvas = $('result');
  canvas.dataset.shown = '1';
  if (canvas.width !== answer.width || canvas.height !== answer.height) {
    canvas.width = answer.width;
    canvas.height = answer.height;
  }
  const context = canvas.getContext('2d');
  for (const { top, rows, pixels } of answer.parts) {
    if (rows) context.putImageData(new ImageData(new Uint8ClampedArray(pixels), answer.width, rows), 0, top);
  }
  spare = answer.parts.map((p) => p.pixels);
  canvas.setAttribute('aria-label', `The result, ${answer.width} x ${answer.height} pixels`);
  showScale();
}

// Why a result that was drawn shows nothing, or nothing much.
function emptyReason(answer) {
  if (state.mode === 'matrix' && state.matrix.slice(6).every((m) => Number(m) === 0)) {
    return 'With m6, m7 and m8 all 0, w is 0 everywhere: every point lies at infinity, and nothing of the picture is drawn.';
  }
  return answer.empty ? 'Nothing of the picture lands in the result with these settings.' : '';
}

function showMessage(text, good = false) {
  $('message').textContent = text;
  $('message').classList.toggle('gentle', good || !text.length);
}

function showNote(text) {
  $('note').textContent = text;
}

// The scale a result is shown at: a chosen one, or as large as fits the view, never enlarged.
function viewScale() {
  const chosen = $('view-scale').value;
  const canvas = $('result');
  if (chosen !== 'fit') return Number(chosen);
  const box = $('stage');
  return Math.min(1, (box.clientWidth - 2) / canvas.width, (box.clientHeight - 2) / canvas.height);
}

// The canvas keeps one pixel per result pixel; a scale only makes each show larger or smaller.
function showScale() {
  const canvas = $('result');
  const scale = viewScale();
  canvas.style.width = `${canvas.width * scale}px`;
  canvas.style.height = `${canvas.height * scale}px`;
  const shown = scale === 1 ? '' : `, shown at ${Math.round(scale * 100)}%`;
  $('size-text').textContent = `${canvas.width} x ${canvas.height} pixels${shown}`;
}

// --- Controls. Each number has a slider and a text field that shows exactly what was typed.

const fields = [];

function valueRow(spec, values, container, owner) {
  spec.values.forEach((v, i) => {
    const row = document.createElement('div');
    row.className = 'value';
    const id = `${spec.name}-${i}`;
    const label = document.createElement('label');
    label.htmlFor = id;
    label.textContent = v.label;
    const range = document.createElement('input');
    range.type = 'range';
    range.min = v.min;
    range.max = v.max;
    range.step = v.step;
    range.setAttribute('aria-label', `${owner || spec.name}, ${v.label}, slider`);
    const number = document.createElement('input');
    number.type = 'text';
    number.inputMode = 'decimal';
    number.autocomplete = 'off';
    number.spellcheck = false;
    number.id = id;
    number.name = id;
    number.dataset.key = id;
    number.setAttribute('aria-label', `${owner || spec.name}, ${v.label}`);
    number.setAttribute('aria-describedby', 'message');
    range.addEventListener('input', () => {
      values[i] = range.value;
      number.value = range.value;
      changed();
    });
    number.addEventListener('input', () => {
      values[i] = number.value;
      if (isNumber(number.value)) range.value = number.value;
      changed();
    });
    // Up and down step the number, as on its slider.
    number.addEventListener('keydown', (e) => {
      const by = { ArrowUp: 1, ArrowDown: -1 }[e.key];
      if (!by || !isNumber(number.value)) return;
      e.preventDefault();
      values[i] = String(Math.round((Number(number.value) + by * v.step) * 1000) / 1000);
      syncFields();
      changed();
    });
    row.append(label, range, number);
    container.appendChild(row);
    fields.push({ values, i, range, number });
  });
}

// Shows the state's values in their fields, without rebuilding them (focus stays where it is).
function syncFields() {
  for (const f of fields) {
    if (!f.number.isConnected) continue;
    if (f.number.value !== f.values[f.i]) f.number.value = f.values[f.i];
    if (isNumber(f.values[f.i])) f.range.value = f.values[f.i];
  }
}

function reorderButton(name, place, by, label, symbol) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = by < 0 ? 'earlier' : 'later';
  button.textContent = symbol;
  button.setAttribute('aria-label', `Move ${name} ${label}`);
  button.title = `${name} ${label}`;
  const to = place + by;
  button.disabled = to < 0 || to >= state.order.length;
  button.addEventListener('click', () => {
    state.order.splice(to, 0, state.order.splice(place, 1)[0]);
    buildMoves();
    // Focus follows the move to its new place, on the same button while it still works.
    const row = document.querySelector(`#move-list .move[data-move="${name}"]`);
    const same = row.querySelector(by < 0 ? '.earlier' : '.later');
    (same.disabled ? row.querySelector(by < 0 ? '.later' : '.earlier') : same).focus();
    changed();
  });
  return button;
}

function buildMoves() {
  const list = $('move-list');
  list.textContent = '';
  state.order.forEach((name, place) => {
    const row = document.createElement('div');
    row.className = 'move';
    row.dataset.move = name;
    row.setAttribute('role', 'group');
    row.setAttribute('aria-label', name);
    row.innerHTML = `<div class="name">${name}</div><div class="values"></div><div class="order"></div>`;
    valueRow(moveOf(name), state.values[name], row.children[1]);
    row.children[2].append(reorderButton(name, place, -1, 'earlier', '\u2191'), reorderButton(name, place, 1, 'later', '\u2193'));
    list.appendChild(row);
  });
  markActive();
}

function markActive() {
  for (const row of document.querySelectorAll('#move-list .move')) row.classList.toggle('active', isActive(row.dataset.move));
}

function settingRow(container, spec, values, owner) {
  const row = document.createElement('div');
  row.className = 'move';
  row.setAttribute('role', 'group');
  row.setAttribute('aria-label', owner || spec.name);
  row.innerHTML = `<div class="name">${spec.name}</div><div class="values"></div>`;
  valueRow(spec, values, row.children[1], owner);
  container.appendChild(row);
}

function buildMatrix() {
  const grid = $('matrix-grid');
  grid.textContent = '';
  state.matrix.forEach((text, i) => {
    const input = document.createElement('input');
    input.type = 'text';
    input.inputMode = 'decimal';
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.name = `m${i}`;
    input.dataset.key = `m${i}`;
    input.setAttribute('aria-label', `m${i}`);
    input.setAttribute('aria-describedby', 'message');
    input.value = text;
    input.addEventListener('input', () => {
      state.matrix[i] = input.value;
      changed();
    });
    grid.appendChild(input);
    fields.push({ values: state.matrix, i, range: { value: '' }, number: input });
  });
}

function buildDrawOptions() {
  const list = $('draw-options');
  list.textContent = '';
  for (const o of DRAW_OPTIONS) {
    const label = document.createElement('label');
    label.className = 'check';
    label.innerHTML = `<input type="checkbox" id="${o.name}"> ${o.label} (<code>${o.ruby.replace('>', '&gt;')}</code>)`;
    const box = label.firstChild;
    box.checked = state.draw[o.name];
    box.addEventListener('change', () => {
      state.draw[o.name] = box.checked;
      changed();
    });
    list.appendChild(label);
  }
}

function buildModes() {
  const group = $('modes');
  group.textContent = '';
  for (const m of MODES) {
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.mode = m.name;
    button.innerHTML = `${m.label}: <code>${m.code}</code>`;
    button.addEventListener('click', () => chooseMode(m.name));
    group.appendChild(button);
  }
}

function chooseMode(mode) {
  const first = FIRST_PICTURE[state.mode];
  state.mode = mode;
  showMode();
  if (picture.builtIn === first && FIRST_PICTURE[mode] !== first) useBuiltIn(FIRST_PICTURE[mode]);
  else changed();
}

function showMode() {
  for (const set of document.querySelectorAll('fieldset[data-mode]')) set.hidden = !set.dataset.mode.split(' ').includes(state.mode);
  // The camera always draws into a screen of its own size.
  $('into-choice').hidden = state.mode === 'camera';
  $('size-row').hidden = !drawsInto();
  for (const button of document.querySelectorAll('#modes button')) button.setAttribute('aria-pressed', String(button.dataset.mode === state.mode));
}

function buildAll() {
  fields.length = 0;
  buildMoves();
  settingRow(Object.assign($('angle-row'), { textContent: '' }), ANGLE, state.angle, 'angle');
  buildMatrix();
  const cameras = $('camera-list');
  cameras.textContent = '';
  for (const c of CAMERA) settingRow(cameras, c, state.camera[c.name]);
  settingRow(Object.assign($('size-row'), { textContent: '' }), SIZE, state.size, 'size');
  $('into').checked = state.into;
  buildDrawOptions();
  showMode();
  syncFields();
}

// --- Keys and dragging.

// Changes one value by keyboard or drag, and shows it in its fields.
function nudge(name, index, by, minimum) {
  const values = name === 'angle' ? state.angle : cameraOf(name) ? state.camera[name] : state.values[name];
  if (!isNumber(values[index])) return;
  let next = Math.round((Number(values[index]) + by) * 1000) / 1000;
  if (minimum !== undefined && next < minimum) next = minimum;
  values[index] = String(next);
}

// Moves the camera's eye `by` map pixels the way it looks (backwards when negative).
function fly(by) {
  const place = state.camera.camera;
  const heading = state.camera.heading[0];
  if (!place.every(isNumber) || !isNumber(heading)) return;
  const radians = (Number(heading) * Math.PI) / 180;
  const round = (v) => String(Math.round(v * 100) / 100);
  place[0] = round(Number(place[0]) + by * Math.sin(radians));
  place[1] = round(Number(place[1]) - by * Math.cos(radians));
}

const KEYS = {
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
};

// Typing places: there the keys are the text's own. A select's arrows choose among its options.
const takesKeys = (element) =>
  element.closest('textarea, select, [contenteditable]') || (element.tagName === 'INPUT' && !['checkbox', 'radio', 'button', 'file'].includes(element.type));

function onKey(event) {
  if (takesKeys(event.target) || event.ctrlKey || event.metaKey || event.altKey) return;
  const step = KEYS[state.mode][event.key];
  if (!step) return;
  event.preventDefault();
  if (event.repeat) addressHeld = true;
  step();
  syncFields();
  changed();
}

function onDrag() {
  const canvas = $('result');
  let last = null;
  canvas.addEventListener('pointerdown', (e) => {
    last = { x: e.clientX, y: e.clientY };
    holdAddress(true);
    canvas.setPointerCapture(e.pointerId);
  });
  canvas.addEventListener('pointermove', (e) => {
    if (!last || state.mode === 'matrix') return;
    // In result pixels, whatever the view's scale.
    const scale = viewScale();
    const dx = Math.round((e.clientX - last.x) / scale), dy = Math.round((e.clientY - last.y) / scale);
    if (dx === 0 && dy === 0) return;
    last = { x: last.x + dx * scale, y: last.y + dy * scale };
    if (state.mode === 'camera') {
      // Across turns the eye; down flies it back, as pulling the ground towards you would.
      nudge('heading', 0, dx / 2);
      if (dy !== 0) fly(dy * 2);
    } else if (state.mode === 'angle' || e.shiftKey) {
      const turn = state.mode === 'angle' ? state.angle : state.values.turn;
      if (isNumber(turn[0])) turn[0] = String(Number(turn[0]) + dx);
    } else if (state.values.shift.every(isNumber)) {
      const shift = state.values.shift;
      shift[0] = String(Number(shift[0]) + dx);
      shift[1] = String(Number(shift[1]) + dy);
    }
    syncFields();
    changed();
  });
  const stop = () => {
    if (last) holdAddress(false);
    last = null;
  };
  canvas.addEventListener('pointerup', stop);
  canvas.addEventListener('pointercancel', stop);
}

// A file dropped anywhere on the page opens in it: the browser would leave the page for it.
function onDrop() {
  const stage = $('stage');
  let depth = 0;
  document.addEventListener('dragenter', (e) => {
    e.preventDefault();
    if (++depth === 1) stage.classList.add('dropping');
  });
  document.addEventListener('dragleave', () => {
    if (--depth <= 0) {
      depth = 0;
      stage.classList.remove('dropping');
    }
  });
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    depth = 0;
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

// Save PNG: the result's own bytes, written by quenlor-preview's own PNG code. The canvas stores
// colours multiplied by alpha, which would round half-transparent pixels.
async function savePng() {
  if (!drawn) return;
  const answer = await ask({ op: 'png', options: shownOptions }, 'Writing the PNG\u2026');
  if (!answer.ok) {
    if (!answer.failed) showMessage(inPageWords(answer.message));
    return;
  }
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([answer.png], { type: 'image/png' }));
  link.download = 'quenlor-result.png';
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

function wire() {
  for (const which of Object.keys(BUILT_IN)) $(`use-${which}`).addEventListener('click', () => useBuiltIn(which));
  $('open').addEventListener('click', () => $('file').click());
  $('file').addEventListener('change', (e) => {
    const file = e.target.files[0];
    // Cleared, so that the same file, changed since, opens again.
    e.target.value = '';
    if (file) useFile(file);
  });
  $('into').addEventListener('change', () => {
    state.into = $('into').checked;
    showMode();
    changed();
  });
  $('reset').addEventListener('click', () => {
    state = defaultState();
    buildAll();
    showNote('');
    // A picture of one's own stays; otherwise the page starts from its first picture.
    if (!picture.file && picture.builtIn !== FIRST_PICTURE.moves) useBuiltIn(FIRST_PICTURE.moves);
    else changed();
  });
  $('view-scale').addEventListener('change', showScale);
  window.addEventListener('resize', showScale);
  $('copy').addEventListener('click', copyLines);
  $('save').addEventListener('click', savePng);
  document.addEventListener('keydown', onKey);
  document.addEventListener('keyup', () => addressHeld && holdAddress(false));
  onDrag();
  onDrop();
}

async function start() {
  const { s, notes } = readAddress();
  state = s;
  buildModes();
  buildAll();
  wire();
  try {
    await startModule();
  } catch (e) {
    showMessage(`The drawing module could not start in this browser: ${e.message}`);
    return;
  }
  await useBuiltIn(state.picture);
  showNote(notes.join(' '));
  while (drawing()) await new Promise((resolve) => setTimeout(resolve, 10));
  document.body.dataset.ready = '1';
}

start();
