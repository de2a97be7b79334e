#!/usr/bin/python3
"""Tiny .nemo checkpoints written by the real writers, and what their networks must compute.

Every layer comes from the library that writes it in a real checkpoint: PyTorch's torch.save
(zip + pickle, with the state dict's _metadata), SentencePiece's trainer (spm_train), OmegaConf
(model_config.yaml, one interpolation left in as OmegaConf keeps it), Python's tarfile (PAX
headers, "./" entries, as NeMo packs a .nemo). The networks have the sizes of the runtime's
conformer goldens (d_model 16, 2 heads, 2 layers, 128 mels, 4 subsampling channels), a vocabulary
of 12 pieces and prediction/joint widths of 8.

Two checkpoints: "biased" (use_bias and xscaling on, the preprocessor's window and filter bank
stored, the joint's output layer after a dropout: joint_net.2) and "unbiased" (use_bias and
xscaling off, no window or filter bank, no joint dropout: joint_net.1). The references reuse
the runtime's numpy statements of the kinds (conformer_reference.py, mel_reference.py) with the
very weights the checkpoints hold, and add the prediction network and the joint.

Needs Debian's python3-torch, python3-omegaconf, python3-numpy and the sentencepiece package
(spm_train). Run: /usr/bin/python3 make_tiny_nemo.py  (writes tiny_biased.nemo,
tiny_unbiased.nemo and tiny_nemo_golden.json beside this script)
"""
import collections
import json
import math
import os
import subprocess
import sys
import tarfile
import tempfile

import numpy as np
import torch
from omegaconf import OmegaConf

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "Platform", "ML", "Kinds"))
import conformer_reference as conformer  # noqa: E402
import mel_reference as mel  # noqa: E402

D_MODEL = conformer.D_MODEL  # 16
HEADS = conformer.N_HEADS  # 2
LAYERS = conformer.LAYERS  # 2
FEATURES = 128
CHANNELS = conformer.CHANNELS  # 4
VOCABULARY = 12
PRED_HIDDEN = 8
JOINT_HIDDEN = 8
DURATIONS = [0, 1, 2, 3, 4]
SAMPLES = 4000
VALID_SAMPLES = 3600
TOKENIZER_HASH = "3d1f0c5e8a7b4e2f9c6d0a1b2c3d4e5f"

# Text for the tokenizer's trainer: three letters, so that twelve pieces are reachable.
CORPUS = ["abc cab bca", "aa bb cc abc", "cabbage", "abba acca", "bac cab abc", "ccc aaa bbb"]


def f32(a):
    return conformer.f32(a)


def preprocessor_buffers():
    window = np.hanning(mel.WIN_LENGTH).astype(np.float32)
    fb = mel.slaney_filterbank().astype(np.float32)[None]
    return window, fb


def encoder_weights(rng):
    conformer.FEAT_IN = FEATURES  # the subsampling sees 128 mel bins here
    weights = conformer.make_weights(rng)
    weights.update(conformer.make_subsampling_weights(rng))
    return weights


def decoder_weights(rng):
    h = PRED_HIDDEN
    bound = 1.0 / math.sqrt(h)
    embed = f32(rng.standard_normal((VOCABULARY + 1, h)))
    embed[VOCABULARY] = 0.0  # blank_as_pad: the blank's row is the padding row
    weights = {"prediction.embed.weight": embed}
    for layer in range(2):
        for name, shape in (("weight_ih", (4 * h, h)), ("weight_hh", (4 * h, h)),
                            ("bias_ih", (4 * h,)), ("bias_hh", (4 * h,))):
            weights["prediction.dec_rnn.lstm.%s_l%d" % (name, layer)] = f32(
                rng.uniform(-bound, bound, shape))
    return weights


def joint_weights(rng, output_layer):
    def linear(out_features, in_features):
        bound = 1.0 / math.sqrt(in_features)
        return (f32(rng.uniform(-bound, bound, (out_features, in_features))),
                f32(rng.uniform(-bound, bound, out_features)))

    weights = {}
    weights["enc.weight"], weights["enc.bias"] = linear(JOINT_HIDDEN, D_MODEL)
    weights["pred.weight"], weights["pred.bias"] = linear(JOINT_HIDDEN, PRED_HIDDEN)
    out = VOCABULARY + 1 + len(DURATIONS)
    weight, bias = linear(out, JOINT_HIDDEN)
    weights[output_layer + ".weight"] = 4.0 * weight  # sharper decisions
    weights[output_layer + ".bias"] = bias
    return weights


# ---- references: the prediction network and the joint ----

def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def prediction_step(w, token, h, c):
    x = w["prediction.embed.weight"][token]
    hs, cs = [], []
    for layer in range(2):
        p = "prediction.dec_rnn.lstm."
        gates = (w[p + "weight_ih_l%d" % layer] @ x + w[p + "bias_ih_l%d" % layer]
                 + w[p + "weight_hh_l%d" % layer] @ h[layer] + w[p + "bias_hh_l%d" % layer])
        i, f, g, o = np.split(gates, 4)
        cell = sigmoid(f) * c[layer] + sigmoid(i) * np.tanh(g)
        x = sigmoid(o) * np.tanh(cell)
        hs.append(x)
        cs.append(cell)
    return x, np.array(hs), np.array(cs)


def joint_decision(w, output_layer, frame, prediction):
    z = np.maximum(w["enc.weight"] @ frame + w["enc.bias"]
                   + w["pred.weight"] @ prediction + w["pred.bias"], 0.0)
    logits = w[output_layer + ".weight"] @ z + w[output_layer + ".bias"]
    tokens = logits[:VOCABULARY + 1]
    best = int(np.argmax(tokens))
    probability = 1.0 / np.exp(tokens - tokens[best]).sum()
    duration = int(np.argmax(logits[VOCABULARY + 1:]))
    return best, float(probability), duration


def numbers(a, digits=9):
    return [float("%.*g" % (digits, v)) for v in np.asarray(a, dtype=np.float64).ravel()]


def as_float32(a):
    return np.asarray(a, dtype=np.float32).astype(np.float64)


# ---- the checkpoint ----

def configuration(variant, tokenizer_file):
    biased = variant == "biased"
    return {
        "sample_rate": 16000,
        "model_defaults": {"enc_hidden": D_MODEL, "pred_hidden": PRED_HIDDEN,
                           "joint_hidden": JOINT_HIDDEN, "tdt_durations": DURATIONS,
                           "num_tdt_durations": len(DURATIONS)},
        "train_ds": {"manifest_filepath": None, "sample_rate": 16000, "batch_size": 16,
                     "shuffle": True},
        "tokenizer": {"dir": None, "type": "bpe", "model_path": "nemo:" + tokenizer_file,
                      "vocab_path": "nemo:%s_vocab.txt" % TOKENIZER_HASH,
                      "spe_tokenizer_vocab": "nemo:%s_tokenizer.vocab" % TOKENIZER_HASH},
        "preprocessor": {
            "_target_": "nemo.collections.asr.modules.AudioToMelSpectrogramPreprocessor",
            "sample_rate": 16000, "normalize": "per_feature", "window_size": 0.025,
            "window_stride": 0.01, "window": "hann", "features": FEATURES, "n_fft": 512,
            "log": True, "frame_splicing": 1, "dither": 1.0e-05, "pad_to": 0, "pad_value": 0.0},
        "spec_augment": {"_target_": "nemo.collections.asr.modules.SpectrogramAugmentation",
                         "freq_masks": 2, "time_masks": 10, "freq_width": 27,
                         "time_width": 0.05},
        "encoder": {
            "_target_": "nemo.collections.asr.modules.ConformerEncoder",
            "feat_in": FEATURES, "feat_out": -1, "n_layers": LAYERS,
            "d_model": "${model_defaults.enc_hidden}", "use_bias": biased,
            "subsampling": "dw_striding", "subsampling_factor": 8,
            "subsampling_conv_channels": CHANNELS, "causal_downsampling": False,
            "ff_expansion_factor": 4, "self_attention_model": "rel_pos", "n_heads": HEADS,
            "att_context_size": [-1, -1], "att_context_style": "regular",
            "xscaling": biased, "untie_biases": True, "pos_emb_max_len": 5000,
            "conv_kernel_size": conformer.KERNEL, "conv_norm_type": "batch_norm",
            "conv_context_size": None, "dropout": 0.1, "dropout_pre_encoder": 0.1,
            "dropout_emb": 0.0, "dropout_att": 0.1, "stochastic_depth_drop_prob": 0.0},
        "decoder": {
            "_target_": "nemo.collections.asr.modules.RNNTDecoder", "normalization_mode": None,
            "random_state_sampling": False, "blank_as_pad": True,
            "prednet": {"pred_hidden": PRED_HIDDEN, "pred_rnn_layers": 2, "t_max": None,
                        "dropout": 0.2},
            "vocab_size": VOCABULARY},
        "joint": {
            "_target_": "nemo.collections.asr.modules.RNNTJoint", "log_softmax": None,
            "preserve_memory": False, "fuse_loss_wer": True, "fused_batch_size": 4,
            "jointnet": {"joint_hidden": JOINT_HIDDEN, "activation": "relu",
                         "dropout": 0.2 if biased else 0.0, "encoder_hidden": D_MODEL,
                         "pred_hidden": PRED_HIDDEN},
            "num_extra_outputs": len(DURATIONS), "num_classes": VOCABULARY},
        "decoding": {"strategy": "greedy_batch", "model_type": "tdt", "durations": DURATIONS,
                     "greedy": {"max_symbols": 10}},
        "loss": {"loss_name": "tdt", "tdt_kwargs": {"fastemit_lambda": 0.0, "clamp": -1.0,
                                                    "durations": DURATIONS, "sigma": 0.02,
                                                    "omega": 0.1}},
        "target": "nemo.collections.asr.models.rnnt_bpe_models.EncDecRNNTBPEModel",
        "nemo_version": "2.4.0",
    }


def metadata(keys):
    """The _metadata torch.nn.Module.state_dict() attaches: one entry per module, parents first,
    in the order the modules hold parameters (modules without any are left out here)."""
    result = collections.OrderedDict([("", {"version": 1})])
    for key in keys:
        parts = key.split(".")[:-1]
        for end in range(1, len(parts) + 1):
            result.setdefault(".".join(parts[:end]), {"version": 1})
    return result


def state_dict(variant, weights, window, fb):
    tensors = collections.OrderedDict()
    if variant == "biased":
        tensors["preprocessor.featurizer.window"] = torch.from_numpy(window)
        tensors["preprocessor.featurizer.fb"] = torch.from_numpy(fb)
    for network, part in (("encoder", "encoder"), ("decoder", "decoder"), ("joint", "joint")):
        for name, value in weights[part].items():
            tensors[network + "." + name] = torch.from_numpy(np.asarray(value, dtype=np.float32))
            if name.endswith("batch_norm.running_var"):
                key = network + "." + name.replace("running_var", "num_batches_tracked")
                tensors[key] = torch.tensor(1000, dtype=torch.int64)
    tensors._metadata = metadata(tensors.keys())
    return tensors


def train_tokenizer(folder):
    corpus = os.path.join(folder, "corpus.txt")
    with open(corpus, "w") as out:
        out.write("\n".join(CORPUS) + "\n")
    prefix = os.path.join(folder, "spm")
    subprocess.run(["spm_train", "--input=" + corpus, "--model_prefix=" + prefix,
                    "--vocab_size=%d" % VOCABULARY, "--model_type=bpe", "--bos_id=-1",
                    "--eos_id=-1", "--character_coverage=1.0",
                    "--user_defined_symbols=<|nospeech|>,<en-US>",
                    "--normalization_rule_name=identity", "--minloglevel=2"],
                   check=True, capture_output=True)
    with open(prefix + ".model", "rb") as model:
        data = model.read()
    with open(prefix + ".vocab") as vocab:
        pieces = [line.split("\t")[0] for line in vocab]
    return data, pieces


def pack(path, variant, weights, window, fb, tokenizer):
    with tempfile.TemporaryDirectory() as folder:
        model_file = "%s_tokenizer.model" % TOKENIZER_HASH
        with open(os.path.join(folder, model_file), "wb") as out:
            out.write(tokenizer[0])
        with open(os.path.join(folder, "%s_tokenizer.vocab" % TOKENIZER_HASH), "w") as out:
            out.write("".join("%s\t0\n" % piece for piece in tokenizer[1]))
        with open(os.path.join(folder, "%s_vocab.txt" % TOKENIZER_HASH), "w") as out:
            out.write("".join(piece + "\n" for piece in sorted(tokenizer[1])))
        OmegaConf.save(OmegaConf.create(configuration(variant, model_file)),
                       os.path.join(folder, "model_config.yaml"))
        torch.save(state_dict(variant, weights, window, fb),
                   os.path.join(folder, "model_weights.ckpt"))
        with tarfile.open(path, "w:") as tar:  # as NeMo's SaveRestoreConnector packs it
            tar.add(folder, arcname=".")


# ---- what the networks compute ----

def references(variant, weights, output_layer, rng):
    biased = variant == "biased"
    samples = mel.test_signal(SAMPLES, seed=7 if biased else 8)
    features, mel_length = mel.features(samples, VALID_SAMPLES, "constant", "floor",
                                        "per_feature")
    mel_in = as_float32(features.T)  # [frames, 128], as the encoder receives it
    encoder_weights_used = (weights["encoder"] if biased
                            else conformer.without_biases(weights["encoder"]))
    frames, length = conformer.subsample(mel_in, mel_length, encoder_weights_used)
    encoded = conformer.encoder_layers(frames, encoder_weights_used, length, biased)
    h0 = np.zeros((2, PRED_HIDDEN))
    token = 5
    prediction, h1, c1 = prediction_step(weights["decoder"], token, h0, h0)
    joints = []
    for frame in range(length):
        decision = joint_decision(weights["joint"], output_layer, as_float32(encoded[frame]),
                                  as_float32(prediction))
        joints.append({"frame": frame, "token": decision[0], "probability": decision[1],
                       "duration": decision[2]})
    return {
        "samples": numbers(samples),
        "audioLength": VALID_SAMPLES,
        "mel": numbers(features),  # [128, frames]
        "melLength": int(mel_length),
        "encoder": numbers(encoded),  # [frames, d_model]
        "encoderLength": int(length),
        "token": token,
        "decoder": numbers(prediction),
        "h": numbers(h1),
        "c": numbers(c1),
        "joint": joints,
    }


def main():
    window, fb = preprocessor_buffers()
    with tempfile.TemporaryDirectory() as folder:
        tokenizer = train_tokenizer(folder)
    golden = {"vocabulary": tokenizer[1], "variants": {}}
    for variant, output_layer, seed in (("biased", "joint_net.2", 101),
                                        ("unbiased", "joint_net.1", 202)):
        rng = np.random.default_rng(seed)
        weights = {"encoder": encoder_weights(rng), "decoder": decoder_weights(rng),
                   "joint": joint_weights(rng, output_layer)}
        if variant == "unbiased":
            weights["encoder"] = conformer.without_biases(weights["encoder"])
        pack(os.path.join(HERE, "tiny_%s.nemo" % variant), variant, weights, window, fb,
             tokenizer)
        golden["variants"][variant] = references(variant, weights, output_layer, rng)
    with open(os.path.join(HERE, "tiny_nemo_golden.json"), "w") as out:
        json.dump(golden, out, separators=(",", ":"))
        out.write("\n")


if __name__ == "__main__":
    main()
