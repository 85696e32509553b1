// PNG files for the playground's tests: read as quenlor-preview writes them, written to give the
// page pictures of every kind of pixel, and compared pixel for pixel.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import zlib from 'node:zlib';

// The pixels of an 8-bit RGBA PNG, as quenlor-preview writes them, top row first.
export function readPng(file) {
  const data = readFileSync(file);
  let offset = 8;
  let width = 0, height = 0;
  const idat = [];
  while (offset < data.length) {
    const length = data.readUInt32BE(offset);
    const type = data.toString('latin1', offset + 4, offset + 8);
    const body = data.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.deepEqual([body[8], body[9], body[12]], [8, 6, 0], `${file}: not 8-bit RGBA, plain`);
    } else if (type === 'IDAT') idat.push(body);
    offset += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= 4 ? pixels[y * stride + x - 4] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? pixels[(y - 1) * stride + x - 4] : 0;
      const p = a + b - c;
      const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predictor = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      pixels[y * stride + x] = line[x] + predictor;
    }
  }
  return { width, height, pixels };
}

// A PNG of any colour type and depth: `rows` holds each row's samples as stored, without the
// filter byte; `chunks` go before the pixels, as [type, bytes] pairs.
export function crc(bytes) {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; ++k) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

export function encodePng(width, height, depth, colour, rows, chunks = []) {
  const chunk = (type, body) => {
    const out = Buffer.alloc(12 + body.length);
    out.writeUInt32BE(body.length, 0);
    out.write(type, 4, 'latin1');
    body.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + body.length)), 8 + body.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([depth, colour, 0, 0, 0], 8);
  const stride = rows.length / height;
  const filtered = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; ++y) rows.copy(filtered, y * (stride + 1) + 1, y * stride, (y + 1) * stride);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
    ...chunks.map(([type, body]) => chunk(type, Buffer.from(body))), chunk('IDAT', zlib.deflateSync(filtered)),
    chunk('IEND', Buffer.alloc(0))]);
}

// An 8-bit RGBA PNG of `width` x `height` pixels, top row first.
export function writePng(file, width, height, pixels) {
  writeFileSync(file, encodePng(width, height, 8, 6, pixels));
}

export function assertSamePixels(got, want, what) {
  assert.deepEqual([got.width, got.height], [want.width, want.height], `${what}: size`);
  if (got.pixels.equals(want.pixels)) return;
  let differ = 0, first = -1;
  for (let i = 0; i < want.pixels.length; i += 4) {
    if (got.pixels.readUInt32LE(i) !== want.pixels.readUInt32LE(i)) {
      if (first < 0) first = i / 4;
      ++differ;
    }
  }
  assert.fail(`${what}: ${differ} pixels differ from quenlor-preview's, the first at (` +
    `${first % want.width}, ${Math.floor(first / want.width)})`);
}
