"""One run on a 74-minute stereo CD clipped at an input SDR of 15 to 20 dB:
clipscope-repair on 2 processors against FFmpeg's adeclip, wall time,
processor time and peak memory of each (GNU time's figures).

  python3 cdspeed.py BUILD_DIR WORK_DIR
"""
import os
import re
import subprocess
import sys

import numpy as np
from scipy.io import wavfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import material  # noqa: E402

MINUTES = 74


def measured(command):
    """Wall seconds, processor seconds, peak resident MiB."""
    r = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M"] + command, capture_output=True, text=True)
    wall, user, system, kib = r.stderr.strip().splitlines()[-1].split()
    return float(wall), float(user) + float(system), int(kib) / 1024.0, r


def makecd(work):
    """The whole tunes of the material's sources in turn, stereo (the
    right channel a delayed, quieter mix), to 74 minutes, clipped so that the
    input SDR is 16 dB and gained to just under full scale."""
    name = os.path.join(work, "cd.wav")
    if os.path.exists(name):
        return name
    corpus = material.make(os.path.join(work, "material"))
    pieces = []
    for i in range(10):
        wav = os.path.join(work, "material", "full%d.wav" % i)
        if not os.path.exists(wav):
            subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.6", "-r", "44100", "-F", wav,
                            material.SF2, os.path.join(material.MIDI, "music%03d.mid" % i)],
                           check=True, stdout=subprocess.DEVNULL)
        pieces.append(material.readmono(wav))
    pieces += list(corpus.values())
    n = MINUTES * 60 * 44100
    left = np.zeros(n, np.float32)
    at, i = 0, 0
    while at < n:
        p = pieces[i % len(pieces)]
        p = (p / np.max(np.abs(p))).astype(np.float32)
        take = min(p.size, n - at)
        left[at:at + take] = p[:take]
        at += take
        i += 1
    right = np.roll(left, 441) * np.float32(0.8) + left * np.float32(0.2)
    # One level for the whole disc, found by bisection on a 1-in-20 sample.
    probe = np.concatenate([left[::20], right[::20]]).astype(np.float64)
    lo, hi = 1e-3, 1.0
    for _ in range(40):
        t = 0.5 * (lo + hi)
        s = 20 * np.log10(np.linalg.norm(probe) / np.linalg.norm(probe - np.clip(probe, -t, t)))
        lo, hi = (t, hi) if s < 16 else (lo, t)
    q = np.empty((n, 2), np.int16)
    g = np.float32(0.97 / lo)
    for c, ch in enumerate((left, right)):
        q[:, c] = np.round(np.clip(ch * g, -0.97, 0.97) * 32768).astype(np.int16)
    wavfile.write(name, 44100, q)
    print("disc: %d min, input SDR %.1f dB (from a 1-in-20 sample), %.2f %% of samples clipped" %
          (MINUTES, s, 100.0 * np.mean(np.abs(q[::7]) >= np.max(q))))
    return name


def main():
    build, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    cd = makecd(work)
    out = os.path.join(work, "cd.repaired.wav")
    if os.path.exists(out):
        os.unlink(out)
    wall, cpu, mib, r = measured([os.path.join(build, "clipscope-repair"), "-q", "-j", "2", cd])
    print(r.stdout.strip())
    playing = MINUTES * 60.0
    print("clipscope-repair -j 2: %.0f s wall (%.2f of playing time), %.0f s processor, %.0f MiB peak" %
          (wall, wall / playing, cpu, mib))
    ad = os.path.join(work, "cd.adeclip.wav")
    wall2, cpu2, mib2, _ = measured(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", cd, "-af",
                                     "aformat=sample_fmts=dbl,adeclip", "-c:a", "pcm_f32le", ad])
    print("adeclip: %.0f s wall (%.2f of playing time), %.0f s processor, %.0f MiB peak" %
          (wall2, wall2 / playing, cpu2, mib2))
    print("ratio, adeclip / ours: wall %.2f, processor %.2f" % (wall2 / wall, cpu2 / cpu))


if __name__ == "__main__":
    main()
