"""The subject decisions given the picture: tests/data/decisions/subject_answers.json, the answers
the batch tool, the C++ library and the npm package give on the same picture."""
import json
import os

import numpy as np
import pytest

import orlivane

ROOT = os.environ.get("ORLIVANE_ROOT", os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.path.join(ROOT, "tests", "data", "decisions")


@pytest.fixture(scope="module")
def answers():
    with open(os.path.join(DATA, "subject_answers.json")) as f:
        return json.load(f)


@pytest.fixture(scope="module")
def picture():
    image = orlivane.load(os.path.join(DATA, "subject.bmp"))
    return image, orlivane.saliency_map(image)


def box(b):
    return (b["x"], b["y"], b["width"], b["height"])


def fnv1a(mask):
    h = 2166136261
    for byte in mask.tobytes():
        h = ((h ^ byte) * 16777619) & 0xFFFFFFFF
    return h


def test_the_answers_of_the_batch_tool(answers, picture):
    image, saliency = picture
    assert image.shape[:2] == (answers["height"], answers["width"])
    for aspect in ("1:1", "4:5"):
        crop = orlivane.best_crop(saliency, aspect=aspect, image=image)
        assert isinstance(crop, orlivane.Crop) and crop == box(answers["crop"][aspect]), aspect
    ranked = answers["ranked"]
    crops = orlivane.best_crops(saliency, ranked["aspect"], ranked["count"], image=image,
                                min_scale=ranked["minScale"])
    assert [(c.x, c.y, c.width, c.height, c.score) for c in crops] == \
        [box(c) + (c["score"],) for c in ranked["crops"]]
    assert all(isinstance(c, orlivane.ScoredCrop) for c in crops)
    assert crops[0][:4] == orlivane.best_crop(saliency, aspect=ranked["aspect"], image=image,
                                              min_scale=ranked["minScale"])
    assert orlivane.focal_point(saliency, image=image) == (answers["focus"]["x"], answers["focus"]["y"])
    first = orlivane.regions(saliency, image=image)[0]
    assert (first.x, first.y, first.width, first.height) == box(answers["box"])
    mask = orlivane.mask(saliency, image=image)
    assert mask.shape == saliency.shape
    assert (int(np.count_nonzero(mask)), fnv1a(mask)) == (answers["mask"]["pixels"], answers["mask"]["fnv1a"])


def test_other_channel_orders_give_the_same(answers, picture):
    image, saliency = picture
    expected = box(answers["crop"]["4:5"])
    assert orlivane.best_crop(saliency, aspect="4:5", image=image[..., ::-1].copy(), channels="bgr") == expected
    rgba = np.dstack([image, np.full(image.shape[:2], 7, np.uint8)])
    assert orlivane.best_crop(saliency, aspect="4:5", image=rgba) == expected
    assert orlivane.best_crop(saliency, aspect="4:5", image=image[:, ::-1][:, ::-1]) == expected  # strides


def test_decided_on_a_reduced_copy_in_the_pictures_pixels(answers, picture):
    reduced = answers["reduced"]
    small = orlivane.load(os.path.join(DATA, "subject.bmp"), reduce_to=reduced["decideAt"])
    assert small.shape[:2] == (reduced["height"], reduced["width"])
    saliency = orlivane.saliency_map(small)
    full = (answers["width"], answers["height"])
    assert orlivane.best_crop(saliency, aspect="1:1", image=small, picture_size=full) == box(reduced["crop"]["1:1"])
    assert orlivane.focal_point(saliency, image=small, picture_size=full) == \
        pytest.approx((reduced["focus"]["x"], reduced["focus"]["y"]), rel=0, abs=1e-9)


def test_the_thumbnail_is_of_the_subjects_window(answers, picture):
    image, saliency = picture
    thumb = orlivane.thumbnail(image, "40x50", saliency)
    x, y, w, h = box(answers["crop"]["4:5"])
    assert np.array_equal(thumb, orlivane._orlivane._resize(image[y:y + h, x:x + w], 40, 50, "rgb"))
    # On the map of a reduced copy, as orlivane-batch --no-map --decide-at decides it.
    reduced = answers["reduced"]
    small = orlivane.saliency_map(orlivane.load(os.path.join(DATA, "subject.bmp"), reduce_to=reduced["decideAt"]))
    thumb = orlivane.thumbnail(image, "30x30", small)
    x, y, w, h = box(reduced["crop"]["1:1"])
    assert np.array_equal(thumb, orlivane._orlivane._resize(image[y:y + h, x:x + w], 30, 30, "rgb"))
    with pytest.raises(ValueError):
        orlivane.thumbnail(image, "30x30", small[:, 1:])  # of no reduced copy


@pytest.mark.parametrize("call, error", [
    (lambda i, m: orlivane.best_crops(m, "4:5", 3), ValueError),  # the ranking needs the picture
    (lambda i, m: orlivane.best_crops(m, "4:5", 0, image=i), ValueError),
    (lambda i, m: orlivane.best_crops(m, "4:5", 101, image=i), ValueError),
    (lambda i, m: orlivane.best_crops(m, "4:5", 2.5, image=i), TypeError),
    (lambda i, m: orlivane.best_crop(m, aspect="4:5", image=i, min_scale=0), ValueError),
    (lambda i, m: orlivane.best_crop(m, aspect="4:5", image=i, min_scale=1.5), ValueError),
    (lambda i, m: orlivane.best_crop(m, aspect="4:5", image=i, min_scale=float("nan")), ValueError),
    (lambda i, m: orlivane.best_crop(m, aspect="4:5", image=i, min_scale=True), ValueError),
    (lambda i, m: orlivane.best_crop(m, aspect="4:5", min_scale=0.5), ValueError),  # the map's has none
    (lambda i, m: orlivane.best_crop(m, aspect="4:5", image=i[:, 1:]), ValueError),
    (lambda i, m: orlivane.best_crop(m, aspect="4:5", image=i, channels="rbg"), ValueError),
    (lambda i, m: orlivane.mask(m, "otsu", image=i), ValueError),
    (lambda i, m: orlivane.regions(m, threshold=40, image=i), ValueError),
])
def test_refusals(picture, call, error):
    image, saliency = picture
    with pytest.raises(error):
        call(image, saliency)


def test_without_the_picture_the_maps_own(picture):
    image, saliency = picture
    assert np.array_equal(orlivane.mask(saliency), orlivane.mask(saliency, "adaptive"))
    assert orlivane.regions(saliency) == orlivane.regions(saliency, threshold="adaptive")
