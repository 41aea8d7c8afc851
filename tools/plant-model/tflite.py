"""Reading 8-bit TensorFlow Lite classifiers (flatbuffer schema v3) of the MobileNet family,
and turning them into float ONNX graphs (opset 10, NCHW) that OpenCV 4.6 loads.

Only the operators MobileNet uses are known: CONV_2D, DEPTHWISE_CONV_2D, ADD, AVERAGE_POOL_2D,
RESHAPE/SQUEEZE, SOFTMAX, FULLY_CONNECTED, QUANTIZE/DEQUANTIZE. Weights are dequantised
(real = scale * (q - zero_point)); the activations' quantisation is dropped, so the float graph
differs from the integer one by the rounding the integer one does (reference.py measures it).
"""
import struct

import numpy as np
from onnx import TensorProto, helper, numpy_helper

OPERATORS = {0: 'ADD', 1: 'AVERAGE_POOL_2D', 3: 'CONV_2D', 4: 'DEPTHWISE_CONV_2D',
             6: 'DEQUANTIZE', 9: 'FULLY_CONNECTED', 22: 'RESHAPE', 25: 'SOFTMAX', 40: 'MEAN',
             43: 'SQUEEZE', 114: 'QUANTIZE'}
TYPES = {0: np.float32, 2: np.int32, 3: np.uint8, 4: np.int64, 9: np.int8}
# Fused activations: none, RELU, RELU6.
ACTIVATIONS = {0: None, 1: (0.0, None), 3: (0.0, 6.0)}


class _Table:
    """A flatbuffer table at an offset of the file."""

    def __init__(self, buf, pos):
        self.buf, self.pos = buf, pos
        self.vt = pos - struct.unpack_from('<i', buf, pos)[0]
        self.vtn = struct.unpack_from('<H', buf, self.vt)[0]

    def _field(self, i):
        o = 4 + 2 * i
        return struct.unpack_from('<H', self.buf, self.vt + o)[0] if o < self.vtn else 0

    def scalar(self, i, fmt, default=0):
        o = self._field(i)
        return struct.unpack_from('<' + fmt, self.buf, self.pos + o)[0] if o else default

    def _ref(self, i):
        o = self._field(i)
        if not o:
            return None
        return self.pos + o + struct.unpack_from('<I', self.buf, self.pos + o)[0]

    def table(self, i):
        r = self._ref(i)
        return _Table(self.buf, r) if r is not None else None

    def tables(self, i):
        r = self._ref(i)
        if r is None:
            return []
        n = struct.unpack_from('<I', self.buf, r)[0]
        p = r + 4
        return [_Table(self.buf, p + 4 * k + struct.unpack_from('<I', self.buf, p + 4 * k)[0])
                for k in range(n)]

    def vector(self, i, fmt):
        r = self._ref(i)
        if r is None:
            return []
        n = struct.unpack_from('<I', self.buf, r)[0]
        return list(struct.unpack_from('<%d%s' % (n, fmt), self.buf, r + 4)) if n else []

    def bytes(self, i):
        r = self._ref(i)
        if r is None:
            return b''
        n = struct.unpack_from('<I', self.buf, r)[0]
        return self.buf[r + 4:r + 4 + n]


class Model:
    """The first subgraph of a TFLite file: tensors (with their quantisation), constant
    data and operators in execution order."""

    def __init__(self, path):
        buf = open(path, 'rb').read()
        if buf[4:8] != b'TFL3':
            raise ValueError('%s: not a TensorFlow Lite file' % path)
        root = _Table(buf, struct.unpack_from('<I', buf, 0)[0])
        codes = [max(oc.scalar(0, 'b'), oc.scalar(3, 'i')) for oc in root.tables(1)]
        buffers = [b.bytes(0) for b in root.tables(4)]
        graph = root.tables(2)[0]
        self.tensors = []
        for t in graph.tables(0):
            q = t.table(4)
            quant = None
            if q is not None and q.vector(2, 'f'):
                quant = (np.array(q.vector(2, 'f'), np.float64), np.array(q.vector(3, 'q'), np.int64),
                         q.scalar(6, 'i'))
            data = buffers[t.scalar(2, 'I')]
            shape = t.vector(0, 'i')
            dtype = TYPES[t.scalar(1, 'b')]
            self.tensors.append(dict(
                name=t.bytes(3).decode(), shape=shape, dtype=dtype, quant=quant,
                data=np.frombuffer(data, dtype).reshape(shape) if data else None))
        self.input = graph.vector(1, 'i')[0]
        self.output = graph.vector(2, 'i')[0]
        self.ops = []
        for op in graph.tables(3):
            name = OPERATORS.get(codes[op.scalar(0, 'I')])
            if name is None:
                raise NotImplementedError('operator %d' % codes[op.scalar(0, 'I')])
            o = op.table(4)
            opts = {}
            if name in ('CONV_2D', 'DEPTHWISE_CONV_2D', 'AVERAGE_POOL_2D'):
                opts['same'] = o.scalar(0, 'b') == 0
                opts['stride'] = (o.scalar(2, 'i'), o.scalar(1, 'i'))  # (h, w)
            if name == 'CONV_2D':
                opts['act'] = o.scalar(3, 'b')
                opts['dilation'] = (o.scalar(5, 'i', 1), o.scalar(4, 'i', 1))
            elif name == 'DEPTHWISE_CONV_2D':
                opts['act'] = o.scalar(4, 'b')
                opts['multiplier'] = o.scalar(3, 'i', 1)
                opts['dilation'] = (o.scalar(6, 'i', 1), o.scalar(5, 'i', 1))
            elif name == 'AVERAGE_POOL_2D':
                opts['filter'] = (o.scalar(4, 'i'), o.scalar(3, 'i'))
                opts['act'] = o.scalar(5, 'b')
            elif name in ('ADD', 'FULLY_CONNECTED'):
                opts['act'] = o.scalar(0, 'b') if o else 0
            elif name == 'SOFTMAX':
                opts['beta'] = o.scalar(0, 'f', 1.0) if o else 1.0
            if opts.get('act', 0) not in ACTIVATIONS:
                raise NotImplementedError('fused activation %d' % opts['act'])
            self.ops.append(dict(name=name, inputs=op.vector(1, 'i'), outputs=op.vector(2, 'i'),
                                 opts=opts))

    def real(self, index):
        """A constant tensor's values, dequantised (per channel where the file says so)."""
        t = self.tensors[index]
        a = t['data'].astype(np.float64)
        if t['quant'] is not None and t['dtype'] != np.float32:
            scale, zero, axis = t['quant']
            shape = [1] * a.ndim
            if len(scale) > 1:
                shape[axis] = -1
            a = (a - zero.reshape(shape)) * scale.reshape(shape)
        return a.astype(np.float32)

    def input_scaling(self):
        """(scale, zero point) of the 8-bit input: real = scale * (q - zero)."""
        scale, zero, _ = self.tensors[self.input]['quant']
        return float(scale[0]), int(zero[0])


def same_padding(size, kernel, stride, dilation=1):
    """TensorFlow's SAME padding: (before, after), the odd pixel after."""
    extent = (kernel - 1) * dilation + 1
    out = -(-size // stride)
    total = max((out - 1) * stride + extent - size, 0)
    return total // 2, total - total // 2


def to_onnx_nodes(model, prefix, input_name):
    """The model's operators as float ONNX nodes reading input_name (NCHW). Returns
    (nodes, initialisers, name of the output, name of the pooled embedding that feeds the
    final classifier, or None)."""
    nodes, inits = [], []
    value = {model.input: input_name}
    embedding = None

    def const(name, array):
        inits.append(numpy_helper.from_array(np.ascontiguousarray(array, np.float32), name))
        return name

    def activate(name, act):
        bounds = ACTIVATIONS[act]
        if bounds is None:
            return name
        if bounds[1] is None:
            nodes.append(helper.make_node('Relu', [name], [name + '_act']))
        else:
            nodes.append(helper.make_node('Clip', [name], [name + '_act'], min=bounds[0],
                                          max=bounds[1]))
        return name + '_act'

    for n, op in enumerate(model.ops):
        ins, outs, opts = op['inputs'], op['outputs'], op['opts']
        out = '%s%d' % (prefix, n)
        name = op['name']
        if name in ('CONV_2D', 'DEPTHWISE_CONV_2D'):
            shape = model.tensors[ins[0]]['shape']
            w = model.real(ins[1])
            if name == 'CONV_2D':
                weights, group = w.transpose(0, 3, 1, 2), 1
            else:
                weights, group = w.transpose(3, 0, 1, 2), shape[3]
            kh, kw = weights.shape[2], weights.shape[3]
            if opts['same']:
                top, bottom = same_padding(shape[1], kh, opts['stride'][0], opts['dilation'][0])
                left, right = same_padding(shape[2], kw, opts['stride'][1], opts['dilation'][1])
            else:
                top = bottom = left = right = 0
            if name == 'CONV_2D' and kh == kw == 1 and shape[1] == shape[2] == 1:
                embedding = value[ins[0]]
            args = [value[ins[0]], const(out + '_w', weights)]
            if len(ins) > 2 and ins[2] >= 0:
                args.append(const(out + '_b', model.real(ins[2])))
            nodes.append(helper.make_node(
                'Conv', args, [out], kernel_shape=[kh, kw], strides=list(opts['stride']),
                dilations=list(opts['dilation']), pads=[top, left, bottom, right], group=group))
            value[outs[0]] = activate(out, opts['act'])
        elif name == 'ADD':
            nodes.append(helper.make_node('Add', [value[ins[0]], value[ins[1]]], [out]))
            value[outs[0]] = activate(out, opts['act'])
        elif name == 'AVERAGE_POOL_2D':
            shape = model.tensors[ins[0]]['shape']
            if opts['filter'] == (shape[1], shape[2]):
                nodes.append(helper.make_node('GlobalAveragePool', [value[ins[0]]], [out]))
            else:
                if opts['same']:
                    raise NotImplementedError('SAME average pooling')
                nodes.append(helper.make_node('AveragePool', [value[ins[0]]], [out],
                                              kernel_shape=list(opts['filter']),
                                              strides=list(opts['stride'])))
            value[outs[0]] = activate(out, opts['act'])
        elif name in ('RESHAPE', 'SQUEEZE'):
            nodes.append(helper.make_node('Flatten', [value[ins[0]]], [out], axis=1))
            value[outs[0]] = out
        elif name == 'SOFTMAX':
            x = value[ins[0]]
            if opts['beta'] != 1.0:
                nodes.append(helper.make_node('Mul', [x, const(out + '_beta', np.float32(opts['beta']))],
                                              [out + '_scaled']))
                x = out + '_scaled'
            nodes.append(helper.make_node('Softmax', [x], [out], axis=1))
            value[outs[0]] = out
        elif name == 'FULLY_CONNECTED':
            x = value[ins[0]]
            if len(model.tensors[ins[0]]['shape']) != 2:
                nodes.append(helper.make_node('Flatten', [x], [out + '_flat'], axis=1))
                x = out + '_flat'
            embedding = x
            w = model.real(ins[1])
            b = model.real(ins[2]) if len(ins) > 2 and ins[2] >= 0 else np.zeros(w.shape[0])
            nodes.append(helper.make_node('Gemm', [x, const(out + '_w', w), const(out + '_b', b)],
                                          [out], transB=1))
            value[outs[0]] = activate(out, opts['act'])
        elif name in ('QUANTIZE', 'DEQUANTIZE'):
            value[outs[0]] = value[ins[0]]
        else:
            raise NotImplementedError(name)
    return nodes, inits, value[model.output], embedding
