#include "failon.h"

#include "htmlreport.h"

namespace {

// The report's kinds but the unreadable file, which is status 2 anyway.
bool nameable(const THtmlProblem& p) { return p.name != "error"; }

} // namespace

std::string failkindnames() {
  std::string names;
  for (const THtmlProblem& p : htmlproblems())
    if (nameable(p))
      names += (names.empty() ? "" : ", ") + std::string(p.name);
  return names;
}

std::string parsefailkinds(const std::string& text, unsigned& kinds) {
  const std::vector<THtmlProblem>& problems = htmlproblems();
  unsigned out = 0;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string name = text.substr(at, comma - at);
    unsigned bit = 0;
    for (std::size_t i = 0; i < problems.size(); ++i)
      if (nameable(problems[i]) && problems[i].name == name)
        bit = 1u << i;
    if (bit == 0)
      return "--fail-on: \"" + name + "\" is none of " + failkindnames();
    out |= bit;
    at = comma + 1;
  }
  kinds = out;
  return std::string();
}

unsigned failondefault() {
  static const unsigned kinds = [] {
    unsigned k = 0;
    parsefailkinds("clipped,suspect", k);
    return k;
  }();
  return kinds;
}

bool failsby(const TScanResult& r, unsigned kinds) {
  if (!r.ok)
    return false;
  const std::vector<THtmlProblem>& problems = htmlproblems();
  for (std::size_t i = 0; i < problems.size(); ++i)
    if ((kinds >> i & 1) && problems[i].is(r))
      return true;
  return false;
}
