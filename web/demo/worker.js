// The computation, off the page's thread: a picture in, its map, overlay and decisions out.
import { Orlivane } from "./orlivane/index.js";

const orlivane = Orlivane.load();

self.onmessage = async ({ data: { id, image, aspect } }) => {
  try {
    const o = await orlivane;
    const start = performance.now();
    const map = o.saliencyMap(image);
    const gray = o.gray(map);
    const overlay = o.overlay(image, map);
    const focus = o.focalPoint(map);
    const crop = o.bestCrop(map, { aspect });
    const ms = performance.now() - start;
    self.postMessage({ id, width: image.width, height: image.height, gray, overlay: overlay.data, focus, crop, ms },
                     [gray.buffer, overlay.data.buffer]);
  } catch (error) {
    self.postMessage({ id, error: String(error.message ?? error) });
  }
};
