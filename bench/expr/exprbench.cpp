// Evaluations per second of a one-variable expression and of a constant
// one, ours next to muParser's, and compile times of long texts.
#include "expr/newparser.h"

#include <muParser.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Results go to a volatile, so the compiler must carry out each store and can't drop the
// evaluations being timed.
volatile double sink;

// Runs `step` in batches for about `seconds` and returns calls per second; the
// best of three such runs, since the machine is shared.
template <class Step>
double rate(Step step, double seconds = 0.7) {
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    long calls = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    // The clock is read once per 10000 calls, which keeps its cost out of the rate. The last batch
    // may run past `seconds`, but its calls and its time both count. `step` sees 0 to 9999 again
    // in every batch.
    do {
      for (int i = 0; i < 10000; ++i)
        step(i);
      calls += 10000;
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    best = std::max(best, calls / elapsed);
  }
  return best;
}

// With `variable` set, `names` must not be empty, because values[0] is written on each call.
void compare(const char* what, const std::string& ours, const std::vector<std::string>& names,
             const std::string& theirs, bool variable) {
  Tparser parser(ours, names);
  std::vector<long double> values(names.size(), 0.5L);
  const double ourrate = rate([&](int i) {
    // X changes on every call, from 0 to 0.9999 within a batch. Both lambdas test `variable`, so
    // both sides carry that branch.
    if (variable)
      values[0] = i * 1e-4L;
    sink = static_cast<double>(parser.evaluate(values));
  });

  mu::Parser mu;
  double x = 0.5;
  if (variable)
    mu.DefineVar("X", &x);
  mu.SetExpr(theirs);
  // muParser parses on the first Eval, so this call keeps its parsing out of the timed loop.
  sink = mu.Eval();
  const double murate = rate([&](int i) {
    if (variable)
      x = i * 1e-4;
    sink = mu.Eval();
  });
  std::printf("%-34s ours %12.0f/s   muParser %12.0f/s   ours/muParser %.2f\n", what, ourrate, murate,
              ourrate / murate);
}

void compiletime(const char* what, const std::string& text, const std::vector<std::string>& names) {
  const auto start = Clock::now();
  Tparser parser(text, names);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("%-34s %8zu bytes  %8.1f ms  %6.1f ns/byte  (%zu instructions)\n", what, text.size(), ms,
              ms * 1e6 / static_cast<double>(text.size()), parser.getinstructions().size());
}

// Appends whole units so that the text stays a valid expression; it may end slightly over `size`:
// "X" with "+1+X" for 262144 gives 262145 bytes. An empty `unit` would loop forever if `head` is
// shorter than `size`.
std::string repeated(const std::string& head, const std::string& unit, size_t size) {
  std::string text = head;
  while (text.size() < size)
    text += unit;
  return text;
}

} // namespace

int main() {
  std::printf("Expression evaluation (extended precision here, double in muParser)\n");
  compare("SIN(X)*2+1, one variable", "SIN(X)*2+1", {"X"}, "sin(X)*2+1", true);
  compare("constant text, folded", "SQRT(2)/2+SIN(PI/4)*3^2-(1+2)*4", {},
          "sqrt(2)/2+sin(_pi/4)*3^2-(1+2)*4", false);

  std::printf("\nCompile time of long texts (near linear: ns/byte should stay flat)\n");
  // The second size is four times the first, so linear compiling takes four times the ms at equal
  // ns/byte.
  for (size_t size : {size_t(1) << 18, size_t(1) << 20}) {
    compiletime("X+1+X+1+...", repeated("X", "+1+X", size), {"X"});
    compiletime("1+1+... (folds to one constant)", repeated("1", "+1", size), {});
  }
  const int depth = 10000;
  compiletime("10000 nested brackets", std::string(depth, '(') + "X" + std::string(depth, ')'), {"X"});
  std::string sines;
  for (int i = 0; i < depth; ++i)
    sines += "SIN(";
  compiletime("10000 nested SIN(", sines + "X" + std::string(depth, ')'), {"X"});
  return 0;
}
