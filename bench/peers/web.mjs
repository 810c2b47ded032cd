// The WebAssembly module against the native program: a 12 MP photograph's map in Node and in
// headless Chromium (the page's module, from a local server), and a crop decision against
// smartcrop.js in the same browser on the same photograph: the subject's, in one call on the
// picture reduced to 512 (crop), and step by step on the picture reduced to 1024 (reduce,
// saliencyMap, bestCrop with the reduced picture). Median of 5, ms.
// Usage: node web.mjs PHOTO.jpg WEB_DEMO_FOLDER NATIVE_MS
import { spawn } from "node:child_process";
import { copyFileSync } from "node:fs";
import { join } from "node:path";
import puppeteer from "puppeteer-core";
import sharp from "sharp";

const [photo, demo, nativeMs] = process.argv.slice(2);
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const { data, info } = await sharp(photo).ensureAlpha().raw().toBuffer({ resolveWithObject: true });
const image = { data: new Uint8ClampedArray(data.buffer, data.byteOffset, data.length), width: info.width, height: info.height };

const { Orlivane } = await import(join(demo, "orlivane", "index.js"));
const o = await Orlivane.load();
const node = [];
for (let i = 0; i < 3; ++i) {
  const start = performance.now();
  o.saliencyMap(image);
  node.push(performance.now() - start);
}

copyFileSync(join(process.cwd(), "node_modules/smartcrop/smartcrop.js"), join(demo, "smartcrop.js"));
copyFileSync(photo, join(demo, "photo.jpg"));
const port = 8900 + Math.floor(Math.random() * 90);
const server = spawn("/usr/bin/python3", ["-m", "http.server", String(port), "--bind", "127.0.0.1"], { cwd: demo, stdio: "ignore" });
await new Promise((r) => setTimeout(r, 800));
const browser = await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] });
let inBrowser;
try {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.addScriptTag({ url: "/smartcrop.js" });
  inBrowser = await page.evaluate(async () => {
    const { Orlivane } = await import("/orlivane/index.js");
    const o = await Orlivane.load();
    const bitmap = await createImageBitmap(await (await fetch("/photo.jpg")).blob());
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    canvas.getContext("2d").drawImage(bitmap, 0, 0);
    const image = canvas.getContext("2d").getImageData(0, 0, bitmap.width, bitmap.height);
    const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
    const map = [], crop = [], reduced = [], oneCall = [], smart = [];
    const w = bitmap.width, h = Math.floor((bitmap.width * 9) / 16);
    for (let i = 0; i < 5; ++i) {
      let start = performance.now();
      const m = o.saliencyMap(image);
      map.push(performance.now() - start);
      start = performance.now();
      o.bestCrop(m, { aspect: [16, 9], image });
      crop.push(performance.now() - start + map[i]);
      start = performance.now();
      const small = o.reduce(image, 1024);
      o.bestCrop(o.saliencyMap(small), { aspect: [16, 9], image: small, picture: { width: image.width, height: image.height } });
      reduced.push(performance.now() - start);
      start = performance.now();
      o.crop(image, { aspect: [16, 9] });
      oneCall.push(performance.now() - start);
      start = performance.now();
      const c = document.createElement("canvas");
      c.width = bitmap.width;
      c.height = bitmap.height;
      c.getContext("2d").drawImage(bitmap, 0, 0);
      await window.smartcrop.crop(c, { width: w, height: h });
      smart.push(performance.now() - start);
    }
    return { map: median(map), crop: median(crop), reduced: median(reduced), oneCall: median(oneCall), smart: median(smart) };
  });
} finally {
  await browser.close();
  server.kill();
}
const n = median(node);
console.log(`\nWebAssembly, ${info.width} x ${info.height}: the map in Node ${n.toFixed(0)} ms, in Chromium ${inBrowser.map.toFixed(0)} ms;` +
            ` the native program on one thread ${Number(nativeMs).toFixed(0)} ms (${(n / nativeMs).toFixed(2)} and ${(inBrowser.map / nativeMs).toFixed(2)} x its time)`);
console.log(`in Chromium, a 16:9 crop: ours on the full map ${inBrowser.crop.toFixed(0)} ms, ours on the picture reduced to 1024` +
            ` ${inBrowser.reduced.toFixed(0)} ms, ours in one call (crop, reduced to 512) ${inBrowser.oneCall.toFixed(0)} ms,` +
            ` smartcrop.js ${inBrowser.smart.toFixed(0)} ms (${(inBrowser.oneCall / inBrowser.smart).toFixed(2)} x its time)`);
