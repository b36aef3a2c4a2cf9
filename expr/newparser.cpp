#include "expr/newparser.h"

#include "base/numbers.h"
#include "expr/newparsercompile.h"

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <stdexcept>

namespace {

constexpr int conditions = fpconditions;
using clipscope::pi;
constexpr long double euler = 2.718281828459045235360287471352662498L;
// Longer texts are never taken for a plain number.
constexpr size_t plainnumbermax = 255;

const char* const correctioncaption = "Wrong string, give correct string";
const char* const unreadablemessage = "Unable to read ";
const char* const bracketmessage = "Missing or to many ) or ( ";
const char* const signsmessage = "To many arithmetic signs after each other ++ or +/";
const char* const missingoperandmessage = "Missing number or name before ";
const char* const missingendmessage = "Missing number or name at the end";
const char* const missingsignmessage = "Missing arithmetic sign before ";

TInputBoxCallback& inputboxcallback() {
  static TInputBoxCallback callback;
  return callback;
}

TMessageCallback& messagecallback() {
  static TMessageCallback callback;
  return callback;
}

// Without a window: standard error. Through stdio rather than the iostreams,
// whose set-up every program linking this would pay for at start.
void writestderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string askcorrection(const std::string& prompt, const std::string& deflt) {
  if (const TInputBoxCallback& callback = inputboxcallback())
    return callback(correctioncaption, prompt, deflt);
  writestderr(std::string(correctioncaption) + ": " + prompt + '\n');
  return "0";
}

void showmessage(const std::string& caption, const std::string& text) {
  if (const TMessageCallback& callback = messagecallback())
    callback(caption, text);
  else
    writestderr(caption + '\n' + text + '\n');
}

// Only a-z change: the rest of the text, bytes above 127 too, stays as typed.
std::string uppercase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return text;
}

inline bool isdigit(char c) { return c >= '0' && c <= '9'; }

// Length of the decimal number at p: digits with at most one "." and at least
// one digit, then optionally "E" or "e", a sign and digits. 0 when there is
// no number, and also when an "E" follows without exponent digits: '2E' is
// no number rather than 2 followed by something unreadable.
size_t numberlength(const char* p, const char* end) {
  const char* q = p;
  size_t digits = 0;
  while (q < end && isdigit(*q)) {
    ++q;
    ++digits;
  }
  if (q < end && *q == '.')
    for (++q; q < end && isdigit(*q); ++q)
      ++digits;
  if (digits == 0)
    return 0;
  if (q < end && (*q == 'E' || *q == 'e')) {
    const char* r = q + 1;
    if (r < end && (*r == '+' || *r == '-'))
      ++r;
    if (r == end || !isdigit(*r))
      return 0;
    while (r < end && isdigit(*r))
      ++r;
    q = r;
  }
  return static_cast<size_t>(q - p);
}

locale_t clocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// Converts a span that numberlength accepted, with "." whatever the process's
// locale. A number beyond the extended range is refused; one below it reads
// as the nearest denormal or 0, since underflow is no failure.
bool convertnumber(const char* p, size_t length, long double& value) {
  const std::string digits(p, length);
  char* stop = nullptr;
  errno = 0;
  const long double v = clocale() ? strtold_l(digits.c_str(), &stop, clocale()) : std::strtold(digits.c_str(), &stop);
  if (stop != digits.c_str() + length || (errno == ERANGE && std::isinf(v)))
    return false;
  value = v;
  return true;
}

bool sameword(const char* p, const char* end, const char* word) {
  for (; *word; ++p, ++word)
    if (p == end || (*p | 0x20) != *word)
      return false;
  return p == end;
}

// Blanks, an optional sign, then a decimal number or the words Inf, Infinity
// or NaN in any case, and nothing after.
bool plainnumber(const std::string& text, long double& value) {
  if (text.size() > plainnumbermax)
    return false;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && (*p == ' ' || *p == '\t'))
    ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  if (sameword(p, end, "inf") || sameword(p, end, "infinity"))
    value = HUGE_VALL;
  else if (sameword(p, end, "nan"))
    value = NAN;
  else {
    const size_t length = numberlength(p, end);
    if (length == 0 || p + length != end || !convertnumber(p, length, value))
      return false;
  }
  if (negative)
    value = -value;
  return true;
}

// The texts bound for the dialogs may be long; only the start of what follows
// an error is of use in a prompt.
std::string restof(const std::string& expression, size_t position) {
  return position < expression.size() ? expression.substr(position) : std::string();
}

} // namespace

void setinputboxcallback(TInputBoxCallback callback) { inputboxcallback() = std::move(callback); }
void setmessagecallback(TMessageCallback callback) { messagecallback() = std::move(callback); }

long double negation(int32_t&, long double x) { return -x; }

Tparser::Tparser(const std::string& text, const std::vector<std::string>& variablenames)
    : functions(builtinfunctions) {
  if (variablenames.size() >= INT32_MAX)
    throw std::length_error("too many variables");
  varcount = static_cast<int32_t>(variablenames.size());
  for (const std::string& name : variablenames)
    names.push_back(uppercase(name));
  expression = text.empty() ? "0" : uppercase(text);

  std::vector<TElement> tokens;
  std::vector<size_t> positions;
  std::string message;
  for (;;) {
    // Each attempt starts from the variables alone.
    values.assign(static_cast<size_t>(varcount), 0);
    instructions.clear();
    foldfailure = 0;
    resultslot = -1;
    tokenize(tokens, positions);
    if (checksyntax(tokens, positions, message)) {
      if (tokens.empty()) {  // only blanks
        resultslot = addvalue(0);
        break;
      }
      if (compiletokens(*this, tokens) == 0) {
        for (const instructie& instruction : instructions)
          if (instruction.form == TInstructionForm::memory)
            stateslots.push_back(instruction.operand2);
        savedstates.resize(stateslots.size());
        break;
      }
      instructions.clear();
      resultslot = -1;
      message = std::string(errorname(divisionbyconstantzero));
    }
    expression = uppercase(askcorrection(message, expression));
  }
}

Tparser::~Tparser() {
  if (errorcount == 0)
    return;
  try {
    showmessage(std::to_string(errorcount) + " errors in calculations of <  " + expression + "  >",
                "last error in instruction   " + std::string(errorname(lasterror)));
  } catch (...) {
    // A report that cannot be shown is lost; the destructor must not throw.
  }
}

void Tparser::tokenize(std::vector<TElement>& tokens, std::vector<size_t>& positions) {
  tokens.clear();
  positions.clear();
  errorposition = -1;
  size_t position = 0;
  for (;;) {
    while (position < expression.size() && expression[position] == ' ')
      ++position;
    const size_t start = position;
    const TElement token = readtoken(position);
    if (token.kind == TElementKind::endoftext)
      return;
    if (token.kind == TElementKind::unreadable) {
      errorposition = static_cast<int64_t>(start);
      return;
    }
    tokens.push_back(token);
    positions.push_back(start);
  }
}

// The token at `position` (no blank there); moves past it. An unreadable
// token leaves the position where it is.
TElement Tparser::readtoken(size_t& position) {
  const std::string& s = expression;
  if (position >= s.size())
    return {TElementKind::endoftext, 0, 0};
  const char c = s[position];
  const auto matchat = [&](std::string_view name) {
    return !name.empty() && s.size() - position >= name.size() && s.compare(position, name.size(), name) == 0;
  };
  if (isdigit(c) || c == '.') {
    const size_t length = numberlength(s.data() + position, s.data() + s.size());
    long double value = 0;
    if (length == 0 || !convertnumber(s.data() + position, length, value))
      return {TElementKind::unreadable, 0, 0};
    position += length;
    return {TElementKind::constant, 0, addvalue(value)};
  }
  if (c >= 'A' && c <= 'Z') {
    for (size_t i = 0; i < functions.size(); ++i)
      if (matchat(functions[i].name)) {
        position += functions[i].name.size();
        return {TElementKind::builtincall, static_cast<int32_t>(i), 0};
      }
    for (size_t i = 0; i < memoryfunctions.size(); ++i)
      if (matchat(memoryfunctions[i].name)) {
        position += memoryfunctions[i].name.size();
        return {TElementKind::memorycall, static_cast<int32_t>(i), 0};
      }
    int32_t variable = -1;
    size_t length = 0;
    for (int32_t i = 0; i < varcount; ++i) {
      const std::string& name = names[static_cast<size_t>(i)];
      if (name.size() > length && matchat(name)) {
        variable = i;
        length = name.size();
      }
    }
    if (variable >= 0) {
      position += length;
      return {TElementKind::computed, 0, variable};
    }
    if (matchat("PI")) {
      position += 2;
      return {TElementKind::constant, 0, addvalue(pi)};
    }
    if (c == 'E') {
      position += 1;
      return {TElementKind::constant, 0, addvalue(euler)};
    }
    return {TElementKind::unreadable, 0, 0};
  }
  TElementKind kind;
  switch (c) {
  case '(': kind = TElementKind::openbracket; break;
  case ')': kind = TElementKind::closebracket; break;
  case '^': kind = TElementKind::powersign; break;
  case '*': kind = TElementKind::timessign; break;
  case '/': kind = TElementKind::dividesign; break;
  case '+': kind = TElementKind::plussign; break;
  case '-': kind = TElementKind::minussign; break;
  default: return {TElementKind::unreadable, 0, 0};
  }
  ++position;
  return {kind, 0, 0};
}

// The three checks of the correction dialog, in their order, then the shape
// of the list: an operand wherever one is due, a sign only where a group
// opens, no closing bracket before its opening one. What passes is safe to
// compile.
bool Tparser::checksyntax(const std::vector<TElement>& tokens, const std::vector<size_t>& positions,
                          std::string& message) const {
  if (errorposition >= 0) {
    message = unreadablemessage + restof(expression, static_cast<size_t>(errorposition));
    return false;
  }
  int64_t balance = 0;
  for (const TElement& token : tokens)
    if (isopener(token.kind))
      ++balance;
    else if (token.kind == TElementKind::closebracket)
      --balance;
  if (balance != 0) {
    message = bracketmessage;
    return false;
  }
  for (size_t i = 1; i < tokens.size(); ++i)
    if (isoperator(tokens[i - 1].kind) && isoperator(tokens[i].kind)) {
      message = signsmessage;
      return false;
    }

  int64_t depth = 0;
  bool operanddue = true;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const TElementKind k = tokens[i].kind;
    if (k == TElementKind::closebracket && depth == 0) {  // ')1('
      message = bracketmessage;
      return false;
    }
    if (operanddue) {
      if (isoperand(k))
        operanddue = false;
      else if (isopener(k))
        ++depth;
      else if (!(issign(k) && (i == 0 || isopener(tokens[i - 1].kind)))) {
        message = missingoperandmessage + restof(expression, positions[i]);
        return false;
      }
    } else if (isoperator(k)) {
      operanddue = true;
    } else if (k == TElementKind::closebracket) {
      --depth;
    } else {
      message = missingsignmessage + restof(expression, positions[i]);
      return false;
    }
  }
  if (operanddue && !tokens.empty()) {
    message = missingendmessage;
    return false;
  }
  return true;
}

void Tparser::execute(const instructie& instruction) {
  if (errorcode != 0)
    return;
  long double result;
  switch (instruction.form) {
  case TInstructionForm::onearg:
    result = instruction.routine.onearg(errorcode, values[static_cast<size_t>(instruction.operand)]);
    break;
  case TInstructionForm::operation:
    result = instruction.routine.operation(errorcode, values[static_cast<size_t>(instruction.operand)],
                                           values[static_cast<size_t>(instruction.operand2)]);
    break;
  default:
    result = instruction.routine.memory(values[static_cast<size_t>(instruction.operand2)], errorcode,
                                        values[static_cast<size_t>(instruction.operand)]);
    break;
  }
  values[static_cast<size_t>(instruction.target)] = result;
  // A condition still raised escaped a routine without a code of its own.
  if (std::fetestexcept(conditions)) {
    if (errorcode == 0)
      errorcode = unknownerror;
    std::feclearexcept(conditions);
  }
}

void Tparser::fold(const instructie& instruction) {
  if (std::fetestexcept(conditions))
    std::feclearexcept(conditions);
  errorcode = 0;
  execute(instruction);
  if (errorcode != 0 && foldfailure == 0)
    foldfailure = errorcode;
  errorcode = 0;
}

int32_t Tparser::addvalue(long double value) {
  if (values.size() >= INT32_MAX)
    throw std::length_error("expression too long");
  values.push_back(value);
  return static_cast<int32_t>(values.size() - 1);
}

int32_t Tparser::addinstruction(const instructie& instruction) {
  instructions.push_back(instruction);
  return static_cast<int32_t>(instructions.size() - 1);
}

// The common case, nothing fails, costs one test of the floating-point status
// flags per evaluation (besides those of the routines with a code of their
// own): the list runs without a test after each instruction. When anything
// went wrong, or might have (a condition raised before the evaluation began
// makes a routine with a code believe it failed), the states of the functions
// with memory are put back and the list runs again with a test after every
// instruction, which finds the first failure exactly.
long double Tparser::evaluate(const std::vector<long double>& givenvalues) {
  errorcode = 0;
  if (foldfailure != 0) {
    // A constant part failed when it was folded: every evaluation would meet it.
    errorcode = foldfailure;
  } else {
    std::copy_n(givenvalues.begin(), std::min(givenvalues.size(), static_cast<size_t>(varcount)), values.begin());
    if (!instructions.empty() && !runquickly())
      runcarefully();
  }
  if (errorcode > 0) {
    if (errorcount < INT32_MAX)
      ++errorcount;
    lasterror = errorcode;
    return 0;
  }
  return values[static_cast<size_t>(resultslot)];
}

bool Tparser::runquickly() {
  for (size_t i = 0; i < stateslots.size(); ++i)
    savedstates[i] = values[static_cast<size_t>(stateslots[i])];
  for (const instructie& instruction : instructions) {
    long double& target = values[static_cast<size_t>(instruction.target)];
    switch (instruction.form) {
    case TInstructionForm::onearg:
      target = instruction.routine.onearg(errorcode, values[static_cast<size_t>(instruction.operand)]);
      break;
    case TInstructionForm::operation:
      target = instruction.routine.operation(errorcode, values[static_cast<size_t>(instruction.operand)],
                                             values[static_cast<size_t>(instruction.operand2)]);
      break;
    default:
      target = instruction.routine.memory(values[static_cast<size_t>(instruction.operand2)], errorcode,
                                          values[static_cast<size_t>(instruction.operand)]);
      break;
    }
    if (errorcode != 0)
      break;
  }
  if (errorcode == 0 && !std::fetestexcept(conditions))
    return true;
  for (size_t i = 0; i < stateslots.size(); ++i)
    values[static_cast<size_t>(stateslots[i])] = savedstates[i];
  return false;
}

void Tparser::runcarefully() {
  errorcode = 0;
  std::feclearexcept(conditions);
  for (const instructie& instruction : instructions) {
    execute(instruction);
    if (errorcode != 0)
      break;
  }
}

long double texttofloat(const std::string& text) {
  long double value = 0;
  if (plainnumber(text, value))
    return value;
  Tparser parser(text, {});
  return parser.evaluate({});
}

int32_t texttoint(const std::string& text) {
  const long double whole = std::nearbyint(texttofloat(text));
  if (!(whole >= -0x1p63L && whole < 0x1p63L))
    return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(whole))));
}
