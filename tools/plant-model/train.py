"""Makes the plant classifier the service loads: the ImageNet MobileNet V2 backbone converted
from TensorFlow Lite to ONNX, its last three inverted-residual blocks fine-tuned on augmented
views of flower photographs (finetune.py), with a head for five flowers trained on the
photographs, and the table of names and thresholds the service reads beside it.

    tools/plant-model/train.py PLANTS_DIR PLATES_DIR OUTPUT.onnx

PLANTS_DIR holds models/mobilenet_v2_1.0_224_quant.tflite, photos/ and labels.tsv; PLATES_DIR
holds images/ and labels.tsv. The thresholds are chosen on pictures without a plant of two
kinds: PLATES_DIR's whole-scene car photographs and the photographs among OpenCV's sample
pictures (Debian's opencv-doc: people, animals, buildings, aerial views, rooms, objects, text).
Writes OUTPUT.onnx and OUTPUT.tsv (names for OUTPUT.onnx's outputs, thresholds).

Photographs are split by their number: n % 5 == 0 held out (never trained or tuned on: the
benchmark's), n % 5 == 1 validation (the thresholds and the fine-tuning's epochs; the head is
measured on it, then trained again with it), the rest training (the fine-tuning's too). Car scenes: even numbers validation, odd ones held out (the
benchmark scores those, and other sample photographs, never OpenCV's). Reproducible: one
thread, fixed seed.
"""

import os
import re
import sys
import time

import cv2
import numpy as np
import onnx
import torch
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import finetune  # noqa: E402
import tflite  # noqa: E402

SIZE = 224
SEED = 24
HERE = os.path.dirname(os.path.abspath(__file__))
# Pictures without a plant that must be answered as such on validation, at least this share
# of the car photographs and of the other photographs each.
NOT_PLANT_GOAL = 0.98
OTHERS_GOAL = 0.95
# Augmented views of each training photograph the last blocks are fine-tuned on (besides the
# plain view), and the epochs, chosen on the validation fifth.
VIEWS = 3
EPOCHS = 2
# OpenCV's sample photographs without a plant (drawings, test patterns and the pictures of
# fruit, an aloe, a butterfly on a leaf and a squirrel on a branch are left out).
OPENCV_SAMPLES = '/usr/share/doc/opencv-doc/examples/data'
OTHER_PHOTOGRAPHS = (
    'aero1.jpg', 'aero3.jpg', 'baboon.jpg', 'basketball1.png', 'board.jpg', 'box_in_scene.png',
    'building.jpg', 'chicky_512.png', 'ela_original.jpg', 'graf1.png', 'home.jpg', 'leuvenA.jpg',
    'licenseplate_motion.jpg', 'messi5.jpg', 'rubberwhale1.png', 'smarties.png', 'stuff.jpg',
    'sudoku.png', 'text_defocus.jpg', 'left01.jpg')


def split_of(name):
    """'heldout', 'validation' or 'training' for a flower photograph's file name."""
    n = int(re.search(r'-(\d+)\.', name).group(1))
    return {0: 'heldout', 1: 'validation'}.get(n % 5, 'training')


def read_rgb(path):
    """The picture as the service sees it: RGB, squeezed to SIZE x SIZE with area averaging."""
    bgr = cv2.imread(path, cv2.IMREAD_COLOR)
    if bgr is None:
        raise ValueError('%s: cannot be read' % path)
    return cv2.resize(cv2.cvtColor(bgr, cv2.COLOR_BGR2RGB), (SIZE, SIZE), interpolation=cv2.INTER_AREA)


def backbone_graph(model):
    """Nodes and initialisers of the backbone reading 'input' (1x3x224x224 RGB, 0 to 255):
    the 8-bit input's scaling, then the converted layers. Returns also the names of the
    ImageNet probabilities and of the pooled embedding."""
    scale, zero = model.input_scaling()
    inits = [numpy_helper.from_array(np.array(zero, np.float32), 'input_zero'),
             numpy_helper.from_array(np.array(scale, np.float32), 'input_scale')]
    nodes = [helper.make_node('Sub', ['input', 'input_zero'], ['input_centred']),
             helper.make_node('Mul', ['input_centred', 'input_scale'], ['input_scaled'])]
    n, i, probabilities, embedding = tflite.to_onnx_nodes(model, 'b', 'input_scaled')
    nodes += n
    inits += i
    nodes.append(helper.make_node('Flatten', [embedding], ['embedding'], axis=1))
    return nodes, inits, probabilities


def save(nodes, inits, outputs, path):
    """outputs: (name, width) of 1 x width outputs, or (name, [dims])."""
    graph = helper.make_graph(
        nodes, 'plant-classifier',
        [helper.make_tensor_value_info('input', TensorProto.FLOAT, [1, 3, SIZE, SIZE])],
        [helper.make_tensor_value_info(name, TensorProto.FLOAT, dims if isinstance(dims, list) else [1, dims])
         for name, dims in outputs],
        initializer=inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid('', 10)],
                              producer_name='tools/plant-model')
    model.ir_version = 6
    onnx.checker.check_model(model)
    onnx.save(model, path)


def features(net, paths, views=None, rng=None):
    """ImageNet probabilities, embeddings and trunk activations of the pictures as the service
    sees them; with views (a count per picture), also the trunk activations and embeddings of
    that many augmented views of each, and the index of the picture each view is of."""
    probabilities, embeddings, trunks = [], [], []
    extra_trunks, extra_embeddings, of = [], [], []
    for n, path in enumerate(paths):
        net.setInput(cv2.dnn.blobFromImage(read_rgb(path)))
        p, e, t = net.forward(['imagenet', 'embedding', 'trunk'])
        probabilities.append(p.ravel().copy())
        embeddings.append(e.ravel().copy())
        trunks.append(t[0].copy())
        if views is not None and views[n]:
            bgr = cv2.imread(path, cv2.IMREAD_COLOR)
            for _ in range(views[n]):
                net.setInput(cv2.dnn.blobFromImage(finetune.augment(bgr, rng, SIZE)))
                e, t = net.forward(['embedding', 'trunk'])
                extra_embeddings.append(e.ravel().copy())
                extra_trunks.append(t[0].copy())
                of.append(n)
    result = (np.array(probabilities, np.float64), np.array(embeddings, np.float64), np.array(trunks, np.float32))
    if views is None:
        return result
    return result + (np.array(extra_trunks, np.float32), np.array(extra_embeddings, np.float64), np.array(of, int))


def softmax(logits):
    z = np.exp(logits - logits.max(1, keepdims=True))
    return z / z.sum(1, keepdims=True)


def train_head(x, y, classes):
    """Logistic regression on the standardised embedding; returns (weights, bias) acting on
    the raw embedding."""
    torch.manual_seed(SEED)
    mean, std = x.mean(0), x.std(0) + 1e-6
    xt = torch.tensor((x - mean) / std, dtype=torch.float64)
    yt = torch.tensor(y)
    linear = torch.nn.Linear(x.shape[1], classes).double()
    optimiser = torch.optim.LBFGS(linear.parameters(), max_iter=500, line_search_fn='strong_wolfe')

    def loss():
        optimiser.zero_grad()
        value = torch.nn.functional.cross_entropy(linear(xt), yt) + 1e-2 * (linear.weight ** 2).sum()
        value.backward()
        return value

    optimiser.step(loss)
    w = linear.weight.detach().numpy() / std
    b = linear.bias.detach().numpy() - w @ mean
    return w, b


def read_table():
    """(index, kind, Chinese name) of the ImageNet classes that speak for a plant."""
    rows = []
    for line in open(os.path.join(HERE, 'imagenet-plants.tsv'), encoding='utf-8'):
        if line.startswith('#') or not line.strip():
            continue
        index, kind, _, chinese = line.rstrip('\n').split('\t')
        rows.append((int(index), kind, chinese))
    return rows


def belief(probabilities, rows):
    """The ImageNet mass on plant and sign classes."""
    return probabilities[:, [r[0] for r in rows]].sum(1)


def similarity(embeddings, centroids):
    """Cosine similarity to the nearest flower's centroid."""
    return (embeddings @ centroids.T).max(1) / np.linalg.norm(embeddings, axis=1)


def main():
    plants_dir, plates_dir, output = sys.argv[1:4]
    cv2.setNumThreads(1)
    torch.set_num_threads(1)
    start = time.time()
    backbone = tflite.Model(os.path.join(plants_dir, 'models', 'mobilenet_v2_1.0_224_quant.tflite'))
    nodes, inits, probabilities = backbone_graph(backbone)
    nodes.append(helper.make_node('Identity', [probabilities], ['imagenet']))
    width = 1280
    trunk = finetune.trunk_of(nodes)
    pooled = next(n.input[0] for n in nodes if n.output[0] == 'embedding')
    imagenet_fc = next(n for n in nodes if n.op_type == 'Conv' and n.input[0] == pooled)
    arrays = {i.name: i for i in inits}
    imagenet_w = numpy_helper.to_array(arrays[imagenet_fc.input[1]])[:, :, 0, 0].astype(np.float64)
    imagenet_b = numpy_helper.to_array(arrays[imagenet_fc.input[2]]).astype(np.float64)
    partial = output + '.backbone'
    save(nodes + [helper.make_node('Identity', [trunk], ['trunk'])], inits,
         [('imagenet', 1001), ('embedding', width), ('trunk', [1, 160, 7, 7])], partial)
    net = cv2.dnn.readNetFromONNX(partial)

    photos = []
    for line in open(os.path.join(plants_dir, 'labels.tsv'), encoding='utf-8'):
        name, kind, chinese = line.rstrip('\n').split('\t')
        photos.append((name, kind, chinese))
    photos.sort()
    kinds = sorted({p[1] for p in photos})
    chinese = {p[1]: p[2] for p in photos}
    paths = [os.path.join(plants_dir, 'photos', p[0]) for p in photos]
    y = np.array([kinds.index(p[1]) for p in photos])
    split = np.array([split_of(p[0]) for p in photos])
    training = split == 'training'
    p_flowers, e_flowers, t_flowers, t_views, e_views, of_views = features(
        net, paths, np.where(training, VIEWS, 0), np.random.default_rng(SEED))
    print('plant-model: flower photographs read, %d augmented views of the training ones, %.0f s'
          % (len(of_views), time.time() - start), flush=True)

    scenes = sorted(line.split('\t')[0] for line in open(os.path.join(plates_dir, 'labels.tsv'))
                    if line.rstrip('\n').endswith('\tscene'))
    scenes = [s for s in scenes if int(re.search(r'-(\d+)\.', s).group(1)) % 2 == 0]
    p_cars, e_cars, t_cars = features(net, [os.path.join(plates_dir, 'images', s) for s in scenes])
    print('plant-model: %d car photographs read, %.0f s' % (len(scenes), time.time() - start), flush=True)
    p_others, e_others, t_others = features(net, [os.path.join(OPENCV_SAMPLES, f) for f in OTHER_PHOTOGRAPHS])

    # The last blocks fine-tuned on the plain and augmented views of the training photographs,
    # starting from the frozen embedding's logistic regression.
    val = split == 'validation'
    tail = finetune.Tail(nodes, inits, trunk, pooled)
    check = np.abs(tail.embed(t_flowers[:5]) - e_flowers[:5]).max()
    if check > 1e-3:
        raise SystemExit('plant-model: the torch tail differs from OpenCV\'s by %.1e' % check)
    w, b = train_head(e_flowers[training], y[training], len(kinds))

    def report(epoch, head):
        with torch.no_grad():
            logits = head(torch.tensor(tail.embed(t_flowers[val]), dtype=torch.float32)).numpy()
        print('plant-model: fine-tuning epoch %d: validation top-1 %.3f, %.0f s'
              % (epoch, (logits.argmax(1) == y[val]).mean(), time.time() - start), flush=True)

    print('plant-model: the torch tail from %s reproduces OpenCV\'s embedding to %.1e; validation '
          'top-1 frozen %.3f' % (trunk, check, ((e_flowers[val] @ w.T + b).argmax(1) == y[val]).mean()), flush=True)
    finetune.fine_tune(tail, imagenet_w, imagenet_b,
                       np.concatenate([t_flowers[training], t_views]),
                       np.concatenate([y[training], y[of_views]]),
                       np.concatenate([e_flowers[training], e_views]), (w, b), EPOCHS, SEED, report)
    inits = tail.write(inits)
    frozen_top1 = {'flowers': p_flowers[val].argmax(1), 'cars': p_cars.argmax(1), 'others': p_others.argmax(1)}
    e_flowers, e_cars, e_others = tail.embed(t_flowers), tail.embed(t_cars), tail.embed(t_others)
    p_flowers, p_cars, p_others = (softmax(e @ imagenet_w.T + imagenet_b) for e in (e_flowers, e_cars, e_others))
    print('plant-model: ImageNet top-1 as the frozen backbone\'s: validation flowers %.3f, car '
          'photographs %.3f, other photographs %.3f' % (
              (p_flowers[val].argmax(1) == frozen_top1['flowers']).mean(),
              (p_cars.argmax(1) == frozen_top1['cars']).mean(),
              (p_others.argmax(1) == frozen_top1['others']).mean()), flush=True)

    w, b = train_head(e_flowers[training], y[training], len(kinds))
    centroids = np.array([e_flowers[training & (y == k)].mean(0) for k in range(len(kinds))])
    centroids /= np.linalg.norm(centroids, axis=1, keepdims=True)

    rows = read_table()
    m_flowers, m_cars = belief(p_flowers[val], rows), belief(p_cars, rows)
    s_flowers, s_cars = similarity(e_flowers[val], centroids), similarity(e_cars, centroids)
    m_others, s_others = belief(p_others, rows), similarity(e_others, centroids)
    best = None
    for t_mass in (0.05, 0.1, 0.15, 0.2, 0.3, 0.4, 0.5):
        for t_sim in np.arange(0.30, 0.80, 0.005):
            rejected = ((m_cars < t_mass) & (s_cars < t_sim)).mean()
            others = ((m_others < t_mass) & (s_others < t_sim)).mean()
            kept = ((m_flowers >= t_mass) | (s_flowers >= t_sim)).mean()
            if (rejected >= NOT_PLANT_GOAL and others >= OTHERS_GOAL and
                    (best is None or kept > best[0])):
                best = (kept, rejected, others, t_mass, float(t_sim))
    kept, rejected, others, t_mass, t_sim = best

    logits = e_flowers[val] @ w.T + b
    order = np.argsort(-logits, 1)
    top1 = (order[:, 0] == y[val]).mean()
    top3 = (order[:, :3] == y[val][:, None]).any(1).mean()
    print('plant-model: validation: flowers top-1 %.3f top-3 %.3f, taken for plants %.3f; taken '
          'for none: car photographs %.3f, %d other photographs %.3f (belief %.2f, similarity %.3f)'
          % (top1, top3, kept, rejected, len(OTHER_PHOTOGRAPHS), others, t_mass, t_sim))
    # The head the service gets learns from the validation fifth too, once measured on it: a
    # head trained on 1,000 of the training photographs instead of 1,500 put 0.016 fewer of
    # the validation fifth first, so more photographs still help. The centroids, which the
    # thresholds were chosen with, stay as they are.
    w, b = train_head(e_flowers[training | val], y[training | val], len(kinds))

    # The head and the similarity as further outputs of the same graph.
    inits += [numpy_helper.from_array(w.astype(np.float32), 'head_w'),
              numpy_helper.from_array(b.astype(np.float32), 'head_b'),
              numpy_helper.from_array(centroids.astype(np.float32), 'centroids'),
              numpy_helper.from_array(np.zeros(len(kinds), np.float32), 'centroids_b'),
              numpy_helper.from_array(np.ones((1, width), np.float32), 'ones'),
              numpy_helper.from_array(np.zeros(1, np.float32), 'ones_b')]
    nodes += [helper.make_node('Gemm', ['embedding', 'head_w', 'head_b'], ['head'], transB=1),
              helper.make_node('Softmax', ['head'], ['flowers'], axis=1),
              helper.make_node('Gemm', ['embedding', 'centroids', 'centroids_b'], ['centroid_dot'], transB=1),
              helper.make_node('Mul', ['embedding', 'embedding'], ['embedding_sq']),
              helper.make_node('Gemm', ['embedding_sq', 'ones', 'ones_b'], ['embedding_norm2'], transB=1)]
    save(nodes, inits, [('imagenet', 1001), ('flowers', len(kinds)), ('centroid_dot', len(kinds)),
                        ('embedding_norm2', 1)], output)
    os.remove(partial)
    # The written graph against the sums made here, on five validation photographs.
    net = cv2.dnn.readNetFromONNX(output)
    differences = []
    for n in np.flatnonzero(val)[:5]:
        net.setInput(cv2.dnn.blobFromImage(read_rgb(paths[n])))
        p, f = net.forward(['imagenet', 'flowers'])
        differences += [np.abs(p.ravel() - p_flowers[n]).max(),
                        np.abs(f.ravel() - softmax((e_flowers[n] @ w.T + b)[None])[0]).max()]
    print('plant-model: the written model gives the probabilities computed here to %.1e' % max(differences))
    if max(differences) > 1e-3:
        raise SystemExit('plant-model: the written model does not give what was trained')

    table = os.path.splitext(output)[0] + '.tsv'
    with open(table, 'w', encoding='utf-8') as f:
        f.write('# Made by tools/plant-model/train.py with %s; kind, index, value.\n'
                '# threshold belief: ImageNet mass on plant and sign classes that makes a plant;\n'
                '# threshold similarity: cosine similarity to a flower centroid that makes one too.\n'
                % os.path.basename(output))
        f.write('threshold\tbelief\t%.3f\n' % t_mass)
        f.write('threshold\tsimilarity\t%.3f\n' % t_sim)
        for k, kind in enumerate(kinds):
            f.write('flower\t%d\t%s\n' % (k, chinese[kind]))
        for index, kind, name in rows:
            f.write('%s\t%d\t%s\n' % (kind, index, name))
    print('plant-model: wrote %s (%.1f MB) and %s' % (output, os.path.getsize(output) / 1e6, table))


if __name__ == '__main__':
    main()
