// The crop tools side by side on the same photographs: the decision alone and the whole crop
// to a file, for Orlivane (decided on the picture reduced to a longest side), sharp's
// `attention` and `entropy` strategies, smartcrop.js on the RGBA pixels sharp decodes, and
// the plain centre crop; then how much of each hand-boxed subject every tool's crop keeps.
// Usage: node crops.mjs WORK ORLIVANE_BATCH PYTHON_PACKAGE DECIDE_AT [TIMED_PHOTO...]
// (the labelled photographs and their boxes under WORK/labelled, as labelled_set.py makes them)
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, mkdirSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import sharp from "sharp";
import smartcrop from "smartcrop";

const args = process.argv.slice(2);
const [work, batch, pythonPackage, decideAt] = args;
const timedPhotos = args.slice(4);
const here = dirname(new URL(import.meta.url).pathname);
const aspects = [[1, 1], [16, 9], [4, 5]];
mkdirSync(join(work, "out"), { recursive: true });

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
async function timed(runs, call) {
  const times = [];
  let result;
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    result = await call();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return { ms: median(times), spread: Math.max(...times) - Math.min(...times), result };
}

// The largest window of the aspect that fits, as every tool is asked for it.
function windowSize(width, height, [aw, ah]) {
  return width * ah >= height * aw ? [Math.max(1, Math.floor((height * aw) / ah)), height]
                                   : [width, Math.max(1, Math.floor((width * ah) / aw))];
}

// smartcrop.js on pixels decoded once by sharp; its resampling through sharp as well.
const rawImage = async (input) => {
  const { data, info } = await sharp(input).ensureAlpha().raw().toBuffer({ resolveWithObject: true });
  return { width: info.width, height: info.height, data, channels: 4 };
};
const imageOperations = {
  open: async (image) => image,
  resample: async (image, width, height) => {
    const w = Math.max(1, Math.floor(width)), h = Math.max(1, Math.floor(height));
    const data = await sharp(image.data, { raw: { width: image.width, height: image.height, channels: 4 } })
      .resize(w, h, { fit: "fill" }).raw().toBuffer();
    return { width: w, height: h, data, channels: 4 };
  },
  getData: async (image) => new smartcrop.ImgData(image.width, image.height, new Uint8ClampedArray(image.data)),
};

const tools = {
  "orlivane": null,  // from its own process and program below
  "sharp attention": async (photo, w, h, out) => {
    const pipeline = sharp(photo).resize(w, h, { fit: "cover", position: sharp.strategy.attention });
    if (out) return pipeline.jpeg({ quality: 90 }).toFile(out);
    const { info } = await pipeline.raw().toBuffer({ resolveWithObject: true });
    return info;
  },
  "sharp entropy": async (photo, w, h, out) => {
    const pipeline = sharp(photo).resize(w, h, { fit: "cover", position: sharp.strategy.entropy });
    if (out) return pipeline.jpeg({ quality: 90 }).toFile(out);
    const { info } = await pipeline.raw().toBuffer({ resolveWithObject: true });
    return info;
  },
  "smartcrop.js": async (photo, w, h, out) => {
    const image = await rawImage(photo);
    const { topCrop } = await smartcrop.crop(image, { width: w, height: h, imageOperations });
    if (out) {
      await sharp(photo).extract({ left: topCrop.x, top: topCrop.y, width: topCrop.width, height: topCrop.height })
        .jpeg({ quality: 90 }).toFile(out);
    }
    return topCrop;
  },
  "centre": async (photo, w, h, out) => {
    const meta = await sharp(photo).metadata();
    const box = { x: Math.floor((meta.width - w) / 2), y: Math.floor((meta.height - h) / 2), width: w, height: h };
    if (out) await sharp(photo).extract({ left: box.x, top: box.y, width: w, height: h }).jpeg({ quality: 90 }).toFile(out);
    return box;
  },
};

// sharp's info for a cover crop gives where it cut: cropOffsetLeft and cropOffsetTop (negative).
// (None when nothing had to be cut.)
const boxOf = (name, result, w, h) =>
  name.startsWith("sharp") ? { x: -(result.cropOffsetLeft ?? 0), y: -(result.cropOffsetTop ?? 0), width: w, height: h } : result;

function orlivaneBoxes(photos) {
  if (!photos.length) return {};
  const lines = execFileSync("/usr/bin/python3", [join(here, "orlivane_crops.py"), decideAt,
    aspects.map(([a, b]) => `${a}:${b}`).join(","), ...photos],
    { env: { ...process.env, PYTHONPATH: pythonPackage }, encoding: "utf8", maxBuffer: 1 << 26 });
  const boxes = {};
  for (const line of lines.trim().split("\n")) {
    const r = JSON.parse(line);
    boxes[`${r.photo} ${r.aspect}`] = { box: { x: r.box[0], y: r.box[1], width: r.box[2], height: r.box[3] }, ms: r.ms };
  }
  return boxes;
}

// Speed: the decision alone and the whole crop to a JPEG file, 16:9, median of 5.
console.log("\ncrop speed, 16:9 (median of 5 runs, ms; spread in brackets)");
console.log("photo".padEnd(26) + "tool".padEnd(18) + "decision".padStart(16) + "crop to file".padStart(18));
const ours = orlivaneBoxes(timedPhotos);
for (const photo of timedPhotos) {
  const meta = await sharp(photo).metadata();
  const [w, h] = windowSize(meta.width, meta.height, [16, 9]);
  const label = `${basename(photo)} (${(meta.width * meta.height / 1e6).toFixed(0)} MP)`;
  const whole = await timed(5, async () =>
    execFileSync(batch, ["-q", "--no-map", "--decide-at", decideAt, "--crop", "16:9", "-o", join(work, "out"), photo]));
  console.log(label.padEnd(26) + "orlivane".padEnd(18) + ours[`${photo} 16:9`].ms.toFixed(1).padStart(16) +
              `${whole.ms.toFixed(1)} (${whole.spread.toFixed(0)})`.padStart(18));
  for (const [name, tool] of Object.entries(tools)) {
    if (!tool) continue;
    const decision = await timed(5, () => tool(photo, w, h, null));
    const file = await timed(5, () => tool(photo, w, h, join(work, "out", `${name.replace(/\W/g, "_")}.jpg`)));
    console.log("".padEnd(26) + name.padEnd(18) + `${decision.ms.toFixed(1)} (${decision.spread.toFixed(0)})`.padStart(16) +
                `${file.ms.toFixed(1)} (${file.spread.toFixed(0)})`.padStart(18));
  }
}

// Quality: the share of the subject's box inside each crop, per photograph and aspect.
// The photo set (fetch_photo_set.sh) where it was laid out, else labelled_set.py's pictures.
const labelled = existsSync(join(work, "set", "index.json")) ? join(work, "set") : join(work, "labelled");
const photos = readdirSync(labelled).filter((f) => f.endsWith(".jpg")).sort().map((f) => join(labelled, f));
const oursLabelled = orlivaneBoxes(photos);
const kept = (box, [sx, sy, sw, sh]) => {
  const w = Math.max(0, Math.min(box.x + box.width, sx + sw) - Math.max(box.x, sx));
  const h = Math.max(0, Math.min(box.y + box.height, sy + sh) - Math.max(box.y, sy));
  return (w * h) / (sw * sh);
};
const shares = {};
const peerBoxes = {};  // for quality.py: every tool's crop of every photograph and aspect
console.log("\nsubject kept (share of the hand-drawn box inside the crop)");
console.log("photo".padEnd(34) + Object.keys(tools).map((n) => n.padStart(17)).join(""));
for (const photo of photos) {
  const subject = JSON.parse(readFileSync(photo + ".box", "utf8"));
  const meta = await sharp(photo).metadata();
  for (const aspect of aspects) {
    const [w, h] = windowSize(meta.width, meta.height, aspect);
    let row = `${basename(photo)} ${aspect.join(":")}`.padEnd(34);
    for (const [name, tool] of Object.entries(tools)) {
      const box = tool ? boxOf(name, await tool(photo, w, h, null), w, h) : oursLabelled[`${photo} ${aspect.join(":")}`].box;
      const share = kept(box, subject);
      if (tool) (peerBoxes[name] ??= {})[`${basename(photo)} ${aspect.join(":")}`] = [box.x, box.y, box.width, box.height];
      (shares[name] ??= []).push(share);
      row += share.toFixed(2).padStart(17);
    }
    console.log(row);
  }
}
// The means over each kind of photograph (as labelled_set.py names them), then over all.
const kindOf = (photo) => /-on-/.test(photo) ? "composites" : /-(left|right)\.jpg$/.test(photo) ? "windows" : "photographs";
const kinds = photos.flatMap((p) => aspects.map(() => kindOf(p)));
const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;
for (const kind of ["photographs", "windows", "composites", null]) {
  const label = kind ? `mean, ${kind} (${kinds.filter((k) => k === kind).length})` : `mean (${kinds.length})`;
  console.log(label.padEnd(34) + Object.keys(tools).map((n) =>
    mean(shares[n].filter((_, i) => !kind || kinds[i] === kind)).toFixed(3).padStart(17)).join(""));
}
writeFileSync(join(work, "peer_boxes.json"), JSON.stringify(peerBoxes));
