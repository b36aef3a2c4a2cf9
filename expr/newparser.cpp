#include "expr/newparser.h"

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <locale.h>
#include <queue>
#include <stdexcept>

namespace {

constexpr int conditions = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
constexpr long double pi = 3.141592653589793238462643383279502884L;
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

std::string askcorrection(const std::string& prompt, const std::string& deflt) {
  if (const TInputBoxCallback& callback = inputboxcallback())
    return callback(correctioncaption, prompt, deflt);
  std::cerr << correctioncaption << ": " << prompt << '\n';
  return "0";
}

void showmessage(const std::string& caption, const std::string& text) {
  if (const TMessageCallback& callback = messagecallback())
    callback(caption, text);
  else
    std::cerr << caption << '\n' << text << '\n';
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

inline bool isopener(TElementKind k) {
  return k == TElementKind::openbracket || k == TElementKind::builtincall || k == TElementKind::memorycall;
}

inline bool isoperator(TElementKind k) { return k >= TElementKind::powersign && k <= TElementKind::minussign; }

inline bool isoperand(TElementKind k) { return k == TElementKind::computed || k == TElementKind::constant; }

inline bool issign(TElementKind k) { return k == TElementKind::plussign || k == TElementKind::minussign; }

TOperatorRoutine operatorroutine(TElementKind k) {
  switch (k) {
  case TElementKind::powersign: return oppower;
  case TElementKind::timessign: return optimes;
  case TElementKind::dividesign: return opdivide;
  case TElementKind::plussign: return opplus;
  default: return opminus;
  }
}

} // namespace

void setinputboxcallback(TInputBoxCallback callback) { inputboxcallback() = std::move(callback); }
void setmessagecallback(TMessageCallback callback) { messagecallback() = std::move(callback); }

long double negation(int32_t&, long double x) { return -x; }

// Reduces a checked token list to one operand, emitting instructions and
// folding constant ones. The list is reduced one range at a time, always
// choosing the range in the same order: the innermost bracket that closes
// first; inside it, the rightmost power, then a leading sign, then the first
// "*" between two constants, else the first "*" or "/", then the first "+" or
// "-" between two constants that does not follow a "-", else the leftmost
// three tokens. A division by a constant that is followed by more than a
// power becomes a multiplication by its reciprocal as soon as it appears.
//
// The tokens stay in their vector and are unlinked when removed, so indices
// keep the list order; the next range is found from small per-bracket queues
// instead of a scan of the whole list, which keeps long texts near linear.
class TCompiler {
public:
  TCompiler(Tparser& parser, std::vector<TElement>& tokens)
      : p(parser), t(tokens), prev(tokens.size()), next(tokens.size()), alive(tokens.size(), 1) {
    const auto n = static_cast<int32_t>(tokens.size());
    for (int32_t i = 0; i < n; ++i) {
      prev[i] = i - 1;
      next[i] = i + 1 < n ? i + 1 : -1;
    }
    count = n;
  }

  // 0, or 2 when a division by a constant zero was found.
  int32_t run() {
    for (int32_t i = 0; i >= 0 && count > 1; i = next[i])
      checkdivision(i);
    int32_t scan = 0;  // token 0 is never removed: a range never starts before it
    while (count > 1 && !divisionfailed) {
      while (scan >= 0 && t[scan].kind != TElementKind::closebracket) {
        if (isopener(t[scan].kind))
          openers.push_back(scan);
        scan = next[scan];
      }
      if (scan < 0) {
        reducegroup(0, -1);
        break;
      }
      if (openers.empty())
        throw std::logic_error("unchecked token list");  // checksyntax lets none through
      const int32_t opener = openers.back();
      openers.pop_back();
      reducegroup(next[opener], scan);
      if (divisionfailed)
        break;
      reduce(opener, 3);
      scan = next[opener];
    }
    if (divisionfailed)
      return divisionbyconstantzero;
    p.resultslot = t[0].slot;
    return 0;
  }

private:
  bool is(int32_t i, TElementKind k) const { return i >= 0 && t[i].kind == k; }

  void unlink(int32_t i) {
    if (prev[i] >= 0)
      next[prev[i]] = next[i];
    if (next[i] >= 0)
      prev[next[i]] = prev[i];
    alive[i] = 0;
    --count;
  }

  // A "/" at d before a constant that something other than "^" follows
  // becomes "*" and the constant its reciprocal; a division as the very last
  // operation stays one.
  void checkdivision(int32_t d) {
    if (!is(d, TElementKind::dividesign))
      return;
    const int32_t c = next[d];
    if (!is(c, TElementKind::constant) || next[c] < 0 || is(next[c], TElementKind::powersign))
      return;
    t[d].kind = TElementKind::timessign;
    long double& v = p.values[static_cast<size_t>(t[c].slot)];
    if (std::fetestexcept(conditions))
      std::feclearexcept(conditions);
    int32_t code = 0;
    const long double reciprocal = opdivide(code, 1, v);
    if (code != 0)
      divisionfailed = true;  // the slot keeps v
    else
      v = reciprocal;
  }

  // Replaces the range of `length` tokens from s by one operand at s.
  void reduce(int32_t s, int length) {
    const TElement a = t[s];
    const int32_t ib = next[s];
    TElement b = t[ib];
    if (length == 2) {
      if (a.kind == TElementKind::minussign) {
        if (b.kind == TElementKind::constant) {
          long double& v = p.values[static_cast<size_t>(b.slot)];
          v = -v;
        } else {
          instructie ins;
          ins.form = TInstructionForm::onearg;
          ins.operand = b.slot;
          ins.target = p.addvalue(0);
          ins.routine.onearg = negation;
          p.addinstruction(ins);
          b = {TElementKind::computed, 0, ins.target};
        }
      }
      t[s] = b;
      unlink(ib);
    } else {
      const int32_t ic = next[ib];
      const TElement c = t[ic];
      if (a.kind == TElementKind::openbracket) {
        t[s] = b;
      } else {
        instructie ins;
        bool isconstant = false;
        if (isoperator(b.kind)) {
          ins.form = TInstructionForm::operation;
          ins.operand = a.slot;
          ins.operand2 = c.slot;
          ins.target = p.addvalue(0);
          ins.routine.operation = operatorroutine(b.kind);
          isconstant = a.kind == TElementKind::constant && c.kind == TElementKind::constant;
        } else if (a.kind == TElementKind::builtincall) {
          ins.form = TInstructionForm::onearg;
          ins.operand = b.slot;
          ins.target = p.addvalue(0);
          ins.routine.onearg = p.functions[static_cast<size_t>(a.entry)].routine;
          // RND( and RNDG( give a new value at every evaluation.
          isconstant = b.kind == TElementKind::constant && a.entry >= 2;
        } else {
          ins.form = TInstructionForm::memory;
          ins.operand = b.slot;
          ins.operand2 = p.addvalue(0);  // the state
          ins.target = p.addvalue(0);
          ins.routine.memory = memoryfunctions[static_cast<size_t>(a.entry)].routine;
        }
        if (isconstant)
          p.fold(ins);
        else
          p.addinstruction(ins);
        t[s] = {isconstant ? TElementKind::constant : TElementKind::computed, 0, ins.target};
      }
      unlink(ic);
      unlink(ib);
    }
    checkdivision(prev[s]);
  }

  bool constantpair(int32_t op) const {
    return is(prev[op], TElementKind::constant) && is(next[op], TElementKind::constant);
  }

  bool foldabletimes(int32_t op) const { return alive[op] && is(op, TElementKind::timessign) && constantpair(op); }

  bool foldableplusminus(int32_t op) const {
    return alive[op] && (is(op, TElementKind::plussign) || is(op, TElementKind::minussign)) && constantpair(op) &&
           !is(prev[prev[op]], TElementKind::minussign);
  }

  // Reduces the tokens from `first` up to `closer` (-1: the end of the list)
  // to one operand.
  void reducegroup(int32_t first, int32_t closer) {
    std::vector<int32_t> powers;
    std::vector<int32_t> products;
    for (int32_t i = first; i != closer; i = next[i]) {
      if (t[i].kind == TElementKind::powersign)
        powers.push_back(i);
      else if (t[i].kind == TElementKind::timessign || t[i].kind == TElementKind::dividesign)
        products.push_back(i);
    }
    // "^" groups from the right.
    for (auto op = powers.rbegin(); op != powers.rend() && !divisionfailed; ++op)
      reduce(prev[*op], 3);
    if (issign(t[first].kind) && !divisionfailed)
      reduce(first, 2);

    std::priority_queue<int32_t, std::vector<int32_t>, std::greater<int32_t>> foldable;
    for (int32_t op : products)
      if (foldabletimes(op))
        foldable.push(op);
    size_t firstproduct = 0;
    while (!divisionfailed) {
      while (!foldable.empty() && !foldabletimes(foldable.top()))
        foldable.pop();
      int32_t op;
      if (!foldable.empty()) {
        op = foldable.top();
        foldable.pop();
      } else {
        while (firstproduct < products.size() && !alive[products[firstproduct]])
          ++firstproduct;
        if (firstproduct == products.size())
          break;
        op = products[firstproduct];
      }
      const int32_t s = prev[op];
      reduce(s, 3);
      for (int32_t neighbour : {prev[s], next[s]})
        if (neighbour >= 0 && foldabletimes(neighbour))
          foldable.push(neighbour);
    }

    foldable = {};
    for (int32_t i = first; i != closer; i = next[i])
      if (foldableplusminus(i))
        foldable.push(i);
    while (!divisionfailed && next[first] != closer) {
      while (!foldable.empty() && !foldableplusminus(foldable.top()))
        foldable.pop();
      int32_t s = first;
      if (!foldable.empty()) {
        s = prev[foldable.top()];
        foldable.pop();
      }
      reduce(s, 3);
      for (int32_t neighbour : {prev[s], next[s]})
        if (neighbour >= 0 && foldableplusminus(neighbour))
          foldable.push(neighbour);
    }
  }

  Tparser& p;
  std::vector<TElement>& t;
  std::vector<int32_t> prev, next;  // -1 at the ends
  std::vector<char> alive;
  int32_t count = 0;
  std::vector<int32_t> openers;  // the openers before the first closer, in list order
  bool divisionfailed = false;
};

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
      if (TCompiler(*this, tokens).run() == 0) {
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
