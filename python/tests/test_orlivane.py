"""The Python package against the C++ library and the programs, bit for bit."""
import io
import os
import re
import struct
import subprocess
import sys
import threading

import numpy as np
import pytest

import orlivane

ROOT = os.environ.get("ORLIVANE_ROOT", os.path.join(os.path.dirname(__file__), "..", ".."))
SAMPLE = os.path.join(ROOT, "data", "coffee.bmp")
EXE = os.environ.get("ORLIVANE_EXE")
BATCH = os.environ.get("ORLIVANE_BATCH_EXE")


def fnv1a(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def expected_hashes(name):
    """The raw and normalised map hashes the C++ tests check, from their committed table."""
    with open(os.path.join(ROOT, "tests", "data", "expected_maps.txt")) as table:
        for line in table:
            fields = line.split(maxsplit=2)
            if len(fields) == 3 and fields[2].strip() == name:
                return int(fields[0], 16), int(fields[1], 16)
    raise LookupError(name)


def program_map(tmp_path, image):
    """The gray map Orlivane writes for a picture, as uint8 (H, W)."""
    orlivane.save(str(tmp_path / "p.bmp"), image)
    result = subprocess.run([EXE, "p.bmp"], cwd=tmp_path, capture_output=True)
    assert result.returncode == 1, result.stdout
    return orlivane.load(str(tmp_path / "p_saliency.bmp"))[:, :, 0]


def test_maps_equal_the_cpp_library_bit_for_bit():
    image = orlivane.load(SAMPLE)
    raw, normalised = expected_hashes("coffee.bmp")
    assert fnv1a(orlivane.saliency_map(image, normalise=False).tobytes()) == raw
    assert fnv1a(orlivane.saliency_map(image).tobytes()) == normalised
    assert fnv1a(orlivane.saliency_map(image, low_memory=True).tobytes()) == normalised


def test_low_memory_gives_the_same_map_of_a_picture_of_many_colours():
    # Too many colours for a palette: lean, every row is converted again.
    image = np.random.default_rng(6).integers(0, 256, (300, 400, 3), dtype=np.uint8)
    assert np.array_equal(orlivane.saliency_map(image, low_memory=True), orlivane.saliency_map(image))


@pytest.mark.parametrize("height,width,seed", [(1, 1, 1), (3, 1, 2), (5, 17, 3), (40, 33, 4), (64, 101, 5)])
def test_gray_map_equals_the_file_the_program_writes(tmp_path, height, width, seed):
    image = np.random.default_rng(seed).integers(0, 256, (height, width, 3), dtype=np.uint8)
    assert np.array_equal(orlivane.gray(orlivane.saliency_map(image)), program_map(tmp_path, image))


def test_gray_map_of_the_sample_equals_the_program_file(tmp_path):
    image = orlivane.load(SAMPLE)
    assert np.array_equal(orlivane.gray(orlivane.saliency_map(image)), program_map(tmp_path, image))


def test_any_strides_and_channel_counts_give_the_same_map():
    rng = np.random.default_rng(7)
    big = rng.integers(0, 256, (50, 70, 4), dtype=np.uint8)
    rgb = np.ascontiguousarray(big[5:45, 3:63, :3])
    expected = orlivane.saliency_map(rgb)
    views = {
        "slice of RGBA, alpha ignored": big[5:45, 3:63],
        "slice of RGB": big[5:45, 3:63, :3],
        "Fortran order": np.asfortranarray(rgb),
        "every other column": np.repeat(rgb, 2, axis=1)[:, ::2],
        "reversed twice": rgb[::-1][::-1],
    }
    for name, view in views.items():
        assert np.array_equal(orlivane.saliency_map(view), expected), name
    gray = rng.integers(0, 256, (30, 20), dtype=np.uint8)
    assert np.array_equal(orlivane.saliency_map(gray), orlivane.saliency_map(np.dstack([gray] * 3)))


@pytest.mark.parametrize("call,error", [
    (lambda: orlivane.saliency_map(np.full((4, 4, 3), 1.5, dtype=np.float32)), ValueError),
    (lambda: orlivane.saliency_map(np.full((4, 4, 3), -0.1)), ValueError),
    (lambda: orlivane.saliency_map(np.full((4, 4, 3), np.nan)), ValueError),
    (lambda: orlivane.saliency_map(np.zeros((4, 4, 3), dtype=np.uint16)), TypeError),
    (lambda: orlivane.saliency_map(np.zeros((4, 4, 2), dtype=np.uint8)), ValueError),
    (lambda: orlivane.saliency_map(np.zeros((4,), dtype=np.uint8)), ValueError),
    (lambda: orlivane.saliency_map(np.zeros((4, 4, 3), dtype=np.uint8), threads=0), ValueError),
    (lambda: orlivane.gray(np.full((2, 2), 300.0)), ValueError),
    (lambda: orlivane.gray(np.full((2, 2), np.nan)), ValueError),
    (lambda: orlivane.gray(np.zeros((2, 2), dtype=np.float32)), TypeError),
    (lambda: orlivane.overlay(np.zeros((2, 3, 3), dtype=np.uint8), np.zeros((3, 2))), ValueError),
    (lambda: orlivane.save("/tmp/x.bmp", np.zeros((2, 2, 4), dtype=np.uint8)), ValueError),
    (lambda: orlivane.save("/no/such/folder/x.bmp", np.zeros((2, 2), dtype=np.uint8)), FileNotFoundError),
    (lambda: orlivane.save("/tmp/x\0.png", np.zeros((2, 2), dtype=np.uint8)), ValueError),
    (lambda: orlivane.save("/tmp/x.gif", np.zeros((2, 2), dtype=np.uint8)), ValueError),
    (lambda: orlivane.save("/tmp/x", np.zeros((2, 2), dtype=np.uint8)), ValueError),
    (lambda: orlivane.save("/tmp/x.png", np.zeros((2, 2), dtype=np.uint8), level=10), ValueError),
    (lambda: orlivane.save("/tmp/x.jpg", np.zeros((2, 2), dtype=np.uint8), quality=0), ValueError),
    (lambda: orlivane.save("/tmp/x.jpg", np.zeros((2, 2), dtype=np.uint8), quality=101), ValueError),
    (lambda: orlivane.save("/tmp/x.jpg", np.zeros((2, 2), dtype=np.uint8), level=5), ValueError),
    (lambda: orlivane.save("/tmp/x.png", np.zeros((2, 2), dtype=np.uint8), quality=90), ValueError),
    (lambda: orlivane.save("/tmp/x.webp", np.zeros((2, 2), dtype=np.uint8), level=5), ValueError),
    (lambda: orlivane.saliency_map(np.zeros((2, 2, 3), dtype=np.uint8), channels="rbg"), ValueError),
    (lambda: orlivane.maps([], errors="ignore"), ValueError),
    (lambda: orlivane.load(io.StringIO("text")), TypeError),
])
def test_errors(call, error):
    with pytest.raises(error):
        call()


def test_shape_errors_name_the_expected_shapes():
    with pytest.raises(ValueError, match=re.escape("(H, W) gray, (H, W, 3) RGB or (H, W, 4) RGBA")):
        orlivane.saliency_map(np.zeros((4, 4, 5), dtype=np.uint8))


def bmp_header(width, height, bits=24, compression=0, off_bits=54):
    return b"BM" + struct.pack("<IHHI", 0, 0, 0, off_bits) + struct.pack(
        "<IiiHHIIiiII", 40, width, height, 1, bits, compression, 0, 0, 0, 0, 0)


@pytest.mark.parametrize("content,text", [
    (b"", "not a picture this build reads"),
    (b"hello there", "not a picture this build reads"),
    (b"BM" + b"\0" * 20, "Read Error!"),
    (bmp_header(2, 2, off_bits=10), "Corrupt palette"),
    (bmp_header(-3, 2), "Unsupported picture size"),
    (bmp_header(3, 2) + b"\1" * 9, "Read Error"),
    (bmp_header(2, 2, compression=1), "Corrupt BMP file: compression does not fit the bit count"),
    (b"\x89PNG\r\n\x1a\n" + b"\0" * 10, "Corrupt PNG file: "),
])
def test_load_failures_raise_the_readers_text_with_the_name(tmp_path, content, text):
    path = tmp_path / "bad.bmp"
    path.write_bytes(content)
    with open(path, "rb") as file:
        sources = [(str(path), str(path)), (path, str(path)), (os.fsencode(path), os.fsencode(path)),
                   (file, str(path)), (bytearray(content), None)]
        for source, name in sources:
            with pytest.raises(orlivane.PictureError) as raised:
                orlivane.load(source)
            error = raised.value
            assert isinstance(error, OSError) and error.errno is None and error.filename == name, source
            assert error.strerror.startswith(text) if text.endswith(": ") else error.strerror == text
            assert str(error) == (error.strerror if name is None else "%s: %r" % (error.strerror, name))


def test_open_failures_raise_the_oserror_of_their_errno(tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        orlivane.load("/no/such.bmp")
    assert missing.value.errno == 2 and missing.value.filename == "/no/such.bmp"
    assert str(missing.value) == "[Errno 2] No such file or directory: '/no/such.bmp'"
    with pytest.raises(FileNotFoundError) as missing:
        orlivane.load(b"/no/such.bmp")  # bytes without a NUL are a name, as open() takes them
    assert missing.value.filename == b"/no/such.bmp"
    if os.geteuid() != 0:  # root reads anything
        locked = tmp_path / "locked.bmp"
        locked.write_bytes(b"BM")
        locked.chmod(0)
        with pytest.raises(PermissionError):
            orlivane.load(locked)


def test_save_failures_raise_the_oserror_of_their_errno(tmp_path):
    for name in ("/nonexistent/x.png", "/nonexistent/x.bmp"):
        with pytest.raises(FileNotFoundError) as missing:
            orlivane.save(name, np.zeros((2, 2), dtype=np.uint8))
        assert missing.value.errno == 2 and missing.value.filename == name
    with pytest.raises(ValueError, match="NUL"):
        orlivane.save(str(tmp_path / "a.png") + "\0.png", np.zeros((2, 2), dtype=np.uint8))
    assert os.listdir(tmp_path) == []  # not "a.png", where the name would have ended


def test_a_refused_jpeg_leaves_the_old_file_whole(tmp_path):
    path = tmp_path / "old.jpg"
    orlivane.save(path, np.full((3, 5, 3), 200, dtype=np.uint8))
    before = path.read_bytes()
    with pytest.raises(orlivane.PictureError) as refused:  # past JPEG's 65500 pixels a side
        orlivane.save(path, np.zeros((1, 65501, 3), dtype=np.uint8))
    assert refused.value.filename == str(path) and refused.value.strerror == "Unsupported picture size"
    assert path.read_bytes() == before and os.listdir(tmp_path) == ["old.jpg"]


def test_webp_is_lossless_unless_given_a_quality(tmp_path):
    from PIL import Image
    image = orlivane.load(SAMPLE)
    orlivane.save(tmp_path / "exact.webp", image)
    orlivane.save(tmp_path / "q40.webp", image, quality=40)
    orlivane.save(tmp_path / "q95.webp", image, quality=95)
    for name in ("exact.webp", "q40.webp", "q95.webp"):
        with Image.open(tmp_path / name) as written:
            assert written.format == "WEBP" and written.size == (image.shape[1], image.shape[0])
            assert np.array_equal(orlivane.load(tmp_path / name), np.asarray(written.convert("RGB"))), name
    assert np.array_equal(orlivane.load(tmp_path / "exact.webp"), image)
    error = {q: np.abs(orlivane.load(tmp_path / ("q%d.webp" % q)).astype(int) - image).mean() for q in (40, 95)}
    assert 0 < error[95] < error[40] < 8
    assert os.path.getsize(tmp_path / "q40.webp") < os.path.getsize(tmp_path / "q95.webp")


def test_jpeg_saving_by_ending_at_a_quality(tmp_path):
    from PIL import Image
    image = orlivane.load(SAMPLE)
    errors = {}
    for name, quality in (("q40.jpg", 40), ("q95.JPEG", 95), ("default.jpg", None)):
        orlivane.save(tmp_path / name, image, quality=quality)
        with Image.open(tmp_path / name) as written:
            assert written.format == "JPEG" and written.size == (image.shape[1], image.shape[0])
            back = np.asarray(written.convert("RGB"))
        assert np.array_equal(orlivane.load(tmp_path / name), back)
        errors[quality] = np.mean((back.astype(np.float64) - image) ** 2)
    assert errors[95] < errors[None] < errors[40]  # 90 by default
    assert 10 * np.log10(255 ** 2 / errors[95]) > 35
    assert not [n for n in os.listdir(tmp_path) if ".orlivane-" in n]


PICTURES = os.path.join(ROOT, "tests", "data", "pictures")


@pytest.mark.parametrize("name", ["baseline.jpg", "exif6.jpg", "progressive.jpg", "rgb8.png", "pal8.bmp"])
def test_pictures_from_bytes_and_file_objects_equal_those_from_their_files(name):
    path = os.path.join(PICTURES, name)
    with open(path, "rb") as file:
        content = file.read()
    assert b"\0" in content  # so the bytes are taken as content, never as a name
    expected = orlivane.load(path)
    with open(path, "rb") as file:
        for source in (content, bytearray(content), memoryview(content), io.BytesIO(content), file):
            assert np.array_equal(orlivane.load(source), expected), type(source)
    reduced = orlivane.load(path, reduce_to=16)
    assert max(reduced.shape[:2]) <= 16
    assert np.array_equal(orlivane.load(content, reduce_to=16), reduced)


def test_the_pixel_limit_holds_for_bytes_too():
    content = open(SAMPLE, "rb").read()
    for source in (content, io.BytesIO(content)):
        with pytest.raises(orlivane.PictureError, match="^Picture larger than the pixel limit") as refused:
            orlivane.load(source, max_pixels=1000)
        assert refused.value.filename is None


def test_paths_and_images_as_python_has_them(tmp_path):
    """pathlib paths and bytes names; PIL images, float images in 0..1 and gray uint8 maps."""
    from pathlib import Path
    image = orlivane.load(Path(SAMPLE))
    assert np.array_equal(image, orlivane.load(os.fsencode(SAMPLE)))
    saliency = orlivane.saliency_map(image)
    orlivane.save(tmp_path / "m.bmp", orlivane.gray(saliency))
    assert np.array_equal(orlivane.load(tmp_path / "m.bmp")[:, :, 0], orlivane.gray(saliency))
    odd = tmp_path / os.fsdecode(b"caf\xe9.bmp")  # a name that is not UTF-8
    orlivane.save(odd, image)
    assert np.array_equal(orlivane.load(odd), image)
    from PIL import Image
    assert np.array_equal(orlivane.saliency_map(Image.fromarray(image)), saliency)
    # As scikit-image's img_as_ubyte: v * 255 rounded to even, in the float type given.
    for dtype in (np.float32, np.float64):
        floats = (image / 255.0).astype(dtype)
        ubyte = np.rint(np.multiply(floats, 255, dtype=dtype)).astype(np.uint8)
        assert np.array_equal(orlivane.saliency_map(floats), orlivane.saliency_map(ubyte)), dtype
    assert np.array_equal(orlivane.overlay(image, orlivane.gray(saliency)), orlivane.overlay(image, saliency))


def test_png_levels_change_the_size_not_the_pixels(tmp_path):
    saliency = orlivane.gray(orlivane.saliency_map(orlivane.load(SAMPLE)))
    sizes = {}
    for level in (0, 1, 9):
        orlivane.save(tmp_path / ("m%d.png" % level), saliency, level=level)
        assert np.array_equal(orlivane.load(tmp_path / ("m%d.png" % level))[:, :, 0], saliency)
        sizes[level] = os.path.getsize(tmp_path / ("m%d.png" % level))
    assert sizes[0] > sizes[1] > sizes[9]


def test_bgr_pictures_give_the_maps_of_their_rgb_pictures():
    rgb = np.random.default_rng(8).integers(0, 256, (23, 41, 3), dtype=np.uint8)
    rgb[:10, :20] = (250, 20, 20)  # red, which BGR read as RGB would see blue
    bgr, expected = rgb[..., ::-1], orlivane.saliency_map(rgb)
    assert not np.array_equal(orlivane.saliency_map(bgr), expected)
    assert np.array_equal(orlivane.saliency_map(bgr, channels="bgr"), expected)
    assert np.array_equal(orlivane.saliency_map(np.ascontiguousarray(bgr), channels="BGR"), expected)
    bgra = np.dstack([bgr, np.full(rgb.shape[:2], 7, dtype=np.uint8)])
    assert np.array_equal(orlivane.saliency_map(bgra, channels="bgr"), expected)
    gray = rgb[..., 1]
    assert np.array_equal(orlivane.saliency_map(gray, channels="bgr"), orlivane.saliency_map(gray))
    # What comes back is in the order that went in.
    assert np.array_equal(orlivane.overlay(bgr, expected, channels="bgr"), orlivane.overlay(rgb, expected)[..., ::-1])
    assert np.array_equal(orlivane.thumbnail(bgr, (8, 6), channels="bgr"), orlivane.thumbnail(rgb, (8, 6))[..., ::-1])


def test_maps_of_many_files_as_they_finish(tmp_path):
    rng = np.random.default_rng(5)
    images = {}
    for i in range(6):
        images[str(tmp_path / ("p%d.bmp" % i))] = rng.integers(0, 256, (20 + i, 30, 3), dtype=np.uint8)
        orlivane.save(list(images)[-1], images[list(images)[-1]])
    seen = []
    got = dict(orlivane.maps(images, threads=3, progress=lambda done, total: seen.append((done, total))))
    assert sorted(got) == sorted(images)
    for path, saliency in got.items():
        assert np.array_equal(saliency, orlivane.saliency_map(images[path]))
    assert seen == [(k, 6) for k in range(1, 7)]
    with pytest.raises(FileNotFoundError):
        list(orlivane.maps([str(tmp_path / "none.bmp")]))


def pictures_with_bad_ones(tmp_path):
    """Good pictures with one that is no picture and one missing among them; the first one
    large, so that the others are done before it."""
    rng = np.random.default_rng(9)
    paths, images = [], {}
    for i in range(7):
        path = str(tmp_path / ("p%d.bmp" % i))
        if i == 2:
            open(path, "wb").write(b"no picture")
        elif i != 5:
            images[path] = rng.integers(0, 256, (600, 900, 3) if i == 0 else (12 + i, 17, 3), dtype=np.uint8)
            orlivane.save(path, images[path])
        paths.append(path)
    return paths, images


@pytest.mark.parametrize("ordered", [True, False])
def test_maps_yield_the_failures_and_go_on(tmp_path, ordered):
    paths, images = pictures_with_bad_ones(tmp_path)
    seen = []
    results = list(orlivane.maps(paths, threads=2, errors="yield", ordered=ordered,
                                 progress=lambda done, total: seen.append(done)))
    assert all(isinstance(r, orlivane.MapResult) for r in results)
    assert seen == list(range(1, 8))
    if ordered:
        assert [r.path for r in results] == paths
    assert sorted(r.path for r in results) == sorted(paths)
    for path, saliency, error in results:
        if path in images:
            assert error is None and np.array_equal(saliency, orlivane.saliency_map(images[path]))
        else:
            assert saliency is None and error.filename == path
            assert type(error) is (orlivane.PictureError if path == paths[2] else FileNotFoundError)


def test_maps_raise_the_first_failure_in_turn(tmp_path):
    paths, images = pictures_with_bad_ones(tmp_path)
    got = []
    with pytest.raises(orlivane.PictureError) as raised:
        for path, saliency in orlivane.maps(paths, threads=2, ordered=True):
            got.append(path)
    assert got == paths[:2] and raised.value.filename == paths[2]
    assert str(raised.value) == "not a picture this build reads: %r" % paths[2]


def test_load_refuses_what_is_no_regular_file_and_names_with_nul(tmp_path):
    fifo = tmp_path / "fifo.png"
    os.mkfifo(fifo)
    with pytest.raises(OSError, match="not a regular file") as refused:
        orlivane.load(str(fifo))  # would wait for a writer for good
    assert refused.value.filename == str(fifo)
    with pytest.raises(OSError, match="not a regular file"):
        orlivane.load(str(tmp_path))
    with pytest.raises(ValueError, match="NUL"):
        orlivane.load(SAMPLE + "\0junk")


def test_large_pictures_meet_the_pixel_limit_then_memory(tmp_path):
    path = tmp_path / "big.bmp"
    path.write_bytes(bmp_header(16384, 40000))  # 655 million pixels, no pixel data
    with pytest.raises(OSError, match="Picture larger than the pixel limit: 16384 x 40000 is more than 178956970"):
        orlivane.load(str(path))
    with pytest.raises(OSError, match="more than 1000 pixels"):
        orlivane.load(SAMPLE, max_pixels=1000)
    try:
        orlivane.load(str(path), max_pixels=None)
    except MemoryError:
        pass  # a machine with less than about 2.6 GB free for it
    except OSError:
        pytest.fail("a size that fits the format is not a file error")


def test_png_bmp_and_lossless_webp_round_trip(tmp_path):
    rng = np.random.default_rng(3)
    rgb = rng.integers(0, 256, (9, 7, 3), dtype=np.uint8)
    gray = rng.integers(0, 256, (9, 7), dtype=np.uint8)
    for name, array, back in (("c.bmp", rgb, rgb), ("c.png", rgb, rgb), ("g.png", gray, np.dstack([gray] * 3)),
                              ("g.bmp", gray, np.dstack([gray] * 3)), ("c.webp", rgb, rgb),
                              ("g.WEBP", gray, np.dstack([gray] * 3))):
        orlivane.save(str(tmp_path / name), array)
        assert np.array_equal(orlivane.load(str(tmp_path / name)), back), name
        orlivane.save(str(tmp_path / name), array[..., ::-1] if array.ndim == 3 else array, channels="bgr")
        assert np.array_equal(orlivane.load(str(tmp_path / name)), back), name
    assert not [n for n in os.listdir(tmp_path) if ".orlivane-" in n]


def test_overlay_equals_the_batch_tools(tmp_path):
    image = orlivane.load(SAMPLE)
    orlivane.save(str(tmp_path / "coffee.bmp"), image)
    subprocess.run([BATCH, "-q", "--overlay", str(tmp_path / "coffee.bmp")], check=True, capture_output=True)
    written = orlivane.load(str(tmp_path / "coffee_overlay.bmp"))
    assert np.array_equal(orlivane.overlay(image, orlivane.saliency_map(image)), written)


def test_the_gil_is_released_while_computing():
    # While one thread computes, this one must go on running Python code: counted, not timed.
    # A short switch interval keeps the moments around the call, when the worker holds the
    # GIL anyway, too short to count.
    image = np.random.default_rng(1).integers(0, 256, (1500, 2000, 3), dtype=np.uint8)
    started, done = threading.Event(), threading.Event()

    def compute():
        started.set()
        orlivane.saliency_map(image)
        done.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    try:
        worker = threading.Thread(target=compute)
        worker.start()
        started.wait()
        rounds = 0
        while not done.is_set():
            rounds += 1
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert rounds > 20000, rounds


def test_the_picture_is_copied_before_other_threads_run():
    # A writer swaps the whole array between two pictures, each swap one copy under the GIL
    # (a memoryview's; numpy's own copies let go of it); each map must be that of one of
    # them, never of a mix.
    rng = np.random.default_rng(7)
    first, second = (rng.integers(0, 256, (40, 40, 3), dtype=np.uint8) for _ in range(2))
    maps = [orlivane.saliency_map(p) for p in (first, second)]
    image = first.copy()
    view = memoryview(image).cast("B")
    stop = threading.Event()

    def write():
        a, b = first.tobytes(), second.tobytes()
        while not stop.is_set():
            view[:] = b
            view[:] = a

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    writer = threading.Thread(target=write)
    writer.start()
    try:
        mixed = sum(not any(np.array_equal(orlivane.saliency_map(image), m) for m in maps) for _ in range(1000))
    finally:
        stop.set()
        writer.join()
        sys.setswitchinterval(interval)
    assert mixed == 0


def test_an_array_resized_by_another_thread_is_no_crash():
    image = np.zeros((300, 400, 3), dtype=np.uint8)
    stop = threading.Event()

    def resize():
        while not stop.is_set():
            image.resize((2, 2, 3), refcheck=False)
            image.resize((300, 400, 3), refcheck=False)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    writer = threading.Thread(target=resize)
    writer.start()
    try:
        for _ in range(200):
            assert orlivane.saliency_map(image).shape in ((2, 2), (300, 400))
    finally:
        stop.set()
        writer.join()
        sys.setswitchinterval(interval)


def test_help_shows_the_docstrings():
    assert "saliency map" in orlivane.saliency_map.__doc__
    assert orlivane.__version__.count(".") == 2
    assert os.path.exists(os.path.join(os.path.dirname(orlivane.__file__), "py.typed"))


def test_readme_example_runs(tmp_path):
    pytest.importorskip("matplotlib")
    with open(os.path.join(ROOT, "README.md")) as readme:
        text = readme.read()
    code = text.split("<!-- python example -->\n```python\n", 1)[1].split("```", 1)[0]
    code = code.replace("data/coffee.bmp", SAMPLE)
    subprocess.run(["python3" if not os.path.exists("/usr/bin/python3") else "/usr/bin/python3", "-c", code],
                   cwd=tmp_path, check=True, env=dict(os.environ, MPLBACKEND="Agg"))
    assert (tmp_path / "coffee_saliency_plot.png").stat().st_size > 1000


def test_kept_memory_serves_any_size_thread_and_caller():
    # Each calling thread keeps its memory, and a map's memory serves a later map once its
    # array is gone: a smaller picture after a larger one, a larger after, noise and a
    # photograph's few colours, on one thread and on several, from two Python threads at once
    # and after release_memory, must all give one thread's fresh values, and no map that is
    # still held may change.
    rng = np.random.default_rng(36)
    pictures = [rng.integers(0, 256, (701, 1103, 3), dtype=np.uint8),
                (rng.integers(0, 9, (333, 517, 3)) * 30).astype(np.uint8),
                (rng.integers(0, 40, (1207, 619, 3)) * 6).astype(np.uint8)]
    expected = []
    for picture in pictures:
        orlivane.release_memory()
        expected.append(orlivane.saliency_map(picture, threads=1))
    held = [want.copy() for want in expected]
    for threads in (None, 1, 3, 8):
        for picture, want in zip(pictures, expected):
            assert np.array_equal(orlivane.saliency_map(picture, threads=threads), want), threads
    assert np.array_equal(orlivane.saliency_map(pictures[0]), orlivane.saliency_map(pictures[0], threads=1))

    results = {}

    def compute(name, order):
        results[name] = [orlivane.saliency_map(pictures[i], threads=2) for i in order]

    callers = [threading.Thread(target=compute, args=(name, order))
               for name, order in (("forward", (0, 1, 2, 0)), ("backward", (2, 1, 0, 2)))]
    for caller in callers:
        caller.start()
    orlivane.release_memory()  # while they may be computing: theirs goes as their calls end
    for caller in callers:
        caller.join()
    for name, order in (("forward", (0, 1, 2, 0)), ("backward", (2, 1, 0, 2))):
        for got, i in zip(results[name], order):
            assert np.array_equal(got, expected[i]), (name, i)
    orlivane.release_memory()
    assert np.array_equal(orlivane.saliency_map(pictures[1], normalise=False, threads=4),
                          orlivane.saliency_map(pictures[1], normalise=False, threads=1))
    for want, copy in zip(expected, held):
        assert np.array_equal(want, copy)
    expected[0][0, 0] = -1.0  # the caller's own array, to write as it likes
