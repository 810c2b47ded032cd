#!/usr/bin/python3
"""Python figures on one picture, in one process: the decode speed of a 12-megapixel JPEG and
PNG through orlivane.load against Pillow's Image.open(f).convert("RGB"), the package's
import time, and saliency_map against OpenCV's static saliency (python3-opencv), when there.
Usage: python_peers.py PICTURE.bmp WORK_FOLDER  (PYTHONPATH holding the package)"""
import os
import statistics
import subprocess
import sys
import time


def median_seconds(call, runs=5):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times), max(times) - min(times)


def main():
    picture, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    start = time.perf_counter()
    import orlivane  # noqa: E402 - the import is what is timed
    imported = time.perf_counter() - start
    fresh = subprocess.run([sys.executable, "-X", "importtime", "-c", "import orlivane"], capture_output=True, text=True)
    total_us = [int(l.split("|")[1]) for l in fresh.stderr.splitlines() if l.strip().endswith("orlivane")]
    print("import orlivane: %.1f ms in this process, %.1f ms cumulative in a fresh one"
          % (imported * 1e3, (total_us[-1] / 1e3) if total_us else float("nan")))
    image = orlivane.load(picture)
    pixels = image.shape[0] * image.shape[1]
    print("picture: %d x %d (%.1f MP)" % (image.shape[1], image.shape[0], pixels / 1e6))
    try:
        from PIL import Image
        jpeg, png = os.path.join(work, "photo.jpg"), os.path.join(work, "photo.png")
        Image.fromarray(image).save(jpeg, quality=90)
        Image.fromarray(image).save(png)
        for name, path in (("JPEG", jpeg), ("PNG", png)):
            ours, ours_noise = median_seconds(lambda: orlivane.load(path))
            pillow, pillow_noise = median_seconds(lambda: Image.open(path).convert("RGB").load())
            print("decode %s: orlivane.load %.1f MP/s, Pillow %.1f MP/s (ratio %.2f; spread %.0f and %.0f ms)"
                  % (name, pixels / ours / 1e6, pixels / pillow / 1e6, pillow / ours, ours_noise * 1e3, pillow_noise * 1e3))
    except ImportError:
        print("decode: no Pillow (python3-pil) here")
    ours, noise = median_seconds(lambda: orlivane.saliency_map(image), runs=5)
    print("saliency_map: %.3f s (%.1f ns a pixel, spread %.0f ms)" % (ours, ours / pixels * 1e9, noise * 1e3))
    try:
        import cv2
        # PNG maps and overlays at default settings, against OpenCV's imwrite of the same.
        saliency = orlivane.saliency_map(image)
        for name, array in (("map", orlivane.gray(saliency)), ("overlay", orlivane.overlay(image, saliency))):
            ours_file, their_file = os.path.join(work, "ours.png"), os.path.join(work, "theirs.png")
            theirs_array = array if array.ndim == 2 else array[:, :, ::-1].copy()
            ours, ours_noise = median_seconds(lambda: orlivane.save(ours_file, array))
            theirs, their_noise = median_seconds(lambda: cv2.imwrite(their_file, theirs_array))
            print("PNG %s: orlivane.save %.3f s, %.2f MB; cv2.imwrite %.3f s, %.2f MB (%.2f x its time; spread %.0f and %.0f ms)"
                  % (name, ours, os.path.getsize(ours_file) / 1e6, theirs, os.path.getsize(their_file) / 1e6,
                     ours / theirs, ours_noise * 1e3, their_noise * 1e3))
        bgr = image[:, :, ::-1].copy()
        fine = cv2.saliency.StaticSaliencyFineGrained_create()
        spectral = cv2.saliency.StaticSaliencySpectralResidual_create()
        for name, detector in (("StaticSaliencyFineGrained", fine), ("StaticSaliencySpectralResidual", spectral)):
            theirs, their_noise = median_seconds(lambda: detector.computeSaliency(bgr), runs=3)
            print("OpenCV %s: %.3f s (%.2f x orlivane's time; spread %.0f ms)" % (name, theirs, theirs / ours, their_noise * 1e3))
    except (ImportError, AttributeError):
        print("OpenCV: no python3-opencv with its saliency module here")
        return
    # Whole scripts, each in a fresh interpreter: read the picture, compute, write the map.
    scripts = {
        "orlivane": "import orlivane, sys; orlivane.save(sys.argv[2], orlivane.gray(orlivane.saliency_map(orlivane.load(sys.argv[1]))))",
        "OpenCV StaticSaliencyFineGrained": "import cv2, sys; ok, m = cv2.saliency.StaticSaliencyFineGrained_create()"
                                            ".computeSaliency(cv2.imread(sys.argv[1])); cv2.imwrite(sys.argv[2], m)",
    }
    whole = {}
    for name, code in scripts.items():
        out = os.path.join(work, "whole.png")
        whole[name], spread = median_seconds(
            lambda: subprocess.run([sys.executable, "-c", code, picture, out], check=True), runs=3)
        print("whole script, %s: %.3f s (spread %.0f ms)" % (name, whole[name], spread * 1e3))
    print("whole script ratio: OpenCV fine-grained takes %.2f x orlivane's time"
          % (whole["OpenCV StaticSaliencyFineGrained"] / whole["orlivane"]))


if __name__ == "__main__":
    main()
