// The module's memory past 2 GB, in a process of its own: wasm gives addresses back as
// signed 32-bit numbers, and those past 2 GB must still be read where they point.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";

const { Orlivane } = await import(join(process.env.ORLIVANE_WEB_PACKAGE, "index.js"));
const o = await Orlivane.load();

test("buffers past 2 GB of the module's memory are read where they are", () => {
  // gray's levels follow the map's 8 bytes a value: past 2 GB for this many, in a fresh
  // module (the map itself under 2 GB: its memory grows by less at a time).
  const n = 2 ** 28 - 2 ** 16, width = 2 ** 12, height = n / width;
  const map = Object.assign(new Float64Array(n), { width, height });
  map[0] = 100;
  map[n - 1] = 200.25;
  const gray = o.gray(map);
  assert.ok(o.memoryBytes > 2 ** 31, "the module's memory passed 2 GB");
  assert.deepEqual([gray.length, gray[0], gray[1], gray[n - 2], gray[n - 1]], [n, 100, 0, 0, 200]);
  // And what comes after still works.
  const small = Object.assign(Float64Array.from([0, 0, 0, 9, 0, 0]), { width: 3, height: 2 });
  assert.deepEqual(o.focalPoint(small), { x: 0.5, y: 1.5 });
  assert.deepEqual(o.bestCrop(small, { width: 1, height: 1 }), { x: 0, y: 1, width: 1, height: 1 });
});
