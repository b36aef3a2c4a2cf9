/*
 * Replaces the evaluator's input box and message callbacks with scripted, recorded ones and calls
 * single routines with the floating-point flags cleared first. A Dialogs object has to exist
 * before the parser whose prompts it should answer, since its constructor installs the callbacks
 * and its destructor removes them. A global test environment takes the locale from the environment
 * before the tests start.
 */
#include "exprsupport.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace exprtest {

Dialogs::Dialogs() {
  setinputboxcallback([this](const std::string& caption, const std::string& prompt, const std::string& deflt) {
    inputs.push_back({caption, prompt, deflt});
    if (replies.empty())
      return std::string("0");
    std::string reply = replies.front();
    replies.pop_front();
    return reply;
  });
  setmessagecallback(
      [this](const std::string& caption, const std::string& text) { messages.emplace_back(caption, text); });
}

// The callbacks are reset, not restored: an instance nested inside another would leave the outer
// one without its callbacks.
Dialogs::~Dialogs() {
  setinputboxcallback(nullptr);
  setmessagecallback(nullptr);
}

long double call(TOneArgRoutine routine, long double x, int32_t& code) {
  // Reading the pointer through volatile stops the compiler from working out the result in
  // advance, which would leave the flags unset.
  TOneArgRoutine volatile opaque = routine;
  std::feclearexcept(FE_ALL_EXCEPT);
  return opaque(code, x);
}

long double call(TOperatorRoutine routine, long double a, long double b, int32_t& code) {
  TOperatorRoutine volatile opaque = routine;
  std::feclearexcept(FE_ALL_EXCEPT);
  return opaque(code, a, b);
}

const funktiedefinities& builtin(const std::string& name) {
  for (const funktiedefinities& f : builtinfunctions)
    if (f.name == name)
      return f;
  throw std::invalid_argument("no built-in " + name);
}

bool same(long double a, long double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

namespace {

// The suite runs a second time under LC_ALL=de_DE.UTF-8 (see CMakeLists):
// take the locale from the environment as a window program does.
class LocaleEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    if (std::setlocale(LC_ALL, "") == nullptr) {
      const char* wanted = std::getenv("LC_ALL");
      GTEST_SKIP() << "locale " << (wanted ? wanted : "(unset)")
                   << " cannot be had on this machine (no localedef or no locale sources); skipping this run";
    }
  }
};

[[maybe_unused]] ::testing::Environment* const localeenvironment =
    ::testing::AddGlobalTestEnvironment(new LocaleEnvironment);

} // namespace

} // namespace exprtest
