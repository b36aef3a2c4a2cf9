"""clipscope-repair against FFmpeg's adeclip and a plain A-SPADE (aspade.py)
on the material of material.py, clipped to input SDRs of 1 to 20 dB: the
mean SDR gained per level, the files made worse, the time, and whether the
repaired copies scan clean.

  python3 repair_bench.py BUILD_DIR WORK_DIR [JOBS]
"""
import json
import os
import subprocess
import sys
import time
from multiprocessing import Pool

import numpy as np
from scipy.io import wavfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import aspade  # noqa: E402
import material  # noqa: E402

LEVELS = [1, 3, 5, 7, 10, 15, 20]


def sdr(ref, x):
    return 20 * np.log10(np.linalg.norm(ref) / np.linalg.norm(ref - x))


def clipto(x, target):
    """The level whose clipping gives the input SDR asked for, found by
    bisection, then the whole gained so that the level lies just under full
    scale, as a clipped master is: the reference and the clipped 16-bit
    samples."""
    lo, hi = 1e-4, 1.0
    for _ in range(60):
        t = 0.5 * (lo + hi)
        if sdr(x, np.clip(x, -t, t)) < target:
            lo = t
        else:
            hi = t
    theta = 0.5 * (lo + hi)
    gain = 0.97 / theta
    ref = x * gain
    q = np.round(np.clip(ref, -0.97, 0.97) * 32768).astype(np.int16)
    return ref, q


def peer(task):
    """One file through adeclip or the plain A-SPADE: its output and time."""
    method, d, name, q = task
    out = os.path.join(d, name + "." + method + ".wav")
    if os.path.exists(out):  # kept from a run on the same input
        return method, d, name, readfloat(out), 0.0
    began = time.time()
    if method == "adeclip":
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", os.path.join(d, name + ".wav"),
                        "-af", "aformat=sample_fmts=dbl,adeclip", "-c:a", "pcm_f32le", out], check=True)
        result = readfloat(out)
    else:
        y = q.astype(np.float64) / 32768
        result, _ = aspade.declip(y, q == np.max(q), q == np.min(q))
        wavfile.write(out, material.RATE, result.astype(np.float32))
    return method, d, name, result, time.time() - began


def readfloat(name):
    rate, a = wavfile.read(name)
    a = a.astype(np.float64)
    if a.dtype.kind in "iu":
        a /= 32768
    return a


def main():
    build, work = sys.argv[1], sys.argv[2]
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    repair = os.path.join(build, "clipscope-repair")
    scan = os.path.join(build, "clipscope-scan")
    corpus = material.make(os.path.join(work, "material"))
    refs, inputs, ours, tasks = {}, {}, {}, []
    times = {"ours": 0.0, "adeclip": 0.0, "aspade": 0.0}
    audio = 0.0
    for level in LEVELS:
        d = os.path.join(work, "sdr%02d" % level)
        os.makedirs(d, exist_ok=True)
        for name, x in corpus.items():
            ref, q = clipto(x, level)
            refs[d, name] = ref
            inputs[d, name] = q
            wav = os.path.join(d, name + ".wav")
            if not os.path.exists(wav) or not np.array_equal(wavfile.read(wav)[1], q):
                for f in os.listdir(d):  # the peers' outputs of other inputs go
                    if f.startswith(name + "."):
                        os.unlink(os.path.join(d, f))
                wavfile.write(wav, material.RATE, q)
            for f in (name + ".repaired.wav", name + ".24.wav"):
                if os.path.exists(os.path.join(d, f)):
                    os.unlink(os.path.join(d, f))
            audio += q.size / material.RATE
            tasks += [("adeclip", d, name, q), ("aspade", d, name, q)]
        began = time.time()
        r = subprocess.run([repair, "-q", "--json", "-j", str(jobs)] + [os.path.join(d, n + ".wav") for n in corpus],
                           capture_output=True, text=True)
        times["ours"] += time.time() - began
        for o in json.loads(r.stdout):
            ours[d, os.path.basename(o["file"])[:-4]] = o
    # The peers file by file on `jobs` processes, the heaviest clipping first.
    outs = {}
    with Pool(jobs) as pool:
        for method, d, name, result, seconds in pool.imap_unordered(peer, tasks):
            outs[method, d, name] = result
            times[method] += seconds
    rows = []
    worse = {"ours": 0, "adeclip": 0, "aspade": 0}
    cleanscans = scanned = 0
    for level in LEVELS:
        d = os.path.join(work, "sdr%02d" % level)
        gains = {"ours": [], "adeclip": [], "aspade": []}
        for name in corpus:
            ref, q = refs[d, name], inputs[d, name]
            y = q.astype(np.float64) / 32768
            before = sdr(ref, y)
            res = ours[d, name]
            mine = readfloat(res["output"]) if res["result"] == "repaired" else y
            for method, out in (("ours", mine), ("adeclip", outs["adeclip", d, name]),
                                ("aspade", outs["aspade", d, name])):
                g = sdr(ref, out) - before
                gains[method].append(g)
                worse[method] += g < 0
            if res["result"] == "repaired":
                # The copy as 24 bits, gained down to full scale, scanned.
                gain = min(1.0, 0.999 / max(res["peak"], 1e-9))
                fixed = os.path.join(d, name + ".24.wav")
                wavfile.write(fixed, material.RATE, np.round(mine * gain * 8388607).astype(np.int32) * 256)
                s = subprocess.run([scan, "--json", fixed], capture_output=True, text=True)
                scanned += 1
                if '"verdict": "clean"' in s.stdout:
                    cleanscans += 1
                else:
                    verdict = [line.strip() for line in s.stdout.splitlines() if '"verdict"' in line]
                    print("re-scan not clean: %s/%s: %s" % (d, name, verdict[0] if verdict else s.stderr.strip()))
            else:
                print("not repaired: %s/%s: %s" % (d, name, res["result"]))
        rows.append((level, {m: float(np.mean(g)) for m, g in gains.items()},
                     {m: float(np.min(g)) for m, g in gains.items()}))
    print("| input SDR (dB) | clipscope-repair ΔSDR | plain A-SPADE ΔSDR | adeclip ΔSDR | worst file, ours |")
    print("|---:|---:|---:|---:|---:|")
    for level, mean, least in rows:
        print("| %d | %.2f | %.2f | %.2f | %.2f |" % (level, mean["ours"], mean["aspade"], mean["adeclip"],
                                                   least["ours"]))
    avg = {m: np.mean([r[1][m] for r in rows]) for m in ("ours", "aspade", "adeclip")}
    print("| mean | %.2f | %.2f | %.2f | |" % (avg["ours"], avg["aspade"], avg["adeclip"]))
    print()
    print("files made worse than their input: ours %d, A-SPADE %d, adeclip %d (of %d)" %
          (worse["ours"], worse["aspade"], worse["adeclip"], len(corpus) * len(LEVELS)))
    print("repaired copies that scan clean (as 24 bits at full scale): %d of %d" % (cleanscans, scanned))
    print("time for %.0f s of mono audio: ours %.1f s wall on -j %d; processor time, file by file: "
          "A-SPADE %.1f s, adeclip %.1f s" % (audio, times["ours"], jobs, times["aspade"], times["adeclip"]))


if __name__ == "__main__":
    main()
