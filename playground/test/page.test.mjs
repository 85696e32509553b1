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
import { cpSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';
import { assertSamePixels, crc, encodePng, readPng, writePng } from '../png.mjs';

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

// Drawing happens in the module's worker: wait until it has caught up with the controls.
const idle = () => page.waitForFunction(() => document.body.dataset.ready === '1' && !document.body.dataset.busy);

async function canvas() {
  await idle();
  const { width, height, base64 } = await page.evaluate(() => {
    const c = document.getElementById('result');
    const bytes = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { width: c.width, height: c.height, base64: btoa(text) };
  });
  return { width, height, pixels: Buffer.from(base64, 'base64') };
}

async function open(query, url = page_url) {
  const renders = 0;
  await page.goto(url + query);
  await page.waitForSelector('body[data-ready="1"]');
  return renders;
}

// What Save PNG writes: the result's own bytes, half-transparent pixels included, which the canvas
// rounds for show.
let saves = 0;
async function savedResult() {
  await idle();
  const downloads = path.join(work, `downloads-${++saves}`);
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.click('#save');
  const saved = path.join(downloads, 'quenlor-result.png');
  for (let i = 0; i < 200 && !existsSync(saved); ++i) await new Promise((r) => setTimeout(r, 25));
  await session.detach();
  return readPng(saved);
}

const text = async (id) => {
  await idle();
  return page.$eval(`#${id}`, (e) => e.textContent);
};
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

// A tab whose every console error, page error, failed load and network request is a problem.
async function newPage() {
  const tab = await browser.newPage();
  await tab.setViewport({ width: 1400, height: 900 });
  tab.on('console', (m) => {
    // The test's own repeated reading of the canvas draws Chromium's hint about readbacks.
    if (m.type() === 'warn' && m.text().includes('willReadFrequently')) return;
    // Failed loads show as failed requests, below, where the file is named.
    if (m.text().startsWith('Failed to load resource')) return;
    if (m.type() === 'error' || m.type() === 'warn') problems.push(`console ${m.type()}: ${m.text()}`);
  });
  tab.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  // The WebAssembly SIMD build of the module is optional: without it the page takes the scalar one.
  tab.on('requestfailed', (r) => { if (!r.url().endsWith('/quenlor-playground-simd.js')) problems.push(`request failed: ${r.url()}`); });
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
  // Filtered: the far ground averaged from levels, made once for a camera's map.
  { query: '?camera=700,900&heading=300&height=64&horizon=110&focal=320&size=544,416&filter=1', input: 'map',
    options: ['--camera', '700', '900', '--heading', '300', '--height', '64', '--horizon', '110', '--focal', '320', '--size', '544', '416', '--filter'],
    ruby: ['levels = Quenlor::Levels.new(map)', 'camera = Quenlor::Camera.new(544, 416)', 'camera.x = 700', 'camera.y = 900',
      'camera.heading = 300', 'camera.height = 64', 'camera.horizon = 110', 'camera.focal = 320', 'ground = Bitmap.new(544, 416)',
      'ground.draw_from!(map, camera, :filter => levels)'].join('\n'), call: 'QuenlorF', flags: 0 },
  { query: '?zoom=0.3&turn=20&repeat=1&filter=1', options: ['--zoom', '0.3', '--turn', '20', '--repeat', '--filter'],
    ruby: 'bitmap.draw_from!(bitmap, Quenlor::Matrix.zoom(0.3).turn(20), :repeat => true, :filter => true)',
    call: 'QuenlorF', flags: 2 },
  { query: '?zoom=0.25&turn=-40&filter=1', options: ['--zoom', '0.25', '--turn', '-40', '--filter'],
    ruby: 'bitmap.transform!(Quenlor::Matrix.zoom(0.25).turn(-40), :filter => true)', call: 'QuenlorF', flags: 0 },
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

// The line that loads the picture the other lines use.
const FILES = { picture: 'picture.png', map: 'map.png', sprite: 'sprite.png' };
const loading = (a) => `${a.query.includes('camera=') ? 'map' : 'bitmap'} = Bitmap.new('Graphics/Pictures/${FILES[a.input || 'picture']}')\n`;

test('an address reopens its setup, drawn exactly as quenlor-preview draws it', async () => {
  for (const a of ADDRESSES) {
    const input = inputs[a.input || 'picture'];
    await open(a.query);
    const want = previewOf(input, a.options);
    // A smooth or filtered result has half-transparent pixels, which the canvas rounds for show.
    const blends = a.options.includes('--smooth') || a.options.includes('--filter');
    assertSamePixels(blends ? await savedResult() : await canvas(), want, a.query);
    assert.equal(await text('ruby'), loading(a) + a.ruby, a.query);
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
  const load = "bitmap = Bitmap.new('Graphics/Pictures/picture.png')\n";
  assert.equal(await text('ruby'), load + 'bitmap.transform!(Quenlor::Matrix.identity)');
  await type('turn-0', '45');
  await type('skew-0', '0.3');
  await type('floor-0', '50');
  await type('floor-1', '100');
  assert.equal(await query(), '?turn=45&skew=0.3,0&floor=50,100');
  assert.equal(await text('ruby'), load + 'bitmap.transform!(Quenlor::Matrix.turn(45).skew(0.3).floor(50, 100))');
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
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#open')]);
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
    "bitmap = Bitmap.new('Graphics/Pictures/picture.png')\ntarget = Bitmap.new(182, 182)\ntarget.draw_from!(bitmap, Quenlor::Matrix.turn(30), :repeat => true)\n");
});

test('a number that is not one is pointed out, and nothing breaks', async () => {
  await open('?zoom=2');
  await type('turn-0', '1e');
  assert.match(await text('message'), /turn: .1e. is not a number/);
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

// --- As a new user meets the page: at three sizes, by keyboard, with bad links, odd file names
// and large pictures.

const SIZES = [
  { width: 1280, height: 800 },
  { width: 1024, height: 768 },
  { width: 390, height: 844, isMobile: true, hasTouch: true },
];

const inView = (selector) => page.$eval(selector, (e) => {
  const r = e.getBoundingClientRect();
  return r.width > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight + 1 && r.right <= innerWidth + 1;
});

// Opens a file through Open PNG..., as a person would, and waits until the page has taken it.
async function choose(file) {
  const before = await renders();
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#open')]);
  await chooser.accept([file]);
  await page.waitForFunction((n) => Number(document.body.dataset.renders) > n && !document.body.dataset.busy, {}, before);
}

test('the result stays in view at every size while the controls change', async () => {
  try {
    for (const size of SIZES) {
      await page.setViewport(size);
      const what = `${size.width} x ${size.height}`;
      await open('?camera=512,880&heading=0&height=312&horizon=104&focal=272&size=544,416');
      assert.ok(await inView('#result'), `${what}: the camera's result at first`);
      // The last controls, scrolled to and changed: the result is still all there.
      await type('focal-0', '300');
      assert.ok(await inView('#result'), `${what}: while the focal changes`);
      await page.$eval('#reset', (e) => e.scrollIntoView());
      assert.ok(await inView('#result'), `${what}: with the last control in view`);
      const wide = await page.evaluate(() => document.scrollingElement.scrollWidth <= innerWidth);
      assert.ok(wide, `${what}: the page is no wider than the window`);
      // A large result fits the view by default.
      await open('?zoom=1&size=2048,2048');
      assert.ok(await inView('#result'), `${what}: a 2048 result`);
      assert.match(await text('size-text'), /^2048 x 2048 pixels, shown at \d+%$/);
      // Targets a finger can hit on a phone.
      if (size.hasTouch) {
        const small = await page.$$eval('button, select, input[type=text], .check', (all) => all
          .filter((e) => e.offsetParent !== null)
          .map((e) => [e.id || e.textContent.trim().slice(0, 20), e.getBoundingClientRect()])
          .filter(([, r]) => r.height < 43.5 || r.width < 43.5)
          .map(([name]) => name));
        assert.deepEqual(small, [], `${what}: touch targets under 44 px`);
      }
    }
  } finally {
    await page.setViewport({ width: 1400, height: 900 });
  }
});

test('every control is reachable by keyboard and named', async () => {
  await open('?turn=10');
  // Tab through the whole page, once round.
  const reached = new Set();
  await page.focus('body');
  for (let i = 0; i < 300; ++i) {
    await page.keyboard.press('Tab');
    const id = await page.evaluate(() => {
      const e = document.activeElement;
      if (e === document.body || e.dataset.tabbed) return null;
      e.dataset.tabbed = '1';
      return e.id || e.name || e.dataset.mode || e.getAttribute('aria-label');
    });
    if (id === null) break;
    reached.add(id);
  }
  for (const id of ['open', 'use-test', 'turn-0', 'zoom-0', 'reset', 'copy', 'save', 'view-scale', 'smooth', 'moves', 'camera']) {
    assert.ok(reached.has(id), `${id} reached with Tab`);
  }
  // Every control in the accessibility tree has a name.
  const session = await page.createCDPSession();
  const { nodes } = await session.send('Accessibility.getFullAXTree');
  await session.detach();
  const roles = ['button', 'textbox', 'slider', 'checkbox', 'combobox', 'img'];
  const unnamed = nodes.filter((n) => !n.ignored && roles.includes(n.role?.value) && !n.name?.value?.trim());
  assert.deepEqual(unnamed.map((n) => n.role.value), [], 'controls without a name');
  const names = nodes.filter((n) => !n.ignored && n.role?.value === 'textbox').map((n) => n.name.value);
  assert.ok(names.includes('turn, degrees, clockwise') && names.includes('stretch, y'), names.join('; '));
  // A reorder keeps the focus on the move that moved.
  await page.focus('.move[data-move="floor"] .earlier');
  for (let i = 0; i < 5; ++i) await page.keyboard.press('Enter');
  // At the top, on the button that can still move it.
  assert.equal(await page.evaluate(() => `${document.activeElement.closest('.move').dataset.move} ${document.activeElement.className}`), 'floor later');
  assert.equal(await page.$eval('#move-list .move', (e) => e.dataset.move), 'floor');
  // After a mode is chosen, the arrows turn; in a text field they are the field's.
  await page.click('#modes button[data-mode="angle"]');
  await page.keyboard.press('ArrowRight');
  assert.equal(await query(), '?angle=1');
  await page.focus('#angle-0');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await query(), '?angle=1');
});

// Each bad value keeps its field marked and says why, in words without option names; nothing can
// be copied or saved until it is fixed.
const BAD = [
  { query: '?turn=NaN', fields: ['turn-0'], message: /^turn: .NaN. is not a number/ },
  { query: '?turn=0x10', fields: ['turn-0'], message: /^turn: .0x10. is not a number/ },
  { query: '?matrix=1,2,3', fields: ['m3', 'm4', 'm5', 'm6', 'm7', 'm8'], message: /^m3 is empty/ },
  { query: '?matrix=1,0,0,0,1,0,0,0,1e39', fields: ['m8'], message: /^m8: 1e39 is too large/ },
  { query: '?stretch=2', fields: ['stretch-1'], message: /^stretch y is empty/ },
  { query: '?size=0,5&turn=3', fields: ['size-0'], message: /whole number of pixels/ },
  { query: '?zoom=1e300', fields: [], message: /^The moves make the picture larger than the library's numbers reach/ },
  { query: '?zoom=0', fields: [], message: /^The moves squash the picture flat/ },
  { query: '?camera=1,1&height=0&heading=0&horizon=104&focal=272&size=544,416', fields: [], message: /^The camera's height must be above 0/ },
];

test('bad links and values are marked, said plainly, and cannot be copied', async () => {
  for (const b of BAD) {
    await open(b.query);
    await page.waitForFunction(() => !document.body.dataset.busy);
    const marked = await page.$$eval('input[aria-invalid]', (all) => all.map((e) => e.name));
    assert.deepEqual(marked, b.fields, b.query);
    assert.match(await text('message'), b.message, b.query);
    assert.doesNotMatch(await text('message'), /--|single/, b.query);
    assert.equal(await page.$eval('#copy', (e) => e.disabled), true, `${b.query}: Copy`);
    assert.equal(await page.$eval('#save', (e) => e.disabled), true, `${b.query}: Save PNG`);
    assert.doesNotMatch(await text('ruby'), /NaN|0x10|\(\)/, b.query);
  }
  // Typed letters are kept as typed, and marked.
  await open('?turn=5');
  await type('turn-0', 'abc');
  assert.equal(await page.$eval('input[name="turn-0"]', (e) => e.value), 'abc');
  assert.match(await text('message'), /^turn: .abc. is not a number/);
  // A setup that draws nothing is drawn, and says why.
  await open('?matrix=1,0,0,0,1,0,0,0,0');
  assert.match(await text('message'), /^With m6, m7 and m8 all 0, w is 0 everywhere/);
  assert.equal(await page.$eval('#copy', (e) => e.disabled), false);
  await open('?shift=100000,0');
  assert.match(await text('message'), /^Nothing of the picture lands in the result/);
  // A camera far off the map, without repeat, is too far for the numbers; with repeat it draws.
  await open('?camera=1e30,1e30&heading=0&height=312&horizon=104&focal=272&size=544,416');
  assert.match(await text('message'), /^The camera is too far from the map .*draw with repeat/);
  assert.equal(await page.$eval('#copy', (e) => e.disabled), true);
  await open('?camera=1e30,1e30&heading=0&height=312&horizon=104&focal=272&size=544,416&repeat=1');
  assert.equal(await text('message'), '');
  // A link's extra numbers and unknown settings are reported.
  await open('?turn=5,6&spin=3');
  assert.match(await text('note'), /gave 2 numbers for turn.*\u201cspin\u201d is not a setting/);
  assert.deepEqual(problems, []);
});

test('the preview command runs as shown in a POSIX shell, whatever the file is called', async () => {
  const folder = mkdtempSync(path.join(work, 'names-'));
  const tools = path.dirname(preview);
  for (const name of ['level(1).png', 'a$(touch pwned) "x".png', "it's here.png"]) {
    const file = path.join(folder, name);
    execFileSync('cp', [picture, file]);
    await open('?turn=30&zoom=1.5');
    await choose(file);
    const command = await text('command');
    execFileSync('/bin/sh', ['-c', command], { cwd: folder, env: { ...process.env, PATH: `${tools}:${process.env.PATH}` } });
    assert.ok(!existsSync(path.join(folder, 'pwned')), `${name}: ran a command`);
    assertSamePixels(readPng(path.join(folder, 'out.png')), await canvas(), name);
    const ruby = name.replace(/[\\']/g, (c) => '\\' + c);
    assert.ok((await text('ruby')).startsWith(`bitmap = Bitmap.new('Graphics/Pictures/${ruby}')\n`), name);
  }
});

test('large pictures: a limit said up front, work off the page, memory given back, recovery', async () => {
  await open('?turn=10');
  assert.match(await text('controls'), /up to 8192 x 8192 pixels/);
  // Too large: refused at once from its header, the last picture kept.
  const huge = path.join(work, 'huge.png');
  const header = encodePng(1, 1, 8, 6, Buffer.alloc(4));
  header.writeUInt32BE(16000, 16);
  header.writeUInt32BE(16000, 20);
  header.writeUInt32BE(crc(header.subarray(12, 29)), 29);
  writeFileSync(huge, header);
  await choose(huge);
  assert.match(await text('note'), /huge\.png: too large to preview: 16000 x 16000 pixels.*still the test picture/);
  assert.match(await text('picture-name'), /^Now: the test picture, 128 x 128\.$/);
  assert.equal(await page.$eval('#save', (e) => e.disabled), false);
  // 4096 x 4096: the page answers while the module works, and shows that it works.
  const large = path.join(work, 'large.png');
  writePng(large, 4096, 4096, Buffer.alloc(4096 * 4096 * 4, 0x7f));
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#open')]);
  await chooser.accept([large]);
  await page.waitForFunction(() => document.body.dataset.busy === '1');
  const started = Date.now();
  await page.evaluate(() => document.title);
  assert.ok(Date.now() - started < 500, 'the page answered while the module worked');
  await page.waitForSelector('#working:not([hidden])');
  await page.waitForFunction(() => /large\.png, 4096 x 4096/.test(document.getElementById('picture-name').textContent) && !document.body.dataset.busy);
  assert.ok(Number(await page.evaluate(() => document.body.dataset.memory)) > 64 * 2 ** 20);
  await page.click('#use-test');
  await page.waitForFunction(() => /the test picture/.test(document.getElementById('picture-name').textContent) && !document.body.dataset.busy);
  // Each worker's module is back under the size above which the page replaces it; their sum grows
  // with the workers the browser's cores allow.
  const held = await page.evaluate(() => [worker, ...helpers].map((w) => w.memory));
  assert.ok(held.every((bytes) => bytes > 0 && bytes < 64 * 2 ** 20), `memory given back: ${held}`);
  // A module that stops is started again, with the picture it had, and says so.
  const before = await renders();
  await page.evaluate(() => worker.postMessage({ id: -1, op: 'stop' }));
  await page.waitForFunction((n) => Number(document.body.dataset.renders) > n, {}, before);
  assert.match(await text('note'), /The drawing module stopped .* started again with the test picture/);
  assertSamePixels(await canvas(), previewOf(picture, ['--turn', '10']), 'after the restart');
});

test('small things: the same file again, a drop anywhere, start again, one redraw a drag step', async () => {
  // The same file, changed since it was opened, opens again.
  const own = path.join(work, 'again.png');
  writePng(own, 2, 2, Buffer.alloc(16, 0xff));
  await open('?zoom=2');
  await choose(own);
  writePng(own, 3, 2, Buffer.alloc(24, 0x80));
  await choose(own);
  assert.match(await text('picture-name'), /again\.png, 3 x 2/);
  // A drop beside the result opens the file in the page.
  const before = await renders();
  await page.evaluate(() => {
    const png = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg=='), (c) => c.charCodeAt(0));
    const data = new DataTransfer();
    data.items.add(new File([png], 'dropped.png', { type: 'image/png' }));
    document.getElementById('output').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  });
  await page.waitForFunction((n) => Number(document.body.dataset.renders) > n && !document.body.dataset.busy, {}, before);
  assert.match(await text('picture-name'), /dropped\.png, 1 x 1/);
  assert.equal(await query(), '?zoom=2');
  // Start again from the camera: the moves, on the test picture.
  await open('?camera=512,880&heading=0&height=312&horizon=104&focal=272&size=544,416');
  await page.click('#reset');
  await page.waitForFunction(() => /the test picture/.test(document.getElementById('picture-name').textContent) && !document.body.dataset.busy);
  assert.equal(await query(), '');
  assert.equal(await page.$eval('#modes [aria-pressed="true"]', (e) => e.dataset.mode), 'moves');
  // A diagonal drag step of the camera draws once.
  await open('?camera=512,880&heading=0&height=312&horizon=104&focal=272&size=544,416');
  const box = await (await page.$('#result')).boundingBox();
  await page.mouse.move(box.x + 100, box.y + 300);
  await page.mouse.down();
  const start = await renders();
  await page.mouse.move(box.x + 110, box.y + 310);
  await page.waitForFunction(() => !document.body.dataset.busy);
  await page.mouse.up();
  assert.equal(await renders(), start + 1);
  assert.deepEqual(problems, []);
});

// The camera's SIMD paths, smooth and not, drawn by the scalar module as well: in a browser
// without WebAssembly SIMD, and beside a page whose SIMD file is missing; and by one worker alone
// where the browser offers two cores, or in four parts where it offers eight.
const CAMERA = [
  ['?camera=700,900&heading=300&height=64&horizon=110&focal=320&size=544,416&repeat=1&smooth=1',
    ['--camera', '700', '900', '--heading', '300', '--height', '64', '--horizon', '110', '--focal', '320', '--size', '544', '416', '--repeat', '--smooth']],
  ['?camera=40,60&heading=135&height=200&horizon=-20&focal=500&size=300,200&repeat=1',
    ['--camera', '40', '60', '--heading', '135', '--height', '200', '--horizon', '-20', '--focal', '500', '--size', '300', '200', '--repeat']],
];

test('without SIMD, or without its file, the scalar module draws the same; so do one worker or four', async () => {
  const own = path.join(work, 'no-simd');
  cpSync(path.join(root, 'docs/playground'), own, { recursive: true, filter: (f) => !f.endsWith('-simd.js') });
  const ways = [
    { name: 'with SIMD', module: 'simd' },
    { name: 'SIMD refused', module: 'scalar', before: () => { WebAssembly.validate = () => false; } },
    { name: 'SIMD file missing', module: 'scalar', url: pathToFileURL(path.join(own, 'index.html')).href },
    { name: 'two cores', module: 'simd', workers: 1, cores: 2 },
    { name: 'eight cores', module: 'simd', workers: 4, cores: 8 },
  ];
  const main = page;
  try {
    for (const way of ways) {
      page = await newPage();
      if (way.before) await page.evaluateOnNewDocument(way.before);
      if (way.cores) await page.evaluateOnNewDocument((n) => Object.defineProperty(navigator, 'hardwareConcurrency', { get: () => n }), way.cores);
      for (const [query, options] of CAMERA) {
        await open(query, way.url);
        assert.equal(await page.evaluate(() => document.body.dataset.module), way.module, way.name);
        if (way.workers) assert.equal(await page.evaluate(() => (shared ? 1 + helpers.length : 1)), way.workers, way.name);
        const smooth = options.includes('--smooth');
        assertSamePixels(smooth ? await savedResult() : await canvas(), previewOf(map, options), `${way.name}: ${query}`);
      }
      await page.close();
    }
  } finally {
    page = main;
  }
  assert.deepEqual(problems, []);
});

test('a drag faster than the module shows results as they come and ends on the last', async () => {
  const start = '?camera=512,880&heading=0&height=96&horizon=96&focal=320&size=1024,1024&repeat=1&smooth=1';
  await open(start);
  const box = await (await page.$('#result')).boundingBox();
  await page.mouse.move(box.x + 100, box.y + 100);
  await page.mouse.down();
  // Ten steps at once, then the results: each that comes is painted, not only the last. A result
  // drawn in parts is painted a part at a time; every one has a part at the top.
  const painted = await page.evaluate(() => {
    const put = CanvasRenderingContext2D.prototype.putImageData;
    let count = 0;
    CanvasRenderingContext2D.prototype.putImageData = function (...args) {
      if (args[2] === 0) ++count;
      return put.apply(this, args);
    };
    const canvas = document.getElementById('result');
    const { left, top } = canvas.getBoundingClientRect();
    for (let i = 1; i <= 10; ++i) {
      canvas.dispatchEvent(new PointerEvent('pointermove', { clientX: left + 100 + 4 * i, clientY: top + 100, buttons: 1, bubbles: true }));
    }
    return new Promise((done) => {
      const wait = () => (document.body.dataset.busy ? setTimeout(wait, 5) : done(count));
      wait();
    });
  });
  assert.ok(painted >= 2, `${painted} pictures painted during the drag`);
  // The address follows when the drag ends.
  assert.equal(await query(), start);
  await page.mouse.up();
  const heading = new URLSearchParams(await query()).get('heading');
  assert.notEqual(heading, '0');
  assert.equal(await query(), start.replace('heading=0', `heading=${heading}`));
  const options = ['--camera', '512', '880', '--heading', heading, '--height', '96', '--horizon', '96', '--focal', '320',
    '--size', '1024', '1024', '--repeat', '--smooth'];
  assertSamePixels(await savedResult(), previewOf(map, options), 'after the drag');
  assert.deepEqual(problems, []);
});
