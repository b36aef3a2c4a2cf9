#pragma once
// Arithmetic expressions in the numeric fields. (Placeholder until the
// evaluator lands: plain numbers only.)
#include <cstdint>
#include <functional>
#include <string>

// The correction dialog and the error report are reached through these two
// callbacks, so the evaluator needs no widgets. Without a window program's
// callbacks installed, the input box writes its prompt to standard error and
// answers "0", so no caller ever blocks.
using TInputBoxCallback =
    std::function<std::string(const std::string& caption, const std::string& prompt, const std::string& deflt)>;
using TMessageCallback = std::function<void(const std::string& caption, const std::string& text)>;
void setinputboxcallback(TInputBoxCallback callback);
void setmessagecallback(TMessageCallback callback);

long double texttofloat(const std::string& text);
int32_t texttoint(const std::string& text);
