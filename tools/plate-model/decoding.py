"""The plate reader's classes and the service's reading of its output (service/plates/): the
best path cuts the line into characters, each takes the best class its place in a plate's
pattern allows, and the confidence is the product of those classes' probabilities. The
reading is chosen on the network's own probabilities; the confidence answered takes the
chosen characters' probabilities at the calibration's temperature. Needs numpy alone, so
that the service's tests can hold the two readings side by side.

    python3 tools/plate-model/decoding.py [TEMPERATURE] < LINES

reads lines of logits from standard input, each a line of text: the number of columns T,
then T x CLASSES scores, column by column; and writes each line's reading, "NUMBER
CONFIDENCE RAW" (the confidence at TEMPERATURE, default 1, and at the network's own scale,
each to 9 digits) or "none"."""

import sys

import numpy as np

PROVINCES = "京津沪渝冀豫云辽黑湘皖鲁新苏浙赣鄂桂甘晋蒙陕吉闽贵粤青藏川宁琼"
LETTERS = "ABCDEFGHJKLMNPQRSTUVWXYZ"
DIGITS = "0123456789"
# Class 0 is the CTC blank; the order is the service's too (service/plates/plate_model.cpp).
ALPHABET = PROVINCES + LETTERS + DIGITS
CLASSES = 1 + len(ALPHABET)

P = len(PROVINCES)
L = len(LETTERS)
PROVINCE = list(range(1, 1 + P))
LETTER = list(range(1 + P, 1 + P + L))
ALNUM = list(range(1 + P, 1 + len(ALPHABET)))
DIGIT = list(range(1 + P + L, 1 + len(ALPHABET)))
MARK = [1 + P + LETTERS.index("D"), 1 + P + LETTERS.index("F")]
# Blue (and yellow) plates; green ones, small and large vehicles.
PATTERNS = [[PROVINCE, LETTER] + [ALNUM] * 5,
            [PROVINCE, LETTER, MARK, ALNUM] + [DIGIT] * 4,
            [PROVINCE, LETTER] + [DIGIT] * 5 + [MARK]]


def softmax(z):
    p = np.exp(z - z.max(1, keepdims=True))
    return p / p.sum(1, keepdims=True)


def read_line(logits, temperature=1.0):
    """The service's reading of one line's logits (T x classes): (number, confidence, raw) or
    None. The number, and raw, its confidence, on the logits as they are; confidence, the
    same characters in the same columns at temperature (the logits divided by it)."""
    p = softmax(logits)
    calibrated = softmax(logits / temperature)
    best = p.argmax(1)
    spans, previous = [], 0
    for t, k in enumerate(best):
        if k != 0 and k == previous:
            spans[-1][1] = t
        elif k != 0:
            spans.append([t, t])
        previous = k
    answer = None
    for pattern in PATTERNS:
        if len(pattern) != len(spans):
            continue
        number, raw, confidence = "", 1.0, 1.0
        for (first, last), allowed in zip(spans, pattern):
            scores = p[first:last + 1][:, allowed]
            k = int(scores.max(0).argmax())
            t = first + int(scores[:, k].argmax())  # the column of the class's peak
            number += ALPHABET[allowed[k] - 1]
            raw *= float(p[t, allowed[k]])
            confidence *= float(calibrated[t, allowed[k]])
        if answer is None or raw > answer[2]:
            answer = (number, confidence if temperature != 1 else raw, raw)
    return answer


def main():
    temperature = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0
    for text in sys.stdin:
        values = text.split()
        if not values:
            continue
        columns = int(values[0])
        logits = np.array(values[1:], np.float64).reshape(columns, CLASSES)
        reading = read_line(logits, temperature)
        print(f"{reading[0]} {reading[1]:.9f} {reading[2]:.9f}" if reading else "none", flush=True)


if __name__ == "__main__":
    main()
