#pragma once
// Constants every folder computes with, in extended precision: the figures
// of the window, the scanner and the evaluator are derived from these digits.

namespace clipscope {

inline constexpr long double pi = 3.141592653589793238462643383279502884L;

} // namespace clipscope
