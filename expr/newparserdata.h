#pragma once
// What compiled expressions call: the routines behind the built-in names and
// the operators, the two name tables the tokenizer matches against, the names
// of the error codes, and the records of tokens and instructions.
//
// A routine reports a failure through the error code it receives by
// reference. A failure is one of the floating-point conditions invalid
// operation, division by zero or overflow (underflow and inexact results are
// none). A routine with a code of its own stores that code and returns 0; it
// never clears a code already set. A routine without one leaves the condition
// raised in the floating-point status flags for its caller to find (the
// evaluator records it as code 1, "Unknown").
//
// Precondition of every routine: those three status flags are clear on entry
// (the evaluator keeps them so). A routine that handles its own failure
// clears them again, so they are clear on return unless a failure escaped.
#include <array>
#include <cfenv>
#include <cstdint>
#include <string_view>

using TOneArgRoutine = long double (*)(int32_t& errorcode, long double x);
// a is the left operand, b the right one.
using TOperatorRoutine = long double (*)(int32_t& errorcode, long double a, long double b);
// state is the value slot the instruction keeps from one evaluation to the
// next; a fresh slot holds 0.
using TMemoryRoutine = long double (*)(long double& state, int32_t& errorcode, long double x);

struct funktiedefinities {
  std::string_view name;  // upper case, with its opening bracket: "SIN("
  TOneArgRoutine routine;
};

struct memfunktiedefinities {
  std::string_view name;
  TMemoryRoutine routine;
};

constexpr int builtincount = 43;
using TFunktiedefinitesDynArray = std::array<funktiedefinities, builtincount>;
using TMemFunktiedefinitesDynArray = std::array<memfunktiedefinities, 2>;

// The order matters: the tokenizer takes the first name that matches, and
// entries 0 and 1 ("RND(" and "RNDG(") give a new value at every call, so they
// are never folded into a constant.
extern const TFunktiedefinitesDynArray builtinfunctions;
// 0 "RNDHOLD(", 1 "INTGR(".
extern const TMemFunktiedefinitesDynArray memoryfunctions;

// The name of each error code for the error report; codes 3 and 4 are unused.
constexpr int32_t lasterrorcode = 39;
extern const std::array<std::string_view, lasterrorcode + 1> errornames;
// "" for a code outside 1..39.
std::string_view errorname(int32_t code);

// The floating-point conditions that count as a failure.
constexpr int fpconditions = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// The codes the compiler and the evaluator give themselves.
constexpr int32_t unknownerror = 1;          // a failure that escaped a routine
constexpr int32_t divisionbyconstantzero = 2;

// One sample period at 44.1 kHz: "INTGR(" integrates over time at that rate.
extern const long double timestep;

// The operators; "+" and "-" have no code of their own.
long double opplus(int32_t& errorcode, long double a, long double b);
long double opminus(int32_t& errorcode, long double a, long double b);
long double optimes(int32_t& errorcode, long double a, long double b);   // code 7
long double opdivide(int32_t& errorcode, long double a, long double b);  // code 5
// a^b: 1 for b = 0, 0 for a = 0 < b; a negative a only with a whole b up to
// 2147483647 in size; 0^b fails for b < 0. Code 6.
long double oppower(int32_t& errorcode, long double a, long double b);

// The process-wide random generator, seeded once from the clock: a value in
// [0, 1) in steps of 2^-53. Every "RND(", "RNDG(" and "RNDHOLD(" draws from it.
long double randomfraction();

// Token kinds; 0, 2 and 3 open a bracket, 5 to 9 are operators, 10 and 11
// operands. endoftext and unreadable are never stored in a token list.
enum class TElementKind : uint8_t {
  openbracket = 0,
  closebracket = 1,
  builtincall = 2,  // a built-in name with its "(", entry in builtinfunctions
  memorycall = 3,   // "RNDHOLD(" or "INTGR(", entry in memoryfunctions
  powersign = 5,
  timessign = 6,
  dividesign = 7,
  plussign = 8,
  minussign = 9,
  computed = 10,  // a variable or the result of a stored instruction
  constant = 11,  // a number, PI, E or a folded result
  endoftext = 12,
  unreadable = 13,
};

// Openers: "(" and the function names with their bracket.
inline bool isopener(TElementKind k) {
  return k == TElementKind::openbracket || k == TElementKind::builtincall || k == TElementKind::memorycall;
}
inline bool isoperator(TElementKind k) { return k >= TElementKind::powersign && k <= TElementKind::minussign; }
inline bool isoperand(TElementKind k) { return k == TElementKind::computed || k == TElementKind::constant; }
inline bool issign(TElementKind k) { return k == TElementKind::plussign || k == TElementKind::minussign; }

struct TElement {
  TElementKind kind = TElementKind::endoftext;
  int32_t entry = 0;  // table index of a builtincall or memorycall
  int32_t slot = 0;   // value slot of a computed or constant operand
};

enum class TInstructionForm : uint8_t {
  onearg = 0,    // target := routine(operand)
  operation = 1, // target := routine(operand, operand2)
  memory = 2,    // target := routine(state slot operand2, operand)
};

union TRoutine {
  TOneArgRoutine onearg;
  TOperatorRoutine operation;
  TMemoryRoutine memory;
};

struct instructie {
  TInstructionForm form = TInstructionForm::onearg;
  int32_t operand = 0;   // slot of the argument or of the left operand
  int32_t operand2 = 0;  // slot of the right operand, or of the state
  int32_t target = 0;    // slot that receives the result
  TRoutine routine{};    // the member that belongs to form
};
