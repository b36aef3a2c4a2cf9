#pragma once
// An environment variable set (or unset) for the lifetime of an object, and
// restored afterwards: as it was, or unset when it was not set.
#include <string>
#include <utility>

namespace testsupport {

class ScopedEnv {
public:
  // `value` null unsets the variable.
  ScopedEnv(std::string name, const char* value);
  ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name), value.c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

} // namespace testsupport
