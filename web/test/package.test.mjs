// The package as npm packs it and as a newcomer meets it: the tarball holds the README and the
// licence, the README's sharp example runs as written from the installed tarball, and the
// pixels sharp's raw() gives (1, 3 or 4 channels) make the native program's maps.
// sharp is a test-only install (web/test/sharp-package.json, under ORLIVANE_SHARP).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";

const root = process.env.ORLIVANE_ROOT;
const packageDir = process.env.ORLIVANE_WEB_PACKAGE;
const sharpDir = process.env.ORLIVANE_SHARP;
const batch = process.env.ORLIVANE_BATCH_EXE;
const sharp = createRequire(join(sharpDir, "package.json"))("sharp");
const { Orlivane } = await import(join(packageDir, "index.js"));
const o = await Orlivane.load();
const pictures = join(root, "tests/data/pictures");

test("the tarball holds the code, the README and the licence, and no more", () => {
  const [packed] = JSON.parse(execFileSync("npm", ["pack", "--dry-run", "--json"], { cwd: packageDir, encoding: "utf8" }));
  assert.deepEqual(packed.files.map((f) => f.path).sort(),
                   ["LICENSE", "README.md", "checks.js", "index.d.ts", "index.js", "orlivane_module.mjs", "package.json"]);
  const copyright = readFileSync(join(root, "docs/copyright"), "utf8");
  assert.equal(readFileSync(join(packageDir, "LICENSE"), "utf8"), copyright);
  // npm's word for no licence granted, as long as docs/copyright grants none.
  const granted = /^License: (.+)$/m.exec(copyright)[1];
  const manifest = JSON.parse(readFileSync(join(packageDir, "package.json"), "utf8"));
  assert.equal(manifest.license, granted === "other" && /All rights reserved/.test(copyright) ? "UNLICENSED" : granted);
  assert.match(manifest.description, /saliency/i);
});

test("the README's sharp example runs as written from the installed tarball", async () => {
  const work = mkdtempSync(join(tmpdir(), "orlivane-readme-"));
  try {
    const tarball = readdirSync(packageDir).find((f) => /^orlivane-.*\.tgz$/.test(f));
    writeFileSync(join(work, "package.json"), JSON.stringify({ name: "newcomer", private: true, type: "module" }));
    execFileSync("npm", ["install", "--offline", "--no-audit", "--no-fund", "--silent", join(packageDir, tarball)], { cwd: work });
    symlinkSync(join(sharpDir, "node_modules/sharp"), join(work, "node_modules/sharp"), "dir");
    const readme = readFileSync(join(root, "web/README.md"), "utf8");
    const code = readme.split("<!-- sharp example -->\n```js\n")[1].split("```")[0];
    writeFileSync(join(work, "example.mjs"), code);
    copyFileSync(join(pictures, "baseline.jpg"), join(work, "photo.jpg"));  // 48 x 36
    const printed = execFileSync("node", ["example.mjs"], { cwd: work, encoding: "utf8" });
    assert.match(printed, /\{ x: [\d.]+, y: [\d.]+ \} \{ x: 0, y: \d+, width: 48, height: 27 \}/);
    const thumb = await sharp(join(work, "thumb.png")).metadata();
    // A 48 x 36 photo holds no 320 x 180 window: the thumbnail is its largest 16:9 one, not enlarged.
    assert.deepEqual([thumb.width, thumb.height], [48, 27]);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

// A 24-bit BMP's red channel, rows top first.
function bmpGray(path) {
  const file = readFileSync(path);
  const offset = file.readUInt32LE(10), width = file.readInt32LE(18), height = file.readInt32LE(22);
  const row = Math.ceil((3 * width) / 4) * 4;
  const gray = new Uint8Array(width * height);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) gray[y * width + x] = file[offset + (height - 1 - y) * row + 3 * x + 2];
  return gray;
}

// Each case: a fixture, how sharp is asked for it, the channels that gives.
test("sharp's raw() pixels, in any channels, give the native program's maps", async () => {
  const cases = [
    ["rgb8.png", (s) => s, 3],
    ["rgba8.png", (s) => s, 4],
    ["palette8.png", (s) => s.ensureAlpha(), 4],
    ["gray8.png", (s) => s, 3],
    ["gray8.png", (s) => s.toColourspace("b-w"), 1],
    ["graya8.png", (s) => s.removeAlpha().toColourspace("b-w"), 1],
  ];
  const work = mkdtempSync(join(tmpdir(), "orlivane-sharp-"));
  try {
    const names = [...new Set(cases.map(([name]) => name))];
    for (const name of names) copyFileSync(join(pictures, name), join(work, name));
    execFileSync(batch, ["-q", "--format", "bmp", ...names.map((name) => join(work, name))]);
    for (const [name, ask, channels] of cases) {
      const { data, info } = await ask(sharp(join(pictures, name))).raw().toBuffer({ resolveWithObject: true });
      assert.equal(info.channels, channels, name);
      const map = o.saliencyMap({ data, width: info.width, height: info.height, channels: info.channels });
      assert.deepEqual([map.width, map.height], [48, 36], name);
      const native = bmpGray(join(work, name.replace(".png", "_saliency.bmp")));
      assert.deepEqual(o.gray(map), new Uint8ClampedArray(native), `${name}, ${channels} channels: the program's map`);
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
