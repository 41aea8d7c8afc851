"""The plate reader's classes and the service's reading of its output (service/plates/): the
best path cuts the line into characters, each takes the best class its place in a plate's
pattern allows, and the confidence is the product of those classes' probabilities. Needs
numpy alone, so that the service's tests can hold the two readings side by side.

    python3 tools/plate-model/decoding.py < LINES

reads lines of logits from standard input, each a line of text: the number of columns T,
then T x CLASSES scores, column by column; and writes each line's reading, "NUMBER
CONFIDENCE" (confidence to 9 digits) or "none"."""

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


def read_line(logits, temperature=1.0):
    """The service's reading of one line's logits (T x classes), divided by temperature (a
    number, or one a class): (number, confidence) or None."""
    z = logits / temperature
    p = np.exp(z - z.max(1, keepdims=True))
    p /= p.sum(1, keepdims=True)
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
        number, confidence = "", 1.0
        for (first, last), allowed in zip(spans, pattern):
            scores = p[first:last + 1][:, allowed].max(0)
            k = int(scores.argmax())
            number += ALPHABET[allowed[k] - 1]
            confidence *= float(scores[k])
        if answer is None or confidence > answer[1]:
            answer = (number, confidence)
    return answer


def main():
    for text in sys.stdin:
        values = text.split()
        if not values:
            continue
        columns = int(values[0])
        logits = np.array(values[1:], np.float64).reshape(columns, CLASSES)
        reading = read_line(logits)
        print(f"{reading[0]} {reading[1]:.9f}" if reading else "none", flush=True)


if __name__ == "__main__":
    main()
