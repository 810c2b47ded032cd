// Orlivane for JavaScript: saliency maps of RGBA pictures and the decisions drawn from them
// (focal point, mask, regions, best crop), bit for bit those of the C++ library. Decoding
// stays with the caller: a canvas's ImageData in a browser, sharp's raw() in Node.
import createOrlivaneModule from "./orlivane_module.mjs";

const THRESHOLDS = { adaptive: 0, fixed: 1, otsu: 2, top: 3 };

function sizeOf(width, height) {
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 0 || height < 0)
    throw new Error("Unsupported picture size: width and height must be whole numbers from 0");
  if (width * height > 0x7fffffff) throw new Error("Unsupported picture size");
  return width * height;
}

// A map of the picture's size: a Float64Array with width and height, or {data, width, height}.
function mapOf(map) {
  const data = map instanceof Float64Array ? map : map?.data;
  if (!(data instanceof Float64Array)) throw new TypeError("a map is a Float64Array, as saliencyMap gives");
  const { width, height } = map;
  if (data.length < sizeOf(width, height)) throw new Error("Buffer smaller than the picture");
  return { data, width, height };
}

function thresholdOf(threshold) {
  if (typeof threshold === "number") {
    if (Number.isNaN(threshold)) throw new Error("Unsupported threshold");
    return [THRESHOLDS.fixed, threshold];
  }
  if (threshold === "adaptive" || threshold === "otsu") return [THRESHOLDS[threshold], 0];
  const top = /^top\s*([0-9.]+)%$/.exec(String(threshold).trim());
  if (top) return [THRESHOLDS.top, Number(top[1])];
  throw new Error("Unsupported threshold: 'adaptive', 'otsu', 'top P%' or a level");
}

export class Orlivane {
  #m;

  constructor(module) {
    this.#m = module;
  }

  // The module, instantiated once; everything it allocates it frees itself.
  static async load() {
    return new Orlivane(await createOrlivaneModule());
  }

  // The bytes the module's memory holds: it grows to the largest picture seen and no more.
  get memoryBytes() {
    return this.#m.HEAPU8.length;
  }

  #call(bytes, use) {
    const pointers = bytes.map((n) => {
      const p = this.#m._malloc(Math.max(1, n));
      if (!p) throw new Error("Out of memory");
      return p;
    });
    try {
      return use(...pointers);
    } finally {
      for (const p of pointers) this.#m._free(p);
    }
  }

  #check(status) {
    if (status !== 0) throw new Error(this.#m.UTF8ToString(this.#m._orlivane_status_text(status)));
  }

  #doubles(pointer, n) {
    return new Float64Array(this.#m.HEAPU8.buffer, pointer, n).slice();
  }

  // {data: RGBA bytes, width, height} to a Float64Array of width x height (with .width and
  // .height): 0 to 255 with normalise, else the raw sums. lowMemory stores no L*a*b* plane
  // (noise: about 13 bytes a pixel instead of 29, in about twice the time); the same values.
  saliencyMap(image, { normalise = true, lowMemory = false } = {}) {
    const { data, width, height } = image ?? {};
    const n = sizeOf(width, height);
    if (!(data instanceof Uint8Array || data instanceof Uint8ClampedArray) || data.length < 4 * n)
      throw new Error("Buffer smaller than the picture: data must hold width x height RGBA pixels");
    return this.#call([4 * n, 8 * n], (rgba, out) => {
      this.#m.HEAPU8.set(data.subarray(0, 4 * n), rgba);
      this.#check(this.#m._orlivane_saliency_map(rgba, width, height, normalise ? 1 : 0, lowMemory ? 1 : 0, out));
      return Object.assign(this.#doubles(out >> 0, n), { width, height });
    });
  }

  // The gray levels of a normalised map, as the program writes them.
  gray(map) {
    const { data } = mapOf(map);
    return this.#call([8 * data.length, data.length], (values, gray) => {
      new Float64Array(this.#m.HEAPU8.buffer, values, data.length).set(data);
      this.#check(this.#m._orlivane_gray(values, data.length, gray));
      return new Uint8ClampedArray(this.#m.HEAPU8.slice(gray, gray + data.length));
    });
  }

  // The picture blended half and half with its map's colours: ImageData-shaped RGBA.
  overlay(image, map) {
    const m = mapOf(map);
    const n = sizeOf(image.width, image.height);
    if (m.width !== image.width || m.height !== image.height) throw new Error("map and picture differ in size");
    return this.#call([4 * n, 8 * n, 4 * n], (rgba, values, out) => {
      this.#m.HEAPU8.set(image.data.subarray(0, 4 * n), rgba);
      new Float64Array(this.#m.HEAPU8.buffer, values, n).set(m.data.subarray(0, n));
      this.#check(this.#m._orlivane_overlay(rgba, values, image.width, image.height, out));
      return { data: new Uint8ClampedArray(this.#m.HEAPU8.slice(out, out + 4 * n)), width: image.width, height: image.height };
    });
  }

  #onMap(map, extra, use) {
    const m = mapOf(map);
    const n = m.width * m.height;
    return this.#call([8 * n, ...extra], (values, ...rest) => {
      new Float64Array(this.#m.HEAPU8.buffer, values, n).set(m.data.subarray(0, n));
      return use(values, m, ...rest);
    });
  }

  // The saliency-weighted centroid {x, y}; the centre for a map with no saliency.
  focalPoint(map) {
    return this.#onMap(map, [16], (values, m, xy) => {
      this.#check(this.#m._orlivane_focal_point(values, m.width, m.height, xy));
      const [x, y] = this.#doubles(xy, 2);
      return { x, y };
    });
  }

  // A 0/255 Uint8ClampedArray: the pixels above the threshold's level.
  mask(map, { threshold = "adaptive" } = {}) {
    const [kind, value] = thresholdOf(threshold);
    return this.#onMap(map, [Math.max(1, map.width * map.height)], (values, m, out) => {
      this.#check(this.#m._orlivane_mask(values, m.width, m.height, kind, value, out));
      return new Uint8ClampedArray(this.#m.HEAPU8.slice(out, out + m.width * m.height));
    });
  }

  // The mask's 8-connected regions, largest saliency first: [{x, y, width, height, pixels,
  // saliencySum, meanSaliency, centroid: {x, y}}].
  regions(map, { limit = 5, threshold = "adaptive" } = {}) {
    const [kind, value] = thresholdOf(threshold);
    if (!Number.isInteger(limit) || limit < 0) throw new Error("limit must be a whole number from 0");
    return this.#onMap(map, [72 * Math.max(1, limit), 4], (values, m, out, found) => {
      this.#check(this.#m._orlivane_regions(values, m.width, m.height, kind, value, limit, out, found));
      const count = new Int32Array(this.#m.HEAPU8.buffer, found, 1)[0];
      const rows = this.#doubles(out, 9 * count);
      return Array.from({ length: count }, (_, i) => {
        const [x, y, width, height, pixels, saliencySum, meanSaliency, cx, cy] = rows.subarray(9 * i, 9 * i + 9);
        return { x, y, width, height, pixels, saliencySum, meanSaliency, centroid: { x: cx, y: cy } };
      });
    });
  }

  // The picture reduced by whole-block means until its longest side is at most maxSide, for
  // decisions that need no full picture: its map costs a fraction of the full one's.
  reduce(image, maxSide) {
    const n = sizeOf(image.width, image.height);
    if (!Number.isInteger(maxSide) || maxSide < 1) throw new Error("Unsupported picture size: maxSide must be a whole number from 1");
    if (image.data.length < 4 * n) throw new Error("Buffer smaller than the picture");
    return this.#call([4 * n, 4 * n, 8], (rgba, out, size) => {
      this.#m.HEAPU8.set(image.data.subarray(0, 4 * n), rgba);
      this.#check(this.#m._orlivane_reduce(rgba, image.width, image.height, maxSide, out, size));
      const [width, height] = new Int32Array(this.#m.HEAPU8.buffer, size, 2);
      return { data: new Uint8ClampedArray(this.#m.HEAPU8.slice(out, out + 4 * width * height)), width, height };
    });
  }

  // The window holding the most saliency, {x, y, width, height}: of {width, height}, or the
  // largest of {aspect: [w, h]} that fits. With picture: {width, height} of the full picture
  // when the map is of a reduced one, the window is given in the full picture's pixels, of
  // exactly the size or aspect asked for, centred where the map's was.
  bestCrop(map, { width, height, aspect, picture } = {}) {
    const byAspect = aspect !== undefined;
    const [a, b] = byAspect ? aspect : [width, height];
    if (!Number.isInteger(a) || !Number.isInteger(b)) throw new Error("Unsupported picture size: give width and height, or aspect");
    const full = picture ?? mapOf(map);
    sizeOf(full.width, full.height);
    return this.#onMap(map, [16], (values, m, box) => {
      this.#check(this.#m._orlivane_best_crop(values, m.width, m.height, a, b, byAspect ? 1 : 0, full.width, full.height, box));
      const [x, y, w, h] = new Int32Array(this.#m.HEAPU8.buffer, box, 4);
      return { x, y, width: w, height: h };
    });
  }
}

export default Orlivane;
