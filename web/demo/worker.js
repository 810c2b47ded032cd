// The computation, off the page's thread: a picture in, its map, overlay and decisions out.
import { Orlivane } from "./orlivane/index.js";

const orlivane = Orlivane.load();

self.onmessage = async ({ data: { id, image, aspect } }) => {
  try {
    const o = await orlivane;
    const start = performance.now();
    const map = o.saliencyMap(image);
    const gray = o.gray(map);
    // The subject's point and crop: the map weighed by where the picture is sharp.
    const focus = o.focalPoint(map, { image });
    const crop = o.bestCrop(map, { aspect, image });
    const overlay = o.overlay(image, map);
    const ms = performance.now() - start;
    self.postMessage({ id, width: image.width, height: image.height, gray, overlay: overlay.data, focus, crop, ms },
                     [gray.buffer, overlay.data.buffer]);
  } catch (error) {
    self.postMessage({ id, error: String(error.message ?? error) });
  }
};
