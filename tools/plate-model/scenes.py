"""Whole pictures for the plate finder's training: plates drawn by plates.py (or real plates
cut from the training crops) on drawn streets and car fronts, real photographs turned, scaled
and relit as other cameras would give them, and pictures with no plate at all. Every picture
comes letterboxed as the service gives it to the finder: scaled to SIZE on its longer side,
at the top-left corner, the rest grey 128. Plates are four corners TL, TR, BR, BL as the
plate reads, in that picture's pixels."""

import math
import os

import cv2
import numpy as np

import plates
import real

SIZE = 384
STRIDE = 4
GRID = SIZE // STRIDE

# Plate faces in millimetres (width, height): blue, green, double-row yellow.
FACE_MM = {"blue": (440, 140), "green": (480, 140), "yellow": (440, 140), "double": (440, 220)}

# Characters the clutter writes (shop signs, road signs, stickers): any text that is no plate.
SIGN_TEXT = "停车场出口入口禁止通行前方学校医院超市银行饭店酒店宾馆加油站慢行注意安全人民路中山大道东西南北街" \
            "0123456789ABCDEFGHKLMNPRSTUVWXYZ"


def noise(rng, shape, sigma):
    return rng.standard_normal(shape, dtype=np.float32) * np.float32(sigma)


def letterbox(image):
    """The picture as the finder's input (SIZE x SIZE x 3, uint8) and its scale."""
    h, w = image.shape[:2]
    s = SIZE / max(w, h)
    nw, nh = max(1, round(w * s)), max(1, round(h * s))
    out = np.full((SIZE, SIZE, 3), 128, np.uint8)
    out[:nh, :nw] = cv2.resize(image, (nw, nh), interpolation=cv2.INTER_AREA)
    return out, s


def canvas_size(rng):
    """The content's width and height inside the letterbox: portrait to wide landscape."""
    r = rng.random()
    aspect = 1.0 if r < 0.1 else (rng.uniform(1.2, 1.9) if r < 0.7 else 1 / rng.uniform(1.2, 1.8))
    return (SIZE, int(SIZE / aspect)) if aspect >= 1 else (int(SIZE * aspect), SIZE)


# ---------------------------------------------------------------------------------------
# Backgrounds

def _text(rng, img, x, y, height, colour):
    """A few characters of sign text, drawn with OpenCV-free PIL glyphs from plates.py."""
    n = int(rng.integers(2, 7))
    face = plates.CJK_FONTS[rng.integers(len(plates.CJK_FONTS))]
    for _ in range(n):
        g = plates.glyph(face, SIGN_TEXT[rng.integers(len(SIGN_TEXT))])
        gh, gw = g.shape
        th = max(3, int(height))
        tw = max(2, int(gw * th / gh))
        if x + tw >= img.shape[1] or y + th >= img.shape[0] or x < 0 or y < 0:
            break
        m = cv2.resize(g, (tw, th), interpolation=cv2.INTER_AREA).astype(np.float32)[..., None] / 255
        img[y:y + th, x:x + tw] = img[y:y + th, x:x + tw] * (1 - m) + np.float32(colour) * m
        x += tw + max(1, th // 6)


def clutter(rng, w, h):
    """A drawn street: sky or wall, surfaces, poles, windows, stripes, signs with text (some
    blue or yellow with white or black writing, as plates are, but not plate-shaped)."""
    top, bottom = rng.uniform(0, 255, 3), rng.uniform(0, 255, 3)
    t = np.linspace(0, 1, h, dtype=np.float32)[:, None, None]
    img = np.float32(top) * (1 - t) + np.float32(bottom) * t
    img = np.repeat(img, w, 1)
    for _ in range(int(rng.integers(3, 14))):
        c = tuple(float(v) for v in rng.uniform(0, 255, 3))
        kind = rng.random()
        if kind < 0.45:
            x0, y0 = rng.uniform(-0.2, 1) * w, rng.uniform(-0.2, 1) * h
            pts = np.int32([[x0, y0], [x0 + rng.uniform(10, w), y0 + rng.uniform(-30, 30)],
                            [x0 + rng.uniform(10, w), y0 + rng.uniform(10, h)], [x0 + rng.uniform(-30, 30), y0 + rng.uniform(10, h)]])
            cv2.fillConvexPoly(img, pts, c, cv2.LINE_AA)
        elif kind < 0.65:
            cv2.line(img, (int(rng.uniform(0, w)), int(rng.uniform(0, h))), (int(rng.uniform(0, w)), int(rng.uniform(0, h))),
                     c, int(rng.integers(1, 8)), cv2.LINE_AA)
        elif kind < 0.8:
            cv2.ellipse(img, (int(rng.uniform(0, w)), int(rng.uniform(0, h))), (int(rng.uniform(3, w / 3)), int(rng.uniform(3, h / 3))),
                        float(rng.uniform(0, 180)), 0, 360, c, -1, cv2.LINE_AA)
        else:  # a sign: a box with writing, one or two lines
            sh = rng.uniform(12, h / 3)
            sw = sh * rng.choice([rng.uniform(0.6, 2.2), rng.uniform(4.5, 9)])
            x0, y0 = int(rng.uniform(0, max(1, w - sw))), int(rng.uniform(0, max(1, h - sh)))
            r = rng.random()
            if r < 0.3:
                box, ink = (rng.uniform(120, 200), rng.uniform(40, 110), rng.uniform(0, 50)), (240, 240, 240)
            elif r < 0.45:
                box, ink = (rng.uniform(0, 60), rng.uniform(170, 220), rng.uniform(200, 250)), (20, 20, 20)
            else:
                box = tuple(rng.uniform(0, 255, 3))
                ink = tuple(255 - np.float32(box))
            cv2.rectangle(img, (x0, y0), (int(x0 + sw), int(y0 + sh)), tuple(float(v) for v in box), -1)
            lines = 1 if rng.random() < 0.6 else 2
            for k in range(lines):
                _text(rng, img, x0 + int(sh * 0.15), int(y0 + sh * (0.15 + k * 0.45)), sh * (0.7 if lines == 1 else 0.35), ink)
    if rng.random() < 0.5:
        img = cv2.GaussianBlur(img, (0, 0), rng.uniform(0.5, 2.0))
    img += noise(rng, (h, w, 1), rng.uniform(1, 10))
    return img


def car(rng, img, quad, colour=None):
    """A car's front or back round the place the plate goes: body, bumper, lights, grille or
    rear window, wheels' shadows; drawn before the plate."""
    h, w = img.shape[:2]
    c = quad.mean(0)
    pw = np.linalg.norm(quad[1] - quad[0])
    body_w = pw * rng.uniform(3.5, 5.5)
    body_h = pw * rng.uniform(1.5, 2.8)
    x0, x1 = c[0] - body_w / 2, c[0] + body_w / 2
    y0, y1 = c[1] - body_h * rng.uniform(0.55, 0.8), c[1] + body_h * rng.uniform(0.15, 0.35)
    if colour is None:
        r = rng.random()
        if r < 0.25:
            v = rng.uniform(170, 245)
            colour = (v, v, v)
        elif r < 0.5:
            v = rng.uniform(10, 60)
            colour = (v, v, v)
        else:
            colour = tuple(rng.uniform(0, 255, 3))
    colour = tuple(float(v) for v in colour)
    pts = np.float32([[x0 + body_w * 0.08, y0], [x1 - body_w * 0.08, y0], [x1, y0 + body_h * 0.3], [x1, y1],
                      [x0, y1], [x0, y0 + body_h * 0.3]])
    cv2.fillPoly(img, [pts.astype(np.int32)], colour, cv2.LINE_AA)
    # Wheels, shade under the car.
    for wx in (x0 + body_w * 0.12, x1 - body_w * 0.12):
        cv2.ellipse(img, (int(wx), int(y1)), (int(body_w * 0.09), int(body_h * 0.12)), 0, 0, 360, (15, 15, 15), -1, cv2.LINE_AA)
    # Window (or windscreen) and lights.
    glass = tuple(float(v) for v in rng.uniform(20, 110, 3))
    cv2.rectangle(img, (int(x0 + body_w * 0.15), int(y0 + body_h * 0.05)), (int(x1 - body_w * 0.15), int(y0 + body_h * 0.3)), glass, -1)
    light = tuple(float(v) for v in (rng.uniform(180, 255, 3) if rng.random() < 0.5 else (rng.uniform(0, 60), rng.uniform(0, 60), rng.uniform(150, 255))))
    ly = c[1] - body_h * rng.uniform(0.15, 0.35)
    for lx in (x0 + body_w * 0.13, x1 - body_w * 0.13):
        cv2.ellipse(img, (int(lx), int(ly)), (int(body_w * 0.08), int(body_h * 0.06)), 0, 0, 360, light, -1, cv2.LINE_AA)
    if rng.random() < 0.6:  # grille bars above the plate
        bar = tuple(float(v) for v in rng.uniform(0, 90, 3))
        gy0 = c[1] - pw * rng.uniform(0.5, 0.9)
        for k in range(int(rng.integers(2, 6))):
            y = int(gy0 + k * pw * 0.08)
            cv2.line(img, (int(c[0] - pw * 0.9), y), (int(c[0] + pw * 0.9), y), bar, max(1, int(pw * 0.03)), cv2.LINE_AA)
    # The bumper's line.
    by = c[1] + pw * rng.uniform(0.2, 0.4)
    cv2.line(img, (int(x0), int(by)), (int(x1), int(by)), tuple(v * 0.6 for v in colour), max(1, int(pw * 0.04)), cv2.LINE_AA)


# ---------------------------------------------------------------------------------------
# Plates

def plate_quad(rng, width, aspect, centre):
    """The plate's corners in the picture: a flat plate of that width (pixels) and aspect,
    turned about the vertical axis (one side nearer), tilted, rotated in the picture up to 30
    degrees, seen through a lens."""
    hw, hh = 0.5, 0.5 / aspect
    pts = np.float64([[-hw, -hh, 0], [hw, -hh, 0], [hw, hh, 0], [-hw, hh, 0]])
    yaw = math.radians(rng.uniform(-50, 50) if rng.random() < 0.3 else rng.normal(0, 15))
    pitch = math.radians(rng.uniform(-30, 30) if rng.random() < 0.3 else rng.normal(0, 8))
    roll = math.radians(float(np.clip(rng.normal(0, 9) if rng.random() < 0.8 else rng.uniform(-30, 30), -30, 30)))
    Ry = np.array([[math.cos(yaw), 0, math.sin(yaw)], [0, 1, 0], [-math.sin(yaw), 0, math.cos(yaw)]])
    Rx = np.array([[1, 0, 0], [0, math.cos(pitch), -math.sin(pitch)], [0, math.sin(pitch), math.cos(pitch)]])
    Rz = np.array([[math.cos(roll), -math.sin(roll), 0], [math.sin(roll), math.cos(roll), 0], [0, 0, 1]])
    p = pts @ (Rz @ Rx @ Ry).T
    distance = rng.uniform(1.5, 6)  # in plate widths: near gives strong perspective
    p2 = p[:, :2] / (p[:, 2:] + distance) * distance
    p2 *= width / max(1e-6, np.linalg.norm(p2[1] - p2[0]) + np.linalg.norm(p2[2] - p2[3])) * 2
    return (p2 + centre).astype(np.float32)


def plate_face(rng, colour, width_px):
    """A drawn plate, at about the size it will have in the picture (never drawn smaller than
    a readable size, brought down by area)."""
    green = colour == "green"
    number = plates.random_number(rng, green)
    cjk = plates.CJK_FONTS[rng.integers(len(plates.CJK_FONTS))]
    latin = plates.LATIN_FONTS[rng.integers(len(plates.LATIN_FONTS))]
    mm_w = FACE_MM[colour][0]
    scale = max(0.3, min(1.0, width_px * 1.3 / mm_w))
    if colour == "double":
        face = plates.double_face(rng, number, cjk, latin, scale)
    else:
        face = plates.plate_face(rng, number, green, cjk, latin, scale, colour == "yellow")
    return face


def real_plate(rng, crops):
    """A plate cut from a real training crop (its inside, without the crop's margin)."""
    folder, items = crops
    for _ in range(5):
        name = items[rng.integers(len(items))][0]
        image = cv2.imread(os.path.join(folder, "images", name), cv2.IMREAD_COLOR)
        if image is None:
            continue
        c = real.plate_corners(image, "crop", None)
        x0, y0 = np.floor(c.min(0)).astype(int)
        x1, y1 = np.ceil(c.max(0)).astype(int)
        return image[y0:y1, x0:x1]
    return None


def paste(img, face, quad, rng, holder=True):
    """face warped onto img at quad (float images), with a dark holder's frame round it now
    and then."""
    h, w = img.shape[:2]
    fh, fw = face.shape[:2]
    src = np.float32([[0, 0], [fw, 0], [fw, fh], [0, fh]])
    # Bring a large face down by area first: a perspective warp alone would alias.
    pw = max(np.linalg.norm(quad[1] - quad[0]), np.linalg.norm(quad[2] - quad[3]))
    if fw > pw * 1.5:
        f = pw * 1.2 / fw
        face = cv2.resize(face, (max(2, int(fw * f)), max(2, int(fh * f))), interpolation=cv2.INTER_AREA)
        fh, fw = face.shape[:2]
        src = np.float32([[0, 0], [fw, 0], [fw, fh], [0, fh]])
    if holder and rng.random() < 0.4:
        grow = rng.uniform(0.03, 0.1)
        centre = quad.mean(0)
        outer = centre + (quad - centre) * (1 + grow)
        col = tuple(float(v) for v in (rng.uniform(0, 60, 3) if rng.random() < 0.7 else rng.uniform(150, 240, 3)))
        cv2.fillConvexPoly(img, outer.astype(np.int32), col, cv2.LINE_AA)
    # Warped into the quad's box only (cheap).
    x0, y0 = np.maximum(np.floor(quad.min(0)).astype(int) - 1, 0)
    x1, y1 = np.minimum(np.ceil(quad.max(0)).astype(int) + 2, [w, h])
    if x1 <= x0 or y1 <= y0:
        return
    M = cv2.getPerspectiveTransform(src, np.float32(quad) - np.float32([x0, y0]))
    size = (int(x1 - x0), int(y1 - y0))
    warped = cv2.warpPerspective(face.astype(np.float32), M, size, flags=cv2.INTER_LINEAR)
    mask = cv2.warpPerspective(np.ones((fh, fw), np.float32), M, size, flags=cv2.INTER_LINEAR)[..., None]
    roi = img[y0:y1, x0:x1]
    roi *= 1 - mask
    roi += warped * mask


def pick_colour(rng):
    r = rng.random()
    return "blue" if r < 0.4 else "green" if r < 0.65 else "yellow" if r < 0.85 else "double"


def inside(quad, w, h, margin=0):
    return bool((quad[:, 0] >= margin).all() and (quad[:, 1] >= margin).all() and (quad[:, 0] < w - margin).all()
                and (quad[:, 1] < h - margin).all())


def overlaps(quad, others, gap=1.15):
    c = quad.mean(0)
    r = np.linalg.norm(quad - c, axis=1).max() * gap
    return any(np.linalg.norm(o.mean(0) - c) < r + np.linalg.norm(o - o.mean(0), axis=1).max() * gap for o in others)


def plate_width(rng, w):
    """A plate's width in the letterboxed picture: from the smallest the finder can see (18
    pixels: a 60-pixel plate in a 1280-pixel photograph) to the whole picture, most between 30
    and 160."""
    r = rng.random()
    if r < 0.75:
        return math.exp(rng.uniform(math.log(24), math.log(160)))
    if r < 0.85:
        return rng.uniform(18, 26)
    return rng.uniform(160, w * 0.98)


# ---------------------------------------------------------------------------------------
# Light, camera, compression

def camera(rng, img):
    """Another camera and light for a float picture: colour cast, exposure, gradient, haze,
    night (dark, grain, glare), grey, blur (focus or motion), noise, JPEG. Returns uint8."""
    h, w = img.shape[:2]
    img = img * np.float32(rng.uniform(0.75, 1.25, 3))[None, None, :]
    gx = np.linspace(-0.5, 0.5, w, dtype=np.float32)[None, :]
    gy = np.linspace(-0.5, 0.5, h, dtype=np.float32)[:, None]
    ramp = 1 + np.float32(rng.uniform(-0.5, 0.5)) * gx + np.float32(rng.uniform(-0.4, 0.4)) * gy
    img = img * rng.uniform(0.55, 1.45) * ramp[..., None]
    if rng.random() < 0.1:  # haze or a washed-out lens
        haze = rng.uniform(0.2, 0.5)
        img = img * (1 - haze) + rng.uniform(150, 230) * haze
    if rng.random() < 0.15:  # a hard shadow
        pts = np.int32([[rng.uniform(-w, 2 * w), -10], [rng.uniform(-w, 2 * w), -10], [rng.uniform(-w, 2 * w), h + 10],
                        [rng.uniform(-w, 2 * w), h + 10]])
        shade = np.zeros((h, w), np.float32)
        cv2.fillConvexPoly(shade, pts, 1.0)
        img = img * (1 - shade[..., None] * rng.uniform(0.2, 0.55))
    if rng.random() < 0.15:  # night
        img = img * rng.uniform(0.15, 0.45) + rng.uniform(0, 20)
        for _ in range(int(rng.integers(0, 4))):  # lamps and headlights
            glow = np.zeros((h, w), np.float32)
            cv2.circle(glow, (int(rng.uniform(0, w)), int(rng.uniform(0, h))), int(rng.uniform(2, 12)), 1.0, -1)
            glow = cv2.GaussianBlur(glow, (0, 0), rng.uniform(4, 20))
            img += glow[..., None] / max(glow.max(), 1e-6) * rng.uniform(80, 255)
        img += noise(rng, img.shape, rng.uniform(3, 12))
    if rng.random() < 0.07:  # grey camera (infrared at night, old cameras)
        img = np.repeat(img.mean(2, keepdims=True), 3, 2)
    sigma = rng.uniform(0, 0.8) if rng.random() < 0.75 else rng.uniform(0.8, 2.2)
    if sigma > 0.3:
        img = cv2.GaussianBlur(img, (0, 0), sigma)
    if rng.random() < 0.12:  # motion
        k = int(rng.integers(3, 9))
        kernel = np.zeros((k, k), np.float32)
        kernel[k // 2, :] = 1 / k
        M = cv2.getRotationMatrix2D((k / 2 - 0.5, k / 2 - 0.5), float(rng.uniform(0, 180)), 1.0)
        kernel = cv2.warpAffine(kernel, M, (k, k))
        img = cv2.filter2D(img, -1, kernel / max(kernel.sum(), 1e-6))
    img += noise(rng, img.shape, rng.uniform(0, 7))
    img = np.clip(img, 0, 255).astype(np.uint8)
    if rng.random() < 0.9:
        ok, jpeg = cv2.imencode(".jpg", img, [cv2.IMWRITE_JPEG_QUALITY, int(rng.uniform(20, 95))])
        img = cv2.imdecode(jpeg, cv2.IMREAD_COLOR)
    return img


# ---------------------------------------------------------------------------------------
# Pictures

def drawn(rng, crops=None, backgrounds=None):
    """A drawn picture, letterboxed, its plates (4 x 2 corner arrays) and the plates not to
    be asked for (none here). One in eight has no plate; most one; some up to five, on cars
    or not."""
    w, h = canvas_size(rng)
    if backgrounds and rng.random() < 0.35:
        img = background_from(rng, backgrounds, w, h)
    else:
        img = clutter(rng, w, h)
    r = rng.random()
    count = 0 if r < 0.12 else 1 if r < 0.7 else int(rng.integers(2, 6))
    placed = []
    for _ in range(count):
        for _ in range(10):
            width = plate_width(rng, w) if count == 1 else min(plate_width(rng, w), w / 2)
            colour = pick_colour(rng)
            real_face = crops is not None and colour == "blue" and rng.random() < 0.6
            aspect = (FACE_MM[colour][0] / FACE_MM[colour][1]) * (rng.uniform(0.9, 1.1) if real_face else 1)
            centre = np.float32([rng.uniform(0, w), rng.uniform(0, h)])
            quad = plate_quad(rng, width, aspect, centre)
            if inside(quad, w, h, 1) and not overlaps(quad, [p[0] for p in placed]):
                placed.append((quad, colour, real_face, width))
                break
    # Cars first, plates over them: a car never hides a plate.
    for quad, *_ in placed:
        if rng.random() < 0.6:
            car(rng, img, quad)
    for quad, colour, real_face, width in placed:
        face = real_plate(rng, crops) if real_face else None
        if face is None:
            face = plate_face(rng, colour, width)
        paste(img, face, quad, rng)
    picture = camera(rng, img)
    out = np.full((SIZE, SIZE, 3), 128, np.uint8)
    out[:h, :w] = picture
    return out, [p[0] for p in placed], []


def background_from(rng, backgrounds, w, h):
    """A window of a photograph with no labelled plate in it (a real photograph's part away
    from its plate), scaled to w x h."""
    folder, items = backgrounds
    for _ in range(10):
        name, corners = items[rng.integers(len(items))]
        image = cv2.imread(os.path.join(folder, "images", name), cv2.IMREAD_COLOR)
        if image is None:
            continue
        H, W = image.shape[:2]
        x0p, y0p = corners.min(0) - 4
        x1p, y1p = corners.max(0) + 4
        # The largest of the four bands beside the plate.
        bands = [(0, 0, W, int(y0p)), (0, int(y1p), W, H), (0, 0, int(x0p), H), (int(x1p), 0, W, H)]
        bx0, by0, bx1, by1 = max(bands, key=lambda b: (b[2] - b[0]) * (b[3] - b[1]))
        if (bx1 - bx0) < 40 or (by1 - by0) < 40:
            continue
        # A window of the band with the picture's aspect.
        bw, bh = bx1 - bx0, by1 - by0
        f = min(bw / w, bh / h) * rng.uniform(0.4, 1.0)
        cw, ch = int(w * f), int(h * f)
        x, y = bx0 + int(rng.uniform(0, bw - cw + 1)), by0 + int(rng.uniform(0, bh - ch + 1))
        window = image[y:y + ch, x:x + cw]
        return cv2.resize(window, (w, h), interpolation=cv2.INTER_AREA if f > 1 else cv2.INTER_LINEAR).astype(np.float32)
    return clutter(rng, w, h)


def photograph(rng, image, corners, crops=None, vary=True):
    """A real photograph with one plate (corners), as another camera, distance and angle
    would give it: turned up to 30 degrees, perspective, the plate from small to large,
    moved anywhere in the frame, what falls outside the photograph drawn; now and then its
    plate painted over by a drawn one of another colour, or another plate added. Letterboxed;
    returns the picture and its plates."""
    H, W = image.shape[:2]
    corners = np.float32(corners)
    if not vary:
        out, s = letterbox(image)
        return out, [corners * s], []
    w, h = canvas_size(rng) if rng.random() < 0.6 else (int(SIZE * W / max(W, H)), int(SIZE * H / max(W, H)))
    plate_w = (np.linalg.norm(corners[1] - corners[0]) + np.linalg.norm(corners[2] - corners[3])) / 2
    target = plate_width(rng, w) if rng.random() < 0.7 else plate_w * SIZE / max(W, H) * rng.uniform(0.8, 1.25)
    target = min(target, w * 0.95)
    scale = target / plate_w
    angle = float(np.clip(rng.normal(0, 8), -30, 30)) if rng.random() < 0.85 else rng.uniform(-30, 30)
    c = corners.mean(0)
    # Similarity about the plate's centre, then the centre placed somewhere in the frame.
    A = cv2.getRotationMatrix2D((float(c[0]), float(c[1])), angle, scale)
    M = np.vstack([A, [0, 0, 1]])
    # A touch of perspective: the photograph's plane turned a little.
    if rng.random() < 0.5:
        src = np.float32([[0, 0], [W, 0], [W, H], [0, H]])
        d = np.float32(rng.uniform(-0.08, 0.08, (4, 2))) * np.float32([W, H])
        M = M @ cv2.getPerspectiveTransform(src, src + d)
    moved = cv2.perspectiveTransform(corners[None], M)[0]
    lo, hi = moved.min(0), moved.max(0)
    span = hi - lo
    # Where the plate's box goes: anywhere it fits, the centre more likely.
    tx = rng.uniform(0, max(1.0, w - span[0])) - lo[0] if span[0] < w else (w - span[0]) / 2 - lo[0]
    ty = rng.uniform(0, max(1.0, h - span[1])) - lo[1] if span[1] < h else (h - span[1]) / 2 - lo[1]
    if rng.random() < 0.5:  # nearer the middle, as photographs are framed
        tx = (tx + (w / 2 - (lo[0] + hi[0]) / 2)) / 2
        ty = (ty + (h / 2 - (lo[1] + hi[1]) / 2)) / 2
    M = np.float64([[1, 0, tx], [0, 1, ty], [0, 0, 1]]) @ M
    quad = cv2.perspectiveTransform(corners[None], M)[0]
    src_img = image
    if scale < 0.7:  # bring it down by area first, then warp the rest
        f = max(scale * 1.2, 0.05)
        src_img = cv2.resize(image, (max(1, int(W * f)), max(1, int(H * f))), interpolation=cv2.INTER_AREA)
        M = M @ np.diag([W / src_img.shape[1], H / src_img.shape[0], 1])
    img = cv2.warpPerspective(src_img, M, (w, h), flags=cv2.INTER_LINEAR).astype(np.float32)
    mask = cv2.warpPerspective(np.ones(src_img.shape[:2], np.uint8), M, (w, h), flags=cv2.INTER_NEAREST)
    if mask.min() < 1:  # what the photograph does not cover: a drawn street
        img = np.where(mask[..., None] > 0, img, clutter(rng, w, h))
    quads = [quad]
    if rng.random() < 0.3:  # another colour of plate over the real one
        colour = pick_colour(rng)
        q = quad.copy()
        if colour == "green":
            q[[0, 3]] = q[[0, 3]] + (q[[0, 3]] - q[[1, 2]]) * 0.045
            q[[1, 2]] = q[[1, 2]] + (q[[1, 2]] - q[[0, 3]]) * 0.045
        elif colour == "double":
            q[[0, 1]] = q[[0, 1]] + (q[[0, 1]] - q[[3, 2]]) * (220 / 140 - 1)
        if inside(q, w, h):
            pw = np.linalg.norm(q[1] - q[0])
            paste(img, plate_face(rng, colour, pw), q, rng, holder=False)
            quads = [q]
    if rng.random() < 0.2:  # a second plate elsewhere
        for _ in range(10):
            colour = pick_colour(rng)
            width = plate_width(rng, w) * 0.6
            q = plate_quad(rng, width, FACE_MM[colour][0] / FACE_MM[colour][1],
                           np.float32([rng.uniform(0, w), rng.uniform(0, h)]))
            if inside(q, w, h, 1) and not overlaps(q, quads):
                face = real_plate(rng, crops) if crops is not None and colour == "blue" and rng.random() < 0.5 else None
                paste(img, face if face is not None else plate_face(rng, colour, width), q, rng)
                quads.append(q)
                break
    picture = camera(rng, img)
    out = np.full((SIZE, SIZE, 3), 128, np.uint8)
    out[:h, :w] = picture
    # A plate cut by the frame is not asked for, nor held against the finder.
    kept = [q for q in quads if inside(q, w, h)]
    return out, kept, [q for q in quads if not inside(q, w, h)]


def negative(rng, image, corners):
    """A part of a real photograph with its plate left out: a picture with no plate."""
    w, h = canvas_size(rng)
    H, W = image.shape[:2]
    x0p, y0p = corners.min(0) - 6
    x1p, y1p = corners.max(0) + 6
    bands = [(0, 0, W, int(y0p)), (0, int(y1p), W, H), (0, 0, int(x0p), H), (int(x1p), 0, W, H)]
    bx0, by0, bx1, by1 = max(bands, key=lambda b: (b[2] - b[0]) * (b[3] - b[1]))
    if bx1 - bx0 < 40 or by1 - by0 < 40:
        img = clutter(rng, w, h)
    else:
        bw, bh = bx1 - bx0, by1 - by0
        f = min(bw / w, bh / h) * rng.uniform(0.5, 1.0)
        cw, ch = max(8, int(w * f)), max(8, int(h * f))
        x, y = bx0 + int(rng.uniform(0, max(1, bw - cw + 1))), by0 + int(rng.uniform(0, max(1, bh - ch + 1)))
        img = cv2.resize(image[y:y + ch, x:x + cw], (w, h), interpolation=cv2.INTER_LINEAR).astype(np.float32)
    out = np.full((SIZE, SIZE, 3), 128, np.uint8)
    out[:h, :w] = camera(rng, img)
    return out, [], []
