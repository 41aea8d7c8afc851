"""Checks the converted backbone against the TensorFlow Lite file's own integer arithmetic: a
small interpreter of the 8-bit graph (uint8, per-tensor scales, the fixed-point rescaling
TFLite's reference kernels do), run on a few photographs next to the ONNX graph in OpenCV.

    tools/plant-model/reference.py PLANTS_DIR [PHOTOS...]

Prints, for each photograph, the top ImageNet class of both, the largest difference of the
probabilities and of the 1,280-value embedding (in the integer graph's units). Softmax is taken
in floating point on the integer graph's logits (TFLite's own is a fixed-point approximation of
it)."""

import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tflite  # noqa: E402
import train  # noqa: E402

INT32_MIN, INT32_MAX = -2 ** 31, 2 ** 31 - 1


def quantize_multiplier(real):
    """TFLite's QuantizeMultiplier: (31-bit fixed-point multiplier, shift)."""
    if real == 0:
        return 0, 0
    q, shift = np.frexp(real)
    fixed = int(round(q * (1 << 31)))
    if fixed == 1 << 31:
        fixed //= 2
        shift += 1
    return fixed, int(shift)


def high_mul(a, b):
    """SaturatingRoundingDoublingHighMul on int64 arrays (b a scalar)."""
    ab = a.astype(np.int64) * np.int64(b)
    nudge = np.where(ab >= 0, 1 << 30, 1 - (1 << 30))
    s = ab + nudge
    # Division truncating towards zero, as C++ does.
    return np.where(s >= 0, s // (1 << 31), -((-s) // (1 << 31)))


def divide_by_pot(x, exponent):
    """RoundingDivideByPOT."""
    if exponent == 0:
        return x
    mask = (1 << exponent) - 1
    remainder = x & mask
    threshold = (mask >> 1) + (x < 0)
    return (x >> exponent) + (remainder > threshold)


def multiply(x, multiplier, shift):
    """MultiplyByQuantizedMultiplier."""
    left, right = max(shift, 0), max(-shift, 0)
    return divide_by_pot(high_mul(x * (1 << left), multiplier), right)


def quant(model, index):
    scale, zero, _ = model.tensors[index]['quant']
    if len(scale) != 1:
        raise NotImplementedError('per-channel quantisation')
    return float(scale[0]), int(zero[0])


def activation_range(act, scale, zero):
    low, high = 0, 255
    if act in (1, 3):
        low = max(low, zero + int(round(0 / scale)))
    if act == 3:
        high = min(high, zero + int(round(6 / scale)))
    return low, high


def pad_same(x, kh, kw, sh, sw, zero):
    h, w = x.shape[0], x.shape[1]
    top, bottom = tflite.same_padding(h, kh, sh)
    left, right = tflite.same_padding(w, kw, sw)
    return np.pad(x, ((top, bottom), (left, right), (0, 0)), constant_values=zero)


def run(model, image):
    """The uint8 graph on image (224 x 224 x 3 RGB uint8); (logits as int, their quantisation,
    the pooled embedding as int and its quantisation)."""
    values = {model.input: image.astype(np.int64)}
    embedding = None
    logits = None
    for op in model.ops:
        name, ins, outs, opts = op['name'], op['inputs'], op['outputs'], op['opts']
        if name in ('CONV_2D', 'DEPTHWISE_CONV_2D'):
            x = values[ins[0]]
            s_in, z_in = quant(model, ins[0])
            s_w, z_w = quant(model, ins[1])
            s_out, z_out = quant(model, outs[0])
            w = model.tensors[ins[1]]['data'].astype(np.int64) - z_w
            bias = model.tensors[ins[2]]['data'].astype(np.int64)
            if name == 'CONV_2D':
                co, kh, kw, ci = w.shape
            else:
                _, kh, kw, co = w.shape
            sh, sw = opts['stride']
            xc = x - z_in
            if opts['same']:
                xc = pad_same(xc, kh, kw, sh, sw, 0)
            oh = (xc.shape[0] - kh) // sh + 1
            ow = (xc.shape[1] - kw) // sw + 1
            acc = np.zeros((oh, ow, co), np.int64)
            for i in range(kh):
                for j in range(kw):
                    patch = xc[i:i + sh * (oh - 1) + 1:sh, j:j + sw * (ow - 1) + 1:sw, :]
                    if name == 'CONV_2D':
                        # Exact in float64: every product and sum stays far below 2**53.
                        acc += np.rint(patch.astype(np.float64) @ w[:, i, j, :].T.astype(np.float64)).astype(np.int64)
                    else:
                        acc += patch * w[0, i, j, :]
            acc += bias
            m, shift = quantize_multiplier(s_in * s_w / s_out)
            out = multiply(acc, m, shift) + z_out
            low, high = activation_range(opts['act'], s_out, z_out)
            if name == 'CONV_2D' and kh == kw == 1 and x.shape[0] == x.shape[1] == 1:
                embedding = (x, s_in, z_in)
                logits = (acc, s_in * s_w)
            values[outs[0]] = np.clip(out, low, high)
        elif name == 'ADD':
            s1, z1 = quant(model, ins[0])
            s2, z2 = quant(model, ins[1])
            s_out, z_out = quant(model, outs[0])
            left_shift = 20
            twice = 2 * max(s1, s2)
            m1, sh1 = quantize_multiplier(s1 / twice)
            m2, sh2 = quantize_multiplier(s2 / twice)
            mo, sho = quantize_multiplier(twice / ((1 << left_shift) * s_out))
            a = multiply((values[ins[0]] - z1) * (1 << left_shift), m1, sh1)
            b = multiply((values[ins[1]] - z2) * (1 << left_shift), m2, sh2)
            out = multiply(a + b, mo, sho) + z_out
            low, high = activation_range(opts['act'], s_out, z_out)
            values[outs[0]] = np.clip(out, low, high)
        elif name == 'AVERAGE_POOL_2D':
            x = values[ins[0]]
            if opts['filter'] != (x.shape[0], x.shape[1]):
                raise NotImplementedError('average pooling but over the whole picture')
            count = x.shape[0] * x.shape[1]
            total = x.sum((0, 1))
            out = np.where(total > 0, (total + count // 2) // count, -((-total + count // 2) // count))
            values[outs[0]] = np.clip(out, 0, 255)[None, None, :]
        elif name in ('RESHAPE', 'SQUEEZE', 'SOFTMAX'):
            values[outs[0]] = values[ins[0]].reshape(-1)
        else:
            raise NotImplementedError(name)
    return logits, embedding


def main():
    plants_dir = sys.argv[1]
    photos = sys.argv[2:] or [os.path.join(plants_dir, 'photos', f) for f in
                              ('sunflowers-100.jpg', 'roses-110.jpg', 'tulips-120.jpg',
                               'daisy-130.jpg', 'dandelion-140.jpg')]
    model = tflite.Model(os.path.join(plants_dir, 'models', 'mobilenet_v2_1.0_224_quant.tflite'))
    nodes, inits, probabilities = train.backbone_graph(model)
    nodes.append(train.helper.make_node('Identity', [probabilities], ['imagenet']))
    path = '/tmp/plant-model-reference-%d.onnx' % os.getpid()
    train.save(nodes, inits, [('imagenet', 1001), ('embedding', 1280)], path)
    net = cv2.dnn.readNetFromONNX(path)
    os.remove(path)
    for photo in photos:
        image = train.read_rgb(photo)
        (acc, scale), (emb, s_emb, z_emb) = run(model, image)
        logits = acc.reshape(-1) * scale
        p_int = np.exp(logits - logits.max())
        p_int /= p_int.sum()
        net.setInput(cv2.dnn.blobFromImage(image))
        p_onnx, e_onnx = net.forward(['imagenet', 'embedding'])
        p_onnx, e_onnx = p_onnx.ravel(), e_onnx.ravel()
        e_int = (emb.reshape(-1) - z_emb) * s_emb
        print('%s: top class integer %d, float %d; largest probability difference %.4f; '
              'embedding: largest difference %.3f (%.1f steps of %.4f), correlation %.5f'
              % (os.path.basename(photo), p_int.argmax(), p_onnx.argmax(),
                 np.abs(p_int - p_onnx).max(), np.abs(e_int - e_onnx).max(),
                 np.abs(e_int - e_onnx).max() / s_emb, s_emb, np.corrcoef(e_int, e_onnx)[0, 1]))


if __name__ == '__main__':
    main()
