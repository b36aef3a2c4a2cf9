// Compiles and evaluates arbitrary bytes. The first line is the text; every
// further line is the next answer of the correction dialog, which answers "0"
// once they run out, so every input ends.
#include "expr/newparser.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace {

std::deque<std::string> replies;

void splitinput(const std::string& input, std::string& text) {
  replies.clear();
  size_t end = input.find('\n');
  text = input.substr(0, end);
  while (end != std::string::npos) {
    const size_t next = input.find('\n', end + 1);
    replies.push_back(input.substr(end + 1, next == std::string::npos ? std::string::npos : next - end - 1));
    end = next;
  }
}

// Texts without random or accumulating functions give the same value every time.
bool deterministic(const std::string& text) {
  std::string upper = text;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return upper.find("RND") == std::string::npos && upper.find("INTGR(") == std::string::npos;
}

bool same(long double a, long double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setinputboxcallback([](const std::string&, const std::string&, const std::string&) {
    if (replies.empty())
      return std::string("0");
    std::string reply = replies.front();
    replies.pop_front();
    return reply;
  });
  setmessagecallback([](const std::string&, const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string text;
  splitinput(input, text);
  {
    Tparser parser(text, {"X", "Y", "XY"});
    const std::vector<long double> sets[] = {
        {0.5L, -3, 1e300L}, {0, 0, 0}, {-1e4000L, 1e-4940L, 2}, {HUGE_VALL, NAN, -0.0L}, {7}};
    for (const auto& values : sets) {
      const long double first = parser.evaluate(values);
      const long double second = parser.evaluate(values);
      if (deterministic(parser.getexpression()) && !same(first, second))
        std::abort();  // an evaluation changed what the next one sees
    }
  }
  splitinput(input, text);
  texttofloat(text);
  splitinput(input, text);
  texttoint(text);
  return 0;
}
