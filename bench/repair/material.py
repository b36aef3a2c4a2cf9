"""The benchmark's material, rendered at run time from Debian packages and
never kept as audio in the tree: FluidSynth playing the General MIDI tunes
of planetblupi-music-midi on FluidR3, sonic-pi-samples' recorded loops and
instruments, espeak-ng voices, and mixes of the three. Ten excerpts of 4 s
of mono at 44.1 kHz, peak-normalised to 1."""
import os
import subprocess
import numpy as np
from scipy.io import wavfile

RATE = 44100
SECONDS = 4
SF2 = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
MIDI = "/usr/share/planetblupi/music"
SAMPLES = "/usr/share/sonic-pi/samples"


def readmono(name):
    rate, a = wavfile.read(name)
    a = a.astype(np.float64)
    if a.ndim > 1:
        a = a.mean(axis=1)
    assert rate == RATE, name
    return a


def decode(src, dst):
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", src, "-ac", "1", "-ar", str(RATE),
                    "-c:a", "pcm_s16le", dst], check=True)


def excerpt(a, start):
    n = SECONDS * RATE
    s = int(start * RATE)
    a = a[s:s + n] if a.size >= s + n else np.resize(a, n)  # a short sample loops
    a = a - a.mean()
    return a / np.max(np.abs(a))


def make(work):
    os.makedirs(work, exist_ok=True)
    out = {}
    for i, start in [(0, 8), (1, 12), (2, 10), (4, 20), (6, 15)]:
        wav = os.path.join(work, "midi%d.wav" % i)
        if not os.path.exists(wav):
            # Dry: without the synthesiser's reverb and chorus, as an
            # instrument recorded close.
            subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.6", "-r", str(RATE), "-F", wav, SF2,
                            os.path.join(MIDI, "music%03d.mid" % i)], check=True, stdout=subprocess.DEVNULL)
        out["midi%d" % i] = excerpt(readmono(wav), start)
    for name, start in [("ambi_piano", 0), ("guit_em9", 0), ("ambi_glass_hum", 0)]:
        wav = os.path.join(work, name + ".wav")
        if not os.path.exists(wav):
            decode(os.path.join(SAMPLES, name + ".flac"), wav)
        out[name] = excerpt(readmono(wav), start)
    texts = {"en": "The quick brown fox jumps over the lazy dog, and then it runs away into the forest."}
    for lang, text in texts.items():
        wav = os.path.join(work, "voice_%s.wav" % lang)
        if not os.path.exists(wav):
            raw = wav + ".raw.wav"
            subprocess.run(["espeak-ng", "-v", lang, "-s", "150", "-w", raw, text], check=True)
            decode(raw, wav)
        out["voice_" + lang] = excerpt(readmono(wav), 0)
    mix = out["midi2"] + 0.6 * out["voice_en"] + 0.5 * out["guit_em9"]
    out["mix"] = mix / np.max(np.abs(mix))
    return out
