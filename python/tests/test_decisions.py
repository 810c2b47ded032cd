"""The decisions from maps: answers known by construction, and the errors."""
import os

import numpy as np
import pytest

import orlivane

ROOT = os.environ.get("ORLIVANE_ROOT", os.path.join(os.path.dirname(__file__), "..", ".."))


def square_map():
    saliency = np.zeros((30, 40))
    saliency[7:15, 5:15] = 200  # a 10 x 8 square at (5, 7)
    return saliency


def test_a_bright_square_on_a_plain_field():
    saliency = square_map()
    assert orlivane.focal_point(saliency) == (10.0, 11.0)
    assert orlivane.focal_point(np.zeros((4, 6))) == (3.0, 2.0)  # the centre, with no saliency
    expected = saliency > 0
    for threshold in ("adaptive", "otsu", "top 10%", 100):
        assert np.array_equal(orlivane.mask(saliency, threshold) == 255, expected), threshold
    (region,) = orlivane.regions(saliency)
    assert (region.x, region.y, region.width, region.height, region.pixels) == (5, 7, 10, 8, 80)
    assert (region.saliency_sum, region.centroid_x, region.centroid_y) == (16000.0, 10.0, 11.0)
    assert orlivane.best_crop(saliency, size=(10, 8)) == (5, 7, 10, 8)
    assert orlivane.best_crop(saliency, aspect=(1, 1)) == (0, 0, 30, 30)
    assert orlivane.best_crop(saliency, aspect="16:9") == orlivane.best_crop(saliency, aspect=(16, 9)) == (0, 0, 40, 22)
    assert orlivane.best_crop(saliency, size="100x100") == (0, 0, 40, 30)  # cut to the picture


def test_decisions_on_a_computed_map_take_any_strides():
    saliency = orlivane.saliency_map(orlivane.load(os.path.join(ROOT, "data", "coffee.bmp")))
    flipped = np.asfortranarray(saliency)
    assert orlivane.best_crop(flipped, aspect=(4, 5)) == orlivane.best_crop(saliency, aspect=(4, 5))
    assert orlivane.regions(saliency, limit=2) == orlivane.regions(saliency)[:2]
    x, y = orlivane.focal_point(saliency)
    assert 0 < x < saliency.shape[1] and 0 < y < saliency.shape[0]


def test_thumbnails_are_the_best_window_resampled_as_pillow_resamples():
    from PIL import Image
    image = orlivane.load(os.path.join(ROOT, "data", "coffee.bmp"))
    saliency = orlivane.saliency_map(image)
    for size in ((64, 64), (160, 90), (50, 120)):
        thumb = orlivane.thumbnail(image, size, map=saliency)
        assert thumb.shape == (size[1], size[0], 3)
        x, y, w, h = orlivane.best_crop(saliency, aspect=size)
        pillow = np.asarray(Image.fromarray(image[y:y + h, x:x + w]).resize(size, Image.LANCZOS), dtype=np.float64)
        psnr = 10 * np.log10(255 ** 2 / np.mean((thumb.astype(np.float64) - pillow) ** 2))
        assert psnr > 30, (size, psnr)  # the same picture, within resampling differences
    assert np.array_equal(orlivane.thumbnail(image, "64x64"), orlivane.thumbnail(image, (64, 64), map=saliency))


@pytest.mark.parametrize("call,error", [
    (lambda: orlivane.mask(square_map(), "median"), ValueError),
    (lambda: orlivane.mask(square_map(), "top 120%"), ValueError),
    (lambda: orlivane.mask(square_map(), None), TypeError),
    (lambda: orlivane.mask(np.zeros((2, 2, 3)), "otsu"), ValueError),
    (lambda: orlivane.focal_point(np.zeros((0, 3))), ValueError),
    (lambda: orlivane.best_crop(square_map()), ValueError),
    (lambda: orlivane.best_crop(square_map(), size=(4, 4), aspect=(1, 1)), ValueError),
    (lambda: orlivane.best_crop(square_map(), size=(0, 4)), ValueError),
    (lambda: orlivane.best_crop(square_map(), aspect="wide"), ValueError),
    (lambda: orlivane.regions(square_map(), limit=-1), ValueError),
    (lambda: orlivane.thumbnail(np.zeros((30, 40, 3), dtype=np.uint8), (0, 10)), ValueError),
    (lambda: orlivane.thumbnail(np.zeros((30, 40, 3), dtype=np.uint8), (10, 10), map=np.zeros((3, 4))), ValueError),
])
def test_errors(call, error):
    with pytest.raises(error):
        call()
