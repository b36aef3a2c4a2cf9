"""The pictures of docs/repair.md from a benchmark's work folder: one
clipped passage (a mix of a rendered tune, a voice and a drum loop clipped to
an input SDR of 7 dB) as the original, the clipped input and the repaired
copy, its waveform and its spectrum.

  python3 figures.py WORK_DIR OUT_DIR
"""
import os
import sys

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from scipy import signal  # noqa: E402
from scipy.io import wavfile  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import material  # noqa: E402
import repair_bench  # noqa: E402


def main():
    work, outdir = sys.argv[1], sys.argv[2]
    corpus = material.make(os.path.join(work, "material"))
    d = os.path.join(work, "sdr07")
    ref, q = repair_bench.clipto(corpus["mix"], 7)
    y = q / 32768.0
    fixed = repair_bench.readfloat(os.path.join(d, "mix.repaired.wav"))
    rate = material.RATE
    # The 25 ms around the loudest stretch of clipping.
    run = np.convolve(np.abs(q) >= np.max(q), np.ones(1000), "same")
    mid = int(np.argmax(run))
    s = slice(mid - rate // 80, mid + rate // 80)
    t = (np.arange(s.start, s.stop) - s.start) / rate * 1000
    fig, ax = plt.subplots(figsize=(8, 3.2), dpi=90)
    ax.plot(t, ref[s], color="0.6", lw=2.2, label="original")
    ax.plot(t, y[s], color="tab:red", lw=1, label="clipped (input SDR 7 dB)")
    ax.plot(t, fixed[s], color="tab:blue", lw=1, label="repaired")
    ax.axhline(q.max() / 32768, color="k", lw=0.5, ls=":")
    ax.axhline(q.min() / 32768, color="k", lw=0.5, ls=":")
    ax.set_xlabel("ms")
    ax.set_ylabel("full scale")
    ax.legend(loc="lower right", fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(outdir, "repair-waveform.png"))
    fig, ax = plt.subplots(figsize=(8, 3.2), dpi=90)
    for x, colour, label, lw in ((ref, "0.6", "original", 2.2), (y, "tab:red", "clipped", 1),
                                 (fixed, "tab:blue", "repaired", 1)):
        f, p = signal.welch(x, rate, nperseg=4096)
        ax.plot(f / 1000, 10 * np.log10(p + 1e-20), color=colour, lw=lw, label=label)
    ax.set_xlabel("kHz")
    ax.set_ylabel("dB")
    ax.set_xlim(0, 22.05)
    ax.legend(loc="upper right", fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(outdir, "repair-spectrum.png"))


if __name__ == "__main__":
    main()
