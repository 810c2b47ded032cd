// The subject decisions given the picture: tests/data/decisions/subject_answers.json, the
// answers the batch tool, the C++ library and Python give on the same picture.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";

const root = process.env.ORLIVANE_ROOT;
const { Orlivane } = await import(join(process.env.ORLIVANE_WEB_PACKAGE, "index.js"));
const o = await Orlivane.load();
const data = join(root, "tests/data/decisions");
const answers = JSON.parse(readFileSync(join(data, "subject_answers.json"), "utf8"));

// A 24-bit BMP, rows bottom first, as RGB (3 channels), as sharp's raw() gives most photos.
function bmp(path) {
  const file = readFileSync(path);
  const offset = file.readUInt32LE(10), width = file.readInt32LE(18), height = file.readInt32LE(22);
  const row = Math.ceil((3 * width) / 4) * 4;
  const data = new Uint8Array(3 * width * height);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const at = offset + (height - 1 - y) * row + 3 * x;
      data.set([file[at + 2], file[at + 1], file[at]], 3 * (y * width + x));
    }
  return { data, width, height, channels: 3 };
}

const image = bmp(join(data, answers.picture));
const map = o.saliencyMap(image);
const box = ({ x, y, width, height }) => ({ x, y, width, height });

function fnv1a(bytes) {
  let h = 2166136261;
  for (const b of bytes) h = Math.imul(h ^ b, 16777619) >>> 0;
  return h;
}

test("the subject's answers, as the batch tool gives them", () => {
  assert.deepEqual([image.width, image.height], [answers.width, answers.height]);
  for (const aspect of ["1:1", "4:5"])
    assert.deepEqual(o.bestCrop(map, { aspect, image }), answers.crop[aspect], aspect);
  const { ranked } = answers;
  const crops = o.bestCrops(map, { aspect: ranked.aspect, count: ranked.count, minScale: ranked.minScale, image });
  assert.deepEqual(crops, ranked.crops);
  assert.deepEqual(o.bestCrop(map, { aspect: ranked.aspect, minScale: ranked.minScale, image }), box(ranked.crops[0]));
  assert.deepEqual(o.focalPoint(map, { image }), answers.focus);
  assert.deepEqual(box(o.regions(map, { image })[0]), answers.box);
  const mask = o.mask(map, { image });
  assert.equal(mask.length, answers.width * answers.height);
  assert.deepEqual({ pixels: mask.filter((v) => v !== 0).length, fnv1a: fnv1a(mask) }, answers.mask);
});

test("decided on a reduced copy, in one call or step by step, in the picture's pixels", () => {
  const { reduced } = answers;
  const small = o.reduce(image, reduced.decideAt);
  assert.deepEqual([small.width, small.height], [reduced.width, reduced.height]);
  const smallMap = o.saliencyMap(small);
  const picture = { width: image.width, height: image.height };
  assert.deepEqual(o.bestCrop(smallMap, { aspect: "1:1", image: small, picture }), reduced.crop["1:1"]);
  assert.deepEqual(o.crop(image, { aspect: "1:1", decideAt: reduced.decideAt }), reduced.crop["1:1"]);
  const focus = o.focalPoint(smallMap, { image: small, picture });
  assert.ok(Math.abs(focus.x - reduced.focus.x) < 1e-9 && Math.abs(focus.y - reduced.focus.y) < 1e-9, JSON.stringify(focus));
  // No larger than decideAt: the picture itself, as bestCrop with the image decides.
  assert.deepEqual(o.crop(image, { aspect: "4:5" }), answers.crop["4:5"]);
});

test("the thumbnail is of the subject's window, on the full map or a reduced one", () => {
  const full = o.thumbnail(image, map, "40x50");
  assert.deepEqual(full.crop, answers.crop["4:5"]);
  const small = o.reduce(image, answers.reduced.decideAt);
  const thumb = o.thumbnail(image, o.saliencyMap(small), "30x30");
  assert.deepEqual(thumb.crop, answers.reduced.crop["1:1"]);
});

test("the subject's options are checked", () => {
  const cases = [
    [() => o.bestCrops(map, { aspect: "4:5" }), TypeError],  // the ranking needs the picture
    [() => o.bestCrops(map, { aspect: "4:5", image, count: 0 }), RangeError],
    [() => o.bestCrops(map, { aspect: "4:5", image, count: 101 }), RangeError],
    [() => o.bestCrop(map, { aspect: "4:5", image, minScale: 0 }), RangeError],
    [() => o.bestCrop(map, { aspect: "4:5", image, minScale: 1.5 }), RangeError],
    [() => o.bestCrop(map, { aspect: "4:5", image, minScale: NaN }), RangeError],
    [() => o.bestCrop(map, { aspect: "4:5", image, minScale: "0.5" }), TypeError],
    [() => o.bestCrop(map, { aspect: "4:5", minScale: 0.5 }), TypeError],  // the map's crop has none
    [() => o.bestCrop(map, { aspect: "4:5", image: o.reduce(image, 100) }), RangeError],  // not the map's size
    [() => o.mask(map, { threshold: "otsu", image }), TypeError],
    [() => o.regions(map, { threshold: 40, image }), TypeError],
    [() => o.crop(image, { aspect: "4:5", decideAt: 0 }), RangeError],
    [() => o.crop(image, { aspect: "4:5", image }), TypeError],
  ];
  for (const [call, error] of cases) assert.throws(call, error, call.toString());
  // Without the picture, the map's own decisions.
  assert.deepEqual(o.mask(map), o.mask(map, "adaptive"));
});
