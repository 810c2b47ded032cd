// The page in a real browser (Debian's Chromium, headless, driven by puppeteer-core): served
// from 127.0.0.1, fed fixture pictures through its file input, its map compared with the
// native program's pixel for pixel and its crop with the batch tool's, a file that is no
// picture told as such, its console clean.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import puppeteer from "puppeteer-core";

const root = process.env.ORLIVANE_ROOT;
const demo = process.env.ORLIVANE_WEB_DEMO;
const batch = process.env.ORLIVANE_BATCH_EXE;

// A 24-bit BMP's red channel, rows top first.
function bmpGray(path) {
  const file = readFileSync(path);
  const offset = file.readUInt32LE(10), width = file.readInt32LE(18), height = file.readInt32LE(22);
  const row = Math.ceil((3 * width) / 4) * 4;
  const gray = new Uint8Array(width * height);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) gray[y * width + x] = file[offset + (height - 1 - y) * row + 3 * x + 2];
  return { gray, width, height };
}

test("the page draws the native map and crop, with no console error", async () => {
  const port = 8400 + Math.floor(Math.random() * 500);
  const server = spawn("/usr/bin/python3", ["-m", "http.server", String(port), "--bind", "127.0.0.1"], { cwd: demo, stdio: "ignore" });
  await new Promise((resolve) => setTimeout(resolve, 800));
  const browser = await puppeteer.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--force-color-profile=srgb"],
  });
  const errors = [];
  try {
    const page = await browser.newPage();
    page.on("console", (message) => message.type() === "error" && errors.push(message.text()));
    page.on("pageerror", (error) => errors.push(String(error)));
    await page.goto(`http://127.0.0.1:${port}/`, { waitUntil: "load" });
    const work = mkdtempSync(join(tmpdir(), "orlivane-page-"));
    // A file that is not a picture, between two that are: said so on the page, what the
    // first drew cleared, and the next one drawn as ever.
    const notPicture = join(work, "notes.png");
    writeFileSync(notPicture, "a shopping list, not a picture\n");
    for (const name of ["rgb8.png", "notes.png", "gray8.png"]) {
      const input = join(work, name);
      if (input === notPicture) {
        await (await page.$("#file")).uploadFile(input);
        await page.waitForFunction(() => document.getElementById("status").classList.contains("error"), { timeout: 30000 });
        const shown = await page.evaluate(() => ({
          status: document.getElementById("status").textContent,
          sizes: ["photo", "map", "overlay"].map((id) => document.getElementById(id).width * document.getElementById(id).height),
        }));
        assert.match(shown.status, /^"notes\.png" could not be read as a picture/);
        assert.deepEqual(shown.sizes, [0, 0, 0], "the last picture's drawings are cleared");
        continue;
      }
      copyFileSync(join(root, "tests/data/pictures", name), input);
      const report = execFileSync(batch, ["-q", "--format", "bmp", "--crop", "16:9", "--report", "-", input], { encoding: "utf8" });
      const native = bmpGray(join(work, name.replace(".png", "_saliency.bmp")));
      const crop = JSON.parse(report.slice(report.indexOf('"crop":') + 7, report.indexOf("}", report.indexOf('"crop":')) + 1));
      const before = await page.evaluate(() => document.body.dataset.done ?? "");
      await (await page.$("#file")).uploadFile(input);
      await page.waitForFunction((b) => (document.body.dataset.done ?? "") !== b, { timeout: 30000 }, before);
      const drawn = await page.evaluate(() => {
        const canvas = document.getElementById("map");
        const { data, width, height } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
        return { gray: Array.from(data.filter((_, i) => i % 4 === 0)), width, height, crop: JSON.parse(document.body.dataset.crop) };
      });
      assert.equal(drawn.width, native.width, name);
      assert.equal(drawn.height, native.height, name);
      assert.deepEqual(drawn.gray, Array.from(native.gray), name + ": the map drawn is the program's");
      assert.deepEqual(drawn.crop, crop, name + ": the crop is the batch tool's");
    }
  } finally {
    await browser.close();
    server.kill();
  }
  assert.deepEqual(errors, []);
});
