"""The decisions from maps: answers known by construction, and the errors."""
import inspect
import json
import os
import sys
import threading
import time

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
    for threshold in ("adaptive", "otsu", "top10%", "TOP10%", 100, "100"):
        assert np.array_equal(orlivane.mask(saliency, threshold) == 255, expected), threshold
    (region,) = orlivane.regions(saliency)
    assert (region.x, region.y, region.width, region.height, region.pixels) == (5, 7, 10, 8, 80)
    assert (region.saliency_sum, region.centroid_x, region.centroid_y) == (16000.0, 10.0, 11.0)
    crop = orlivane.best_crop(saliency, size=(10, 8))
    assert isinstance(crop, orlivane.Crop) and (crop.x, crop.y, crop.width, crop.height) == (5, 7, 10, 8)
    x, y, w, h = crop
    assert (x, y, w, h) == crop == (5, 7, 10, 8)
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


def test_thumbnails_are_the_subjects_window_resampled_as_pillow_resamples():
    from PIL import Image
    image = orlivane.load(os.path.join(ROOT, "data", "coffee.bmp"))
    saliency = orlivane.saliency_map(image)
    for size in ((64, 64), (160, 90), (50, 120)):
        thumb = orlivane.thumbnail(image, size, map=saliency)
        assert thumb.shape == (size[1], size[0], 3)
        x, y, w, h = orlivane.best_crop(saliency, aspect=size, image=image)
        pillow = np.asarray(Image.fromarray(image[y:y + h, x:x + w]).resize(size, Image.LANCZOS), dtype=np.float64)
        psnr = 10 * np.log10(255 ** 2 / np.mean((thumb.astype(np.float64) - pillow) ** 2))
        assert psnr > 30, (size, psnr)  # the same picture, within resampling differences
    assert np.array_equal(orlivane.thumbnail(image, "64x64"), orlivane.thumbnail(image, (64, 64), map=saliency))


def test_thumbnails_are_never_enlarged_unless_asked():
    # As orlivane-batch --thumbnail without --enlarge: the largest window of the aspect, as it is.
    image = np.random.default_rng(3).integers(0, 256, (45, 60, 3), dtype=np.uint8)
    saliency = orlivane.saliency_map(image)
    for size, enlarge, shape in (((100, 100), None, (45, 45, 3)), ((100, 50), False, (30, 60, 3)),
                                 ((100, 100), True, (100, 100, 3)), ((20, 9), None, (9, 20, 3))):
        options = {} if enlarge is None else {"enlarge": enlarge}
        thumb = orlivane.thumbnail(image, size, map=saliency, **options)
        assert thumb.shape == shape, (size, enlarge)
        x, y, w, h = orlivane.best_crop(saliency, aspect=size)
        if (w, h) == shape[1::-1]:
            assert np.array_equal(thumb, image[y:y + h, x:x + w])
    default = inspect.signature(orlivane.thumbnail).parameters["enlarge"].default
    assert default is False and default == orlivane._orlivane.THUMBNAIL_ENLARGES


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
    (lambda: orlivane.mask(square_map(), "top120%"), ValueError),
    (lambda: orlivane.mask(square_map(), "top 10%"), ValueError),
    (lambda: orlivane.mask(square_map(), 300), ValueError),
    (lambda: orlivane.mask(square_map(), -1), ValueError),
    (lambda: orlivane.mask(square_map(), True), TypeError),
    (lambda: orlivane.best_crop(square_map(), size="16:9"), ValueError),
    (lambda: orlivane.best_crop(square_map(), aspect="16x9"), ValueError),
    (lambda: orlivane.best_crop(square_map(), size=(2 ** 31, 1)), ValueError),
    (lambda: orlivane.best_crop(square_map(), size=(True, 4)), ValueError),
    (lambda: orlivane.best_crop(square_map(), size=(4, 4), picture_size="16:9"), ValueError),
    (lambda: orlivane.thumbnail(np.zeros((30, 40, 3), dtype=np.uint8), "16:9"), ValueError),
    (lambda: orlivane.mask(np.zeros((2, 2, 3)), "otsu"), ValueError),
    (lambda: orlivane.focal_point(np.zeros((0, 3))), ValueError),
    (lambda: orlivane.best_crop(square_map()), ValueError),
    (lambda: orlivane.best_crop(square_map(), size=(4, 4), aspect=(1, 1)), ValueError),
    (lambda: orlivane.best_crop(square_map(), size=(0, 4)), ValueError),
    (lambda: orlivane.best_crop(square_map(), aspect="wide"), ValueError),
    (lambda: orlivane.regions(square_map(), limit=-1), ValueError),
    (lambda: orlivane.load(os.path.join(ROOT, "data", "coffee.bmp"), reduce_to=0), ValueError),
    (lambda: orlivane.thumbnail(np.zeros((30, 40, 3), dtype=np.uint8), (0, 10)), ValueError),
    # A map of neither the image nor its reduced copy (which would be 4 x 5).
    (lambda: orlivane.thumbnail(np.zeros((30, 40, 3), dtype=np.uint8), (10, 10), map=np.zeros((3, 5))), ValueError),
])
def test_errors(call, error):
    with pytest.raises(error):
        call()


def cases():
    with open(os.path.join(ROOT, "tests", "data", "decisions", "cases.json")) as table:
        return json.load(table)


def test_the_words_are_the_libraries_own():
    """The table every front door reads: Python's answers are the C++ grammar's."""
    table = cases()
    assert orlivane._orlivane.THRESHOLD_KINDS == ("adaptive", "fixed", "otsu", "topPercent")
    saliency = square_map()
    for row in table["thresholds"]:
        if row.get("error"):
            with pytest.raises(ValueError) as raised:
                orlivane._orlivane.parse_threshold(row["text"])
            assert repr(row["text"]) in str(raised.value)
            with pytest.raises(ValueError):
                orlivane.mask(saliency, row["text"])
            continue
        kind, value = orlivane._orlivane.parse_threshold(row["text"])
        assert (kind, value) == (row["kind"], row["value"]), row["text"]
        canonical = orlivane._orlivane.threshold_text(row["text"])
        assert orlivane._orlivane.parse_threshold(canonical) == (kind, value), canonical
        assert orlivane.mask(saliency, row["text"]).shape == saliency.shape
    for row in table["crops"]:
        if row.get("error"):
            with pytest.raises(ValueError, match="unsupported crop"):
                orlivane._orlivane.parse_crop(row["text"])
            continue
        by_aspect = "aspect" in row
        assert orlivane._orlivane.parse_crop(row["text"]) == (by_aspect, *row["aspect" if by_aspect else "size"])
    for row in table["sizes"]:
        if row.get("error"):
            with pytest.raises(ValueError, match="unsupported size"):
                orlivane._orlivane.parse_size(row["text"])
            continue
        assert orlivane._orlivane.parse_size(row["text"]) == tuple(row["size"])
    for row in table["scaling"]:
        where = (*row["map"], *row["picture"])
        if "point" in row:
            x, y = orlivane._orlivane.point_in_picture(*row["point"], *where)
            assert x == pytest.approx(row["expect"][0], abs=1e-9) and y == pytest.approx(row["expect"][1], abs=1e-9)
        else:
            assert orlivane._orlivane.box_in_picture(*row["box"], row["pixels"], *where) == (
                *row["expectBox"], row["expectPixels"]), row


def test_errors_name_the_value_they_refuse():
    with pytest.raises(ValueError) as raised:
        orlivane.mask(square_map(), "bogus")
    assert "'bogus'" in str(raised.value) and "format" not in str(raised.value)
    with pytest.raises(ValueError, match="'16:9'"):
        orlivane.best_crop(square_map(), size="16:9")
    with pytest.raises(TypeError, match="None"):
        orlivane.regions(square_map(), threshold=[None])


def test_sizes_and_aspects_mean_one_thing_everywhere():
    saliency = square_map()
    assert orlivane.best_crop(saliency, size="16x9") == orlivane.best_crop(saliency, size=(16, 9))
    assert orlivane.best_crop(saliency, size="16x9")[2:] == (16, 9)
    assert orlivane.best_crop(saliency, aspect="16:9")[2:] == (40, 22)
    assert len(orlivane.regions(np.random.default_rng(2).integers(0, 2, (60, 60)) * 200.0, threshold=100)) == \
        orlivane._orlivane.REPORTED_REGIONS == 5


def test_crops_of_a_picture_at_scales_that_are_not_whole():
    # 40 x 30 to 131 x 97: 3.275 across, 3.2333 down; a swap of the sides or a truncation moves
    # the window (the regions library's test works the same numbers out).
    saliency = np.zeros((30, 40))
    saliency[10:13, 20:25] = 255
    assert orlivane.best_crop(saliency, size=(50, 20), picture_size=(131, 97)) == (49, 26, 50, 20)
    assert orlivane.best_crop(saliency, size="50x20", picture_size="131x97") == (49, 26, 50, 20)
    assert orlivane.best_crop(saliency, aspect=(1, 2), picture_size=(131, 97)) == (50, 0, 48, 97)
    assert orlivane.best_crop(saliency, aspect="2:1", picture_size=(131, 97)) == (0, 3, 131, 65)


def resize_race(array, small, call, rounds):
    """call(array) again and again while another thread resizes the array to `small` and
    back, freeing the memory it had (an array this large is a mapping of its own, unmapped
    when freed, so that a read of it after that faults)."""
    big = array.shape
    stop = threading.Event()

    def resize():
        while not stop.is_set():
            array.resize(small, refcheck=False)
            array.resize(big, refcheck=False)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    writer = threading.Thread(target=resize)
    writer.start()
    try:
        return [call(array) for _ in range(rounds)]
    finally:
        stop.set()
        writer.join()
        sys.setswitchinterval(interval)


@pytest.mark.parametrize("call,check", [
    (orlivane.focal_point, lambda p: len(p) == 2),
    (lambda m: orlivane.mask(m, "otsu"), lambda mask: mask.shape in ((2, 2), (2000, 2500))),
    (lambda m: orlivane.regions(m, threshold=100), lambda rows: isinstance(rows, list)),
    (lambda m: orlivane.best_crop(m, size=(2, 2)), lambda box: box[2:] == (2, 2)),
])
def test_a_map_resized_by_another_thread_is_no_crash(call, check):
    saliency = np.full((2000, 2500), 100.0)
    assert all(check(answer) for answer in resize_race(saliency, (2, 2), call, rounds=30))


def test_maps_holds_few_finished_maps_while_its_consumer_pauses(tmp_path, monkeypatch):
    paths = []
    for i in range(24):
        paths.append(str(tmp_path / ("p%d.bmp" % i)))
        orlivane.save(paths[-1], np.full((8, 8, 3), i, dtype=np.uint8))
    started = []
    compute = orlivane._orlivane.saliency_map
    monkeypatch.setattr(orlivane._orlivane, "saliency_map", lambda *a: (started.append(1), compute(*a))[1])
    maps = orlivane.maps(paths, threads=2)
    next(maps)
    time.sleep(0.5)  # the pictures would all be done by now, were they all started
    assert len(started) <= 1 + 3  # the one yielded and threads + 1 in flight
    assert len(list(maps)) == 23


def test_reduced_pictures_never_have_a_negative_side(tmp_path):
    from PIL import Image
    for width, height in ((1000, 3), (3, 1000), (601, 401), (7, 5)):
        for ending in ("png", "jpg"):
            path = tmp_path / ("r%dx%d.%s" % (width, height, ending))
            Image.fromarray(np.zeros((height, width, 3), dtype=np.uint8)).save(path)
            for side in (1, 2, 3):
                shape = orlivane.load(path, reduce_to=side).shape
                assert 1 <= min(shape[:2]) and max(shape[:2]) <= side, (width, height, ending, side, shape)
