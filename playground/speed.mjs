// How fast the playground redraws a Mode 7 camera over the map at 1024 x 1024, smooth and repeat,
// with the SIMD module in as many workers as the page takes on this machine, with it in one
// worker, and with the scalar one: the module alone under Node, and the page in Debian's headless
// Chromium while the camera is dragged. The flavours take turns, round after round, so that all
// meet the same load on a shared machine; medians are printed. Asserts nothing about time. Run from playground/ after `npm ci`:
//   node speed.mjs [rounds, default 5]
// CHROMIUM names the browser (default /usr/bin/chromium).
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const camera = ['--camera', '512', '880', '--height', '96', '--horizon', '96', '--focal', '320', '--size', '1024', '1024',
  '--repeat', '--smooth'];
const address = '?camera=512,880&heading=0&height=96&horizon=96&focal=320&size=1024,1024&repeat=1&smooth=1';
const rounds = Number(process.argv[2] || 5);
const flavours = [
  { name: 'SIMD', module: 'simd', file: 'quenlor-playground-simd.js' },
  { name: 'SIMD, one worker', module: 'simd', file: 'quenlor-playground-simd.js', cores: 1 },
  { name: 'scalar', module: 'scalar', file: 'quenlor-playground.js' },
];

const median = (values) => values.slice().sort((a, b) => a - b)[values.length >> 1];

// Milliseconds for each of `count` redraws of the camera, turning a degree at a time.
function moduleRedraws(wasm, count) {
  wasm._PlaygroundUseTestMap();
  const times = [];
  for (let i = 0; i < count; ++i) {
    const text = [...camera, '--heading', String(i)].join('\n');
    const words = wasm._malloc(256);
    wasm.stringToUTF8(text, words, 256);
    const t0 = performance.now();
    if (!wasm._PlaygroundRender(words)) throw new Error(wasm.UTF8ToString(wasm._PlaygroundMessage()));
    times.push(performance.now() - t0);
    wasm._free(words);
  }
  return times;
}

// Drags the camera across and back for `seconds` as a browser hands a drag to a page: one pointer
// move a frame, however many the mouse reports. Returns the frames per second that showed a new
// picture, the browser's own frames per second (the most there can be), and the milliseconds the
// page's own thread spends on each move.
async function drag(page, seconds) {
  const box = await (await page.$('#result')).boundingBox();
  const x = box.x + 100, y = box.y + 100;
  await page.mouse.move(x, y);
  await page.mouse.down();
  const result = await page.evaluate((x, y, seconds) => new Promise((done) => {
    const canvas = document.getElementById('result');
    const works = [];
    let frames = 0, ticks = 0, t0 = 0;
    let seen = document.body.dataset.renders;
    timings.length = 0;
    const frame = (now) => {
      if (!t0) t0 = now;
      // The module draws in a worker: a new picture shows in the frame after it arrives.
      if (document.body.dataset.renders !== seen) {
        seen = document.body.dataset.renders;
        ++frames;
      }
      if (now - t0 >= seconds * 1000) {
        const middle = (key) => timings.map((t) => t[key]).sort((a, b) => a - b)[timings.length >> 1];
        done({ fps: frames / ((now - t0) / 1000), rate: ticks / ((now - t0) / 1000), work: works.sort((a, b) => a - b)[works.length >> 1],
          library: middle('library'), worker: middle('worker'), shown: middle('shown') });
        return;
      }
      const start = performance.now();
      const step = ++ticks % 100;
      canvas.dispatchEvent(new PointerEvent('pointermove', { clientX: x + (ticks % 200 < 100 ? step : 100 - step), clientY: y, buttons: 1, bubbles: true }));
      works.push(performance.now() - start);
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }), x, y, seconds);
  await page.mouse.up();
  return result;
}

const require = createRequire(import.meta.url);
const wasms = await Promise.all(flavours.map((f) => require(path.join(root, 'docs/playground', f.file))()));
const work = mkdtempSync(path.join(tmpdir(), 'quenlor-speed-'));
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${path.join(work, 'profile')}`],
});
try {
  const pages = [];
  for (const f of flavours) {
    const page = await browser.newPage();
    await page.setViewport({ width: 1400, height: 1200 });
    if (f.module === 'scalar') await page.evaluateOnNewDocument(() => { WebAssembly.validate = () => false; });
    // The page takes a worker for every core the browser offers but one.
    if (f.cores) await page.evaluateOnNewDocument((n) => Object.defineProperty(navigator, 'hardwareConcurrency', { get: () => n }), f.cores);
    await page.goto(pathToFileURL(path.join(root, 'docs/playground/index.html')).href + address);
    await page.waitForSelector('body[data-ready="1"]');
    const loaded = await page.evaluate(() => document.body.dataset.module);
    if (loaded !== f.module) throw new Error(`the page took the ${loaded} module, not the ${f.module} one`);
    f.workers = await page.evaluate(() => (shared ? 1 + helpers.length : 1));
    pages.push(page);
  }
  const results = flavours.map(() => ({ module: [], work: [], frames: [], rate: [], library: [], worker: [], shown: [] }));
  // The first round warms the engines' optimising compilers and is not counted.
  for (let round = 0; round <= rounds; ++round) {
    for (let i = 0; i < flavours.length; ++i) {
      const times = moduleRedraws(wasms[i], 30);
      await pages[i].bringToFront();
      const dragged = await drag(pages[i], 3);
      if (round === 0) continue;
      results[i].module.push(median(times));
      results[i].work.push(dragged.work);
      results[i].frames.push(dragged.fps);
      results[i].rate.push(dragged.rate);
      for (const key of ['library', 'worker', 'shown']) results[i][key].push(dragged[key]);
    }
  }
  console.log(`The camera at 1024 x 1024, smooth and repeat; medians of ${rounds} rounds:`);
  results.forEach((r, i) => {
    const f = flavours[i];
    console.log(`  ${f.name}: module ${median(r.module).toFixed(1)} ms a redraw under Node; dragged in Chromium with ` +
      `${f.workers} worker${f.workers > 1 ? 's' : ''}, ${median(r.frames).toFixed(1)} new pictures/s of the browser's ${median(r.rate).toFixed(1)} frames/s, ` +
      `${median(r.work).toFixed(1)} ms the page's work a step, a redraw ${median(r.library).toFixed(1)} ms in the library, ` +
      `${median(r.worker).toFixed(1)} ms in the worker (the slowest part), ${median(r.shown).toFixed(1)} ms from asked to painted`);
  });
  console.log(`  SIMD over scalar: ${(median(results[2].module) / median(results[0].module)).toFixed(2)}x the module's speed`);
} finally {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
