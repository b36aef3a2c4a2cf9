#pragma once
// Arithmetic expressions in the numeric fields: '44100*2.5', 'SQRT(2)/2',
// '2^10-1', 'sin(pi/2)'. A text is compiled once into a flat list of
// instructions over one array of value slots, with every constant
// sub-expression folded away, and can then be evaluated many times.
//
// The language (blanks allowed between tokens, letters in any case):
//   group   = [ "+" | "-" ] term { ( "+" | "-" ) term }
//   term    = factor { ( "*" | "/" ) factor }
//   factor  = primary [ "^" factor ]
//   primary = number | "PI" | "E" | variable | "(" group ")" | name "(" group ")"
// "^" binds tighter than the leading sign: '-2^2' is -4, '2^3^2' is 512. A
// sign may only open a group: '2*-3' is refused, '2*(-3)' is not. No blank may
// stand between a function name and its bracket.
#include "expr/newparserdata.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The correction dialog and the error report are reached through these two
// callbacks, so the evaluator needs no widgets. Without a window program's
// callbacks installed, the input box writes its prompt to standard error and
// answers "0", and the message box writes to standard error, so no caller
// ever blocks. An empty callback restores that default.
using TInputBoxCallback =
    std::function<std::string(const std::string& caption, const std::string& prompt, const std::string& deflt)>;
using TMessageCallback = std::function<void(const std::string& caption, const std::string& text)>;
void setinputboxcallback(TInputBoxCallback callback);
void setmessagecallback(TMessageCallback callback);

// The value of a text: a plain number (blanks, a sign, digits with ".",
// an exponent; Inf and NaN) is converted directly, whatever the locale; any
// other text is compiled and evaluated once, which may bring up the
// correction dialog and the error report.
long double texttofloat(const std::string& text);
// The same value rounded to the nearest integer (ties to even); of that
// integer the lower 32 bits: 2^32+5 gives 5. A value beyond the 64-bit range,
// or not a number, gives 0.
int32_t texttoint(const std::string& text);

// -x; the routine of a leading minus before a variable or a result.
long double negation(int32_t& errorcode, long double x);

class Tparser {
public:
  // Compiles text over the variables `names` (matched in upper case). Returns
  // only with a compiled expression: while the text cannot be compiled the
  // correction dialog asks for another one. A text without any token reads
  // as 0.
  Tparser(const std::string& text, const std::vector<std::string>& names);
  // Shows the error report when an evaluation failed.
  ~Tparser();
  Tparser(const Tparser&) = delete;
  Tparser& operator=(const Tparser&) = delete;

  // The value for the variables' values, in the order of the names; missing
  // ones keep their last value (0 at first), surplus ones are ignored. A
  // failed evaluation gives 0 and is counted; so is every evaluation of a text
  // whose constant part already failed when it was folded ('LN(0)',
  // '5+1/0'), with that part's error code. Allocates nothing.
  long double evaluate(const std::vector<long double>& givenvalues);

  // For callers and tests that look inside.
  const std::string& getexpression() const { return expression; }
  int32_t geterrorcount() const { return errorcount; }
  int32_t getlasterror() const { return lasterror; }
  int32_t getresultslot() const { return resultslot; }
  const std::vector<instructie>& getinstructions() const { return instructions; }
  const std::vector<long double>& getvalues() const { return values; }

private:
  friend class TCompiler;

  void tokenize(std::vector<TElement>& tokens, std::vector<size_t>& positions);
  TElement readtoken(size_t& position);
  bool checksyntax(const std::vector<TElement>& tokens, const std::vector<size_t>& positions,
                   std::string& message) const;
  // Runs one instruction and turns a condition that escaped its routine into
  // code 1. Precondition: the three conditions are clear.
  void execute(const instructie& instruction);
  // The whole list without a test of its own after each routine; true when
  // it is certain that nothing failed.
  bool runquickly();
  void runcarefully();
  // Runs a constant instruction at once; a failure there is kept for every
  // later evaluation.
  void fold(const instructie& instruction);
  int32_t addvalue(long double value);
  int32_t addinstruction(const instructie& instruction);

  std::vector<long double> values;  // variables first, then constants, states, results
  std::vector<std::string> names;   // upper case
  std::vector<instructie> instructions;
  const TFunktiedefinitesDynArray& functions;
  std::string expression;  // upper case, as last corrected
  int32_t varcount = 0;
  int32_t errorcode = 0;       // of the evaluation in progress
  int64_t errorposition = -1;  // 0-based position of an unreadable character, -1 if none
  int32_t errorcount = 0;      // failed evaluations
  int32_t lasterror = 0;       // code of the last failed evaluation
  int32_t resultslot = -1;
  int32_t foldfailure = 0;  // code of a folded instruction that failed, 0 if none
  std::vector<int32_t> stateslots;  // of the functions with memory
  std::vector<long double> savedstates;
};
