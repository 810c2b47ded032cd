/** RGBA bytes of a picture, rows top first: an ImageData, or sharp's raw() output with its size. */
export interface RgbaImage {
  data: Uint8Array | Uint8ClampedArray;
  width: number;
  height: number;
}

/** A saliency map: one double a pixel, 0 to 255 when normalised. */
export type SaliencyMap = Float64Array & { width: number; height: number };

/** "adaptive" (twice the mean), "otsu", "top P%" or a level from 0 to 255. */
export type Threshold = "adaptive" | "otsu" | `top ${number}%` | `top${number}%` | number;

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

export class Orlivane {
  /** Instantiates the WebAssembly module; every buffer it uses it frees itself. */
  static load(): Promise<Orlivane>;
  /** The bytes the module's memory holds. */
  readonly memoryBytes: number;
  /** lowMemory stores no L*a*b* plane: about 13 bytes a pixel for noise instead of 29, in about twice the time; the same values. */
  saliencyMap(image: RgbaImage, options?: { normalise?: boolean; lowMemory?: boolean }): SaliencyMap;
  gray(map: SaliencyMap): Uint8ClampedArray;
  overlay(image: RgbaImage, map: SaliencyMap): { data: Uint8ClampedArray; width: number; height: number };
  focalPoint(map: SaliencyMap): { x: number; y: number };
  mask(map: SaliencyMap, options?: { threshold?: Threshold }): Uint8ClampedArray;
  regions(map: SaliencyMap, options?: { limit?: number; threshold?: Threshold }): Region[];
  reduce(image: RgbaImage, maxSide: number): { data: Uint8ClampedArray; width: number; height: number };
  bestCrop(
    map: SaliencyMap,
    options: ({ width: number; height: number } | { aspect: [number, number] }) & { picture?: { width: number; height: number } },
  ): Box;
}

export default Orlivane;
