#pragma once
// Scripted answers for the evaluator's two callbacks, and the German locale
// run of the suite.
#include "expr/newparser.h"

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace exprtest {

// Installed for its lifetime. The input box answers from `replies`, then "0";
// every dialog is recorded.
struct Dialogs {
  Dialogs();
  ~Dialogs();
  Dialogs(const Dialogs&) = delete;
  Dialogs& operator=(const Dialogs&) = delete;

  std::deque<std::string> replies;
  struct Input {
    std::string caption, prompt, deflt;
  };
  std::vector<Input> inputs;
  std::vector<std::pair<std::string, std::string>> messages;  // caption, text
};

// Calls a routine the way the evaluator does: with the floating-point
// conditions clear, through a pointer the compiler cannot see through.
long double call(TOneArgRoutine routine, long double x, int32_t& code);
long double call(TOperatorRoutine routine, long double a, long double b, int32_t& code);

const funktiedefinities& builtin(const std::string& name);

// A long double compared by value, NaN equal to NaN.
bool same(long double a, long double b);

} // namespace exprtest
