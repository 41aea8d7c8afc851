"""Fine-tunes the backbone's last inverted-residual blocks for the five flowers: the converted
layers from an intermediate tensor (the trunk) to the pooled embedding are rebuilt in torch
from the ONNX nodes, trained on cached trunk activations of augmented views of the training
photographs, and their weights written back into the graph's initialisers. A distillation term
keeps the ImageNet classifier's answers on those views near the frozen backbone's, since the
same embedding feeds the ImageNet probabilities (the plant names and the plant belief)."""

import numpy as np
import onnx
import torch
from onnx import numpy_helper

LEARNING_RATE = 1e-4
WEIGHT_DECAY = 1e-2
# Weight of the ImageNet distillation term against the flowers' cross-entropy.
DISTILLATION = 1.0
BATCH = 32


def trunk_of(nodes):
    """The input of the last three inverted-residual blocks (7x7x160 in MobileNet V2): the
    residual input of the second-last Add."""
    adds = [n for n in nodes if n.op_type == 'Add']
    return adds[-2].input[1]


def augment(bgr, rng, size):
    """A view of the photograph as training sees it: a random crop of 60 to 100 % of the area
    (aspect 3:4 to 4:3), flipped half the time, squeezed to size x size as the service does,
    with saturation, contrast and brightness each jittered by up to 10 %. RGB, float."""
    import cv2
    h, w = bgr.shape[:2]
    cw, ch = w, h
    for _ in range(10):
        area = rng.uniform(0.6, 1.0) * h * w
        ratio = np.exp(rng.uniform(np.log(3 / 4), np.log(4 / 3)))
        tw, th = int(round(np.sqrt(area * ratio))), int(round(np.sqrt(area / ratio)))
        if tw <= w and th <= h:
            cw, ch = tw, th
            break
    x, y = rng.integers(0, w - cw + 1), rng.integers(0, h - ch + 1)
    crop = bgr[y:y + ch, x:x + cw]
    if rng.random() < 0.5:
        crop = crop[:, ::-1]
    rgb = cv2.resize(cv2.cvtColor(np.ascontiguousarray(crop), cv2.COLOR_BGR2RGB), (size, size),
                     interpolation=cv2.INTER_AREA).astype(np.float32)
    saturation, contrast, brightness = rng.uniform(0.9, 1.1, 3)
    grey = rgb.mean(2, keepdims=True)
    rgb = grey + (rgb - grey) * saturation
    rgb = (rgb - rgb.mean()) * contrast + rgb.mean()
    return np.clip(rgb * brightness, 0, 255)


class Tail(torch.nn.Module):
    """The ONNX nodes from trunk to pooled (Conv, Clip, Add, GlobalAveragePool) as torch
    operations with trainable weights, initialised from the graph's."""

    def __init__(self, nodes, inits, trunk, pooled):
        super().__init__()
        arrays = {i.name: numpy_helper.to_array(i) for i in inits}
        self.steps, self.weights = [], torch.nn.ParameterDict()
        self.names = {}  # parameter key -> initialiser name
        live = {trunk}
        for n in nodes:
            if not any(i in live for i in n.input):
                continue
            a = {x.name: onnx.helper.get_attribute_value(x) for x in n.attribute}
            out = n.output[0]
            if n.op_type == 'Conv':
                for key, name in ((out + '_w', n.input[1]), (out + '_b', n.input[2])):
                    self.weights[key] = torch.nn.Parameter(torch.tensor(arrays[name]))
                    self.names[key] = name
                p = a['pads']
                if p[0] != p[2] or p[1] != p[3]:
                    raise NotImplementedError('asymmetric padding in the tail')
                self.steps.append(('Conv', n.input[0], out, dict(
                    stride=a['strides'], padding=(p[0], p[1]), groups=a.get('group', 1))))
            elif n.op_type == 'Clip':
                self.steps.append(('Clip', n.input[0], out, (a['min'], a['max'])))
            elif n.op_type == 'Add':
                self.steps.append(('Add', list(n.input), out, None))
            elif n.op_type == 'GlobalAveragePool':
                self.steps.append(('Pool', n.input[0], out, None))
            else:
                raise NotImplementedError(n.op_type)
            live.add(out)
            if out == pooled:
                break
        self.trunk, self.pooled = trunk, pooled

    def forward(self, x):
        v = {self.trunk: x}
        for op, i, o, a in self.steps:
            if op == 'Conv':
                v[o] = torch.nn.functional.conv2d(v[i], self.weights[o + '_w'], self.weights[o + '_b'], **a)
            elif op == 'Clip':
                v[o] = v[i].clamp(*a)
            elif op == 'Add':
                v[o] = v[i[0]] + v[i[1]]
            else:
                v[o] = v[i].mean((2, 3))
        return v[self.pooled]

    def embed(self, trunks):
        """Embeddings (float64) of cached trunk activations, in batches."""
        with torch.no_grad():
            return np.concatenate([self(torch.tensor(trunks[s:s + 256], dtype=torch.float32)).numpy()
                                   for s in range(0, len(trunks), 256)]).astype(np.float64)

    def write(self, inits):
        """Replaces the graph's initialisers of the tail by the trained weights."""
        by_name = {self.names[k]: p.detach().numpy() for k, p in self.weights.items()}
        return [numpy_helper.from_array(by_name[i.name].astype(np.float32), i.name)
                if i.name in by_name else i for i in inits]


def fine_tune(tail, imagenet_w, imagenet_b, trunks, labels, embeddings, head, epochs, seed, report=None):
    """Trains the tail and a linear flower head (initialised from head = (w, b)) on the cached
    views with AdamW. The ImageNet classifier (imagenet_w, imagenet_b on the embedding) stays
    fixed; its answers from the frozen embeddings are the distillation targets. report(epoch,
    head) is called after each epoch."""
    torch.manual_seed(seed)
    fw = torch.tensor(imagenet_w, dtype=torch.float32)
    fb = torch.tensor(imagenet_b, dtype=torch.float32)
    targets = torch.log_softmax(torch.tensor(embeddings, dtype=torch.float32) @ fw.T + fb, 1)
    linear = torch.nn.Linear(fw.shape[1], int(labels.max()) + 1)
    with torch.no_grad():
        linear.weight.copy_(torch.tensor(head[0]))
        linear.bias.copy_(torch.tensor(head[1]))
    optimiser = torch.optim.AdamW(list(tail.parameters()) + list(linear.parameters()),
                                  lr=LEARNING_RATE, weight_decay=WEIGHT_DECAY)
    x = torch.tensor(trunks, dtype=torch.float32)
    y = torch.tensor(labels)
    order = torch.Generator().manual_seed(seed)
    for epoch in range(epochs):
        tail.train()
        for batch in torch.randperm(len(x), generator=order).split(BATCH):
            optimiser.zero_grad()
            e = tail(x[batch])
            loss = torch.nn.functional.cross_entropy(linear(e), y[batch]) + DISTILLATION * \
                torch.nn.functional.kl_div(torch.log_softmax(e @ fw.T + fb, 1), targets[batch],
                                           log_target=True, reduction='batchmean')
            loss.backward()
            optimiser.step()
        tail.eval()
        if report:
            report(epoch + 1, linear)
    return linear
