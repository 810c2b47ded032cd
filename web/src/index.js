// Orlivane for JavaScript: saliency maps of pictures (gray, RGB or RGBA bytes) and the decisions
// drawn from them (focal point, mask, regions, best crop, thumbnail), bit for bit those of the
// C++ library: given the picture the map was made from, the subject's, as the batch tool's.
// Decoding stays with the caller: a canvas's ImageData in a browser, sharp's raw() in Node.
import { describe, flag, optionsOf, whole } from "./checks.js";
import createOrlivaneModule from "./orlivane_module.mjs";

const utf8 = new TextEncoder();
const CHANNELS = [1, 3, 4];

export class Orlivane {
  #m;
  #largest;
  #reported;
  #kinds;
  #minScale;
  #mostCrops;

  constructor(module) {
    this.#m = module;
    this.#largest = module._orlivane_largest_picture();
    this.#reported = module._orlivane_reported_regions();
    this.#kinds = Array.from({ length: module._orlivane_threshold_kinds() },
                             (_, i) => module.UTF8ToString(module._orlivane_threshold_kind_name(i)));
    this.#minScale = module._orlivane_default_min_scale();
    this.#mostCrops = module._orlivane_most_ranked_crops();
  }

  // The module, instantiated once; everything it allocates it frees itself.
  static async load() {
    return new Orlivane(await createOrlivaneModule());
  }

  // The bytes the module's memory holds: it grows to the largest picture seen and no more.
  get memoryBytes() {
    return this.#m.HEAPU8.length;
  }

  #size(width, height, words = "Unsupported picture size: ") {
    whole("width", width, 0, this.#largest, words);
    whole("height", height, 0, this.#largest, words);
    if (width * height > this.#largest) throw new RangeError(`${words}${width} x ${height} is past ${this.#largest} pixels`);
    return width * height;
  }

  // {data, width, height, channels}: gray (1), RGB (3) or RGBA (4, the default) bytes, exactly
  // width x height x channels of them. A length that fits another count names it, since
  // sharp's raw() gives 3 channels for most photos.
  #image(image, method) {
    if (image === null || typeof image !== "object") throw new TypeError(`${method}: a picture is {data, width, height}, not ${describe(image)}`);
    const { data, width, height, channels = 4 } = image;
    const n = this.#size(width, height);
    if (!(data instanceof Uint8Array || data instanceof Uint8ClampedArray))
      throw new TypeError(`${method}: data must be a Uint8Array or Uint8ClampedArray of pixel bytes`);
    if (!CHANNELS.includes(channels)) {
      const hint = channels === 2 ? " (gray with alpha: drop the alpha first, as sharp's removeAlpha() does)" : "";
      throw new (typeof channels === "number" ? RangeError : TypeError)(
        `${method}: channels must be 1 (gray), 3 (RGB) or 4 (RGBA), not ${describe(channels)}${hint}`);
    }
    if (data.length !== channels * n) {
      const fits = n > 0 && CHANNELS.find((c) => c !== channels && data.length === c * n);
      throw new RangeError(`Buffer ${data.length < channels * n ? "smaller" : "larger"} than the picture: data must hold ` +
                           `width x height x channels bytes, ${width} x ${height} x ${channels} = ${channels * n}, not ` +
                           `${data.length}${fits ? `; that is ${fits} byte${fits > 1 ? "s" : ""} a pixel: give channels: ${fits}` : ""}`);
    }
    return { data, width, height, n, channels };
  }

  // The picture's pixels as RGBA at `at` in the module's memory (room for 4 x n bytes); alpha
  // is never read, so gray and RGB get 255.
  #put({ data, n, channels }, at) {
    const heap = this.#m.HEAPU8;
    if (channels === 4) return heap.set(data, at);
    const rgba = heap.subarray(at, at + 4 * n);
    if (channels === 3)
      for (let i = 0, j = 0; i < 4 * n; i += 4, j += 3) {
        rgba[i] = data[j];
        rgba[i + 1] = data[j + 1];
        rgba[i + 2] = data[j + 2];
        rgba[i + 3] = 255;
      }
    else
      for (let i = 0, j = 0; j < n; i += 4, ++j) {
        rgba[i] = rgba[i + 1] = rgba[i + 2] = data[j];
        rgba[i + 3] = 255;
      }
  }

  // A map: a Float64Array with width and height, as saliencyMap gives, or {data, width,
  // height}; exactly width x height values.
  #map(map, method) {
    const data = map instanceof Float64Array ? map : map?.data;
    if (!(data instanceof Float64Array)) throw new TypeError(`${method}: a map is a Float64Array, as saliencyMap gives`);
    const { width, height } = map;
    const n = this.#size(width, height);
    if (data.length !== n)
      throw new RangeError(`Buffer ${data.length < n ? "smaller" : "larger"} than the picture: the map must hold ` +
                           `width x height values, ${n}, not ${data.length}`);
    return { data, width, height, n };
  }

  // Allocates the buffers (bytes each), hands their addresses to `use` and frees them,
  // whatever happens. Refused before anything is allocated when they and `working` more
  // bytes could not all be had: the module's memory grows but never shrinks.
  #call(bytes, use, working = 0) {
    const sizes = bytes.map((n) => Math.max(8, n));
    this.#check(this.#m._orlivane_room_for(sizes.reduce((a, n) => a + n, working)));
    const pointers = [];
    try {
      for (const n of sizes) {
        const p = this.#m._malloc(n) >>> 0;  // addresses past 2 GB are unsigned
        if (!p) this.#check(this.#outOfMemory());
        pointers.push(p);
      }
      return use(...pointers);
    } finally {
      for (const p of pointers) this.#m._free(p);
    }
  }

  // The library's OutOfMemory, as it answers for more than any memory holds.
  #outOfMemory() {
    return this.#m._orlivane_room_for(Infinity);
  }

  #check(status) {
    if (status !== 0) throw new Error(this.#m.UTF8ToString(this.#m._orlivane_status_text(status)));
  }

  #doubles(pointer, n) {
    return new Float64Array(this.#m.HEAPU8.buffer, pointer, n).slice();
  }

  #bytes(pointer, n) {
    return new Uint8ClampedArray(this.#m.HEAPU8.slice(pointer, pointer + n));
  }

  // The words of the decisions, read by the library's one grammar, as the batch tool and
  // Python read them: `use` gets the UTF-8 bytes' address and length, and room for the answer.
  #words(text, what, use) {
    if (typeof text !== "string") throw new TypeError(`${what} must be a string, not ${describe(text)}`);
    const bytes = utf8.encode(text);
    return this.#call([bytes.length, 16], (at, out) => {
      this.#m.HEAPU8.set(bytes, at);
      return use(at, bytes.length, out);
    });
  }

  // "adaptive", "otsu", "topP%" (P from 0 to 100) or a level from 0 to 255, in any case:
  // {kind, value}, the kind by the library's name ("adaptive", "fixed", "otsu", "topPercent").
  parseThreshold(text) {
    return this.#words(text, "a threshold", (at, length, out) => {
      if (!this.#m._orlivane_parse_threshold(at, length, out))
        throw new RangeError(`Unsupported threshold: 'adaptive', 'otsu', 'topP%' or a level from 0 to 255, not ${describe(text)}`);
      const [kind, value] = this.#doubles(out, 2);
      return { kind: this.#kinds[kind], value };
    });
  }

  // "W:H", an aspect ({aspect: [w, h]}), or "WxH", a size ({width, height}), as bestCrop takes them.
  parseCrop(text) {
    return this.#words(text, "a crop", (at, length, out) => {
      if (!this.#m._orlivane_parse_crop(at, length, out))
        throw new RangeError(`a crop is W:H (an aspect) or WxH (a size), each from 1 to ${this.#largest}, not ${describe(text)}`);
      const [byAspect, width, height] = new Int32Array(this.#m.HEAPU8.buffer, out, 3);
      return byAspect ? { aspect: [width, height] } : { width, height };
    });
  }

  // "WxH", a thumbnail's {width, height}.
  parseSize(text) {
    return this.#words(text, "a size", (at, length, out) => {
      if (!this.#m._orlivane_parse_size(at, length, out))
        throw new RangeError(`a size is WxH, each from 1 to ${this.#largest}, not ${describe(text)}`);
      const [width, height] = new Int32Array(this.#m.HEAPU8.buffer, out, 2);
      return { width, height };
    });
  }

  // A level as a number (refused by the library outside 0..255), or the grammar's words.
  #threshold(threshold) {
    if (typeof threshold === "number") return [this.#kinds.indexOf("fixed"), threshold];
    if (typeof threshold !== "string")
      throw new TypeError(`a threshold is 'adaptive', 'otsu', 'topP%' or a level, not ${describe(threshold)}`);
    const { kind, value } = this.parseThreshold(threshold);
    return [this.#kinds.indexOf(kind), value];
  }

  // {data, width, height, channels} to a Float64Array of width x height (with .width and
  // .height): 0 to 255 with normalise, else the raw sums. lowMemory stores no L*a*b* plane
  // (noise: about 13 bytes a pixel instead of 29, in about twice the time); the same values.
  saliencyMap(image, options) {
    const { normalise = true, lowMemory = false } = optionsOf("saliencyMap", options, ["normalise", "lowMemory"]);
    flag("normalise", normalise);
    flag("lowMemory", lowMemory);
    const picture = this.#image(image, "saliencyMap"), { width, height, n } = picture;
    const working = this.#m._orlivane_saliency_bytes(width, height, lowMemory ? 1 : 0);
    return this.#call([4 * n, 8 * n], (rgba, out) => {
      this.#put(picture, rgba);
      this.#check(this.#m._orlivane_saliency_map(rgba, width, height, normalise ? 1 : 0, lowMemory ? 1 : 0, out));
      return Object.assign(this.#doubles(out, n), { width, height });
    }, working);
  }

  // The gray levels of a normalised map, as the program writes them.
  gray(map) {
    const { data, n } = this.#map(map, "gray");
    return this.#call([8 * n, n], (values, gray) => {
      new Float64Array(this.#m.HEAPU8.buffer, values, n).set(data);
      this.#check(this.#m._orlivane_gray(values, n, gray));
      return this.#bytes(gray, n);
    });
  }

  // The picture blended half and half with its map's colours: ImageData-shaped RGBA (channels 4).
  overlay(image, map) {
    const picture = this.#image(image, "overlay"), { width, height, n } = picture;
    const m = this.#map(map, "overlay");
    if (m.width !== width || m.height !== height) throw new RangeError("overlay: the map and the picture differ in size");
    return this.#call([4 * n, 8 * n], (rgba, values) => {
      this.#put(picture, rgba);
      new Float64Array(this.#m.HEAPU8.buffer, values, n).set(m.data);
      this.#check(this.#m._orlivane_overlay(rgba, values, width, height));
      return { data: this.#bytes(rgba, 4 * n), width, height, channels: 4 };
    }, 4 * n);
  }

  #onMap(m, extra, use, working = 0) {
    return this.#call([8 * m.n, ...extra], (values, ...rest) => {
      new Float64Array(this.#m.HEAPU8.buffer, values, m.n).set(m.data);
      return use(values, ...rest);
    }, working);
  }

  // The picture a map was made from (image, of the map's size): its detail is put beside the
  // map in the module's memory, and `use` gets both.
  #withDetail(m, image, method, extra, use, working = 0) {
    const picture = this.#image(image, method);
    if (picture.width !== m.width || picture.height !== m.height)
      throw new RangeError(`${method}: the image and the map differ in size`);
    return this.#call([8 * m.n, 4 * m.n, 8 * m.n, ...extra], (values, rgba, detail, ...rest) => {
      new Float64Array(this.#m.HEAPU8.buffer, values, m.n).set(m.data);
      this.#put(picture, rgba);
      this.#check(this.#m._orlivane_detail(rgba, m.width, m.height, detail));
      return use(values, detail, ...rest);
    }, working + 8 * m.n);
  }

  // The smallest scale of the subject's windows, as the library accepts it.
  #scale(value, method) {
    if (value === undefined) return this.#minScale;
    if (typeof value !== "number") throw new TypeError(`${method}: minScale must be a number, not ${describe(value)}`);
    if (!this.#m._orlivane_min_scale_accepted(value))
      throw new RangeError(`${method}: minScale must be above 0 and at most 1, not ${value}`);
    return value;
  }

  // Where a viewer looks first, {x, y}. With image (the picture the map was made from), a
  // point on the subject, weighed by where the picture is sharp: the batch tool's focus.
  // Without it, the map's saliency-weighted centroid. The centre for a map with no saliency.
  // With picture: {width, height} of the full picture when the map is of a reduced one, in
  // the full picture's pixels (each axis by its own ratio).
  focalPoint(map, options) {
    const { picture, image } = optionsOf("focalPoint", options, ["picture", "image"]);
    const m = this.#map(map, "focalPoint");
    const full = picture === undefined ? { width: 0, height: 0 } : this.#picture(picture, "picture");
    const point = (xy) => {
      const [x, y] = this.#doubles(xy, 2);
      return { x, y };
    };
    if (image !== undefined)
      return this.#withDetail(m, image, "focalPoint", [16], (values, detail, xy) => {
        this.#check(this.#m._orlivane_subject_focus(values, detail, m.width, m.height, full.width, full.height, xy));
        return point(xy);
      });
    return this.#onMap(m, [16], (values, xy) => {
      this.#check(this.#m._orlivane_focal_point(values, m.width, m.height, full.width, full.height, xy));
      return point(xy);
    });
  }

  // A 0/255 Uint8ClampedArray of the map's size. With image (the picture the map was made
  // from): the subject's mask, the batch tool's bare --mask. With threshold instead: the
  // pixels where the map is above the threshold's level, as --mask=T ("adaptive" without
  // either). As in Python, the threshold may stand in place of the options: mask(map, "otsu").
  mask(map, options) {
    if (typeof options === "string" || typeof options === "number") options = { threshold: options };
    const { threshold, image } = optionsOf("mask", options, ["threshold", "image"]);
    if (threshold !== undefined && image !== undefined)
      throw new TypeError("mask: a threshold cuts the map alone, the image gives the subject's; give one of them");
    const m = this.#map(map, "mask");
    if (image !== undefined)
      return this.#withDetail(m, image, "mask", [m.n], (values, detail, out) => {
        this.#check(this.#m._orlivane_subject_mask(values, detail, m.width, m.height, out));
        return this.#bytes(out, m.n);
      }, 2 * m.n);
    const [kind, value] = this.#threshold(threshold ?? "adaptive");
    return this.#onMap(m, [m.n], (values, out) => {
      this.#check(this.#m._orlivane_mask(values, m.width, m.height, kind, value, out));
      return this.#bytes(out, m.n);
    });
  }

  // At most limit (5, as a report gives) regions, [{x, y, width, height, pixels, saliencySum,
  // meanSaliency, centroid: {x, y}}]. With image: the parts of the subject's mask, ranked as
  // a viewer would, the first the subject (the report's box). Without it, or with threshold:
  // the 8-connected regions of the map's mask at that threshold, largest saliency first. As
  // in Python, the limit may stand in place of the options: regions(map, 3). With picture,
  // as focalPoint: boxes, centroids and pixel counts in the full picture's pixels.
  regions(map, options) {
    if (typeof options === "number") options = { limit: options };
    const { limit = this.#reported, threshold, picture, image } =
      optionsOf("regions", options, ["limit", "threshold", "picture", "image"]);
    whole("limit", limit, 0, this.#largest);
    if (threshold !== undefined && image !== undefined)
      throw new TypeError("regions: a threshold cuts the map alone, the image gives the subject's; give one of them");
    const m = this.#map(map, "regions");
    const full = picture === undefined ? { width: 0, height: 0 } : this.#picture(picture, "picture");
    const rowsOf = (status, result) => {
      const [rowsAt, count] = new Uint32Array(this.#m.HEAPU8.buffer, result, 2);
      try {
        this.#check(status);
        const rows = this.#doubles(rowsAt, 9 * count);
        return Array.from({ length: count }, (_, i) => {
          const [x, y, width, height, pixels, saliencySum, meanSaliency, cx, cy] = rows.subarray(9 * i, 9 * i + 9);
          return { x, y, width, height, pixels, saliencySum, meanSaliency, centroid: { x: cx, y: cy } };
        });
      } finally {
        this.#m._free(rowsAt);
      }
    };
    if (image !== undefined)
      return this.#withDetail(m, image, "regions", [8], (values, detail, result) =>
        rowsOf(this.#m._orlivane_subject_regions(values, detail, m.width, m.height, limit, full.width, full.height,
                                                 result), result), 4 * m.n);
    const [kind, value] = this.#threshold(threshold ?? "adaptive");
    return this.#onMap(m, [8], (values, result) =>
      rowsOf(this.#m._orlivane_regions(values, m.width, m.height, kind, value, limit, full.width, full.height, result),
             result), 2 * m.n);
  }

  // The picture reduced by whole-block means until its longest side is at most maxSide, for
  // decisions that need no full picture: its map costs a fraction of the full one's.
  reduce(image, maxSide) {
    const picture = this.#image(image, "reduce"), { width, height, n } = picture;
    whole("maxSide", maxSide, 1, this.#largest, "Unsupported picture size: ");
    return this.#call([4 * n, 4 * n, 8], (rgba, out, size) => {
      this.#put(picture, rgba);
      this.#check(this.#m._orlivane_reduce(rgba, width, height, maxSide, out, size));
      const [w, h] = new Int32Array(this.#m.HEAPU8.buffer, size, 2);
      return { data: this.#bytes(out, 4 * w * h), width: w, height: h, channels: 4 };
    });
  }

  // A picture's {width, height} (an ImageData will do), each from 1.
  #picture(picture, what) {
    if (picture === null || typeof picture !== "object") throw new TypeError(`${what} is {width, height}, not ${describe(picture)}`);
    whole(`${what} width`, picture.width, 1, this.#largest, "Unsupported picture size: ");
    whole(`${what} height`, picture.height, 1, this.#largest, "Unsupported picture size: ");
    return picture;
  }

  // The window a crop asks for, from its options or its words: [a, b, byAspect].
  #window(options, method, known) {
    if (typeof options === "string") options = this.parseCrop(options);
    if (typeof options?.aspect === "string") {
      const window = this.parseCrop(options.aspect);
      if (!window.aspect) throw new RangeError(`${method}: an aspect is W:H, not ${describe(options.aspect)}`);
      options = { ...options, aspect: window.aspect };
    }
    const o = optionsOf(method, options, known);
    const bySize = o.width !== undefined || o.height !== undefined, byAspect = o.aspect !== undefined;
    if (bySize === byAspect) throw new TypeError(`${method}: give {width, height} or {aspect: [w, h]}, one of them`);
    if (byAspect) {
      if (!Array.isArray(o.aspect) || o.aspect.length !== 2) throw new TypeError(`${method}: aspect is [w, h], not ${describe(o.aspect)}`);
      const [a, b] = o.aspect.map((v, i) => whole(`aspect ${i ? "height" : "width"}`, v, 1, this.#largest, "Unsupported picture size: "));
      return { o, window: [a, b, 1] };
    }
    return { o, window: [whole("width", o.width, 1, this.#largest, "Unsupported picture size: "),
                         whole("height", o.height, 1, this.#largest, "Unsupported picture size: "), 0] };
  }

  // Ranked crops from the module's rows of five doubles.
  #ranked(use, count) {
    return this.#call([40 * count, 8], (out, found) => {
      this.#check(use(out, found));
      const n = new Int32Array(this.#m.HEAPU8.buffer, found, 1)[0];
      const rows = this.#doubles(out, 5 * n);
      return Array.from({ length: n }, (_, i) => {
        const [x, y, width, height, score] = rows.subarray(5 * i, 5 * i + 5);
        return { x, y, width, height, score };
      });
    });
  }

  #subjectCrops(m, o, window, count, method) {
    const full = o.picture === undefined ? m : this.#picture(o.picture, "picture");
    const minScale = this.#scale(o.minScale, method);
    return this.#withDetail(m, o.image, method, [], (values, detail) =>
      this.#ranked((out, found) => this.#m._orlivane_subject_crops(values, detail, m.width, m.height, ...window,
                                                                   full.width, full.height, minScale, count, out, found),
                   count), 8 * m.n);
  }

  // The window {x, y, width, height} of {width, height}, or the largest of {aspect: [w, h]}
  // that fits, one of them. With image (the picture the map was made from): the window that
  // best holds the subject, the map weighed by where the picture is sharp, as the batch
  // tool's --crop; minScale (above 0, at most 1, as --min-scale) lets it take a tighter window
  // of the same aspect where the subject fits one. Without image, the map alone: the window
  // holding the most saliency. With picture: {width, height} of the full picture when the map
  // (and image) are of a reduced one, the window is given in the full picture's pixels, of
  // exactly the size or aspect asked for, centred where the map's was. A crop's words stand
  // for the size or aspect: bestCrop(map, "16:9"), {aspect: "16:9"}.
  bestCrop(map, options) {
    const { o, window } = this.#window(options, "bestCrop", ["width", "height", "aspect", "picture", "image", "minScale"]);
    const m = this.#map(map, "bestCrop");
    if (o.image !== undefined) {
      const [{ x, y, width, height }] = this.#subjectCrops(m, o, window, 1, "bestCrop");
      return { x, y, width, height };
    }
    if (o.minScale !== undefined && o.minScale !== this.#minScale)
      throw new TypeError("bestCrop: minScale is the subject's: give the image too");
    const full = o.picture === undefined ? m : this.#picture(o.picture, "picture");
    return this.#onMap(m, [16], (values, box) => {
      this.#check(this.#m._orlivane_best_crop(values, m.width, m.height, ...window, full.width, full.height, box));
      const [x, y, width, height] = new Int32Array(this.#m.HEAPU8.buffer, box, 4);
      return { x, y, width, height };
    }, 8 * m.n);
  }

  // Up to count (3; 1 to 100) ranked windows, best first, [{x, y, width, height, score}]: the
  // first is bestCrop's with the same options, each later one another choice, the scores
  // comparable within the call. They rank the subject: image is required. The batch tool's
  // report under --crop with --crops.
  bestCrops(map, options) {
    const { o, window } = this.#window(options, "bestCrops",
                                       ["width", "height", "aspect", "picture", "image", "minScale", "count"]);
    if (o.image === undefined) throw new TypeError("bestCrops ranks the subject's windows: give the image too");
    const count = whole("count", o.count ?? 3, 1, this.#mostCrops);
    return this.#subjectCrops(this.#map(map, "bestCrops"), o, window, count, "bestCrops");
  }

  // The crop of a picture in one call, {x, y, width, height} in its pixels: the picture reduced
  // to a longest side of decideAt (512 by default; reduce's block means), its map and detail,
  // and the subject's window of {width, height} or {aspect}, as orlivane-batch --no-map
  // --decide-at decideAt --crop decides it, and as bestCrop(saliencyMap(reduce(image, decideAt)),
  // {..., image: reduce(image, decideAt), picture: image}) does, without copying the steps out.
  crop(image, options) {
    const { o, window } = this.#window(options, "crop", ["width", "height", "aspect", "decideAt", "minScale"]);
    const decideAt = whole("decideAt", o.decideAt ?? 512, 1, this.#largest, "Unsupported picture size: ");
    const minScale = this.#scale(o.minScale, "crop");
    const picture = this.#image(image, "crop"), { width, height, n } = picture;
    const side = Math.min(decideAt, Math.max(width, height));
    return this.#call([4 * n], (rgba) => {
      this.#put(picture, rgba);
      const [{ x, y, width: w, height: h }] = this.#ranked((out, found) =>
        this.#m._orlivane_crop(rgba, width, height, decideAt, ...window, minScale, 1, out, found), 1);
      return { x, y, width: w, height: h };
    }, 48 * side * side);
  }

  // A thumbnail of {width, height}, as the batch tool makes it: the subject's window of that
  // aspect (as bestCrop with the image), down to minScale of it, resampled (Catmull-Rom).
  // map: the picture's, or a reduced copy's made by reduce (the window is then placed in the
  // full picture, the detail taken from the picture reduced alike), or null to compute it.
  // ImageData-shaped RGBA (channels 4), with the window taken in crop. Never larger than
  // the window unless enlarge is true (as --enlarge): a picture that holds no window of that
  // size gives the largest window of the aspect, as it is. The size may be given as words:
  // thumbnail(image, map, "120x80").
  thumbnail(image, map, options) {
    if (typeof options === "string") options = this.parseSize(options);
    const { width, height, minScale, enlarge } =
      optionsOf("thumbnail", options, ["width", "height", "minScale", "enlarge"]);
    const scale = this.#scale(minScale, "thumbnail");
    if (enlarge !== undefined && typeof enlarge !== "boolean")
      throw new TypeError(`thumbnail: enlarge must be true or false, not ${describe(enlarge)}`);
    if (width === undefined || height === undefined) throw new TypeError("thumbnail: give {width, height}");
    const t = this.#size(whole("width", width, 1, this.#largest, "Unsupported picture size: "),
                         whole("height", height, 1, this.#largest, "Unsupported picture size: "));
    const picture = this.#image(image, "thumbnail");
    const m = this.#map(map ?? this.saliencyMap(image), "thumbnail");
    // Undefined: the library's default. Enlarged or not, no side is larger than asked.
    const choice = enlarge === undefined ? -1 : enlarge ? 1 : 0;
    return this.#call([4 * picture.n, 8 * m.n, 4 * t, 24], (rgba, values, out, box) => {
      this.#put(picture, rgba);
      new Float64Array(this.#m.HEAPU8.buffer, values, m.n).set(m.data);
      this.#check(this.#m._orlivane_thumbnail(rgba, picture.width, picture.height, values, m.width, m.height,
                                               width, height, scale, choice, out, box));
      const [x, y, w, h, tw, th] = new Int32Array(this.#m.HEAPU8.buffer, box, 6);
      return { data: this.#bytes(out, 4 * tw * th), width: tw, height: th, channels: 4, crop: { x, y, width: w, height: h } };
    }, 8 * m.n + 7 * picture.n + 7 * t + 12 * m.n + 4 * m.n);
  }
}

export default Orlivane;
