// The page's own WebAssembly module under Node, against the native quenlor-preview on a seeded
// sweep of setups, nearest and smooth: every turn here goes through sine and cosine, which the module takes from
// emscripten's C library (musl) and the native tool from glibc. The two differ in the last bit
// of the double for about one angle in twenty. No pixel may differ, nor any of the nine singles
// but one kind: a term that the moves make exactly zero (m6 of a floor or a camera) comes out of
// the arithmetic as 0 or as a residue of about 1e-19, as the last bits fall. Such a residue moves
// w by less than a millionth of its last bit at any column of a picture.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { assertSamePixels, encodePng, readPng } from '../png.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const preview = process.env.QUENLOR_PREVIEW || path.join(root, 'build/native/tools/quenlor-preview');
const QuenlorPlayground = createRequire(import.meta.url)(path.join(root, 'docs/playground/quenlor-playground.js'));

// The same sequence on every run: a few hundred setups, drawn from a fixed seed.
function* setups(count) {
  let state = 0x51a7e5ed;
  const next = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
  const decimal = (lo, hi, places) => (lo + (hi - lo) * next()).toFixed(places);
  for (let i = 0; i < count; ++i) {
    switch (i % 4) {
      case 0:
        yield ['--angle', decimal(-720, 720, 3)];
        break;
      case 1:
        yield ['--turn', decimal(-360, 360, 2), '--zoom', decimal(0.3, 3, 2), ...(next() < 0.5 ? ['--smooth'] : [])];
        break;
      case 2:
        yield ['--skew', decimal(-1, 1, 2), '0', '--turn', decimal(-180, 180, 1), '--floor', decimal(-80, 80, 1), decimal(70, 400, 0)];
        break;
      default:
        yield ['--camera', decimal(0, 128, 1), decimal(0, 128, 1), '--heading', decimal(0, 360, 2), '--height', decimal(20, 200, 0),
          '--size', '96', '72', ...(next() < 0.5 ? ['--repeat'] : []), ...(next() < 0.5 ? ['--smooth'] : [])];
    }
  }
}

// A string in the module's memory, for the caller to free.
function words(text) {
  const bytes = wasm.lengthBytesUTF8(text) + 1;
  const pointer = wasm._malloc(bytes);
  wasm.stringToUTF8(text, pointer, bytes);
  return pointer;
}

// The module's result, kept in a Bitmap's bottom-up stored rows, top row first as a PNG has it.
function storedToRows(module) {
  const width = module._PlaygroundWidth(), height = module._PlaygroundHeight();
  const stored = module.HEAPU8.subarray(module._PlaygroundPixels(), module._PlaygroundPixels() + width * height * 4);
  const pixels = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; ++y) pixels.set(stored.subarray((height - 1 - y) * width * 4, (height - y) * width * 4), y * width * 4);
  return { width, height, pixels };
}

let wasm;

test('the page module draws as quenlor-preview on a sweep of turns, floors and cameras', async () => {
  wasm = await QuenlorPlayground();
  const work = mkdtempSync(path.join(tmpdir(), 'quenlor-module-'));
  try {
    const picture = path.join(work, 'picture.png');
    execFileSync(preview, ['--test-picture', picture]);
    // The picture through the module's own PNG reading, as the page opens a file.
    const file = readFileSync(picture);
    const bytes = wasm._malloc(file.length);
    wasm.HEAPU8.set(file, bytes);
    assert.equal(wasm._PlaygroundOpenPng(bytes, file.length, words('picture.png')), 1);
    wasm._free(bytes);
    let count = 0;
    let residues = 0;
    for (const options of setups(600)) {
      const list = words(options.join('\n'));
      const done = wasm._PlaygroundRender(list);
      wasm._free(list);
      assert.ok(done >= 1, `${options.join(' ')}: ${wasm.UTF8ToString(wasm._PlaygroundMessage())}`);
      const got = storedToRows(wasm);
      const out = path.join(work, 'out.png');
      execFileSync(preview, [picture, out, ...options]);
      assertSamePixels(got, readPng(out), options.join(' '));
      if (options[0] !== '--angle') {
        const printed = execFileSync(preview, ['--print-matrix', '128', '128', ...options]);
        const page = wasm.UTF8ToString(wasm._PlaygroundNumbers()).split(' ').map(Number);
        const native = printed.toString().trim().split(' ').map(Number);
        page.forEach((v, k) => {
          if (v === native[k]) return;
          assert.ok(Math.abs(v) < 1e-15 && Math.abs(native[k]) < 1e-15, `${options.join(' ')}: m${k} ${v}, natively ${native[k]}`);
          ++residues;
        });
      }
      ++count;
    }
    assert.equal(count, 600);
    console.log(`${count} setups: every pixel the same; ${residues} zero terms left as residues on one side`);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

// Parts of a result, drawn apart by separate modules as the page's workers draw them, put
// together equal the whole result byte for byte: nearest, smooth, repeat and filtered; a turn, an
// affine draw, a projective floor and cameras with sky rows; each module flavour. The picture
// travels from one module to the other as stored pixels.
const PARTS = [
  ['--angle', '33.3'],
  ['--turn', '30', '--zoom', '1.7', '--smooth'],
  ['--skew', '0.3', '0', '--turn', '-20', '--floor', '40', '150', '--repeat', '--smooth'],
  ['--matrix', '0.8 0.3 5 0.2 1.25 -3 0.001 -0.002 1', '--size', '301', '203'],
  ['--camera', '700', '900', '--heading', '300', '--height', '64', '--horizon', '110', '--focal', '320', '--size', '544', '416', '--repeat', '--smooth'],
  ['--camera', '40', '60', '--heading', '135', '--height', '200', '--horizon', '-20', '--focal', '500', '--size', '300', '200', '--repeat'],
  ['--camera', '700', '900', '--heading', '300', '--height', '64', '--horizon', '110', '--focal', '320', '--size', '544', '416', '--filter'],
  ['--zoom', '0.3', '--turn', '20', '--repeat', '--filter'],
];

test('parts of a result drawn by separate modules put together equal the whole', async () => {
  for (const file of ['quenlor-playground.js', 'quenlor-playground-simd.js']) {
    const factory = createRequire(import.meta.url)(path.join(root, 'docs/playground', file));
    const [whole, part] = await Promise.all([factory(), factory()]);
    whole._PlaygroundUseTestMap();
    const count = whole._PlaygroundSourceWidth() * whole._PlaygroundSourceHeight();
    const shared = part._malloc(count * 4);
    part.HEAPU8.set(whole.HEAPU8.subarray(whole._PlaygroundSourcePixels(), whole._PlaygroundSourcePixels() + count * 4), shared);
    assert.equal(part._PlaygroundUsePixels(whole._PlaygroundSourceWidth(), whole._PlaygroundSourceHeight(), shared), 1);
    part._free(shared);
    const run = (module, call) => {
      const bytes = module.lengthBytesUTF8(call.text) + 1;
      const list = module._malloc(bytes);
      module.stringToUTF8(call.text, list, bytes);
      const done = call.parts ? module._PlaygroundRenderPart(list, call.part, call.parts) : module._PlaygroundRender(list);
      module._free(list);
      assert.ok(done >= 1, `${file} ${call.text}: ${module.UTF8ToString(module._PlaygroundMessage())}`);
      const start = module._PlaygroundPixels();
      return Buffer.from(module.HEAPU8.subarray(start, start + module._PlaygroundWidth() * module._PlaygroundHeight() * 4));
    };
    for (const options of PARTS) {
      const text = options.join('\n');
      const want = run(whole, { text });
      const height = whole._PlaygroundResultHeight();
      for (const parts of [2, 3, 7]) {
        const got = [];
        for (let k = 0; k < parts; ++k) {
          got.push(run(part, { text, part: k, parts }));
          assert.equal(part._PlaygroundFirstRow(), Math.floor((height * k) / parts));
          assert.equal(part._PlaygroundResultHeight(), height);
        }
        assert.ok(Buffer.concat(got).equals(want), `${file} ${options.join(' ')}: ${parts} parts`);
        assert.equal(part.UTF8ToString(part._PlaygroundNumbers()), whole.UTF8ToString(whole._PlaygroundNumbers()));
      }
    }
  }
});

// Files the page and the tool once read differently: each opens in the module exactly as
// quenlor-preview reads it, or both refuse it.
const big = (values) => Buffer.from(new Uint16Array(values).buffer).swap16();
const KINDS = [
  { name: 'grey16.png', png: encodePng(3, 1, 16, 0, big([62177, 257, 65535])) },
  { name: 'gamma1.png', png: encodePng(2, 1, 8, 2, Buffer.from([100, 50, 200, 0, 128, 255]), [['gAMA', [0, 1, 0x86, 0xa0]]]) },
  { name: 'palette.png', png: encodePng(3, 1, 2, 3, Buffer.from([0b00011000]),
    [['PLTE', [1, 2, 3, 200, 100, 50, 9, 8, 7]], ['tRNS', [255, 77]]]) },
  { name: 'grey-alpha.png', png: encodePng(2, 1, 8, 4, Buffer.from([10, 20, 30, 40])) },
  { name: 'rgba16.png', png: encodePng(1, 2, 16, 6, big([65535, 128, 129, 32768, 1, 2, 3, 4])) },
  { name: 'photo.png', png: Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 74, 70, 73, 70, 0, 1, 1, 0]), refused: true },
  { name: 'cut.png', png: encodePng(3, 1, 16, 0, big([1, 2, 3])).subarray(0, 40), refused: true },
];

test('the module reads every PNG as quenlor-preview does, and refuses what it refuses', async () => {
  const module = wasm || (wasm = await QuenlorPlayground());
  const work = mkdtempSync(path.join(tmpdir(), 'quenlor-kinds-'));
  try {
    for (const kind of KINDS) {
      const file = path.join(work, kind.name);
      writeFileSync(file, kind.png);
      const bytes = module._malloc(kind.png.length);
      module.HEAPU8.set(kind.png, bytes);
      const name = words(file);
      const opened = module._PlaygroundOpenPng(bytes, kind.png.length, name);
      module._free(name);
      module._free(bytes);
      const out = path.join(work, 'out.png');
      let native = '';
      try {
        execFileSync(preview, [file, out, '--turn', '0'], { stdio: ['ignore', 'ignore', 'pipe'] });
      } catch (e) {
        native = e.stderr.toString();
      }
      assert.equal(Boolean(native), Boolean(kind.refused), `${kind.name}: ${native}`);
      if (native) {
        assert.equal(opened, 0, `${kind.name}: refused only by quenlor-preview`);
        assert.equal(`quenlor-preview: ${module.UTF8ToString(module._PlaygroundMessage())}\n`, native, kind.name);
        continue;
      }
      assert.equal(opened, 1, `${kind.name}: ${module.UTF8ToString(module._PlaygroundMessage())}`);
      const list = words('--turn\n0');
      assert.equal(module._PlaygroundRender(list), 1);
      module._free(list);
      assertSamePixels(storedToRows(module), readPng(out), kind.name);
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
