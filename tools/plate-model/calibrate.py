"""Calibrates the plate reader's confidence: finds the smallest temperature by which its class
scores are divided so that, on real photographs and crops it never trained on (the
calibration part of the real plates, real.calibration), the share of exact readings among
those answered with a confidence of 0.9 or more is at least 99 % with 95 % confidence (the
share's one-sided lower bound, counting each picture as one observation however often it is
read), and writes it beside the reader (READER with .tsv), where the service reads it. The
reader stays as trained: the service chooses its readings on the network's own
probabilities, and only the confidence it answers is taken at the temperature, so the
temperature changes which readings are answered sure, never which readings are made.

    tools/plate-model/calibrate.py READER.onnx --real DIR --finder FINDER.onnx [--output TSV]

Each picture is read as the service reads it: photographs through the learned finder (its
plates in order, a plate read once more cut closer when under 0.9, a reading of 0.9 ends the
search, readings under 0.5 are none), crops at their plate's corners with a small jitter;
every picture also once more under real.vary's other cameras and light, and each cut twice
more with the finder's corner errors (real.measure_finder on the training photographs),
made up to half as large again: the finder trained on these photographs, and finds the
plates of others less exactly. The confidence is the service's: the product of each
character's probability, each character the best its place in a plate's pattern allows; the
thresholds above apply to it at the network's own scale, as in the service.

Deterministic: fixed seeds, no training."""

import argparse
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import finder  # noqa: E402
from decoding import read_line  # noqa: E402
import plates  # noqa: E402
import real  # noqa: E402
import scenes  # noqa: E402

SURE, LEAST = 0.9, 0.5  # the service's: a reading that ends the search; none below (raw)
CLOSER = (0.85, 0.8)  # a plate not read surely is read once more cut this much closer
GOAL = 0.99  # exact share among readings of SURE or more
# The goal is met by the share's one-sided lower confidence bound, not by the share itself: a
# temperature that makes exactly 99 % of the calibration part's sure readings exact misses the
# goal on photographs it never saw about half the time; the bound is the margin for them.
Z = 1.6448536  # one-sided 95 %
TEMPERATURES = np.round(np.arange(1.0, 3.001, 0.05), 2)
VARIANTS = 2  # cuts with the finder's errors, a picture

def grown(corners, along, across):
    c = np.float32(corners)
    centre = c.mean(0)
    u = (c[1] + c[2] - c[0] - c[3]) / 2
    u /= max(1e-6, np.linalg.norm(u))
    v = np.float32([-u[1], u[0]])
    d = c - centre
    return centre + np.outer(d @ u * along, u) + np.outer(d @ v * across, v)


class Reader:
    def __init__(self, path):
        self.net = cv2.dnn.readNetFromONNX(path)

    def logits(self, image, corners):
        line = real.rectify(image, corners)
        self.net.setInput(cv2.dnn.blobFromImage(line, 1 / 127.5, mean=127.5))
        return self.net.forward()[0, :, 0, :].T.astype(np.float64)  # T x classes


def candidates(finder_net, image):
    box, s = scenes.letterbox(image)
    finder_net.setInput(cv2.dnn.blobFromImage(box, 1 / 255.0))
    heat, out = finder_net.forward(["heat", "corners"])
    return [q / s for q, _ in finder.decode(heat[0], out[0])]


def picture_lines(reader, image, plates_found):
    """Each plate's logits as cut and cut closer."""
    return [(reader.logits(image, c), reader.logits(image, grown(c, *CLOSER))) for c in plates_found]


def answer(lines, temperature):
    """The service's answer from a picture's plates: (number, confidence at this temperature,
    raw confidence) or None. Every choice on the raw confidence, as the service makes it."""
    best = None
    for cut, closer in lines:
        reading = read_line(cut, temperature)
        if reading and reading[2] < SURE:
            again = read_line(closer, temperature)
            if again and again[2] > reading[2]:
                reading = again
        if not reading or reading[2] < LEAST:
            continue
        if best is None or reading[2] > best[2]:
            best = reading
        if best[2] >= SURE:
            break
    return best


def collect(folder, items, reader, finder_net, finder_errors, seed):
    """Each picture's plates as the service would read them: as it is and once varied; a
    photograph's as the finder finds them, and each picture's cut VARIANTS times more with the
    finder's errors, worse by up to a half (the finder trained on these photographs, and cuts
    the ones it never saw more loosely)."""
    rng = np.random.default_rng(seed)
    pictures = []
    for name, number, kind, corners, *_ in items:
        image = cv2.imread(os.path.join(folder, "images", name), cv2.IMREAD_COLOR)
        if image is None:
            continue
        base = real.plate_corners(image, kind, corners)
        for varied in (False, True):
            img, c = real.vary(rng, image, base) if varied else (image, base)
            found = candidates(finder_net, img) if kind == "scene" else [real.jitter(rng, c)]
            pictures.append((name, number, kind, picture_lines(reader, img, found)))
            for _ in range(VARIANTS):
                worse = finder_errors * np.float32(rng.uniform(1.0, 1.5))
                pictures.append((name, number, kind, picture_lines(reader, img, [real.jitter(rng, c, worse)])))
    return pictures


def lower_bound(share, n):
    """Wilson's one-sided lower confidence bound (Z) of a share seen on n independent
    observations; n need not be whole."""
    if n <= 0:
        return 0.0
    z2 = Z * Z
    centre = share + z2 / (2 * n)
    spread = Z * np.sqrt(share * (1 - share) / n + z2 / (4 * n * n))
    return float((centre - spread) / (1 + z2 / n))


def effective_pictures(sure_by_picture):
    """How many independent observations the sure readings are worth. A picture's readings
    (as it is, varied, cut again) are one plate read several times: when one is wrong the
    others tend to be, so they count as one observation, weighted by how many there are
    (Kish's effective sample size, (sum m)^2 / sum m^2, for m sure readings a picture: the
    number of pictures when each has as many)."""
    m = np.float64(list(sure_by_picture))
    return float(m.sum() ** 2 / (m ** 2).sum()) if m.sum() else 0.0


def tally(pictures, temperature):
    sure = sure_exact = answered = exact = 0
    sure_by_picture = {}
    for name, number, _, lines in pictures:
        got = answer(lines, temperature)
        if got is None:
            continue
        answered += 1
        exact += got[0] == number
        if got[1] >= SURE:
            sure += 1
            sure_exact += got[0] == number
            sure_by_picture[name] = sure_by_picture.get(name, 0) + 1
    precision = sure_exact / max(sure, 1)
    n = effective_pictures(sure_by_picture.values())
    return dict(sure=sure, sure_exact=sure_exact, answered=answered, exact=exact, pictures=len(pictures),
                precision=precision, sure_pictures=len(sure_by_picture), n=n, bound=lower_bound(precision, n))


def write_calibration(path, reader, temperature):
    """The service's calibration file, beside the reader (service/setup/model_path.h, ModelTablePath)."""
    with open(path, "w") as out:
        out.write(f"# Written by tools/plate-model/calibrate.py for {os.path.basename(reader)}: the temperature\n"
                  f"# its class scores are divided by for the confidence the service answers.\n"
                  f"temperature\t{temperature:.2f}\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("reader", help="the reader (ONNX)")
    parser.add_argument("--real", required=True)
    parser.add_argument("--finder", required=True)
    parser.add_argument("--output", help="the calibration written; default the reader's name with .tsv")
    parser.add_argument("--seed", type=int, default=21)
    args = parser.parse_args()
    cv2.setNumThreads(1)
    items = [i for i in real.load(args.real) if i[5]]
    training = [i for i in real.load(args.real) if not i[4] and not i[5]]
    finder_errors = real.measure_finder(args.real, training, args.finder)
    reader, finder_net = Reader(args.reader), cv2.dnn.readNetFromONNX(args.finder)
    pictures = collect(args.real, items, reader, finder_net, finder_errors, args.seed)
    chosen = None
    for t in TEMPERATURES:
        f = tally(pictures, t)
        print(f"temperature {t:.2f}: {f['answered']} of {f['pictures']} answered, {f['exact']} exact; "
              f"{f['sure']} of confidence {SURE} or more ({f['sure_pictures']} pictures, worth {f['n']:.1f}), "
              f"precision {f['precision']:.4f}, lower bound {f['bound']:.4f}", flush=True)
        if f["bound"] >= GOAL:
            chosen = t
            break
    if chosen is None:
        chosen = TEMPERATURES[-1]
        print(f"calibrate: no temperature up to {chosen} gives a precision of {GOAL} at the lower bound; "
              f"taking {chosen}")
    write_calibration(args.output or os.path.splitext(args.reader)[0] + ".tsv", args.reader, chosen)
    print(f"calibrate: temperature {chosen:.2f} on {len(items)} calibration pictures "
          f"({sum(i[2] == 'scene' for i in items)} photographs), each also varied, each cut "
          f"{VARIANTS} more times with the finder's errors", flush=True)


if __name__ == "__main__":
    main()
