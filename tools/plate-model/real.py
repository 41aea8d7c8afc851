"""Real plates for the reader's training: the folder of real photographs and plate crops
(labels.tsv, provenance.tsv, images/), cut as the service's finder hands plates over (the
plate's four corners, each a little off, warped to the reader's input) under heavy
variation of light, colour, sharpness, size and compression, so that what is learnt is the
plate and not one city's car parks.

Training and validation are split by parent photograph (provenance.tsv's git blob column):
a crop and the scene it was cut from are always on the same side."""

import hashlib
import math
import multiprocessing
import os

import cv2
import numpy as np

import plates

# One parent photograph in this many is held out for validation (and for the benchmark).
HELD_OUT_EVERY = 5
# Of the others, one in this many is kept out of training for calibrating the reader's
# confidence: neither trained on nor the benchmark's.
CALIBRATION_EVERY = 10


def held_out(blob):
    """Whether the parent photograph with this git blob id is in the validation part."""
    return int(hashlib.sha256(blob.encode()).hexdigest()[:8], 16) % HELD_OUT_EVERY == 0


def calibration(blob):
    """Whether the parent photograph with this git blob id is in the calibration part (never
    one held out)."""
    digest = hashlib.sha256(blob.encode()).hexdigest()
    return not held_out(blob) and int(digest[8:16], 16) % CALIBRATION_EVERY == 0


def load(folder):
    """(file, plate, kind, corners or None, held_out, calibration) for every usable
    picture."""
    blobs = {}
    with open(os.path.join(folder, "provenance.tsv"), encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        column = header.index("git_blob_of_original")
        for line in f:
            cells = line.rstrip("\n").split("\t")
            blobs[cells[0]] = cells[column]
    out = []
    with open(os.path.join(folder, "labels.tsv"), encoding="utf-8") as f:
        for line in f:
            cells = line.rstrip("\n").split("\t")
            if len(cells) < 6 or cells[0] not in blobs:
                continue
            name, number, kind = cells[0], cells[1], cells[5]
            if any(c not in plates.ALPHABET for c in number):
                continue
            corners = None
            if kind == "scene":
                corners = np.float32([float(v) for v in cells[4].split(",")]).reshape(4, 2)
            out.append((name, number, kind, corners, held_out(blobs[name]), calibration(blobs[name])))
    return out


def plate_corners(image, kind, corners):
    """The plate's corners in the picture: given for scenes; for crops, inside the margin the
    crops were cut with (5 % of the plate's width, 10 % of its height, each side)."""
    if kind == "scene":
        return corners
    h, w = image.shape[:2]
    mx, my = w * 0.05 / 1.1, h * 0.10 / 1.2
    return np.float32([[mx, my], [w - mx, my], [w - mx, h - my], [mx, h - my]])


def rectify(image, corners):
    """As the service does: warp to four times the input, grey, brought down by area."""
    out = np.float32([[0, 0], [plates.INPUT_WIDTH * 4, 0], [plates.INPUT_WIDTH * 4, plates.INPUT_HEIGHT * 4],
                      [0, plates.INPUT_HEIGHT * 4]])
    M = cv2.getPerspectiveTransform(np.float32(corners), out)
    big = cv2.warpPerspective(image, M, (plates.INPUT_WIDTH * 4, plates.INPUT_HEIGHT * 4), flags=cv2.INTER_LINEAR,
                              borderMode=cv2.BORDER_REPLICATE)
    grey = cv2.cvtColor(big, cv2.COLOR_BGR2GRAY)
    return cv2.resize(grey, (plates.INPUT_WIDTH, plates.INPUT_HEIGHT), interpolation=cv2.INTER_AREA)


def jitter(rng, corners, finder_errors=None):
    """The finder's cut. With finder_errors (N x 4 x 2, each corner's error along and across
    the plate as shares of its width and height, as measure_finder gives them), mostly one of
    those, scaled by 0.6 to 1.3 and with a little noise, cutting off up to two thirds of an
    end character as the finder does now and then; else, and always without, every corner a
    little off and sometimes a little wide or narrow."""
    c = np.float32(corners)
    if finder_errors is not None and rng.random() < FINDER_CUTS:
        ux = (c[1] - c[0] + c[2] - c[3]) / 2
        uy = (c[3] - c[0] + c[2] - c[1]) / 2
        e = finder_errors[rng.integers(len(finder_errors))] * np.float32(rng.uniform(0.6, 1.3))
        e = e + np.float32(rng.normal(0, [0.01, 0.02], (4, 2)))
        e = np.clip(e, [-MAX_ALONG, -MAX_ACROSS], [MAX_ALONG, MAX_ACROSS]).astype(np.float32)
        return c + e[:, :1] * ux[None] + e[:, 1:] * uy[None]
    fw = (np.linalg.norm(c[1] - c[0]) + np.linalg.norm(c[2] - c[3])) / 2
    fh = (np.linalg.norm(c[3] - c[0]) + np.linalg.norm(c[2] - c[1])) / 2
    c = c + np.float32(rng.uniform([-fw * 0.035, -fh * 0.12], [fw * 0.035, fh * 0.12], (4, 2)))
    if rng.random() < 0.3:
        grow = rng.uniform(-0.03, 0.08)
        c = (c - c.mean(0)) * np.float32([1 + grow, 1 + grow * 2]) + c.mean(0)
    return c


# The share of cuts with the learned finder's errors (the rest: the plate-shaped regions'
# tighter ones), and the largest error a cut gets (shares of the plate's width and height):
# the end characters start 3.5 % of the width in and are 10 % wide, the characters start 18 %
# of the height in. A reader that never sees an end character partly cut off reads a cut 0
# as a sure C; one that sees them learns how little such a character tells. Cut further, no
# reader can tell, and one taught to read it anyway learns to guess.
FINDER_CUTS = 0.7
MAX_ALONG, MAX_ACROSS = 0.1, 0.3


def measure_finder(folder, items, finder_path):
    """The learned finder's corner errors on these photographs, as it finds their plates in
    the service (letterboxed, its best plate overlapping the true one): N x 4 x 2, along and
    across the plate, shares of its width and height."""
    import finder  # the finder's decoding; it imports this module
    import scenes
    net = cv2.dnn.readNetFromONNX(finder_path)
    errors = []
    for name, _, kind, corners, *_ in items:
        if kind != "scene":
            continue
        image = cv2.imread(os.path.join(folder, "images", name), cv2.IMREAD_COLOR)
        box, s = scenes.letterbox(image)
        net.setInput(cv2.dnn.blobFromImage(box, 1 / 255.0))
        heat, out = net.forward(["heat", "corners"])
        found = [q / s for q, _ in finder.decode(heat[0], out[0])]
        best = max(found, key=lambda q: finder.quad_iou(q, corners), default=None)
        if best is None or finder.quad_iou(best, corners) < 0.3:
            continue
        ux = (corners[1] - corners[0] + corners[2] - corners[3]) / 2
        uy = (corners[3] - corners[0] + corners[2] - corners[1]) / 2
        d = best - corners
        errors.append(np.stack([d @ ux / (ux @ ux), d @ uy / (uy @ uy)], 1))
    return np.float32(errors)


def vary(rng, image, corners):
    """The picture as another camera, light or distance would give it. Works on the region
    round the plate only (cheap), keeps the corners in step."""
    c = np.float32(corners)
    x0, y0 = np.maximum(c.min(0) - (c.max(0) - c.min(0)) * 0.5, 0).astype(int)
    x1, y1 = (c.max(0) + (c.max(0) - c.min(0)) * 0.5).astype(int)
    region = image[y0:y1 + 1, x0:x1 + 1].astype(np.float32)
    c = c - np.float32([x0, y0])
    # Turned in the picture plane.
    if rng.random() < 0.5:
        angle = rng.uniform(-12, 12)
        centre = tuple(float(v) for v in c.mean(0))
        R = cv2.getRotationMatrix2D(centre, angle, 1.0)
        region = cv2.warpAffine(region, R, (region.shape[1], region.shape[0]), borderMode=cv2.BORDER_REFLECT)
        c = (np.hstack([c, np.ones((4, 1), np.float32)]) @ R.T).astype(np.float32)
    # Farther away: fewer pixels on the plate.
    width = np.linalg.norm(c[1] - c[0])
    if rng.random() < 0.5 and width > 70:
        target = rng.uniform(60, max(61, min(width, 160)))
        f = target / width
        region = cv2.resize(region, None, fx=f, fy=f, interpolation=cv2.INTER_AREA)
        c = c * f
    # Colour cast, light level, gradient.
    region = region * np.float32(rng.uniform(0.75, 1.25, 3))[None, None, :]
    gain = rng.uniform(0.6, 1.4)
    gy, gx = np.mgrid[0:region.shape[0], 0:region.shape[1]].astype(np.float32)
    ramp = 1 + rng.uniform(-0.4, 0.4) * (gx / region.shape[1] - 0.5) + rng.uniform(-0.3, 0.3) * (gy / region.shape[0] - 0.5)
    region = region * gain * ramp[..., None]
    if rng.random() < 0.25:  # washed out: haze, glare, a dull plate
        mean = region.mean((0, 1), keepdims=True)
        region = mean + (region - mean) * rng.uniform(0.3, 0.8)
    if rng.random() < 0.15:  # night: dark, low contrast, noisy, a glow
        region = region * rng.uniform(0.25, 0.5) + rng.uniform(0, 25)
        region += rng.normal(0, rng.uniform(3, 10), region.shape).astype(np.float32)
    if rng.random() < 0.15:  # a hard shadow
        edge = int(rng.uniform(0, region.shape[1]))
        region[:, :edge] *= rng.uniform(0.45, 0.85)
    if rng.random() < 0.25:  # dirt
        for _ in range(rng.integers(1, 5)):
            blob = np.zeros(region.shape[:2], np.float32)
            cx, cy = rng.uniform(c[:, 0].min(), c[:, 0].max()), rng.uniform(c[:, 1].min(), c[:, 1].max())
            cv2.ellipse(blob, (int(cx), int(cy)), (int(rng.uniform(2, 12)), int(rng.uniform(1, 5))),
                        float(rng.uniform(0, 180)), 0, 360, 1.0, -1)
            blob = cv2.GaussianBlur(blob, (0, 0), 1.5) * rng.uniform(0.1, 0.45)
            region = region * (1 - blob[..., None]) + np.float32(rng.uniform(30, 120, 3))[None, None] * blob[..., None]
    sigma = rng.uniform(0, 1.0) if rng.random() < 0.8 else rng.uniform(1.0, 2.0)
    if sigma > 0.3:
        region = cv2.GaussianBlur(region, (0, 0), sigma)
    if rng.random() < 0.2:  # motion
        k = int(rng.integers(3, 7))
        kernel = np.zeros((k, k), np.float32)
        kernel[k // 2, :] = 1 / k
        region = cv2.filter2D(region, -1, kernel)
    region += rng.normal(0, rng.uniform(0, 6), region.shape).astype(np.float32)
    region = np.clip(region, 0, 255).astype(np.uint8)
    ok, jpeg = cv2.imencode(".jpg", region, [cv2.IMWRITE_JPEG_QUALITY, int(rng.uniform(25, 95))])
    return cv2.imdecode(jpeg, cv2.IMREAD_COLOR), c


# A share of the real plates get another province painted over their own: the real data is
# almost all one province, and a reader trained on it learns that a real-looking plate starts
# with that one.
SWAP_PROVINCE = 0.5
# The province character's box on a 440 x 140 mm plate, in millimetres (and flat pixels).
PROVINCE_BOX = (15, 22, 61, 118)


def swap_province(rng, image, corners, number):
    """image with the plate's province character replaced by another, drawn in the plate's
    own colours; and the new number."""
    W, H = 440, 140
    flat_corners = np.float32([[0, 0], [W, 0], [W, H], [0, H]])
    M = cv2.getPerspectiveTransform(np.float32(corners), flat_corners)
    flat = cv2.warpPerspective(image, M, (W, H), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
    grey = cv2.cvtColor(flat, cv2.COLOR_BGR2GRAY)
    inner = grey[15:125, 15:425]
    pixels = flat[15:125, 15:425].reshape(-1, 3).astype(np.float32)
    order = np.argsort(inner.reshape(-1))
    background = np.median(pixels[order[:len(order) // 2]], 0)
    ink = np.median(pixels[order[-len(order) // 12:]], 0)
    province = plates.PROVINCES[rng.integers(len(plates.PROVINCES))]
    x0, y0, x1, y1 = PROVINCE_BOX
    x0, x1 = x0 + rng.integers(-3, 4), x1 + rng.integers(-3, 4)
    y0, y1 = y0 + rng.integers(-4, 5), y1 + rng.integers(-4, 5)
    g = plates.glyph(plates.CJK_FONTS[rng.integers(len(plates.CJK_FONTS))], province)
    mask = cv2.resize(g, (x1 - x0, y1 - y0), interpolation=cv2.INTER_AREA).astype(np.float32) / 255
    patch = np.float32(background)[None, None, :] * (1 - mask[..., None]) + np.float32(ink)[None, None, :] * mask[..., None]
    layer = np.zeros((H, W, 3), np.float32)
    cover = np.zeros((H, W), np.float32)
    layer[y0:y1, x0:x1] = patch
    cover[y0 - 2:y1 + 2, x0 - 2:x1 + 2] = 1
    sigma = rng.uniform(0.6, 2.0)
    layer = cv2.GaussianBlur(layer, (0, 0), sigma)
    cover = cv2.GaussianBlur(cover, (0, 0), 1.0)
    # The edge of the box takes the plate's own colour round it.
    layer = layer * (cover[..., None] > 0.99) + np.float32(background)[None, None, :] * (cover[..., None] <= 0.99)
    h, w = image.shape[:2]
    Minv = np.linalg.inv(M)
    back = cv2.warpPerspective(layer, Minv, (w, h), flags=cv2.INTER_LINEAR)
    alpha = cv2.warpPerspective(cover, Minv, (w, h), flags=cv2.INTER_LINEAR)[..., None]
    out = image.astype(np.float32) * (1 - alpha) + back * alpha
    out += rng.normal(0, 2, out.shape).astype(np.float32) * alpha
    return np.clip(out, 0, 255).astype(np.uint8), province + number[1:]


def _cut(args):
    folder, items, seed, variants, swap, finder_errors = args
    rng = np.random.default_rng(max(seed, 0))
    images, labels = [], []
    for name, number, kind, corners, *_ in items:
        image = cv2.imread(os.path.join(folder, "images", name), cv2.IMREAD_COLOR)
        if image is None:
            continue
        base = plate_corners(image, kind, corners)
        for v in range(variants):
            label = number
            if variants == 1 and seed < 0:
                img, c = image, base
            else:
                img = image
                if swap and rng.random() < SWAP_PROVINCE:
                    img, label = swap_province(rng, image, base, number)
                img, c = vary(rng, img, base) if v > 0 or rng.random() < 0.7 else (img, base)
                c = jitter(rng, c, finder_errors)
            images.append(rectify(img, c))
            labels.append(label)
    return images, labels


def cut_set(folder, items, seed, variants, workers, swap=False, finder_errors=None):
    """Every item cut variants times (with variation and jitter, the finder's errors among
    them when given, and with swap another province now and then); variants 1 with a
    negative seed: cut exactly at the plate's corners, as they are."""
    chunk = 200
    jobs = [(folder, items[i:i + chunk], (seed * 7919 + i) if seed >= 0 else -1, variants, swap, finder_errors)
            for i in range(0, len(items), chunk)]
    with multiprocessing.Pool(workers) as pool:
        parts = pool.map(_cut, jobs)
    images = [im for p in parts for im in p[0]]
    labels = [t for p in parts for t in p[1]]
    return np.array(images, np.uint8).reshape(-1, plates.INPUT_HEIGHT, plates.INPUT_WIDTH), labels
