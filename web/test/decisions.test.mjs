// The package's decisions and refusals: every option checked in JavaScript before it
// reaches the module's 32-bit integers, every buffer's length held against its size, the
// module usable after what it refused, and the thumbnail the batch tool's to the byte.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { inflateSync } from "node:zlib";

const root = process.env.ORLIVANE_ROOT;
const batch = process.env.ORLIVANE_BATCH_EXE;
const { Orlivane } = await import(join(process.env.ORLIVANE_WEB_PACKAGE, "index.js"));
const o = await Orlivane.load();

function mapOf(width, height, values) {
  return Object.assign(Float64Array.from(values), { width, height });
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

// An 8-bit RGB PNG without interlacing, as the batch tool writes its thumbnails, as RGBA.
function png(path) {
  const file = readFileSync(path);
  let width, height, at = 8;
  const idat = [];
  while (at < file.length) {
    const length = file.readUInt32BE(at), type = file.toString("latin1", at + 4, at + 8);
    const body = file.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.deepEqual([body[8], body[9], body[12]], [8, 2, 0], "an 8-bit RGB PNG without interlacing");
    } else if (type === "IDAT") idat.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat)), stride = 3 * width;
  const rows = new Uint8Array(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    for (let i = 0; i < stride; ++i) {
      const a = i >= 3 ? rows[y * stride + i - 3] : 0, b = y ? rows[(y - 1) * stride + i] : 0;
      const c = i >= 3 && y ? rows[(y - 1) * stride + i - 3] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predicted = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      rows[y * stride + i] = (raw[y * (stride + 1) + 1 + i] + predicted) & 0xff;
    }
  }
  const data = new Uint8ClampedArray(4 * width * height);
  for (let i = 0; i < width * height; ++i) data.set([rows[3 * i], rows[3 * i + 1], rows[3 * i + 2], 255], 4 * i);
  return { data, width, height };
}

// Three bright blocks of different sizes on a dark ground, 60 x 40.
function blocks() {
  const width = 60, height = 40, data = new Uint8ClampedArray(4 * width * height);
  for (let i = 0; i < width * height; ++i) data.set([20 + (i % 7), 20, 24, 255], 4 * i);
  for (const [x0, y0, w, h] of [[4, 4, 12, 9], [30, 6, 6, 5], [44, 26, 10, 10]])
    for (let y = y0; y < y0 + h; ++y) for (let x = x0; x < x0 + w; ++x) data.set([240, 210, 30, 255], 4 * (y * width + x));
  return { data, width, height };
}

const picture = blocks();
const map = o.saliencyMap(picture);

// Each case: what is called, the error's class and words. A value JavaScript would wrap to
// 32 bits (2**32 + 5 is 5), a fraction, a string, an option the call does not know: refused.
test("options and buffers the module would misread are refused", () => {
  const small = { data: new Uint8ClampedArray(4), width: 64, height: 64 };
  const cases = [
    ["overlay with a 4-byte picture for 64 x 64", () => o.overlay(small, mapOf(64, 64, new Float64Array(4096))), RangeError, /Buffer smaller than the picture/],
    ["overlay with a map too short", () => o.overlay(picture, mapOf(60, 40, new Float64Array(2399))), RangeError, /Buffer smaller than the picture/],
    ["overlay with a map of another size", () => o.overlay(picture, o.saliencyMap(o.reduce(picture, 30))), RangeError, /differ in size/],
    ["saliencyMap with 3 bytes a pixel", () => o.saliencyMap({ ...picture, data: new Uint8Array(3 * 2400) }), RangeError, /Buffer smaller/],
    ["saliencyMap with more bytes than pixels", () => o.saliencyMap({ ...picture, data: new Uint8Array(4 * 2400 + 4) }), RangeError, /Buffer larger than the picture/],
    ["saliencyMap with an array of numbers", () => o.saliencyMap({ ...picture, data: Array.from(picture.data) }), TypeError, /Uint8Array/],
    ["saliencyMap with threads", () => o.saliencyMap(picture, { threads: 4 }), TypeError, /unknown option 'threads'/],
    ["saliencyMap with normalise as a string", () => o.saliencyMap(picture, { normalise: "no" }), TypeError, /normalise must be true or false/],
    ["saliencyMap with lowMemory as 1", () => o.saliencyMap(picture, { lowMemory: 1 }), TypeError, /lowMemory/],
    ["saliencyMap with a width past 2**32", () => o.saliencyMap({ ...picture, width: 2 ** 32 + 60 }), RangeError, /Unsupported picture size/],
    ["gray of a map with a wrong height", () => o.gray(Object.assign(map.slice(), { width: 60, height: 41 })), RangeError, /Buffer smaller/],
    ["bestCrop of width 2**32 + 5", () => o.bestCrop(map, { width: 2 ** 32 + 5, height: 5 }), RangeError, /Unsupported picture size: width/],
    ["bestCrop of height -1", () => o.bestCrop(map, { width: 5, height: -1 }), RangeError, /Unsupported picture size: height/],
    ["bestCrop of width 10.5", () => o.bestCrop(map, { width: 10.5, height: 5 }), RangeError, /whole number/],
    ["bestCrop of width '10'", () => o.bestCrop(map, { width: "10", height: 5 }), TypeError, /width must be a number/],
    ["bestCrop of a width alone", () => o.bestCrop(map, { width: 10 }), TypeError, /height must be a number/],
    ["bestCrop of an aspect past 2**32", () => o.bestCrop(map, { aspect: [2 ** 32 + 16, 9] }), RangeError, /aspect width/],
    ["bestCrop of an aspect of three", () => o.bestCrop(map, { aspect: [16, 9, 1] }), TypeError, /aspect is \[w, h\]/],
    ["bestCrop of a size and an aspect", () => o.bestCrop(map, { width: 10, height: 5, aspect: [1, 1] }), TypeError, /one of them/],
    ["bestCrop of neither", () => o.bestCrop(map, {}), TypeError, /one of them/],
    ["bestCrop of a picture past 2**32", () => o.bestCrop(map, { aspect: [1, 1], picture: { width: 2 ** 32 + 60, height: 40 } }), RangeError, /picture width/],
    ["bestCrop with a misspelt option", () => o.bestCrop(map, { aspect: [1, 1], pictures: { width: 60, height: 40 } }), TypeError, /unknown option 'pictures'/],
    ["bestCrop of words past the grammar", () => o.bestCrop(map, "16:9x2"), RangeError, /a crop is W:H/],
    ["bestCrop of a size as an aspect", () => o.bestCrop(map, { aspect: "16x9" }), RangeError, /an aspect is W:H/],
    ["bestCrop with a number", () => o.bestCrop(map, 16), TypeError, /options are an object/],
    ["regions of limit -1", () => o.regions(map, { limit: -1 }), RangeError, /limit must be a whole number/],
    ["regions of limit 2**31", () => o.regions(map, { limit: 2 ** 31 }), RangeError, /limit/],
    ["regions of limit 2**32 + 1", () => o.regions(map, { limit: 2 ** 32 + 1 }), RangeError, /limit/],
    ["regions of limit 1.5", () => o.regions(map, { limit: 1.5 }), RangeError, /limit/],
    ["regions of limit Infinity", () => o.regions(map, { limit: Infinity }), RangeError, /limit/],
    ["regions of limit '3'", () => o.regions(map, { limit: "3" }), TypeError, /limit must be a number/],
    ["regions with a threshold in place of the limit", () => o.regions(map, "otsu"), TypeError, /options are an object/],
    ["regions with a misspelt option", () => o.regions(map, { limt: 2 }), TypeError, /unknown option 'limt'/],
    ["mask of level -5", () => o.mask(map, -5), Error, /Unsupported threshold/],
    ["mask of level 256", () => o.mask(map, { threshold: 256 }), Error, /Unsupported threshold/],
    ["mask of level NaN", () => o.mask(map, NaN), Error, /Unsupported threshold/],
    ["mask of words past the grammar", () => o.mask(map, "top 10%"), RangeError, /Unsupported threshold/],
    ["mask of a threshold as an array", () => o.mask(map, { threshold: [1] }), TypeError, /a threshold is/],
    ["regions of a threshold past the grammar", () => o.regions(map, { threshold: "-5" }), RangeError, /Unsupported threshold/],
    ["mask with a misspelt option", () => o.mask(map, { treshold: "otsu" }), TypeError, /unknown option 'treshold'/],
    ["reduce to 2**32 + 10", () => o.reduce(picture, 2 ** 32 + 10), RangeError, /maxSide/],
    ["thumbnail without a size", () => o.thumbnail(picture, map), TypeError, /give \{width, height\}/],
    ["thumbnail of width 2**32 + 4", () => o.thumbnail(picture, map, { width: 2 ** 32 + 4, height: 3 }), RangeError, /width/],
    ["thumbnail of 0 x 3", () => o.thumbnail(picture, map, { width: 0, height: 3 }), RangeError, /width/],
    ["thumbnail of an aspect's words", () => o.thumbnail(picture, map, "16:9"), RangeError, /a size is WxH/],
    ["thumbnail of an aspect", () => o.thumbnail(picture, map, { aspect: [1, 1] }), TypeError, /unknown option 'aspect'/],
    ["thumbnail with a 4-byte picture", () => o.thumbnail({ ...picture, data: new Uint8Array(4) }, map, { width: 4, height: 3 }), RangeError, /Buffer smaller/],
  ];
  for (const [name, call, kind, words] of cases)
    assert.throws(call, (error) => error instanceof kind && words.test(error.message), name);
});

test("a limit of any size gives the regions found, as many as there are", () => {
  const all = o.regions(map, { limit: 100 });
  assert.deepEqual(all.map((r) => [r.x, r.y, r.width, r.height]), [[4, 4, 12, 9], [44, 26, 10, 10], [30, 6, 6, 5]]);
  for (const limit of [2 ** 30, 59652324, 2 ** 31 - 1]) assert.deepEqual(o.regions(map, { limit }), all, `limit ${limit}`);
  assert.deepEqual(o.regions(map, { limit: 2 }), all.slice(0, 2));
  assert.deepEqual(o.regions(map, 1), all.slice(0, 1), "the limit in place of the options, as in Python");
  assert.deepEqual(o.regions(map, { limit: 0 }), []);
  assert.equal(o.regions(map).length, 3);
});

test("a threshold in place of the options means the threshold, as in Python", () => {
  const ramp = mapOf(10, 3, Array.from({ length: 30 }, (_, i) => (i * 255) / 29));
  const otsu = o.mask(ramp, { threshold: "otsu" }), adaptive = o.mask(ramp);
  assert.ok(otsu.some((v) => v) && !adaptive.some((v) => v), "the fixture tells otsu from adaptive");
  assert.deepEqual(o.mask(ramp, "otsu"), otsu);
  assert.deepEqual(o.mask(ramp, 100), o.mask(ramp, { threshold: 100 }));
  assert.equal(o.mask(ramp, 100).filter((v) => v).length, 18);
});

// A swap of x and y, or of width and height, would show on a map longer than it is high.
test("focalPoint tells x from y", () => {
  const values = new Float64Array(7 * 3);
  values[1 * 7 + 5] = 3;  // (5, 1)
  values[2 * 7 + 1] = 1;  // (1, 2)
  assert.deepEqual(o.focalPoint(mapOf(7, 3, values)), { x: (3 * 5.5 + 1.5) / 4, y: (3 * 1.5 + 2.5) / 4 });
  assert.deepEqual(o.focalPoint(mapOf(7, 3, new Float64Array(21))), { x: 3.5, y: 1.5 });
});

// Pictures too large for the module's 4 GB are refused before anything is allocated: its
// memory never shrinks, and what it refused must leave it as it was.
test("refused pictures leave the module as it was", () => {
  const before = o.memoryBytes, width = 20000, height = 20000;
  const huge = { data: new Uint8ClampedArray(4 * width * height), width, height };  // zero pages, never touched
  for (let i = 0; i < 2; ++i) {
    assert.throws(() => o.saliencyMap(huge), /Out of memory/);
    assert.throws(() => o.saliencyMap(huge, { lowMemory: true }), /Out of memory/);
    assert.throws(() => o.thumbnail(huge, mapOf(1, 1, [1]), { width: 10, height: 10 }), /Out of memory/);
  }
  assert.throws(() => o.saliencyMap({ data: new Uint8Array(4), width: -1, height: -4 }), /Unsupported picture size/);
  assert.equal(o.memoryBytes, before, "the module's memory grew for pictures it refused");
  assert.deepEqual(o.saliencyMap(picture), map);
  assert.deepEqual(o.bestCrop(map, { width: 12, height: 9 }), { x: 4, y: 4, width: 12, height: 9 });
});

test("a thumbnail is the batch tool's, byte for byte", { skip: !batch && "no batch tool" }, () => {
  const work = mkdtempSync(join(tmpdir(), "orlivane-thumb-"));
  try {
    copyFileSync(join(root, "data/coffee.bmp"), join(work, "coffee.bmp"));
    execFileSync(batch, ["-q", "--thumbnail", "150x70", join(work, "coffee.bmp")]);
    const native = png(join(work, "coffee_thumb.png"));
    const thumb = o.thumbnail(bmp(join(root, "data/coffee.bmp")), null, { width: 150, height: 70 });
    assert.deepEqual([thumb.width, thumb.height], [150, 70]);
    assert.ok(thumb.data.length === native.data.length && thumb.data.every((v, i) => v === native.data[i]), "the batch tool's thumbnail");
  } finally {
    rmSync(work, { recursive: true });
  }
});

test("a thumbnail is the subject's window of its aspect, resampled", () => {
  // At the window's own size the resampling keeps every pixel.
  const same = o.thumbnail(picture, map, { width: 20, height: 40 });
  assert.deepEqual(same.crop, o.bestCrop(map, { aspect: [20, 40], image: picture }));
  const { x, y } = same.crop;
  for (let row = 0; row < 40; ++row)
    assert.deepEqual(same.data.subarray(80 * row, 80 * row + 80), picture.data.subarray(4 * (60 * (y + row) + x), 4 * (60 * (y + row) + x + 20)), `row ${row}`);
  // Of a reduced copy's map, the window is placed in the full picture, as bestCrop places it.
  const copy = o.reduce(picture, 25), small = o.saliencyMap(copy);
  const reduced = o.thumbnail(picture, small, { width: 7, height: 5 });
  assert.deepEqual(reduced.crop, o.bestCrop(small, { aspect: [7, 5], picture, image: copy }));
  assert.deepEqual([reduced.width, reduced.height, reduced.data.length], [7, 5, 140]);
  assert.deepEqual(o.thumbnail(picture, null, { width: 7, height: 5 }), o.thumbnail(picture, map, { width: 7, height: 5 }));
});

test("a thumbnail is never enlarged unless asked, as the batch tool's", () => {
  // picture is 60 x 40: it holds no 100 x 100 window, and its largest square is 40 x 40.
  const square = o.bestCrop(map, { aspect: [1, 1], image: picture });
  for (const [options, size] of [[{ width: 100, height: 100 }, [40, 40]],
                                 [{ width: 100, height: 100, enlarge: false }, [40, 40]],
                                 [{ width: 100, height: 100, enlarge: true }, [100, 100]],
                                 [{ width: 20, height: 20 }, [20, 20]]]) {
    const thumb = o.thumbnail(picture, map, options);
    assert.deepEqual([thumb.width, thumb.height, thumb.data.length], [...size, 4 * size[0] * size[1]], JSON.stringify(options));
    assert.deepEqual(thumb.crop, square);
  }
  const { x, y } = square;
  const as = o.thumbnail(picture, map, "100x100");
  for (let row = 0; row < 40; ++row)
    assert.deepEqual(as.data.subarray(160 * row, 160 * row + 160), picture.data.subarray(4 * (60 * (y + row) + x), 4 * (60 * (y + row) + x + 40)), `row ${row}`);
  assert.throws(() => o.thumbnail(picture, map, { width: 4, height: 3, enlarge: 1 }), TypeError, /enlarge must be true or false/);
});

// The one table of cases the C++ library, the batch tool and Python read: JavaScript reads
// the same words the same way, and scales answers from a reduced map alike.
const cases = JSON.parse(readFileSync(join(root, "tests/data/decisions/cases.json"), "utf8"));

test("thresholds read as the table has them", () => {
  const ramp = mapOf(50, 40, Array.from({ length: 2000 }, (_, i) => (i * 255) / 1999));
  assert.ok(cases.thresholds.length > 20);
  for (const { text, kind, value, error } of cases.thresholds) {
    if (error) {
      assert.throws(() => o.parseThreshold(text), /Unsupported threshold/, JSON.stringify(text));
      assert.throws(() => o.mask(ramp, text), /Unsupported threshold/, JSON.stringify(text));
      continue;
    }
    assert.deepEqual(o.parseThreshold(text), { kind, value }, JSON.stringify(text));
    if (kind === "fixed") assert.deepEqual(o.mask(ramp, text), o.mask(ramp, value), JSON.stringify(text));
  }
  // A level's words and its number cut at the same place; every pixel is not above -5.
  assert.equal(o.mask(ramp, "254.5").filter((v) => v).length, 4);
  assert.equal(o.mask(ramp, "top0.1%").filter((v) => v).length, 2);
});

test("crops and thumbnail sizes read as the table has them", () => {
  for (const { text, aspect, size, error } of cases.crops) {
    if (error) {
      assert.throws(() => o.parseCrop(text), /a crop is W:H/, JSON.stringify(text));
      assert.throws(() => o.bestCrop(map, text), /a crop is W:H/, JSON.stringify(text));
      continue;
    }
    const asked = aspect ? { aspect } : { width: size[0], height: size[1] };
    assert.deepEqual(o.parseCrop(text), asked, JSON.stringify(text));
    assert.deepEqual(o.bestCrop(map, text), o.bestCrop(map, asked), JSON.stringify(text));
  }
  for (const { text, size, error } of cases.sizes) {
    if (error) {
      assert.throws(() => o.parseSize(text), /a size is WxH/, JSON.stringify(text));
      assert.throws(() => o.thumbnail(picture, map, text), /a size is WxH/, JSON.stringify(text));
      continue;
    }
    assert.deepEqual(o.parseSize(text), { width: size[0], height: size[1] }, JSON.stringify(text));
    if (size[0] * size[1] <= 1e4)
      assert.deepEqual(o.thumbnail(picture, map, text), o.thumbnail(picture, map, { width: size[0], height: size[1] }), text);
  }
  assert.deepEqual(o.bestCrop(map, { aspect: "3:4" }), o.bestCrop(map, { aspect: [3, 4] }));
});

// Each case made a map: a focal point inside it from weights on the 2 x 2 pixels around it,
// a region of the box and pixel count asked for (its top row and left column, then the rest
// row by row). Points on the map's edge and regions under the share
// that the library drops cannot be made so.
test("answers on a reduced map scale to the picture as the table has them", () => {
  let points = 0, boxes = 0;
  for (const c of cases.scaling) {
    const [mw, mh] = c.map, [pw, ph] = c.picture, values = new Float64Array(mw * mh);
    const picture = { width: pw, height: ph };
    if (c.point) {
      const [px, py] = c.point, x = Math.floor(px - 0.5), y = Math.floor(py - 0.5);
      if (x < 0 || y < 0 || x + 1 >= mw || y + 1 >= mh) continue;
      const fx = px - 0.5 - x, fy = py - 0.5 - y;
      values[y * mw + x] = (1 - fx) * (1 - fy) * 64;
      values[y * mw + x + 1] = fx * (1 - fy) * 64;
      values[(y + 1) * mw + x] = (1 - fx) * fy * 64;
      values[(y + 1) * mw + x + 1] = fx * fy * 64;
      const p = o.focalPoint(mapOf(mw, mh, values), { picture });
      assert.ok(Math.abs(p.x - c.expect[0]) < 1e-9 && Math.abs(p.y - c.expect[1]) < 1e-9, JSON.stringify([c, p]));
      ++points;
      continue;
    }
    const [bx, by, bw, bh] = c.box;
    if (c.pixels < 0.001 * mw * mh) continue;
    const order = [];
    for (let x = 0; x < bw; ++x) order.push([x, 0]);
    for (let y = 1; y < bh; ++y) order.push([0, y]);
    for (let y = 1; y < bh; ++y) for (let x = 1; x < bw; ++x) order.push([x, y]);
    for (const [x, y] of order.slice(0, c.pixels)) values[(by + y) * mw + bx + x] = 200;
    const [region, ...others] = o.regions(mapOf(mw, mh, values), { threshold: 100, picture });
    assert.equal(others.length, 0);
    assert.deepEqual([region.x, region.y, region.width, region.height, region.pixels], [...c.expectBox, c.expectPixels], JSON.stringify(c));
    assert.equal(region.saliencySum, 200 * c.pixels, "the map's sum");
    ++boxes;
  }
  assert.ok(points >= 3 && boxes >= 4, `${points} points and ${boxes} boxes made`);
  assert.deepEqual(o.focalPoint(map, { picture: { width: 60, height: 40 } }), o.focalPoint(map));
});
