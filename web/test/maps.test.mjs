// The package against the C++ library: the committed table of expected maps, reproduced
// from WebAssembly to the last bit (raw and normalised doubles); bad sizes refused; memory
// that does not grow over many calls.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";

const root = process.env.ORLIVANE_ROOT;
const { Orlivane } = await import(join(process.env.ORLIVANE_WEB_PACKAGE, "index.js"));
const o = await Orlivane.load();

function fnv1a(doubles) {
  const bytes = new Uint8Array(doubles.buffer, doubles.byteOffset, doubles.byteLength);
  let h = 0xcbf29ce484222325n;
  for (const b of bytes) h = BigInt.asUintN(64, (h ^ BigInt(b)) * 0x100000001b3n);
  return h.toString(16);
}

// std::mt19937, as the C++ tests draw their random pictures.
function mt19937(seed) {
  const mt = new Uint32Array(624);
  mt[0] = seed >>> 0;
  for (let i = 1; i < 624; ++i) mt[i] = (Math.imul(1812433253, mt[i - 1] ^ (mt[i - 1] >>> 30)) + i) >>> 0;
  let index = 624;
  return () => {
    if (index >= 624) {
      for (let i = 0; i < 624; ++i) {
        const y = (mt[i] & 0x80000000) | (mt[(i + 1) % 624] & 0x7fffffff);
        mt[i] = mt[(i + 397) % 624] ^ (y >>> 1) ^ (y & 1 ? 0x9908b0df : 0);
      }
      index = 0;
    }
    let y = mt[index++];
    y ^= y >>> 11;
    y ^= (y << 7) & 0x9d2c5680;
    y ^= (y << 15) & 0xefc60000;
    y ^= y >>> 18;
    return y >>> 0;
  };
}

function randomPicture(width, height, seed, colours) {
  const next = mt19937(seed);
  const palette = Array.from({ length: colours }, () => next() & 0xffffff);
  const data = new Uint8ClampedArray(4 * width * height);
  for (let i = 0; i < width * height; ++i) {
    const p = colours === 0 ? next() & 0xffffff : palette[next() % colours];
    data.set([p >>> 16, (p >>> 8) & 0xff, p & 0xff, 255], 4 * i);
  }
  return { data, width, height };
}

// A 24-bit BMP, rows bottom first, as RGBA.
function bmp(path) {
  const file = readFileSync(path);
  const offset = file.readUInt32LE(10), width = file.readInt32LE(18), height = file.readInt32LE(22);
  const row = Math.ceil((3 * width) / 4) * 4;
  const data = new Uint8ClampedArray(4 * width * height);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const at = offset + (height - 1 - y) * row + 3 * x;
      data.set([file[at + 2], file[at + 1], file[at], 255], 4 * (y * width + x));
    }
  return { data, width, height };
}

// Emscripten's pow differs from glibc's in last bits: the module takes glibc's own results
// where glibc does not round correctly, and a correctly rounded cube root elsewhere.
test("the expected maps of the C++ library, to the last bit", () => {
  const lines = readFileSync(join(root, "tests/data/expected_maps.txt"), "utf8").split("\n");
  let checked = 0;
  for (const line of lines) {
    if (!line || line.startsWith("#")) continue;
    const [raw, normalised, ...name] = line.split(" ");
    const words = name.join(" ");
    const made = /^random (\d+)x(\d+) seed (\d+) colours (\d+)$/.exec(words);
    const picture = made ? randomPicture(+made[1], +made[2], +made[3], +made[4]) : bmp(join(root, "data", words));
    assert.equal(fnv1a(o.saliencyMap(picture, { normalise: false })), raw, words + ", raw");
    assert.equal(fnv1a(o.saliencyMap(picture)), normalised, words + ", normalised");
    assert.equal(fnv1a(o.saliencyMap(picture, { lowMemory: true })), normalised, words + ", low memory");
    const rgb = picture.data.filter((_, i) => i % 4 !== 3);
    assert.equal(fnv1a(o.saliencyMap({ ...picture, data: rgb, channels: 3 })), normalised, words + ", as RGB");
    ++checked;
  }
  assert.ok(checked >= 10);
});

test("bad sizes and buffers are refused with the library's words", () => {
  const data = new Uint8ClampedArray(16);
  assert.throws(() => o.saliencyMap({ data, width: -1, height: 2 }), /Unsupported picture size/);
  assert.throws(() => o.saliencyMap({ data, width: 3, height: 2 }), /Buffer smaller than the picture/);
  assert.throws(() => o.saliencyMap({ data, width: 1.5, height: 2 }), /Unsupported picture size/);
  const map = o.saliencyMap({ data, width: 2, height: 2 });
  assert.throws(() => o.bestCrop(map, { width: 0, height: 1 }), /Unsupported picture size/);
  assert.throws(() => o.mask(map, { threshold: "top 120%" }), /Unsupported threshold/);
  assert.throws(() => o.focalPoint(new Float64Array(4)), /Unsupported picture size/);
});

test("decisions on a bright square are exact", () => {
  const width = 40, height = 30, data = new Uint8ClampedArray(4 * width * height).fill(16);
  for (let y = 7; y < 15; ++y) for (let x = 5; x < 15; ++x) data.set([250, 230, 20, 255], 4 * (y * width + x));
  const map = o.saliencyMap({ data, width, height });
  const [region] = o.regions(map);
  assert.deepEqual([region.x, region.y, region.width, region.height], [5, 7, 10, 8]);
  // Every field of a region's row in its place: a square of 10 x 8 is not the same turned.
  assert.deepEqual([region.pixels, region.centroid], [80, { x: 10, y: 11 }]);
  assert.deepEqual(o.bestCrop(map, { width: 10, height: 8 }), { x: 5, y: 7, width: 10, height: 8 });
  assert.equal(o.mask(map, { threshold: "otsu" }).filter((v) => v === 255).length, 80);
  const overlay = o.overlay({ data, width, height }, map);
  assert.equal(overlay.data.length, 4 * width * height);
  assert.equal(o.gray(map).length, width * height);
});

// The module's memory holds every buffer it allocates; the results are copies in
// JavaScript's own memory.
test("a reduced picture's decision is given in the full picture's pixels", () => {
  const width = 1200, height = 800, data = new Uint8ClampedArray(4 * width * height).fill(30);
  for (let y = 500; y < 600; ++y) for (let x = 900; x < 1000; ++x) data.set([240, 220, 60, 255], 4 * (y * width + x));
  const small = o.reduce({ data, width, height }, 300);
  assert.deepEqual([small.width, small.height], [300, 200]);
  assert.deepEqual(Array.from(small.data.subarray(0, 4)), [30, 30, 30, 255]);
  const crop = o.bestCrop(o.saliencyMap(small), { aspect: [4, 5], picture: { width, height } });
  assert.deepEqual([crop.width, crop.height], [640, 800]);
  assert.ok(crop.x <= 900 && crop.x + 640 >= 1000, JSON.stringify(crop));
});

// The plain rule: blocks of k x k pixels (k the longest side over maxSide, rounded up; the
// last row and column of blocks cut short), each channel's mean rounded half up.
test("reduce gives each channel's whole-block means", () => {
  const width = 37, height = 23, maxSide = 10, data = new Uint8ClampedArray(4 * width * height);
  let seed = 7;
  for (let i = 0; i < data.length; ++i) data[i] = (seed = (seed * 1103515245 + 12345) % 2147483648) >> 23;
  const small = o.reduce({ data, width, height }, maxSide);
  const k = Math.ceil(Math.max(width, height) / maxSide), w = Math.ceil(width / k), h = Math.ceil(height / k);
  assert.deepEqual([small.width, small.height], [w, h]);
  for (let by = 0; by < h; ++by)
    for (let bx = 0; bx < w; ++bx)
      for (let c = 0; c < 4; ++c) {
        let sum = 0, count = 0;
        for (let y = by * k; y < Math.min(height, (by + 1) * k); ++y)
          for (let x = bx * k; x < Math.min(width, (bx + 1) * k); ++x, ++count) sum += data[4 * (y * width + x) + c];
        const want = c === 3 ? 255 : Math.floor((2 * sum + count) / (2 * count));
        assert.equal(small.data[4 * (by * w + bx) + c], want, `block ${bx}, ${by}, channel ${c}`);
      }
});

test("memory does not grow over 100 calls", () => {
  const picture = randomPicture(300, 200, 3, 0);
  o.regions(o.saliencyMap(picture));
  const before = o.memoryBytes;
  for (let i = 0; i < 100; ++i) {
    const map = o.saliencyMap(picture);
    o.bestCrop(map, { aspect: [16, 9] });
    o.regions(map);
  }
  assert.equal(o.memoryBytes, before, "the module's memory grew");
});
