#include "expr/newparser.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace {
TInputBoxCallback inputbox;
TMessageCallback messagebox;
} // namespace

void setinputboxcallback(TInputBoxCallback callback) { inputbox = std::move(callback); }
void setmessagecallback(TMessageCallback callback) { messagebox = std::move(callback); }

long double texttofloat(const std::string& text) { return std::strtold(text.c_str(), nullptr); }

int32_t texttoint(const std::string& text) { return static_cast<int32_t>(std::llrint(texttofloat(text))); }
