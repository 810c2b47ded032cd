// Pictures as gray, RGB or RGBA bytes (sharp's raw() gives any of them): the same colours give
// the same bits from every function that takes a picture, and a buffer is held against
// width x height x channels.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";

const { Orlivane } = await import(join(process.env.ORLIVANE_WEB_PACKAGE, "index.js"));
const o = await Orlivane.load();

// Non-square, so that a row read as a column shows.
const width = 53, height = 31, n = width * height;

function noise(seed, length) {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; ++i) bytes[i] = (seed = (seed * 1103515245 + 12345) % 2147483648) >> 23;
  return bytes;
}

// The same picture in each layout; alpha noise in the RGBA one, since alpha is never read.
function layouts(rgb) {
  const alpha = noise(99, n), rgba = new Uint8ClampedArray(4 * n);
  for (let i = 0; i < n; ++i) rgba.set([rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], alpha[i]], 4 * i);
  return { rgba: { data: rgba, width, height }, rgb: { data: rgb, width, height, channels: 3 } };
}

function bits(array) {
  return Buffer.from(array.buffer, array.byteOffset, array.byteLength).toString("base64");
}

// What each function that takes a picture gives, as bits.
function everything(picture) {
  const map = o.saliencyMap(picture), small = o.reduce(picture, 20);
  return {
    map: bits(map),
    raw: bits(o.saliencyMap(picture, { normalise: false })),
    lowMemory: bits(o.saliencyMap(picture, { lowMemory: true })),
    overlay: bits(o.overlay(picture, map).data),
    reduce: [small.width, small.height, bits(small.data)],
    thumbnail: bits(o.thumbnail(picture, null, { width: 16, height: 7 }).data),
  };
}

test("gray, RGB and RGBA bytes of one picture give the same bits everywhere", () => {
  const colour = noise(7, 3 * n);
  for (let y = 5; y < 14; ++y) for (let x = 30; x < 44; ++x) colour.set([250, 40, 10], 3 * (y * width + x));
  const { rgba, rgb } = layouts(colour);
  const want = everything({ data: rgba.data, width, height, channels: 4 });
  assert.deepEqual(everything(rgba), want, "RGBA by default");
  assert.deepEqual(everything(rgb), want, "RGB");

  const level = noise(11, n);
  for (let y = 20; y < 28; ++y) for (let x = 3; x < 12; ++x) level[y * width + x] = 255;
  const gray = layouts(Uint8Array.from({ length: 3 * n }, (_, i) => level[Math.floor(i / 3)]));
  const wantGray = everything(gray.rgba);
  assert.deepEqual(everything(gray.rgb), wantGray, "gray as RGB");
  assert.deepEqual(everything({ data: level, width, height, channels: 1 }), wantGray, "gray as 1 channel");
  assert.notEqual(wantGray.map, want.map);
});

test("what overlay, reduce and thumbnail give is RGBA and says so", () => {
  const picture = { data: noise(3, n), width, height, channels: 1 };
  const map = o.saliencyMap(picture);
  for (const [name, made] of [["overlay", o.overlay(picture, map)], ["reduce", o.reduce(picture, 20)],
                              ["thumbnail", o.thumbnail(picture, map, "16x7")]]) {
    assert.equal(made.channels, 4, name);
    assert.equal(made.data.length, 4 * made.width * made.height, name);
    // Back in, as it is: the channels it says are the ones it has.
    assert.equal(bits(o.saliencyMap(made)), bits(o.saliencyMap({ ...made, channels: undefined })), name);
  }
});

// Each case: the channels asked for, the bytes given, the error's class and words.
test("channels other than 1, 3 or 4, and buffers not width x height x channels, are refused", () => {
  const cases = [
    [undefined, 3 * n, RangeError, /^Buffer smaller than the picture: .* 53 x 31 x 4 = 6572, not 4929; that is 3 bytes a pixel: give channels: 3$/],
    [4, n, RangeError, /x 4 = 6572, not 1643; that is 1 byte a pixel: give channels: 1$/],
    [3, 4 * n, RangeError, /^Buffer larger than the picture: .* 53 x 31 x 3 = 4929, not 6572; that is 4 bytes a pixel: give channels: 4$/],
    [1, 3 * n, RangeError, /^Buffer larger .* 53 x 31 x 1 = 1643, not 4929; that is 3 bytes/],
    [3, 3 * n + 1, RangeError, /^Buffer larger .* = 4929, not 4930$/],
    [1, n - 1, RangeError, /^Buffer smaller .* = 1643, not 1642$/],
    [2, 2 * n, RangeError, /channels must be 1 \(gray\), 3 \(RGB\) or 4 \(RGBA\), not 2 \(gray with alpha: .*removeAlpha/],
    [0, 0, RangeError, /channels must be 1 \(gray\), 3 \(RGB\) or 4 \(RGBA\), not 0$/],
    [5, 5 * n, RangeError, /not 5$/],
    [3.5, 4 * n, RangeError, /not 3.5$/],
    ["3", 3 * n, TypeError, /channels must be .* not "3"$/],
    [null, 4 * n, TypeError, /not null$/],
  ];
  const map = o.saliencyMap({ data: new Uint8Array(4 * n), width, height });
  const calls = {
    saliencyMap: (p) => o.saliencyMap(p),
    overlay: (p) => o.overlay(p, map),
    reduce: (p) => o.reduce(p, 10),
    thumbnail: (p) => o.thumbnail(p, map, "4x3"),
  };
  for (const [channels, length, kind, words] of cases)
    for (const [name, call] of Object.entries(calls))
      assert.throws(() => call({ data: new Uint8Array(length), width, height, channels }),
                    (error) => error instanceof kind && words.test(error.message), `${name}, channels ${channels}, ${length} bytes`);
  // An empty picture: any length but 0 is wrong, and no count fits it.
  assert.throws(() => o.saliencyMap({ data: new Uint8Array(3), width: 0, height: 4, channels: 1 }),
                (error) => /^Buffer larger .* = 0, not 3$/.test(error.message));
  assert.equal(o.saliencyMap({ data: new Uint8Array(0), width: 0, height: 4, channels: 3 }).length, 0);
});
