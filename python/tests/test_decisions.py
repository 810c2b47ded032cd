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


def test_reduced_pictures_for_quick_decisions(tmp_path):
    from PIL import Image
    photo = Image.open(os.path.join(ROOT, "data", "coffee.bmp")).resize((1200, 800))
    photo.save(tmp_path / "big.jpg", quality=90)
    photo.save(tmp_path / "big.png")
    # A JPEG shrunk in the DCT domain, as Pillow's draft mode decodes it.
    small = orlivane.load(tmp_path / "big.jpg", reduce_to=300)
    draft = Image.open(tmp_path / "big.jpg")
    draft.draft("RGB", (300, 200))
    assert np.array_equal(small, np.asarray(draft.convert("RGB")))
    # Any other picture by whole-block means, rounded: 1200 x 800 by 3 is 400 x 267, the
    # last row of blocks two pixels high.
    full = np.asarray(photo, dtype=np.int64)
    reduced = orlivane.load(tmp_path / "big.png", reduce_to=400)
    assert reduced.shape == (267, 400, 3)
    padded = np.zeros((801, 1200, 3), dtype=np.int64)
    padded[:800] = full
    sums = padded.reshape(267, 3, 400, 3, 3).sum(axis=(1, 3))
    counts = np.full((267, 400, 1), 9)
    counts[-1] = 6
    assert np.array_equal(reduced, (2 * sums + counts) // (2 * counts))
    # A decision on the reduced map, in the full picture's pixels, of exactly the aspect asked.
    saliency = orlivane.saliency_map(small)
    for aspect in ((1, 1), (16, 9), (4, 5)):
        x, y, w, h = orlivane.best_crop(saliency, aspect=aspect, picture_size=(1200, 800))
        fx, fy, fw, fh = orlivane.best_crop(orlivane.saliency_map(np.asarray(photo)), aspect=aspect)
        assert (w, h) == (fw, fh) and abs(x - fx) <= 24 and abs(y - fy) <= 24, aspect
        assert 0 <= x <= 1200 - w and 0 <= y <= 800 - h
    assert orlivane.best_crop(saliency, size=(500, 300), picture_size=(1200, 800))[2:] == (500, 300)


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
    (lambda: orlivane.load(os.path.join(ROOT, "data", "coffee.bmp"), reduce_to=0), ValueError),
    (lambda: orlivane.thumbnail(np.zeros((30, 40, 3), dtype=np.uint8), (0, 10)), ValueError),
    (lambda: orlivane.thumbnail(np.zeros((30, 40, 3), dtype=np.uint8), (10, 10), map=np.zeros((3, 4))), ValueError),
])
def test_errors(call, error):
    with pytest.raises(error):
        call()
