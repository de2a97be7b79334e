#!/usr/bin/python3
"""Golden log-mel features for the mel preprocessor's tests.

An independent double-precision statement of the feature extraction (numpy FFT per frame rather
than the runtime's matrix basis), written to mel_reference.json beside this script.
Run: /usr/bin/python3 mel_reference.py
"""
import json
import os

import numpy as np

SAMPLE_RATE = 16000
N_FFT = 512
WIN_LENGTH = 400
HOP = 160
N_MELS = 128
PREEMPH = 0.97
GUARD = 2.0 ** -24


def hz_to_mel(hz):
    hz = np.asarray(hz, dtype=np.float64)
    mel = hz / (200.0 / 3.0)
    log_region = hz >= 1000.0
    mel[log_region] = 15.0 + np.log(hz[log_region] / 1000.0) / (np.log(6.4) / 27.0)
    return mel


def mel_to_hz(mel):
    mel = np.asarray(mel, dtype=np.float64)
    hz = mel * (200.0 / 3.0)
    log_region = mel >= 15.0
    hz[log_region] = 1000.0 * np.exp((np.log(6.4) / 27.0) * (mel[log_region] - 15.0))
    return hz


def slaney_filterbank(fmin=0.0, fmax=8000.0):
    fft_freqs = np.linspace(0.0, SAMPLE_RATE / 2.0, N_FFT // 2 + 1)
    edges = mel_to_hz(np.linspace(hz_to_mel(np.array([fmin]))[0], hz_to_mel(np.array([fmax]))[0],
                                  N_MELS + 2))
    widths = np.diff(edges)
    ramps = edges[:, None] - fft_freqs[None, :]
    weights = np.zeros((N_MELS, fft_freqs.size))
    for m in range(N_MELS):
        lower = -ramps[m] / widths[m]
        upper = ramps[m + 2] / widths[m + 1]
        weights[m] = np.maximum(0.0, np.minimum(lower, upper))
    weights *= (2.0 / (edges[2:N_MELS + 2] - edges[:N_MELS]))[:, None]
    return weights


def features(samples, length, pad_mode, length_formula, normalize):
    x = np.asarray(samples, dtype=np.float64)
    n = x.size
    valid = min(max(length, 0), n)
    y = np.concatenate([x[:1], x[1:] - PREEMPH * x[:-1]])
    y[valid:] = 0.0
    padded = np.pad(y, N_FFT // 2, mode=pad_mode)
    window = np.zeros(N_FFT)
    left = (N_FFT - WIN_LENGTH) // 2
    window[left:left + WIN_LENGTH] = np.hanning(WIN_LENGTH)  # symmetric Hann
    frames = 1 + n // HOP
    power = np.empty((frames, N_FFT // 2 + 1))
    for i in range(frames):
        spectrum = np.fft.rfft(padded[i * HOP:i * HOP + N_FFT] * window)
        power[i] = np.abs(spectrum) ** 2
    mel = np.log(power @ slaney_filterbank().T + GUARD).T  # [mels, frames]
    mel_length = valid // HOP + (1 if length_formula == "floor_plus_one" else 0)
    if normalize == "per_feature" and mel_length > 0:
        part = mel[:, :mel_length]
        mean = part.mean(axis=1)
        std = part.std(axis=1, ddof=1) if mel_length > 1 else np.zeros(N_MELS)
        mel = (mel - mean[:, None]) / (std[:, None] + 1e-5)
    mel[:, mel_length:] = 0.0
    return mel, mel_length


def test_signal(count, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(count) / SAMPLE_RATE
    tones = 0.3 * np.sin(2 * np.pi * 440.0 * t) + 0.1 * np.sin(2 * np.pi * 3150.0 * t + 0.5)
    noise = 0.05 * rng.standard_normal(count)
    return (tones + noise).astype(np.float32)


CASES = [
    # name, samples, valid length, pad mode, length formula, normalisation
    ("constant_floor_per_feature", 1600, 1300, "constant", "floor", "per_feature"),
    ("reflect_floor_plus_one_none", 1600, 1600, "reflect", "floor_plus_one", "none"),
    ("constant_floor_none_masked", 1600, 1000, "constant", "floor", "none"),
    ("single_frame_per_feature", 1600, 250, "constant", "floor", "per_feature"),
]


def main():
    cases = []
    for index, (name, count, length, pad_mode, formula, normalize) in enumerate(CASES):
        samples = test_signal(count, seed=index + 1)
        mel, mel_length = features(samples, length, pad_mode, formula, normalize)
        cases.append({
            "name": name,
            "audio_length": length,
            "stft_pad_mode": pad_mode,
            "length_formula": formula,
            "normalize": normalize,
            "samples": [float(v) for v in samples],
            "mel_length": int(mel_length),
            "mel": [[round(float(v), 7) for v in row] for row in mel],
        })
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mel_reference.json")
    with open(out, "w") as handle:
        json.dump({"cases": cases}, handle, separators=(",", ":"))
        handle.write("\n")


if __name__ == "__main__":
    main()
