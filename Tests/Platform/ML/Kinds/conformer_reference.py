#!/usr/bin/python3
"""Golden data for ConformerLayerTest.

FastConformer layers re-stated in numpy (float64) from NeMo's module definitions:
ConformerLayer, ConformerFeedForward, RelPositionMultiHeadAttention (including its pad/reshape
rel_shift), ConformerConvolution (unfolded batch norm), RelPositionalEncoding and the encoder's
padding/attention masks; for one whole-encoder case also the dw_striding subsampling with
MaskedConvSequential's length masking. Weights and inputs are seeded random values with four significant digits,
used here as the float32 numbers the C++ side parses from the same text.

Run: /usr/bin/python3 conformer_reference.py  (writes conformer_golden.json beside this file)
"""
import json
import math
import os

import numpy as np

D_MODEL = 16
N_HEADS = 2
FF_DIM = 4 * D_MODEL
KERNEL = 9
LN_EPS = 1e-5
BN_EPS = 1e-5
FRAMES = 13
LAYERS = 2
# Whole-encoder case: mel features, subsampling channels, mel frames and valid mel frames.
FEAT_IN = 16
CHANNELS = 4
MEL_FRAMES = 60
MEL_LENGTH = 45


def f32(a):
    """Four significant digits, then the float32 value that text denotes."""
    short = np.vectorize(lambda v: float("%.4g" % v))(np.asarray(a, dtype=np.float64))
    return short.astype(np.float32).astype(np.float64)


def make_weights(rng):
    d, h, dk = D_MODEL, N_HEADS, D_MODEL // N_HEADS
    weights = {}

    def linear(name, out_features, in_features, bias=True, gain=1.0, trailing=()):
        bound = gain / math.sqrt(in_features)
        weights[name + ".weight"] = f32(
            rng.uniform(-bound, bound, (out_features, in_features) + trailing))
        if bias:
            weights[name + ".bias"] = f32(rng.uniform(-bound, bound, out_features))

    def norm(name):
        weights[name + ".weight"] = f32(1.0 + 0.2 * rng.standard_normal(d))
        weights[name + ".bias"] = f32(0.2 * rng.standard_normal(d))

    for i in range(LAYERS):
        p = "layers.%d." % i
        for ff in ("1", "2"):
            norm(p + "norm_feed_forward" + ff)
            linear(p + "feed_forward" + ff + ".linear1", FF_DIM, d)
            linear(p + "feed_forward" + ff + ".linear2", d, FF_DIM)
        norm(p + "norm_self_att")
        # Larger query/key weights give peaked attention, so position and masking errors show.
        linear(p + "self_attn.linear_q", d, d, gain=3.0)
        linear(p + "self_attn.linear_k", d, d, gain=3.0)
        linear(p + "self_attn.linear_v", d, d)
        linear(p + "self_attn.linear_out", d, d)
        linear(p + "self_attn.linear_pos", d, d, bias=False, gain=3.0)
        weights[p + "self_attn.pos_bias_u"] = f32(rng.standard_normal((h, dk)))
        weights[p + "self_attn.pos_bias_v"] = f32(rng.standard_normal((h, dk)))
        norm(p + "norm_conv")
        linear(p + "conv.pointwise_conv1", 2 * d, d, trailing=(1,))
        # A depthwise Conv1d has one input channel per group: fan-in = kernel size.
        bound = 1.0 / math.sqrt(KERNEL)
        weights[p + "conv.depthwise_conv.weight"] = f32(rng.uniform(-bound, bound, (d, 1, KERNEL)))
        weights[p + "conv.depthwise_conv.bias"] = f32(rng.uniform(-bound, bound, d))
        weights[p + "conv.batch_norm.weight"] = f32(1.0 + 0.2 * rng.standard_normal(d))
        weights[p + "conv.batch_norm.bias"] = f32(0.2 * rng.standard_normal(d))
        weights[p + "conv.batch_norm.running_mean"] = f32(0.3 * rng.standard_normal(d))
        weights[p + "conv.batch_norm.running_var"] = f32(rng.uniform(0.3, 2.0, d))
        linear(p + "conv.pointwise_conv2", d, d, trailing=(1,))
        norm(p + "norm_out")
    return weights


def make_subsampling_weights(rng):
    c = CHANNELS
    weights = {}

    def conv(name, shape, fan_in):
        bound = 1.0 / math.sqrt(fan_in)
        weights["pre_encode." + name + ".weight"] = f32(rng.uniform(-bound, bound, shape))
        weights["pre_encode." + name + ".bias"] = f32(rng.uniform(-bound, bound, shape[0]))

    conv("conv.0", (c, 1, 3, 3), 9)
    conv("conv.2", (c, 1, 3, 3), 9)
    conv("conv.3", (c, c, 1, 1), c)
    conv("conv.5", (c, 1, 3, 3), 9)
    conv("conv.6", (c, c, 1, 1), c)
    conv("out", (D_MODEL, c * FEAT_IN // 8), c * FEAT_IN // 8)
    return weights


# ---- NeMo modules, batch of one, x is (time, features) ----

def layer_norm(x, w, name):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + LN_EPS) * w[name + ".weight"] + w[name + ".bias"]


def apply_linear(x, w, name):
    weight = w[name + ".weight"]
    y = x @ weight.reshape(weight.shape[0], -1).T
    if name + ".bias" in w:
        y = y + w[name + ".bias"]
    return y


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def swish(x):
    return x * sigmoid(x)


def feed_forward(x, w, name):
    return apply_linear(swish(apply_linear(x, w, name + ".linear1")), w, name + ".linear2")


def rel_positional_encoding(frames):
    """RelPositionalEncoding: positions frames-1 … -(frames-1), float32 table as torch builds it."""
    positions = np.arange(frames - 1, -frames, -1, dtype=np.float32)[:, None]
    div_term = np.exp(np.arange(0, D_MODEL, 2, dtype=np.float32)
                      * np.float32(-(math.log(10000.0) / D_MODEL)))
    angles = (positions * div_term).astype(np.float64)
    pe = np.zeros((2 * frames - 1, D_MODEL))
    pe[:, 0::2] = np.sin(angles)
    pe[:, 1::2] = np.cos(angles)
    return pe


def rel_shift(x):
    """NeMo's RelPositionMultiHeadAttention.rel_shift on (heads, time1, 2*time1-1)."""
    heads, qlen, pos_len = x.shape
    x = np.pad(x, ((0, 0), (0, 0), (1, 0)))
    x = x.reshape(heads, -1, qlen)
    return x[:, 1:].reshape(heads, qlen, pos_len)


def self_attention(x, w, p, pos_emb, att_mask):
    frames = x.shape[0]
    h, dk = N_HEADS, D_MODEL // N_HEADS

    def heads(y):
        return y.reshape(y.shape[0], h, dk).transpose(1, 0, 2)

    q = heads(apply_linear(x, w, p + "linear_q"))
    k = heads(apply_linear(x, w, p + "linear_k"))
    v = heads(apply_linear(x, w, p + "linear_v"))
    pos = heads(apply_linear(pos_emb, w, p + "linear_pos"))
    q_u = q + w[p + "pos_bias_u"][:, None, :]
    q_v = q + w[p + "pos_bias_v"][:, None, :]
    matrix_ac = q_u @ k.transpose(0, 2, 1)
    matrix_bd = rel_shift(q_v @ pos.transpose(0, 2, 1))[:, :, :frames]
    scores = (matrix_ac + matrix_bd) / math.sqrt(dk)
    scores = np.where(att_mask[None], -10000.0, scores)
    scores = scores - scores.max(axis=-1, keepdims=True)
    attn = np.exp(scores) / np.exp(scores).sum(axis=-1, keepdims=True)
    attn = np.where(att_mask[None], 0.0, attn)
    out = (attn @ v).transpose(1, 0, 2).reshape(frames, D_MODEL)
    return apply_linear(out, w, p + "linear_out")


def convolution(x, w, p, pad_mask):
    y = apply_linear(x, w, p + "pointwise_conv1")
    y = y[:, :D_MODEL] * sigmoid(y[:, D_MODEL:])
    y = np.where(pad_mask[:, None], 0.0, y)
    pad = (KERNEL - 1) // 2
    padded = np.pad(y, ((pad, pad), (0, 0)))
    kernel = w[p + "depthwise_conv.weight"][:, 0, :]
    z = np.stack([(padded[t:t + KERNEL] * kernel.T).sum(axis=0) for t in range(y.shape[0])])
    if p + "depthwise_conv.bias" in w:
        z = z + w[p + "depthwise_conv.bias"]
    bn = p + "batch_norm."
    z = (z - w[bn + "running_mean"]) / np.sqrt(w[bn + "running_var"] + BN_EPS)
    z = z * w[bn + "weight"] + w[bn + "bias"]
    return apply_linear(swish(z), w, p + "pointwise_conv2")


def conformer_layer(x, w, p, pos_emb, att_mask, pad_mask):
    residual = x
    x = feed_forward(layer_norm(residual, w, p + "norm_feed_forward1"), w, p + "feed_forward1")
    residual = residual + 0.5 * x
    x = self_attention(layer_norm(residual, w, p + "norm_self_att"), w, p + "self_attn.",
                       pos_emb, att_mask)
    residual = residual + x
    x = convolution(layer_norm(residual, w, p + "norm_conv"), w, p + "conv.", pad_mask)
    residual = residual + x
    x = feed_forward(layer_norm(residual, w, p + "norm_feed_forward2"), w, p + "feed_forward2")
    residual = residual + 0.5 * x
    return layer_norm(residual, w, p + "norm_out")


def encoder_layers(x, w, length, xscaling):
    frames = x.shape[0]
    if xscaling:
        x = x * math.sqrt(D_MODEL)
    pos_emb = rel_positional_encoding(frames)
    valid = np.arange(frames) < length
    pad_mask = ~valid
    att_mask = ~(valid[:, None] & valid[None, :])
    for i in range(LAYERS):
        x = conformer_layer(x, w, "layers.%d." % i, pos_emb, att_mask, pad_mask)
    return x


def conv2d(x, weight, bias, stride, groups):
    """torch Conv2d on (channels, time, freq), padding (kernel - 1) / 2."""
    out_channels, in_per_group, kernel, _ = weight.shape
    pad = (kernel - 1) // 2
    padded = np.pad(x, ((0, 0), (pad, pad), (pad, pad)))
    time = (x.shape[1] + 2 * pad - kernel) // stride + 1
    freq = (x.shape[2] + 2 * pad - kernel) // stride + 1
    out = np.zeros((out_channels, time, freq))
    out_per_group = out_channels // groups
    for o in range(out_channels):
        first = o // out_per_group * in_per_group
        for kt in range(kernel):
            for kf in range(kernel):
                window = padded[first:first + in_per_group,
                                kt:kt + stride * (time - 1) + 1:stride,
                                kf:kf + stride * (freq - 1) + 1:stride]
                out[o] += np.tensordot(weight[o, :, kt, kf], window, axes=(0, 0))
        out[o] += bias[o]
    return out


def subsample(mel, length, w):
    """ConvSubsampling dw_striding with MaskedConvSequential: the running length's mask is
    applied before every module and after the last; strided convolutions shrink the length."""
    relu = ("relu",)
    modules = [("conv.0", 2, 1), relu, ("conv.2", 2, CHANNELS), ("conv.3", 1, 1), relu,
               ("conv.5", 2, CHANNELS), ("conv.6", 1, 1), relu]
    x = mel[None]
    for module in modules:
        x = x * (np.arange(x.shape[1]) < length)[None, :, None]
        if module is relu:
            x = np.maximum(x, 0.0)
            continue
        name, stride, groups = module
        p = "pre_encode." + name
        x = conv2d(x, w[p + ".weight"], w[p + ".bias"], stride, groups)
        if stride != 1:
            length = math.floor((length + 2 - 3) / stride + 1)
    x = x * (np.arange(x.shape[1]) < length)[None, :, None]
    channels, time, freq = x.shape
    flat = x.transpose(1, 0, 2).reshape(time, channels * freq)
    return apply_linear(flat, w, "pre_encode.out"), length


def numbers(a, digits=9):
    return [float("%.*g" % (digits, v)) for v in np.asarray(a).ravel()]


def without_biases(weights):
    """A model built with use_bias=False: no linear/convolution biases; norms keep theirs."""
    biased = (".linear1.bias", ".linear2.bias", "linear_q.bias", "linear_k.bias", "linear_v.bias",
              "linear_out.bias", "pointwise_conv1.bias", "pointwise_conv2.bias",
              "depthwise_conv.bias")
    return {k: v for k, v in weights.items() if not k.endswith(biased)}


def main():
    rng = np.random.default_rng(20240613)
    weights = make_weights(rng)
    cases = []
    for name, use_bias, length, xscaling in [
        ("masked", True, 10, False),
        ("masked_xscaling", True, 10, True),
        ("full_length", True, FRAMES, False),
        ("all_masked", True, 0, False),
        ("unbiased_masked_xscaling", False, 7, True),
    ]:
        x = f32(rng.standard_normal((FRAMES, D_MODEL)))
        y = encoder_layers(x, weights if use_bias else without_biases(weights), length, xscaling)
        cases.append({"name": name, "useBias": use_bias, "xscaling": xscaling, "frames": FRAMES,
                      "length": length, "input": numbers(x, 4), "output": numbers(y)})
    subsampling = make_subsampling_weights(rng)
    mel = f32(2.0 * rng.standard_normal((MEL_FRAMES, FEAT_IN)))
    frames, length = subsample(mel, MEL_LENGTH, subsampling)
    encoded = encoder_layers(frames, weights, length, True)
    encoder = {"featIn": FEAT_IN, "channels": CHANNELS, "melFrames": MEL_FRAMES,
               "melLength": MEL_LENGTH, "xscaling": True, "frames": frames.shape[0],
               "length": length, "mel": numbers(mel, 4), "output": numbers(encoded)}
    weights.update(subsampling)
    golden = {
        "config": {"modelDim": D_MODEL, "heads": N_HEADS, "feedForwardDim": FF_DIM,
                   "convKernel": KERNEL, "layers": LAYERS, "layerNormEpsilon": LN_EPS,
                   "batchNormEpsilon": BN_EPS},
        "weights": {key: {"shape": list(value.shape), "data": numbers(value, 4)}
                    for key, value in weights.items()},
        "cases": cases,
        "encoder": encoder,
    }
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "conformer_golden.json")
    with open(path, "w") as out:
        json.dump(golden, out, separators=(",", ":"))
        out.write("\n")


if __name__ == "__main__":
    main()
