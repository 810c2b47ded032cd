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
  /** With picture, the map is of a reduced copy and the point is given in the picture's pixels. */
  focalPoint(map: SaliencyMap, options?: { picture?: { width: number; height: number } }): { x: number; y: number };
  /** The threshold may stand in place of the options, as in Python: mask(map, "otsu"). */
  mask(map: SaliencyMap, options?: { threshold?: Threshold } | Threshold): Uint8ClampedArray;
  /** At most limit (default 5) regions; the limit may stand in place of the options: regions(map, 3). */
  regions(
    map: SaliencyMap,
    options?: { limit?: number; threshold?: Threshold; picture?: { width: number; height: number } } | number,
  ): Region[];
  reduce(image: Picture, maxSide: number): RgbaPicture;
  /** A size or an aspect, not both; or a crop's words, bestCrop(map, "16:9"). */
  bestCrop(
    map: SaliencyMap,
    options:
      | (({ width: number; height: number } | { aspect: [number, number] | `${number}:${number}` }) & {
          picture?: { width: number; height: number };
        })
      | CropWords,
  ): Box;
  /**
   * width x height: the best window of that aspect, resampled (Catmull-Rom), as the batch
   * tool's --thumbnail; never larger than the window unless enlarge (false by default, as
   * --enlarge), the window as it is where the picture holds none of that size. map: the
   * picture's, a reduced copy's, or null to compute it.
   */
  thumbnail(
    image: Picture,
    map: SaliencyMap | null | undefined,
    options: { width: number; height: number; enlarge?: boolean } | `${number}x${number}`,
  ): RgbaPicture & { crop: Box };
  /** The library's one grammar, as the batch tool and Python read the words; RangeError for others. */
  parseThreshold(text: string): { kind: "adaptive" | "fixed" | "otsu" | "topPercent"; value: number };
  parseCrop(text: string): { aspect: [number, number] } | { width: number; height: number };
  parseSize(text: string): { width: number; height: number };
}

export default Orlivane;
