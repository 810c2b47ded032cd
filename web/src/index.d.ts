/**
 * A picture's bytes, rows top first, width x height x channels of them: an ImageData, or
 * sharp's raw() output with its info ({data, ...info}). Alpha is never read.
 */
export interface Picture {
  data: Uint8Array | Uint8ClampedArray;
  width: number;
  height: number;
  /**
   * 1 gray, 3 RGB, 4 RGBA (the default); the same colours give the same map whichever. Any
   * other count is refused when called; a number here so that sharp's info.channels fits.
   */
  channels?: number;
}

/** An earlier name of Picture. */
export type RgbaImage = Picture;

/** What overlay, reduce and thumbnail give: RGBA, as an ImageData holds it. */
export interface RgbaPicture {
  data: Uint8ClampedArray;
  width: number;
  height: number;
  channels: 4;
}

/** A saliency map: one double a pixel, 0 to 255 when normalised. */
export type SaliencyMap = Float64Array & { width: number; height: number };

/** "adaptive" (twice the mean), "otsu", "topP%" or a level from 0 to 255, the words in any case, as the batch tool reads them. */
export type Threshold = "adaptive" | "otsu" | `top${number}%` | `${number}` | number | (string & {});

/** A crop's words: "W:H" an aspect, "WxH" a size. */
export type CropWords = `${number}:${number}` | `${number}x${number}`;

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A ranked window: scores compare within one call, higher better. */
export interface ScoredBox extends Box {
  score: number;
}

export interface Size {
  width: number;
  height: number;
}

/** A window asked for: a size, or an aspect as [w, h] or its words. */
export type CropWindow = { width: number; height: number } | { aspect: [number, number] | `${number}:${number}` };

export interface Region extends Box {
  pixels: number;
  saliencySum: number;
  meanSaliency: number;
  centroid: { x: number; y: number };
}

/**
 * Every option is checked before it reaches the module: an unknown option name, a value of
 * the wrong type (TypeError) or an integer that is not whole or out of range (RangeError)
 * is refused, as are channels other than 1, 3 or 4, buffers whose length is not the
 * picture's (width x height x channels bytes, or width x height doubles for a map) and pictures that would not fit in the module's
 * memory ("Out of memory", refused before anything is allocated).
 */
export class Orlivane {
  /** Instantiates the WebAssembly module; every buffer it uses it frees itself. */
  static load(): Promise<Orlivane>;
  /** The bytes the module's memory holds. */
  readonly memoryBytes: number;
  /** lowMemory stores no L*a*b* plane: about 13 bytes a pixel for noise instead of 29, in about twice the time; the same values. */
  saliencyMap(image: Picture, options?: { normalise?: boolean; lowMemory?: boolean }): SaliencyMap;
  gray(map: SaliencyMap): Uint8ClampedArray;
  overlay(image: Picture, map: SaliencyMap): RgbaPicture;
  /**
   * Where a viewer looks first. With image (the picture the map was made from), a point on
   * the subject, as the batch tool reports it; without, the map's saliency-weighted centroid.
   * With picture, the map is of a reduced copy and the point is given in the picture's pixels.
   */
  focalPoint(map: SaliencyMap, options?: { picture?: Size; image?: Picture }): { x: number; y: number };
  /**
   * With image, the subject's mask (the batch tool's bare --mask); with threshold (or neither),
   * the map's own mask at it (--mask=T); not both. The threshold may stand in place of the
   * options, as in Python: mask(map, "otsu").
   */
  mask(map: SaliencyMap, options?: { threshold?: Threshold; image?: Picture } | Threshold): Uint8ClampedArray;
  /**
   * At most limit (default 5) regions: with image the parts of the subject's mask, ranked, the
   * first the subject; else the map's mask's at threshold. The limit may stand in place of
   * the options: regions(map, 3).
   */
  regions(
    map: SaliencyMap,
    options?: { limit?: number; threshold?: Threshold; picture?: Size; image?: Picture } | number,
  ): Region[];
  reduce(image: Picture, maxSide: number): RgbaPicture;
  /**
   * A size or an aspect, not both; or a crop's words, bestCrop(map, "16:9"). With image (the
   * picture the map was made from, or the reduced copy it was made from with picture), the
   * subject's window, as the batch tool's --crop, and minScale (above 0, at most 1) lets it be
   * tighter; without, the window of the most saliency.
   */
  bestCrop(map: SaliencyMap, options: (CropWindow & { picture?: Size; image?: Picture; minScale?: number }) | CropWords): Box;
  /** Up to count (default 3, at most 100) ranked windows, best first; image is required. */
  bestCrops(
    map: SaliencyMap,
    options: CropWindow & { image: Picture; picture?: Size; minScale?: number; count?: number },
  ): ScoredBox[];
  /**
   * The subject's crop of a picture in one call, in its pixels: decided on the picture reduced
   * to a longest side of decideAt (default 512) as reduce reduces it, as orlivane-batch
   * --no-map --decide-at N --crop does.
   */
  crop(image: Picture, options: (CropWindow & { decideAt?: number; minScale?: number }) | CropWords): Box;
  /**
   * width x height: the subject's window of that aspect, resampled (Catmull-Rom), as the batch
   * tool's --thumbnail; never larger than the window unless enlarge (false by default, as
   * --enlarge), the window as it is where the picture holds none of that size. map: the
   * picture's, a reduced copy's (made by reduce), or null to compute it.
   */
  thumbnail(
    image: Picture,
    map: SaliencyMap | null | undefined,
    options: { width: number; height: number; minScale?: number; enlarge?: boolean } | `${number}x${number}`,
  ): RgbaPicture & { crop: Box };
  /** The library's one grammar, as the batch tool and Python read the words; RangeError for others. */
  parseThreshold(text: string): { kind: "adaptive" | "fixed" | "otsu" | "topPercent"; value: number };
  parseCrop(text: string): { aspect: [number, number] } | { width: number; height: number };
  parseSize(text: string): { width: number; height: number };
}

export default Orlivane;
