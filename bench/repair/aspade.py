"""A plain A-SPADE, written from its published description, as the
benchmark's reference: frames of 8192 samples (44.1 kHz), a Hann window,
hop 2048, the analysis operator a DFT of twice the frame length (a tight
frame), z = H_k(A x + u), x = the consistent projection of A^H (z - u),
u = u + A x - z, k from 1 growing by 1 every second iteration, stop at
||A x - z|| <= 0.1, overlap-add. Double precision, numpy's FFT."""
import numpy as np

N, HOP, EPS = 8192, 2048, 0.1


def hard(v, k):
    """Keeps the k coefficients of largest magnitude (of the half spectrum)."""
    if k >= v.size:
        return v
    mag = np.abs(v)
    tau = np.partition(mag, v.size - k)[v.size - k]
    return np.where(mag >= tau, v, 0)


def frame(yw, hi, lo, maxit=2000):
    m = 2 * N
    A = lambda x: np.fft.rfft(x, m) / np.sqrt(m)
    # The adjoint of A restricted to real signals: the first N samples of the
    # inverse transform of a Hermitian spectrum, scaled as A.
    AH = lambda c: np.fft.irfft(c, m)[:N] * np.sqrt(m)
    weight = np.full(N + 1, 2.0)
    weight[0] = weight[-1] = 1.0
    x = yw.copy()
    ax = A(x)
    u = np.zeros_like(ax)
    k, it = 1, 0
    while True:
        z = hard(ax + u, k)
        t = AH(z - u)
        x = t.copy()
        x[~(hi | lo)] = yw[~(hi | lo)]
        x[hi] = np.maximum(t[hi], yw[hi])
        x[lo] = np.minimum(t[lo], yw[lo])
        ax = A(x)
        r = ax - z
        u = u + r
        it += 1
        if np.sqrt(np.sum(weight * np.abs(r) ** 2)) <= EPS or it >= maxit:
            return x, it
        if it % 2 == 0:
            k += 1


def declip(y, hi, lo):
    """y: the clipped signal; hi, lo: where it is clipped at the positive and
    the negative level. Frames without clipping are taken as they are."""
    n = y.size
    w = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N) / N)
    pad = N - HOP
    total = n + 2 * pad + N
    yp = np.zeros(total); yp[pad:pad + n] = y
    hp = np.zeros(total, bool); hp[pad:pad + n] = hi
    lp = np.zeros(total, bool); lp[pad:pad + n] = lo
    out = np.zeros(total); wsum = np.zeros(total)
    its = 0
    for s in range(0, n + pad, HOP):
        seg = slice(s, s + N)
        yw = yp[seg] * w
        if hp[seg].any() or lp[seg].any():
            x, it = frame(yw, hp[seg], lp[seg])
            its += it
        else:
            x = yw
        out[seg] += x
        wsum[seg] += w
    return out[pad:pad + n] / wsum[pad:pad + n], its
