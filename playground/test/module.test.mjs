// The page's own WebAssembly modules, scalar and SIMD, under Node, against the native
// quenlor-preview on a seeded sweep of setups, nearest and smooth: every turn here goes through sine and cosine, which the module takes from
// emscripten's C library (musl) and the native tool from glibc. The two differ in the last bit
// of the double for about one angle in twenty. No pixel may differ, nor any of the nine singles
// but one kind: a term that the moves make exactly zero (m6 of a floor or a camera) comes out of
// the arithmetic as 0 or as a residue of about 1e-19, as the last bits fall. Such a residue moves
// w by less than a millionth of its last bit at any column of a picture.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { assertSamePixels, readPng } from '../png.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const preview = process.env.QUENLOR_PREVIEW || path.join(root, 'build/native/tools/quenlor-preview');
const modules = ['quenlor-playground.js', 'quenlor-playground-simd.js'].map((name) =>
  createRequire(import.meta.url)(path.join(root, 'docs/playground', name)));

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

// One module's result for the options, top row first.
function render(wasm, options, pixels, input) {
  const text = options.join('\n');
  const bytes = wasm.lengthBytesUTF8(text) + 1;
  const words = wasm._malloc(bytes);
  wasm.stringToUTF8(text, words, bytes);
  const done = wasm._PlaygroundRender(words, pixels, input.width, input.height);
  wasm._free(words);
  assert.equal(done, 1, `${options.join(' ')}: ${wasm.UTF8ToString(wasm._PlaygroundMessage())}`);
  const width = wasm._PlaygroundWidth(), height = wasm._PlaygroundHeight();
  const start = wasm._PlaygroundPixels();
  return { width, height, pixels: Buffer.from(wasm.HEAPU8.subarray(start, start + width * height * 4)) };
}

test('the page modules draw as quenlor-preview on a sweep of turns, floors and cameras', async () => {
  const wasms = await Promise.all(modules.map((factory) => factory()));
  const work = mkdtempSync(path.join(tmpdir(), 'quenlor-module-'));
  try {
    const picture = path.join(work, 'picture.png');
    execFileSync(preview, ['--test-picture', picture]);
    const input = readPng(picture);
    const inputs = wasms.map((wasm) => {
      const pixels = wasm._malloc(input.pixels.length);
      wasm.HEAPU8.set(input.pixels, pixels);
      return pixels;
    });
    let count = 0;
    let residues = 0;
    for (const options of setups(600)) {
      const out = path.join(work, 'out.png');
      execFileSync(preview, [picture, out, ...options]);
      const want = readPng(out);
      wasms.forEach((wasm, i) => assertSamePixels(render(wasm, options, inputs[i], input), want,
        `${['scalar', 'SIMD'][i]}: ${options.join(' ')}`));
      if (options[0] !== '--angle') {
        const printed = execFileSync(preview, ['--print-matrix', '128', '128', ...options]);
        const native = printed.toString().trim().split(' ').map(Number);
        for (const wasm of wasms) {
          const page = wasm.UTF8ToString(wasm._PlaygroundNumbers()).split(' ').map(Number);
          page.forEach((v, k) => {
            if (v === native[k]) return;
            assert.ok(Math.abs(v) < 1e-15 && Math.abs(native[k]) < 1e-15, `${options.join(' ')}: m${k} ${v}, natively ${native[k]}`);
            ++residues;
          });
        }
      }
      ++count;
    }
    assert.equal(count, 600);
    console.log(`${count} setups in both modules: every pixel the same; ${residues} zero terms left as residues on one side`);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
