"""Trains the plate finder: a small convolutional network that takes a letterboxed picture
(SIZE x SIZE, BGR, pixel / 255) and gives, on a grid of stride 4, the score that a plate's
centre falls in each cell and the plate's four corners from that cell; exports it as ONNX
for OpenCV's DNN module (service/models/plate-finder.onnx).

    tools/plate-model/finder.py OUTPUT.onnx [--real DIR] [--drawn N] [--epochs E] [--seed S]
    tools/plate-model/finder.py MODEL.onnx --evaluate-only --real DIR

Trains on drawn pictures (scenes.py) and, with --real, on the training part of DIR's
photographs (split by parent photograph with real.held_out), varied as other cameras would
give them. Then checks that OpenCV reads the exported model and gives PyTorch's outputs, and
measures on pictures it never trained on: the held-out photographs as they are and varied,
and fresh drawn pictures.

Reproducible: every picture is drawn from its own seed, training uses a fixed seed, a fixed
number of threads and the CPU only."""

import argparse
import math
import multiprocessing
import os
import sys
import time

import cv2
import numpy as np
import torch
from torch import nn

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real  # noqa: E402
import scenes  # noqa: E402

SIZE, STRIDE, GRID = scenes.SIZE, scenes.STRIDE, scenes.GRID


def conv(cin, cout, stride=1, kernel=3):
    return [nn.Conv2d(cin, cout, kernel, stride, kernel // 2, bias=False), nn.BatchNorm2d(cout), nn.ReLU(inplace=True)]


def separable(cin, cout, stride=1):
    """A 3 x 3 depthwise convolution, then a 1 x 1 one: a ninth of a full convolution's cost."""
    return [nn.Conv2d(cin, cin, 3, stride, 1, groups=cin, bias=False), nn.BatchNorm2d(cin), nn.ReLU(inplace=True),
            *conv(cin, cout, kernel=1)]


class Residual(nn.Module):
    """A separable block added to its input."""

    def __init__(self, channels):
        super().__init__()
        self.body = nn.Sequential(nn.Conv2d(channels, channels, 3, 1, 1, groups=channels, bias=False),
                                  nn.BatchNorm2d(channels), nn.ReLU(inplace=True),
                                  nn.Conv2d(channels, channels, 1, bias=False), nn.BatchNorm2d(channels))
        self.act = nn.ReLU(inplace=True)

    def forward(self, x):
        return self.act(x + self.body(x))


class Finder(nn.Module):
    """Down to stride 32 for context (a plate as wide as the picture), back up to stride 4
    with the finer features added at each step; two heads of 1 x 1 convolutions. Only the
    stem is a full convolution: the rest is separable, and the high resolutions have few
    channels, so that one picture costs OpenCV a few milliseconds on one thread."""

    def __init__(self):
        super().__init__()
        self.down4 = nn.Sequential(*conv(3, 8, 2), *separable(8, 16, 2))  # 96 x 96
        self.down8 = nn.Sequential(*separable(16, 32, 2), Residual(32))  # 48
        self.down16 = nn.Sequential(*separable(32, 64, 2), Residual(64), Residual(64))  # 24
        self.down32 = nn.Sequential(*separable(64, 96, 2), Residual(96), Residual(96), Residual(96))  # 12
        self.lateral16 = nn.Conv2d(96, 64, 1)
        self.merge16 = nn.Sequential(*separable(64, 64))
        self.lateral8 = nn.Conv2d(64, 32, 1)
        self.merge8 = nn.Sequential(*separable(32, 32))
        self.lateral4 = nn.Conv2d(32, 16, 1)
        self.merge4 = nn.Sequential(*separable(16, 16))
        self.up = nn.Upsample(scale_factor=2, mode="nearest")
        self.heat = nn.Conv2d(16, 1, 1)
        self.corners = nn.Conv2d(16, 8, 1)
        nn.init.constant_(self.heat.bias, -2.19)  # a score of 0.1 everywhere at first
        nn.init.normal_(self.corners.weight, std=0.001)
        nn.init.zeros_(self.corners.bias)

    def forward(self, x):
        f4 = self.down4(x)
        f8 = self.down8(f4)
        f16 = self.down16(f8)
        f32 = self.down32(f16)
        p16 = self.merge16(self.up(self.lateral16(f32)) + f16)
        p8 = self.merge8(self.up(self.lateral8(p16)) + f8)
        p4 = self.merge4(self.up(self.lateral4(p8)) + f4)
        return self.heat(p4), self.corners(p4)


class Exported(nn.Module):
    """What the service runs: the score after a sigmoid."""

    def __init__(self, finder):
        super().__init__()
        self.finder = finder

    def forward(self, image):
        heat, corners = self.finder(image)
        return torch.sigmoid(heat), corners


# ---------------------------------------------------------------------------------------
# Data

def _make(args):
    kind, seed, count, folder, train_items, crops_items = args
    rng = np.random.default_rng(seed)
    crops = (folder, crops_items) if crops_items else None
    backgrounds = (folder, [(i[0], i[3]) for i in train_items]) if train_items else None
    images = np.empty((count, SIZE, SIZE, 3), np.uint8)
    plates, ignores = [], []
    for k in range(count):
        if kind == "drawn":
            img, q, ig = scenes.drawn(rng, crops, backgrounds)
        else:
            item = train_items[rng.integers(len(train_items))] if kind != "as-is" else train_items[k]
            image = cv2.imread(os.path.join(folder, "images", item[0]), cv2.IMREAD_COLOR)
            if kind == "negative":
                img, q, ig = scenes.negative(rng, image, item[3])
            else:
                img, q, ig = scenes.photograph(rng, image, item[3], crops, vary=kind == "varied")
        images[k] = img
        plates.append(q)
        ignores.append(ig)
    return images, plates, ignores


def make_set(jobs, workers):
    """The pictures of every job, in the jobs' order (each job draws from its own seed)."""
    images = np.empty((sum(j[2] for j in jobs), SIZE, SIZE, 3), np.uint8)
    plates, ignores = [], []
    with multiprocessing.Pool(workers) as pool:
        for part in pool.imap(_make, jobs):
            images[len(plates):len(plates) + len(part[0])] = part[0]
            plates += part[1]
            ignores += part[2]
    return images, plates, ignores


def jobs_for(kind, seed, count, folder=None, items=None, crops=None, chunk=50):
    """Jobs of up to chunk pictures; "as-is" jobs take their photographs in turn, the others
    draw them at random from items."""
    if kind == "as-is":
        return [(kind, 0, len(items[i:i + chunk]), folder, items[i:i + chunk], None) for i in range(0, len(items), chunk)]
    return [(kind, seed * 1000003 + i, min(chunk, count - i * chunk), folder, items, crops)
            for i in range((count + chunk - 1) // chunk)]


def split_real(folder):
    """The real photographs (scenes) and crops, training and held-out parts."""
    items = real.load(folder)
    scenes_ = [i for i in items if i[2] == "scene"]
    crops = [i for i in items if i[2] == "crop"]
    return ([i for i in scenes_ if not i[4]], [i for i in scenes_ if i[4]],
            [i for i in crops if not i[4]])


# ---------------------------------------------------------------------------------------
# Targets and loss

def edge_sizes(q):
    w = (np.linalg.norm(q[1] - q[0]) + np.linalg.norm(q[2] - q[3])) / 2
    h = (np.linalg.norm(q[3] - q[0]) + np.linalg.norm(q[2] - q[1])) / 2
    return w, h


def targets(plates, ignores, grid=GRID):
    """For one picture: the heat wanted (a peak of 1 at each plate's centre cell, a Gaussian
    round it), where the heat counts (not on plates cut by the frame), the corners wanted
    from the cells round each centre, their weights and the plate's size (to weigh errors
    relative to it)."""
    GRID = grid  # noqa: N806
    heat = np.zeros((GRID, GRID), np.float32)
    counts = np.ones((GRID, GRID), np.float32)
    offsets = np.zeros((8, GRID, GRID), np.float32)
    weight = np.zeros((GRID, GRID), np.float32)
    scale = np.ones((GRID, GRID), np.float32)
    ii, jj = np.mgrid[0:GRID, 0:GRID].astype(np.float32)
    for q in ignores:
        x0, y0 = np.clip(np.floor(q.min(0) / STRIDE).astype(int) - 1, 0, GRID - 1)
        x1, y1 = np.clip(np.ceil(q.max(0) / STRIDE).astype(int) + 1, 0, GRID - 1)
        counts[y0:y1 + 1, x0:x1 + 1] = 0
    # Larger plates first: a small plate near a large one keeps its own cells.
    for q in sorted(plates, key=lambda q: -np.prod(edge_sizes(q))):
        c = q.mean(0)
        cj, ci = [int(np.clip(v // STRIDE, 0, GRID - 1)) for v in c]
        w, h = edge_sizes(q)
        sigma = max(0.6, 0.1 * math.sqrt(max(w * h, 1.0)) / STRIDE)
        heat = np.maximum(heat, np.exp(-((jj - cj) ** 2 + (ii - ci) ** 2) / (2 * sigma * sigma)))
        heat[ci, cj] = 1.0
        for di in (-1, 0, 1):
            for dj in (-1, 0, 1):
                i, j = ci + di, cj + dj
                if 0 <= i < GRID and 0 <= j < GRID:
                    centre = np.float32([STRIDE * j + STRIDE / 2, STRIDE * i + STRIDE / 2])
                    offsets[:, i, j] = ((q - centre) / SIZE).reshape(-1)
                    weight[i, j] = 1.0 if di == 0 and dj == 0 else 0.5
                    scale[i, j] = max(math.sqrt(max(w * h, 1.0)), 8.0)
    return heat, counts, offsets, weight, scale


def batch_targets(plates, ignores, grid=GRID):
    parts = [targets(p, g, grid) for p, g in zip(plates, ignores)]
    return [torch.from_numpy(np.stack([p[k] for p in parts])) for k in range(5)]


# Training runs on windows of the pictures (the network is convolutional throughout): a
# third of the pixels, three times the pictures in the same time.
WINDOW = 224


def windows(rng, images, plates, ignores):
    """A WINDOW x WINDOW window of each picture (at a multiple of the stride), round one of
    its plates mostly; plates the window cuts are not asked for."""
    span = (SIZE - WINDOW) // STRIDE
    out = np.empty((len(images), WINDOW, WINDOW, 3), np.uint8)
    kept, cut = [], []
    for k, (image, qs, ig) in enumerate(zip(images, plates, ignores)):
        x = y = None
        if qs and rng.random() < 0.85:
            q = qs[rng.integers(len(qs))]
            lo, hi = q.min(0), q.max(0)
            # Origins (in stride steps) that keep the plate whole, if any.
            a = np.ceil((hi - WINDOW) / STRIDE).astype(int)
            b = np.floor(lo / STRIDE).astype(int)
            a, b = np.maximum(a, 0), np.minimum(b, span)
            if (a <= b).all():
                x, y = int(rng.integers(a[0], b[0] + 1)), int(rng.integers(a[1], b[1] + 1))
        if x is None:
            x, y = int(rng.integers(0, span + 1)), int(rng.integers(0, span + 1))
        x, y = x * STRIDE, y * STRIDE
        out[k] = image[y:y + WINDOW, x:x + WINDOW]
        shift = np.float32([x, y])
        inside_, outside = [], [g - shift for g in ig]
        for q in qs:
            q = q - shift
            if (q >= 0).all() and (q < WINDOW).all():
                inside_.append(q)
            elif (q.max(0) > 0).all() and (q.min(0) < WINDOW).all():
                outside.append(q)
        kept.append(inside_)
        cut.append(outside)
    return out, kept, cut


def loss_of(heat_logit, corners, heat, counts, offsets, weight, scale):
    """Focal loss on the heat (as CenterNet: the cells near a centre count less as
    negatives), L1 on the corners relative to the plate's size."""
    x = heat_logit[:, 0]
    log_p, log_q = nn.functional.logsigmoid(x), nn.functional.logsigmoid(-x)
    p = torch.sigmoid(x)
    pos = (heat == 1).float()
    positives = -(log_p * (1 - p) ** 2 * pos).sum()
    negatives = -(log_q * p ** 2 * (1 - heat) ** 4 * (1 - pos) * counts).sum()
    n = pos.sum().clamp(min=1)
    heat_loss = (positives + negatives) / n
    error = (corners - offsets).abs().mean(1) * SIZE / scale
    corner_loss = (error * weight).sum() / weight.sum().clamp(min=1)
    return heat_loss, corner_loss


def to_input(images):
    """uint8 N x H x W x 3 (BGR) to the network's input."""
    return torch.from_numpy(images).permute(0, 3, 1, 2).float() / 255


def augment(x, generator):
    """Cheap variation each time a picture comes round again: contrast and colour about
    mid-grey (so the letterbox's grey stays grey)."""
    n = x.shape[0]
    gain = torch.empty(n, 1, 1, 1).uniform_(0.75, 1.25, generator=generator)
    tint = torch.empty(n, 3, 1, 1).uniform_(0.9, 1.1, generator=generator)
    return ((x - 0.5) * gain * tint + 0.5).clamp(0, 1)


# ---------------------------------------------------------------------------------------
# Decoding and measuring (as the service decodes)

def decode(heat, corners, threshold=0.3, most=5):
    """Plates from one picture's outputs (1 x G x G and 8 x G x G): cells that are the
    maximum of their 3 x 3 neighbourhood with heat at least threshold, best first, boxes
    overlapping by more than 0.5 dropped. Corners in input pixels."""
    h = heat[0]
    peak = cv2.dilate(h, np.ones((3, 3), np.uint8))
    ii, jj = np.nonzero((h >= peak) & (h >= threshold))
    order = np.argsort(-h[ii, jj], kind="stable")
    found = []
    for k in order:
        i, j = ii[k], jj[k]
        centre = np.float32([STRIDE * j + STRIDE / 2, STRIDE * i + STRIDE / 2])
        q = centre + SIZE * corners[:, i, j].reshape(4, 2)
        if all(box_iou(q, f[0]) <= 0.5 for f in found):
            found.append((q.astype(np.float32), float(h[i, j])))
        if len(found) == most:
            break
    return found


def box_iou(a, b):
    ax0, ay0 = a.min(0)
    ax1, ay1 = a.max(0)
    bx0, by0 = b.min(0)
    bx1, by1 = b.max(0)
    iw, ih = max(0, min(ax1, bx1) - max(ax0, bx0)), max(0, min(ay1, by1) - max(ay0, by0))
    inter = iw * ih
    union = (ax1 - ax0) * (ay1 - ay0) + (bx1 - bx0) * (by1 - by0) - inter
    return inter / union if union > 0 else 0.0


def quad_iou(a, b):
    """Intersection over union of two quadrilaterals (their convex hulls)."""
    a, b = cv2.convexHull(np.float32(a)), cv2.convexHull(np.float32(b))
    inter, _ = cv2.intersectConvexConvex(a, b)
    union = cv2.contourArea(a) + cv2.contourArea(b) - inter
    return inter / union if union > 0 else 0.0


def measure(outputs, plates, scales, threshold=0.3):
    """Share of plates found (corners' IoU >= 0.7 with a plate found), mean corner error of
    those (pixels of the original picture), and plates found where there is none (per
    picture: a found plate overlapping no true plate by 0.3)."""
    found = total = false = 0
    errors = []
    for (heat, corners), truth, s in zip(outputs, plates, scales):
        got = decode(heat, corners, threshold)
        for q in truth:
            total += 1
            best = max(got, key=lambda g: quad_iou(g[0], q), default=None)
            if best is not None and quad_iou(best[0], q) >= 0.7:
                found += 1
                errors.append(float(np.linalg.norm(best[0] - q, axis=1).mean() / s))
        false += sum(all(quad_iou(g[0], q) < 0.3 for q in truth) for g in got)
    return dict(found=found / max(total, 1), plates=total, error=float(np.mean(errors)) if errors else float("nan"),
                false=false / max(len(outputs), 1))


def run(model, images, batch=16):
    model.eval()
    outputs = []
    with torch.no_grad():
        for i in range(0, len(images), batch):
            heat, corners = model(to_input(images[i:i + batch]))
            heat = torch.sigmoid(heat).numpy()
            corners = corners.numpy()
            outputs += list(zip(heat, corners))
    return outputs


def report(model, checks, thresholds=(0.3,)):
    """One line a check set and threshold."""
    lines = []
    for name, images, plates, scales in checks:
        outputs = run(model, images)
        for threshold in thresholds:
            m = measure(outputs, plates, scales, threshold)
            lines.append(f"{name} (threshold {threshold}): found {m['found']:.3f} of {m['plates']}, "
                         f"corner error {m['error']:.2f} px, false {m['false']:.3f} a picture")
    return "\n".join(lines)


# ---------------------------------------------------------------------------------------
# Export and the check in OpenCV

def export(model, path):
    model.eval()
    torch.onnx.export(Exported(model), torch.zeros(1, 3, SIZE, SIZE), path, opset_version=11,
                      input_names=["image"], output_names=["heat", "corners"], do_constant_folding=True)
    model.train()


def check_opencv(model, path, images):
    """The exported file in OpenCV's DNN module: its operators, its outputs against
    PyTorch's, its time per picture in one thread."""
    import onnx
    ops = sorted({n.op_type for n in onnx.load(path).graph.node})
    net = cv2.dnn.readNetFromONNX(path)
    cv2.setNumThreads(1)
    worst = 0.0
    model.eval()
    for image in images[:4]:
        x = to_input(image[None])
        with torch.no_grad():
            heat, corners = model(x)
        net.setInput(x.numpy())
        h, c = net.forward(["heat", "corners"])
        worst = max(worst, float(np.abs(h - torch.sigmoid(heat).numpy()).max()),
                    float(np.abs(c - corners.numpy()).max()))
    times = []
    for _ in range(10):
        net.setInput(to_input(images[:1]).numpy())
        t = time.perf_counter()
        net.forward(["heat", "corners"])
        times.append(time.perf_counter() - t)
    model.train()
    return ops, worst, sorted(times)[len(times) // 2] * 1000


# ---------------------------------------------------------------------------------------

def held_out_checks(folder, held, seed, workers, drawn_count):
    checks = []
    if folder:
        images, plates, _ = make_set(jobs_for("as-is", 0, len(held), folder, held), workers)
        scales = []  # each photograph's own letterbox scale, for errors in its pixels
        for item in held:
            image = cv2.imread(os.path.join(folder, "images", item[0]), cv2.IMREAD_COLOR)
            scales.append(SIZE / max(image.shape[:2]))
        checks.append(("real held-out", images, plates, scales))
        jobs = [("varied", seed * 7 + k, 1, folder, [held[k]], None) for k in range(len(held))]
        images, plates, _ = make_set(jobs, workers)
        checks.append(("real held-out varied", images, plates, [1.0] * len(images)))
    images, plates, _ = make_set(jobs_for("drawn", seed * 13 + 5, drawn_count), workers)
    checks.append(("drawn held-out", images, plates, [1.0] * len(images)))
    return checks


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--real", help="folder of real plates (labels.tsv, provenance.tsv, images/)")
    parser.add_argument("--drawn", type=int, help="drawn pictures to train on (default 2500, 4400 without --real)")
    parser.add_argument("--real-variants", type=int, default=1, help="varied pictures made of each real photograph")
    parser.add_argument("--negatives", type=int, default=150, help="parts of real photographs without their plate")
    parser.add_argument("--epochs", type=int, default=10)
    parser.add_argument("--seed", type=int, default=21)
    parser.add_argument("--batch", type=int, default=16)
    parser.add_argument("--max-lr", type=float, default=3e-3)
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, help="drawing processes")
    parser.add_argument("--threads", type=int, default=1, help="training threads")
    parser.add_argument("--check-drawn", type=int, default=200, help="fresh drawn pictures to measure on")
    parser.add_argument("--evaluate-only", action="store_true", help="measure OUTPUT (a finder) and stop")
    parser.add_argument("--show", help="write a few training pictures with their plates to this folder")
    args = parser.parse_args()

    if args.drawn is None:
        args.drawn = 2500 if args.real else 4400
    start = time.time()
    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)
    train_items, held, crops = split_real(args.real) if args.real else ([], [], [])

    if args.evaluate_only:
        model = load_onnx_as_torch(args.output)
        checks = held_out_checks(args.real, held, args.seed, args.workers, args.check_drawn)
        print(report(model, checks), flush=True)
        return

    jobs = jobs_for("drawn", args.seed, args.drawn, args.real, train_items, crops)
    if args.real:
        jobs += jobs_for("as-is", 0, len(train_items), args.real, train_items)
        jobs += jobs_for("varied", args.seed + 2, len(train_items) * args.real_variants, args.real, train_items, crops)
        jobs += jobs_for("negative", args.seed + 3, args.negatives, args.real, train_items, crops)
    images, plates, ignores = make_set(jobs, args.workers)
    print(f"made {len(images)} training pictures ({len(train_items)} real photographs, {len(held)} held out) "
          f"in {time.time() - start:.0f} s", flush=True)
    if args.show:
        show(args.show, images, plates, ignores)
    checks = held_out_checks(args.real, held, args.seed + 100, args.workers, args.check_drawn)
    print(f"made the check sets; {time.time() - start:.0f} s", flush=True)

    model = Finder()
    print(f"parameters: {sum(p.numel() for p in model.parameters())}", flush=True)
    optimiser = torch.optim.AdamW(model.parameters(), lr=args.max_lr, weight_decay=1e-4)
    per_epoch = len(images) // args.batch
    steps = args.epochs * per_epoch
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimiser, max_lr=args.max_lr, total_steps=steps, pct_start=0.15)
    generator = torch.Generator().manual_seed(args.seed)
    window_rng = np.random.default_rng(args.seed)
    step = 0
    for epoch in range(args.epochs):
        model.train()
        order = torch.randperm(len(images), generator=generator).numpy()
        totals = np.zeros(2)
        for b in range(per_epoch):
            batch = np.sort(order[b * args.batch:(b + 1) * args.batch])
            pictures, kept, cut = windows(window_rng, images[batch], [plates[i] for i in batch],
                                          [ignores[i] for i in batch])
            x = augment(to_input(pictures), generator)
            wanted = batch_targets(kept, cut, WINDOW // STRIDE)
            heat, corners = model(x)
            heat_loss, corner_loss = loss_of(heat, corners, *wanted)
            loss = heat_loss + 2 * corner_loss
            optimiser.zero_grad()
            loss.backward()
            optimiser.step()
            schedule.step()
            step += 1
            totals += [float(heat_loss), float(corner_loss)]
            if step % 100 == 0:
                print(f"epoch {epoch} step {step}/{steps} heat {totals[0] / (b + 1):.3f} "
                      f"corners {totals[1] / (b + 1):.3f}; {time.time() - start:.0f} s", flush=True)
        export(model, args.output + ".partial")  # a usable model should a long run be cut

    export(model, args.output)
    os.remove(args.output + ".partial")
    ops, worst, ms = check_opencv(model, args.output, checks[-1][1])
    print(f"OpenCV: operators {' '.join(ops)}; largest difference from PyTorch {worst:.2e}; "
          f"{ms:.1f} ms a picture in one thread", flush=True)
    print(report(model, checks, (0.2, 0.3, 0.4, 0.5)), flush=True)
    print(f"wrote {args.output} ({os.path.getsize(args.output)} bytes); "
          f"took {(time.time() - start) / 60:.1f} minutes", flush=True)


class OnnxModel:
    """An exported finder run by OpenCV, with the PyTorch model's interface for measuring."""

    def __init__(self, path):
        self.net = cv2.dnn.readNetFromONNX(path)

    def eval(self):
        pass

    def __call__(self, x):
        heats, corners = [], []
        for one in x:
            self.net.setInput(one[None].numpy())
            h, c = self.net.forward(["heat", "corners"])
            # Back to logits, as the PyTorch model gives them.
            h = np.clip(h, 1e-7, 1 - 1e-7)
            heats.append(np.log(h / (1 - h)))
            corners.append(c)
        return torch.from_numpy(np.concatenate(heats)), torch.from_numpy(np.concatenate(corners))


def load_onnx_as_torch(path):
    return OnnxModel(path)


def show(folder, images, plates, ignores, count=24):
    os.makedirs(folder, exist_ok=True)
    for k in range(min(count, len(images))):
        img = images[k].copy()
        for q in plates[k]:
            cv2.polylines(img, [q.astype(np.int32)], True, (0, 0, 255), 1)
            cv2.circle(img, tuple(int(v) for v in q[0]), 3, (0, 255, 0), -1)
        for q in ignores[k]:
            cv2.polylines(img, [q.astype(np.int32)], True, (255, 0, 255), 1)
        cv2.imwrite(os.path.join(folder, f"{k:03d}.png"), img)


if __name__ == "__main__":
    main()
