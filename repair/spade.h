#pragma once
// One frame of a clipped channel restored by consistent sparse declipping
// in its analysis form (A-SPADE): the frame's DFT of twice its length is the
// model, and the estimate is the sparsest signal, in that transform, that is
// consistent with what the clipping left: the reliable samples exactly as
// they are, a sample clipped at the positive level at or above what it
// reads, one clipped at the negative level at or below.
//
// ADMM on that non-convex problem: z = H_k(A x + u), keeping the k largest
// coefficients; x = the consistent set's projection of A^H (z - u), which
// is exact because A^H A is the identity (a zero-padded DFT is a tight
// frame); u += A x - z. k starts at `sparsitystep` and grows every
// `sparsityevery` iterations, so the model admits more partials, loudest
// first; the iteration stops when the coefficients of the estimate lie
// within `epsilon` of a k-sparse vector.
//
// Where this differs from the published A-SPADE, whose k grows by 1 every
// second iteration: k also grows by k / `sparsitygrowth`. A solo tone needs
// a few dozen coefficients and is found as before, one at a time; a frame of
// a polyphonic, reverberant recording needs thousands, which a step of 1
// never reaches in a bounded number of iterations, and a support stopped
// far short of what the frame holds leaves the clipped samples under-shot.
// Growing in proportion reaches any size in a number of iterations that
// grows with its logarithm. A frame much of which is clipped is the
// exception (see solve()): there the published step holds.
#include "repair/realfft.h"

#include <cstdint>
#include <vector>

struct TSpadeParams {
  int32_t framelength = 8192;  // N: the DFT has 2 N points
  float epsilon = 0.1f;        // ||A x - z|| at which a frame is done, signal at full scale 1
  int32_t sparsitystep = 1;
  int32_t sparsityevery = 2;
  int32_t sparsitygrowth = 32;  // 0: the published step alone
  int32_t maxiterations = 600;     // for a frame with few samples clipped
  int32_t heavyiterations = 2400;  // for half of them clipped or more
  bool shortframes = true;  // also frames of N / 4, the two estimates averaged (declip.h)
  float shortlimit = 0.5f;  // a short frame with more of its samples clipped is not solved (declip.h)
};

// What a sample of a frame is to the solver.
enum class TSampleKind : int8_t { reliable = 0, high = 1, low = -1 };

class TSpadeSolver {
public:
  explicit TSpadeSolver(const TSpadeParams& params);
  // y: the windowed frame (N values); bound: for a clipped sample, the
  // windowed value it may not fall below (high) or rise above (low), for a
  // reliable one its value; out: the consistent estimate (N values; the
  // reliable samples are y exactly). The iterations made.
  int32_t solve(const float* y, const TSampleKind* kind, float* out);

private:
  void threshold(int32_t k);
  void project(const float* y, const TSampleKind* kind);

  TSpadeParams p_;
  TRealFFT fft_;
  std::vector<float> x_;                   // 2 N: the estimate, zero-padded
  std::vector<float> cre_, cim_;           // A x (unscaled)
  std::vector<float> ure_, uim_;           // the scaled dual
  std::vector<float> zre_, zim_;           // the sparse coefficients
  std::vector<float> mag_, sel_;
  std::vector<uint16_t> key_;
};
