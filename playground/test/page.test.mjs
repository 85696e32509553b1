// The playground page in Debian's Chromium, opened from file:// as a reader would open it:
// controls set through the address and by hand, the canvas read back and compared pixel for
// pixel with quenlor-preview on the same picture and options, the Ruby line and the numbers
// checked, and not one console error.
//
// QUENLOR_PREVIEW names the native quenlor-preview (default build/native/tools/quenlor-preview);
// CHROMIUM the browser (default /usr/bin/chromium).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';
import { assertSamePixels, readPng, writePng } from '../png.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const preview = process.env.QUENLOR_PREVIEW || path.join(root, 'build/native/tools/quenlor-preview');
const page_url = pathToFileURL(path.join(root, 'docs/playground/index.html')).href;
const work = mkdtempSync(path.join(tmpdir(), 'quenlor-playground-'));
const picture = path.join(work, 'picture.png');
const map = path.join(work, 'map.png');
const sprite = path.join(work, 'sprite.png');
const inputs = { picture, map, sprite };

let browser;
let page;
const problems = [];

function previewOf(input, options) {
  const out = path.join(work, `out-${Math.random().toString(36).slice(2)}.png`);
  execFileSync(preview, [input, out, ...options]);
  return readPng(out);
}

async function canvas() {
  const { width, height, base64 } = await page.evaluate(() => {
    const c = document.getElementById('result');
    const bytes = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { width: c.width, height: c.height, base64: btoa(text) };
  });
  return { width, height, pixels: Buffer.from(base64, 'base64') };
}

async function open(query) {
  const renders = 0;
  await page.goto(page_url + query);
  await page.waitForSelector('body[data-ready="1"]');
  return renders;
}

// What Save PNG writes: the result's own bytes, half-transparent pixels included, which the canvas
// rounds for show.
let saves = 0;
async function savedResult() {
  const downloads = path.join(work, `downloads-${++saves}`);
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.click('#save');
  const saved = path.join(downloads, 'quenlor-result.png');
  for (let i = 0; i < 200 && !existsSync(saved); ++i) await new Promise((r) => setTimeout(r, 25));
  await session.detach();
  return readPng(saved);
}

const text = (id) => page.$eval(`#${id}`, (e) => e.textContent);
const query = () => page.evaluate(() => location.search);
const renders = () => page.evaluate(() => Number(document.body.dataset.renders || 0));

// Types into a number field as a person would: select what is there, type the new value.
async function type(name, value) {
  const before = await renders();
  await page.click(`input[name="${name}"]`, { clickCount: 3 });
  await page.keyboard.type(value);
  await page.waitForFunction((n) => Number(document.body.dataset.renders) > n, {}, before);
}

before(async () => {
  execFileSync(preview, ['--test-picture', picture]);
  execFileSync(preview, ['--test-map', map]);
  execFileSync(preview, ['--test-sprite', sprite]);
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--user-data-dir=${path.join(work, 'profile')}`, '--window-size=1400,900'],
  });
  page = await newPage();
});

// A tab watched for console errors and warnings, page errors, failed requests and the network.
async function newPage() {
  const tab = await browser.newPage();
  await tab.setViewport({ width: 1400, height: 900 });
  tab.on('console', (m) => {
    // The test's own repeated reading of the canvas draws Chromium's hint about readbacks.
    if (m.type() === 'warn' && m.text().includes('willReadFrequently')) return;
    if (m.type() === 'error' || m.type() === 'warn') problems.push(`console ${m.type()}: ${m.text()}`);
  });
  tab.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  tab.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  tab.on('request', (r) => { if (!r.url().startsWith('file:') && !r.url().startsWith('data:') && !r.url().startsWith('blob:')) problems.push(`network: ${r.url()}`); });
  return tab;
}

after(async () => {
  if (browser) await browser.close();
  rmSync(work, { recursive: true, force: true });
});

// Each address reopens a setup: the canvas, the line to paste and the numbers must be what the
// script and quenlor-preview give for it.
const ADDRESSES = [
  { query: '?zoom=2&turn=30', options: ['--zoom', '2', '--turn', '30'],
    ruby: 'bitmap.transform!(Quenlor::Matrix.zoom(2).turn(30))' },
  { query: '?turn=30&zoom=2', options: ['--turn', '30', '--zoom', '2'],
    ruby: 'bitmap.transform!(Quenlor::Matrix.turn(30).zoom(2))' },
  { query: '?stretch=-1,0.75&skew=0.3,0&shift=24,-16&floor=55,96',
    options: ['--stretch', '-1', '0.75', '--skew', '0.3', '0', '--shift', '24', '-16', '--floor', '55', '96'],
    ruby: 'bitmap.transform!(Quenlor::Matrix.stretch(-1, 0.75).skew(0.3).shift(24, -16).floor(55, 96))' },
  { query: '?skew=0.25,-0.5&turn=-37.5', options: ['--skew', '0.25', '-0.5', '--turn', '-37.5'],
    ruby: 'bitmap.transform!(Quenlor::Matrix.skew(0.25, -0.5).turn(-37.5))' },
  { query: '?angle=33.3', options: ['--angle', '33.3'], ruby: 'bitmap.rotate!(33.3)', numbers: 'QuenlorA: the single 33.2999992' },
  { query: '?matrix=0.8,0.3,5,0.2,1.25,-3,0.001,-0.002,1',
    options: ['--matrix', '0.8 0.3 5 0.2 1.25 -3 0.001 -0.002 1'],
    ruby: 'bitmap.transform!([0.8, 0.3, 5, 0.2, 1.25, -3, 0.001, -0.002, 1])',
    numbers: 'QuenlorM: 0.800000012 0.300000012 5 0.200000003 1.25 -3 0.00100000005 -0.00200000009 1' },
  // Drawn into a bitmap of another size, and tiled.
  { query: '?turn=30&size=182,182', options: ['--turn', '30', '--size', '182', '182'],
    ruby: 'target = Bitmap.new(182, 182)\ntarget.draw_from!(bitmap, Quenlor::Matrix.turn(30))', call: 'QuenlorD', flags: 0 },
  { query: '?shift=8,4&zoom=0.75&size=300,200&repeat=1', options: ['--shift', '8', '4', '--zoom', '0.75', '--size', '300', '200', '--repeat'],
    ruby: 'target = Bitmap.new(300, 200)\ntarget.draw_from!(bitmap, Quenlor::Matrix.shift(8, 4).zoom(0.75), :repeat => true)',
    call: 'QuenlorD', flags: 2 },
  { query: '?skew=0.5,0&repeat=1', options: ['--skew', '0.5', '0', '--repeat'],
    ruby: 'bitmap.draw_from!(bitmap, Quenlor::Matrix.skew(0.5), :repeat => true)', call: 'QuenlorD', flags: 2 },
  // Smooth sampling: half-transparent edges, compared through Save PNG.
  { query: '?picture=sprite&turn=30&zoom=1.5&smooth=1', input: 'sprite', options: ['--turn', '30', '--zoom', '1.5', '--smooth'],
    ruby: 'bitmap.transform!(Quenlor::Matrix.turn(30).zoom(1.5), :smooth => true)', call: 'QuenlorD', flags: 1 },
  { query: '?zoom=3&size=200,150&repeat=1&smooth=1', options: ['--zoom', '3', '--size', '200', '150', '--repeat', '--smooth'],
    ruby: 'target = Bitmap.new(200, 150)\ntarget.draw_from!(bitmap, Quenlor::Matrix.zoom(3), :repeat => true, :smooth => true)',
    call: 'QuenlorD', flags: 3 },
  { query: '?camera=700,900&heading=300&height=64&horizon=110&focal=320&size=544,416&smooth=1', input: 'map',
    options: ['--camera', '700', '900', '--heading', '300', '--height', '64', '--horizon', '110', '--focal', '320', '--size', '544', '416', '--smooth'],
    ruby: ['camera = Quenlor::Camera.new(544, 416)', 'camera.x = 700', 'camera.y = 900', 'camera.heading = 300',
      'camera.height = 64', 'camera.horizon = 110', 'camera.focal = 320', 'ground = Bitmap.new(544, 416)',
      'ground.draw_from!(map, camera, :smooth => true)'].join('\n'), call: 'QuenlorD', flags: 1 },
  // A Mode 7 camera over the map; the rows above the horizon are sky.
  { query: '?camera=700,900&heading=300&height=64&horizon=110&focal=320&size=544,416', input: 'map',
    options: ['--camera', '700', '900', '--heading', '300', '--height', '64', '--horizon', '110', '--focal', '320', '--size', '544', '416'],
    ruby: ['camera = Quenlor::Camera.new(544, 416)', 'camera.x = 700', 'camera.y = 900', 'camera.heading = 300',
      'camera.height = 64', 'camera.horizon = 110', 'camera.focal = 320', 'ground = Bitmap.new(544, 416)',
      'ground.draw_from!(map, camera)'].join('\n'), call: 'QuenlorD', flags: 0 },
  { query: '?picture=test&camera=64,260&heading=20&height=80&horizon=64&focal=300&size=544,416&repeat=1',
    options: ['--camera', '64', '260', '--heading', '20', '--height', '80', '--horizon', '64', '--focal', '300', '--size', '544', '416', '--repeat'],
    ruby: ['camera = Quenlor::Camera.new(544, 416)', 'camera.x = 64', 'camera.y = 260', 'camera.heading = 20',
      'camera.height = 80', 'camera.horizon = 64', 'camera.focal = 300', 'ground = Bitmap.new(544, 416)',
      'ground.draw_from!(map, camera, :repeat => true)'].join('\n'), call: 'QuenlorD', flags: 2 },
];

test('an address reopens its setup, drawn exactly as quenlor-preview draws it', async () => {
  for (const a of ADDRESSES) {
    const input = inputs[a.input || 'picture'];
    await open(a.query);
    const want = previewOf(input, a.options);
    // A smooth result has half-transparent pixels, which the canvas rounds for show.
    assertSamePixels(a.options.includes('--smooth') ? await savedResult() : await canvas(), want, a.query);
    assert.equal(await text('ruby'), a.ruby, a.query);
    assert.equal(await query(), a.query, `${a.query}: the address the page keeps`);
    let numbers = a.numbers;
    if (!numbers) {
      const size = { picture: ['128', '128'], map: ['1024', '1024'], sprite: ['64', '64'] }[a.input || 'picture'];
      const printed = execFileSync(preview, ['--print-matrix', ...size, ...a.options]).toString().trim();
      numbers = a.call ? `${a.call}: ${printed}, flags ${a.flags}` : `QuenlorM: ${printed}`;
    }
    assert.equal(await text('numbers'), numbers, a.query);
  }
});

test('controls set by hand redraw the picture and go into the address', async () => {
  await open('');
  assert.equal(await text('ruby'), 'bitmap.transform!(Quenlor::Matrix.identity)');
  await type('turn-0', '45');
  await type('skew-0', '0.3');
  await type('floor-0', '50');
  await type('floor-1', '100');
  assert.equal(await query(), '?turn=45&skew=0.3,0&floor=50,100');
  assert.equal(await text('ruby'), 'bitmap.transform!(Quenlor::Matrix.turn(45).skew(0.3).floor(50, 100))');
  const options = ['--turn', '45', '--skew', '0.3', '0', '--floor', '50', '100'];
  assertSamePixels(await canvas(), previewOf(picture, options), 'typed moves');
  // The floor moved first, a place at a time, with its button.
  for (let i = 0; i < 5; ++i) await page.click('.move[data-move="floor"] .earlier');
  assert.equal(await query(), '?floor=50,100&turn=45&skew=0.3,0');
  assertSamePixels(await canvas(), previewOf(picture, ['--floor', '50', '100', '--turn', '45', '--skew', '0.3', '0']),
    'the floor first');
  // The same address, opened afresh, gives the same picture.
  const shown = await canvas();
  await open(await query());
  assertSamePixels(await canvas(), shown, 'reopened');
});

test('keys and dragging turn and move the picture', async () => {
  await open('?angle=10');
  await page.focus('body');
  for (let i = 0; i < 3; ++i) await page.keyboard.press('ArrowRight');
  assert.equal(await query(), '?angle=13');
  assertSamePixels(await canvas(), previewOf(picture, ['--angle', '13']), 'rotate! by keys');
  await open('?turn=20');
  const box = await (await page.$('#result')).boundingBox();
  await page.mouse.move(box.x + 40, box.y + 40);
  await page.mouse.down();
  await page.mouse.move(box.x + 50, box.y + 35, { steps: 2 });
  await page.mouse.up();
  assert.equal(await query(), '?turn=20&shift=10,-5');
  assertSamePixels(await canvas(), previewOf(picture, ['--turn', '20', '--shift', '10', '-5']), 'dragged');
  // Flying a camera over the map: up flies the way it looks, right turns it.
  await open('?camera=512,880&heading=90&height=312&horizon=104&focal=272&size=544,416');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowRight');
  assert.equal(await query(), '?camera=520,880&heading=93&height=312&horizon=104&focal=272&size=544,416');
  assertSamePixels(await canvas(), previewOf(map, ['--camera', '520', '880', '--heading', '93', '--height', '312',
    '--horizon', '104', '--focal', '272', '--size', '544', '416']), 'flown');
});

test('a PNG of ones own, half-transparent pixels and all, is drawn as quenlor-preview draws it', async () => {
  // Every byte value in every channel, alpha included: a canvas would round most of them.
  const own = path.join(work, 'own.png');
  const pixels = Buffer.alloc(96 * 80 * 4);
  for (let i = 0; i < pixels.length; ++i) pixels[i] = (i * 151 + (i >> 7) * 29) & 0xff;
  writePng(own, 96, 80, pixels);
  await open('?stretch=-1,1.5&shift=7,3');
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('label.button')]);
  const before = await renders();
  await chooser.accept([own]);
  await page.waitForFunction((n) => Number(document.body.dataset.renders) > n, {}, before);
  assert.match(await text('picture-name'), /^Now: own\.png, 96 x 80\.$/);
  assertSamePixels(await savedResult(), previewOf(own, ['--stretch', '-1', '1.5', '--shift', '7', '3']), 'own PNG');
});

test('Save PNG writes the result exactly, and Copy takes the Ruby lines', async () => {
  await open('?turn=30&size=182,182&repeat=1');
  assertSamePixels(await savedResult(), previewOf(picture, ['--turn', '30', '--size', '182', '182', '--repeat']), 'saved');
  await browser.defaultBrowserContext().overridePermissions(page_url, ['clipboard-read', 'clipboard-write']);
  await page.click('#copy');
  await page.waitForFunction(() => document.getElementById('copy').textContent === 'Copied');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()),
    'target = Bitmap.new(182, 182)\ntarget.draw_from!(bitmap, Quenlor::Matrix.turn(30), :repeat => true)\n');
});

test('a number that is not one is pointed out, and nothing breaks', async () => {
  await open('?zoom=2');
  await type('turn-0', '1e');
  assert.match(await text('message'), /finite decimal number/);
  const stale = () => page.$eval('#stage', (e) => e.classList.contains('stale'));
  assert.equal(await stale(), true, 'the last picture dimmed');
  assert.equal(await page.$eval('#save', (e) => e.disabled), true, 'nothing to save');
  await type('turn-0', '15');
  assert.equal(await text('message'), '');
  assert.equal(await stale(), false);
  assert.equal(await query(), '?zoom=2&turn=15');
  await open('?stretch=0,1');
  assert.match(await text('message'), /squash the picture flat/);
  assert.deepEqual(problems, []);
});

// The page takes the module with WebAssembly SIMD kernels where the browser has them, and the
// scalar one where it has not, or where the SIMD file does not load: the same pixels either way.
test('without WebAssembly SIMD the scalar module draws the same', async () => {
  const setup = '?camera=700,900&heading=300&height=64&horizon=110&focal=320&size=544,416&repeat=1&smooth=1';
  const want = previewOf(map, ['--camera', '700', '900', '--heading', '300', '--height', '64', '--horizon', '110',
    '--focal', '320', '--size', '544', '416', '--repeat', '--smooth']);
  const flavour = () => page.evaluate(() => document.body.dataset.module);
  await open(setup);
  assert.equal(await flavour(), 'simd', 'Chromium has WebAssembly SIMD');
  assertSamePixels(await savedResult(), want, 'with SIMD');
  const withSimd = page;
  try {
    // A browser that refuses SIMD modules.
    page = await newPage();
    await page.evaluateOnNewDocument(() => { WebAssembly.validate = () => false; });
    await open(setup);
    assert.equal(await flavour(), 'scalar');
    assertSamePixels(await savedResult(), want, 'SIMD refused');
    await page.close();
    // A copy of the page whose SIMD file is missing.
    const copy = path.join(work, 'no-simd');
    cpSync(path.join(root, 'docs/playground'), copy, { recursive: true });
    rmSync(path.join(copy, 'quenlor-playground-simd.js'));
    page = await newPage();
    await page.goto(pathToFileURL(path.join(copy, 'index.html')).href + setup);
    await page.waitForSelector('body[data-ready="1"]');
    assert.equal(await flavour(), 'scalar');
    assertSamePixels(await savedResult(), want, 'SIMD file missing');
    const missing = problems.filter((p) => p.includes('quenlor-playground-simd.js') || p.includes('ERR_FILE_NOT_FOUND'));
    assert.ok(missing.length > 0, 'the missing file was asked for');
    problems.splice(0, problems.length, ...problems.filter((p) => !missing.includes(p)));
    await page.close();
  } finally {
    page = withSimd;
  }
  assert.deepEqual(problems, []);
});
