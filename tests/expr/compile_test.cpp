// The compiler's bookkeeping against the reduction done the plain way, one
// range per pass with a scan of the whole list, on random well-formed texts;
// and texts far too long or deep for a recursive or quadratic compiler.
#include "exprsupport.h"

#include "base/numbers.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <random>

using namespace exprtest;
using K = TElementKind;

namespace {

using clipscope::pi;
// The L suffix matters: without it the literal would first be rounded to double.
constexpr long double euler = 2.718281828459045235360287471352662498L;


// The reduction as the rules read: each pass turns every eligible division
// into a multiplication, scans for the range, reduces it.
struct PlainCompile {
  // The token list shrinks with every pass until one token is left, whose slot holds the result.
  std::vector<TElement> t;
  // The value slots, addressed by index. They are only ever added, so a folded constant leaves its
  // old slots behind.
  std::vector<long double> v;
  std::vector<instructie> ins;
  // The code of the first constant operation that failed, or 0. It does not stop the compilation.
  int32_t foldfailure = 0;

  // Hands out slots in order of the calls. The test compares slot numbers with the parser's, so
  // moving one call before another would break the match.
  int32_t addvalue(long double x) {
    v.push_back(x);
    return static_cast<int32_t>(v.size() - 1);
  }
  // An index outside the list gives false, so callers can look one or two tokens past either end.
  bool is(long i, K k) const { return i >= 0 && i < static_cast<long>(t.size()) && t[i].kind == k; }

  int folddivision() {
    int result = 0;
    const long n = static_cast<long>(t.size());
    // X/4+1 becomes X*0.25+1. In 2/3^2 the 3 belongs to the power and must not be inverted first.
    // A constant that ends the list, as in X/2, keeps its division. X/(1+1)*3 only qualifies in a
    // later pass, once the brackets around the 2 are gone.
    for (long i = 1; i <= n - 2; ++i)
      if (t[i].kind == K::dividesign && t[i + 1].kind == K::constant && i + 2 < n && t[i + 2].kind != K::powersign) {
        t[i].kind = K::timessign;
        int32_t code = 0;
        const long double r = call(opdivide, 1, v[t[i + 1].slot], code);
        // Division by constant zero leaves the slot as it was; compile finishes the current pass
        // and then stops with 2.
        if (code != 0)
          result = 2;
        else
          v[t[i + 1].slot] = r;
      }
    return result;
  }

  // Finds the tokens to reduce next, with both ends included. The range is either a sign with its
  // operand or three tokens. A list or bracket content that is already that short is taken whole,
  // which is why the steps keep checking for a difference of 2 or less.
  void findnext(long& start, long& end) const {
    const long n = static_cast<long>(t.size());
    start = 0;
    end = n - 1;
    if (end - start <= 2)
      return;
    long opener = -1;
    for (long i = 0; i < n; ++i) {
      // Every later opener replaces the earlier one, so at the first closing bracket this is its
      // innermost partner.
      if (isopener(t[i].kind))
        opener = i;
      else if (t[i].kind == K::closebracket) {
        start = opener + 1;
        end = i - 1;
        // Only one token is left between the brackets, so the range takes them in and reduce can
        // remove them.
        if (start == end) {
          start = opener;
          end = i;
        }
        break;
      }
    }
    if (end - start <= 2)
      return;
    // Powers group from the right: 2^3^2 first reduces 3^2 to 9 and then gives 512. They also go
    // before a leading sign, so -2^2 is -4.
    for (long i = end; i >= start; --i)  // the rightmost power
      if (t[i].kind == K::powersign) {
        start = i - 1;
        end = i + 1;
        break;
      }
    // A sign at the start applies to its operand alone: in -X+1 the X is negated before the 1 is
    // added.
    if (t[start].kind == K::plussign || t[start].kind == K::minussign) {
      end = start + 1;
      return;
    }
    if (end - start <= 2)
      return;
    // Two constants are multiplied ahead of their turn: X*2*3 becomes X*6 and needs one
    // instruction instead of two.
    for (long i = start; i <= end; ++i)
      if (t[i].kind == K::timessign && is(i - 1, K::constant) && is(i + 1, K::constant)) {
        start = i - 1;
        end = i + 1;
        return;
      }
    for (long i = start; i <= end; ++i)
      if (t[i].kind == K::timessign || t[i].kind == K::dividesign) {
        start = i - 1;
        end = i + 1;
        return;
      }
    // X+1-3 folds to X+-2. After a minus sign this would be wrong: X-1+1 would turn into X-2, so
    // such a pair is left alone.
    for (long i = start; i <= end; ++i)
      if ((t[i].kind == K::plussign || t[i].kind == K::minussign) && is(i - 1, K::constant) &&
          is(i + 1, K::constant) && !is(i - 2, K::minussign)) {
        start = i - 1;
        end = i + 1;
        return;
      }
    // No powers, products or leading sign are left here, so the sum is worked off from the left.
    end = start + 2;
  }

  // Emits the instruction, or carries it out at once when its operands are constants, so that none
  // is needed at run time.
  void run(instructie in, bool isconstant) {
    if (!isconstant) {
      ins.push_back(in);
      return;
    }
    int32_t code = 0;
    // Clears the flags left by earlier arithmetic, so that the check below sees this operation
    // only.
    std::feclearexcept(FE_ALL_EXCEPT);
    long double r;
    if (in.form == TInstructionForm::onearg)
      r = call(in.routine.onearg, v[in.operand], code);
    else
      r = call(in.routine.operation, v[in.operand], v[in.operand2], code);
    // Catches a result that went wrong without the routine reporting it, such as an overflow.
    // Underflow and rounding are accepted.
    if (code == 0 && std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW))
      code = 1;
    v[in.target] = r;
    if (code != 0 && foldfailure == 0)
      foldfailure = code;
  }

  void reduce(long start, long end) {
    const TElement a = t[start];
    TElement b = t[start + 1];
    // Two tokens: a sign and its operand. A plus sign is merely dropped and needs no instruction.
    if (end - start != 2) {
      if (a.kind == K::minussign) {
        // The constant is negated in its own slot. A computed operand gets a new slot instead,
        // because its own may belong to a variable that is used again elsewhere.
        if (b.kind == K::constant)
          v[b.slot] = -v[b.slot];
        else {
          instructie in;
          in.form = TInstructionForm::onearg;
          in.operand = b.slot;
          in.target = addvalue(0);
          in.routine.onearg = negation;
          ins.push_back(in);
          b = {K::computed, 0, in.target};
        }
      }
      t[start] = b;
      t.erase(t.begin() + start + 1);
      return;
    }
    const TElement c = t[start + 2];
    // Brackets vanish without an instruction or a new slot.
    if (a.kind == K::openbracket) {
      t[start] = b;
    } else {
      instructie in;
      bool isconstant = false;
      if (isoperator(b.kind)) {
        in.form = TInstructionForm::operation;
        in.operand = a.slot;
        in.operand2 = c.slot;
        // Taken even when the operation is folded, so slot numbers do not depend on whether the
        // operands are constants.
        in.target = addvalue(0);
        const K k = b.kind;
        in.routine.operation = k == K::powersign   ? oppower
                               : k == K::timessign ? optimes
                               : k == K::dividesign ? opdivide
                               : k == K::plussign  ? opplus
                                                   : opminus;
        isconstant = a.kind == K::constant && c.kind == K::constant;
      } else if (a.kind == K::builtincall) {
        in.form = TInstructionForm::onearg;
        in.operand = b.slot;
        in.target = addvalue(0);
        in.routine.onearg = builtinfunctions[a.entry].routine;
        // The first two functions in the table are not folded, even with a constant argument.
        isconstant = b.kind == K::constant && a.entry >= 2;
      } else {
        in.form = TInstructionForm::memory;
        in.operand = b.slot;
        // This slot must be taken before the target, or the two numbers would be swapped against
        // the parser's. A memory call is never folded.
        in.operand2 = addvalue(0);
        in.target = addvalue(0);
        in.routine.memory = memoryfunctions[a.entry].routine;
      }
      run(in, isconstant);
      t[start] = {isconstant ? K::constant : K::computed, 0, in.target};
    }
    // Three tokens become one and, above, two become one, so every pass shortens the list and
    // compile comes to an end.
    t.erase(t.begin() + start + 1, t.begin() + start + 3);
  }

  int compile() {
    int result = 0;
    while (t.size() > 1 && result == 0) {
      result = folddivision();
      long start, end;
      findnext(start, end);
      reduce(start, end);
    }
    return result;
  }
};

// Random well-formed texts, with the token list and the slots the tokenizer
// must make for them.
class Generator {
public:
  explicit Generator(uint32_t seed) : random(seed) {}

  // Writes the text and its tokens side by side, so the tokens never pass through the parser under
  // test. The text and the lists of the previous round are discarded.
  void make(std::string& text, PlainCompile& plain) {
    this->text = &text;
    this->plain = &plain;
    text.clear();
    plain = PlainCompile();
    // Slots 0 and 1 belong to the variables, in the order in which the test names them to the
    // parser.
    plain.v = {0, 0};  // X and Y
    group(0);
  }

private:
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }

  void emit(const std::string& s, TElement token) {
    *text += s;
    // A space only follows a whole token, so it never splits a number or a name.
    if (chance(0.2))
      *text += ' ';
    plain->t.push_back(token);
  }
  void op(K k) {
    // Indexed by the value of the kind, so the order has to follow TElementKind; the five spaces
    // fill the values in front of the power sign.
    static const char* const signs = "     ^*/+-";
    emit(std::string(1, signs[static_cast<int>(k)]), {k, 0, 0});
  }

  // A sign without a left operand is written only here, at the start of a group, so texts such as
  // 2*-3 do not occur.
  void group(int depth) {
    if (chance(0.2))
      op(chance(0.5) ? K::minussign : K::plussign);
    term(depth);
    while (chance(0.45))
      op(chance(0.5) ? K::minussign : K::plussign), term(depth);
  }
  void term(int depth) {
    factor(depth);
    while (chance(0.4))
      op(chance(0.6) ? K::timessign : K::dividesign), factor(depth);
  }
  // The right side of a power is again a factor, which gives chains such as 2^3^X. The depth rises
  // along the chain, so its later operands become simple.
  void factor(int depth) {
    primary(depth);
    if (chance(0.15))
      op(K::powersign), factor(depth + 1);
  }
  void primary(int depth) {
    static const struct {
      const char* text;
      long double value;
    } numbers[] = {{"2", 2}, {"3", 3}, {"0.5", 0.5L}, {"1.5", 1.5L}, {"10", 10},
                   {"7", 7}, {"0", 0}, {"1E1", 10}, {".25", 0.25L}, {"0.1", 0.1L}};
    // Indexes into the function table. The pick(14) below must match the length of this list, as
    // pick(10) must match that of the numbers.
    static const int functions[] = {0, 2, 3, 7, 9, 11, 12, 13, 16, 35, 36, 38, 39, 40};
    // Beyond depth 3 only numbers, variables and named constants are chosen, so the nesting stays
    // bounded.
    const int choice = depth > 3 ? pick(3) : pick(7);
    switch (choice) {
    case 0: {
      const auto& n = numbers[pick(10)];
      // Every occurrence gets a slot of its own, even for the same number. The 0 in the list is
      // one source of divisions by constant zero.
      emit(n.text, {K::constant, 0, plain->addvalue(n.value)});
      break;
    }
    case 1: {
      const bool y = chance(0.5);
      // A variable counts as computed, which keeps it out of all folding.
      emit(y ? "Y" : "X", {K::computed, 0, y ? 1 : 0});
      break;
    }
    case 2:
      if (chance(0.5))
        emit("PI", {K::constant, 0, plain->addvalue(pi)});
      else
        emit("E", {K::constant, 0, plain->addvalue(euler)});
      break;
    case 3:
    case 4:
      emit("(", {K::openbracket, 0, 0});
      group(depth + 1);
      emit(")", {K::closebracket, 0, 0});
      break;
    case 5: {
      const int entry = functions[pick(14)];
      // The function's token also acts as the opening bracket for the closing one written below,
      // so no separate bracket token is added.
      emit(std::string(builtinfunctions[entry].name), {K::builtincall, entry, 0});
      group(depth + 1);
      emit(")", {K::closebracket, 0, 0});
      break;
    }
    default: {
      const int entry = pick(2);
      emit(std::string(memoryfunctions[entry].name), {K::memorycall, entry, 0});
      group(depth + 1);
      emit(")", {K::closebracket, 0, 0});
      break;
    }
    }
  }

  std::mt19937 random;
  std::string* text = nullptr;
  PlainCompile* plain = nullptr;
};

// Compares only what the form uses: a one-argument instruction has its second operand left unset
// by reduce, so it is not looked at.
bool sameinstruction(const instructie& a, const instructie& b) {
  if (a.form != b.form || a.operand != b.operand || a.target != b.target)
    return false;
  switch (a.form) {
  case TInstructionForm::onearg: return a.routine.onearg == b.routine.onearg;
  case TInstructionForm::operation: return a.operand2 == b.operand2 && a.routine.operation == b.routine.operation;
  default: return a.operand2 == b.operand2 && a.routine.memory == b.routine.memory;
  }
}

// ------------------------------------------------------------------- Syntax

TEST(Syntax, CompilerMatchesThePlainReductionOnRandomTexts) {
  // The fixed seed gives the same 3000 texts on every run, so a failure can be repeated.
  Generator generator(20240611);
  std::string text;
  PlainCompile plain;
  int divisions = 0, foldfailures = 0;
  for (int round = 0; round < 3000; ++round) {
    generator.make(text, plain);
    const int result = plain.compile();
    // Made anew in each round, so the prompts counted below belong to this text alone.
    Dialogs dialogs;
    Tparser parser(text, {"X", "Y"});
    // Compilation was broken off, so there are no instructions or slots to compare, only the
    // prompt.
    if (result == 2) {
      ++divisions;
      ASSERT_EQ(dialogs.inputs.size(), 1u) << text;
      EXPECT_EQ(dialogs.inputs[0].prompt, "divide by constant zero") << text;
      continue;
    }
    ASSERT_TRUE(dialogs.inputs.empty()) << text << ": " << dialogs.inputs[0].prompt;
    ASSERT_EQ(plain.t.size(), 1u);
    EXPECT_EQ(parser.getresultslot(), plain.t[0].slot) << text;
    const auto& got = parser.getinstructions();
    ASSERT_EQ(got.size(), plain.ins.size()) << text;
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_TRUE(sameinstruction(got[i], plain.ins[i])) << text << " instruction " << i;
    const auto& values = parser.getvalues();
    // Equal sizes mean that slots which folding left unused are counted too.
    ASSERT_EQ(values.size(), plain.v.size()) << text;
    for (size_t i = 0; i < values.size(); ++i)
      ASSERT_TRUE(same(values[i], plain.v[i])) << text << " slot " << i << ": " << static_cast<double>(values[i]) << " against " << static_cast<double>(plain.v[i]);
    // A failed fold leaves no instruction behind, yet evaluating must still report the first
    // failure.
    if (plain.foldfailure != 0) {
      ++foldfailures;
      parser.evaluate({1, 2});
      EXPECT_EQ(parser.getlasterror(), plain.foldfailure) << text;
    }
  }
  // The texts did reach the rarer paths.
  EXPECT_GT(divisions, 10);
  EXPECT_GT(foldfailures, 10);
}

TEST(Syntax, LongAndDeepTextsCompile) {
  Dialogs dialogs;
  const int depth = 10000;
  const std::string nested = std::string(depth, '(') + "1+X" + std::string(depth, ')');
  EXPECT_EQ(Tparser(nested, {"X"}).evaluate({2}), 3);

  std::string sines;
  for (int i = 0; i < depth; ++i)
    sines += "SIN(";
  sines += "X" + std::string(depth, ')');
  // Applies the sine in the same order and precision as the parser should, so the results can be
  // compared exactly.
  long double expected = 0.5L;
  for (int i = 0; i < depth; ++i)
    expected = std::sin(expected);
  EXPECT_EQ(Tparser(sines, {"X"}).evaluate({0.5L}), expected);

  std::string negations;
  for (int i = 0; i < depth; ++i)
    negations += "-(";
  negations += "X" + std::string(depth, ')');
  EXPECT_EQ(Tparser(negations, {"X"}).evaluate({5}), 5);  // an even number of signs

  // 1 MiB of "1+1+...": folded to one constant.
  std::string sum = "1";
  while (sum.size() < (1u << 20))
    sum += "+1";
  Tparser ones(sum, {});
  EXPECT_TRUE(ones.getinstructions().empty());
  // n ones take 2n - 1 characters. The text ends at 1048577 characters, which makes 524289 ones.
  EXPECT_EQ(ones.evaluate({}), (sum.size() + 1) / 2);

  // 1 MiB alternating with a variable: nothing folds past the minus signs.
  std::string chain = "X";
  while (chain.size() < (1u << 20))
    chain += "-1+1";
  // In X-1+1-1+1 the 1-1 behind the plus folds to 0 and then 0+1 to 1. That leaves X-1+1, where
  // the minus sign blocks the last pair, and 7-1+1 is 7.
  Tparser alternating(chain, {"X"});
  EXPECT_EQ(alternating.evaluate({7}), 7);

  // 1 MiB of products and divisions by constants.
  std::string products = "X";
  while (products.size() < (1u << 20))
    products += "*2/2";
  // Doubling and halving are exact in binary, so folding the constants in any order still gives
  // exactly 3.
  EXPECT_EQ(Tparser(products, {"X"}).evaluate({3}), 3);
  EXPECT_TRUE(dialogs.inputs.empty());
}

TEST(Syntax, LongUnreadableTextGoesToTheDialog) {
  Dialogs dialogs;
  const std::string text = std::string(1 << 20, '7') + "#";
  EXPECT_EQ(texttofloat(text), 0);
  ASSERT_EQ(dialogs.inputs.size(), 1u);
  // The prompt must carry the entire text, uncut despite its length.
  EXPECT_EQ(dialogs.inputs[0].prompt, "Unable to read " + text);  // 1 MiB of digits overflows
}

} // namespace
