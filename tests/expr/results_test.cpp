// What a text evaluates to, which texts bring up the correction dialog with
// which prompt, and how failed evaluations are reported.
#include "exprsupport.h"

#include "base/numbers.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>

using namespace exprtest;

namespace {

using clipscope::pi;
constexpr long double euler = 2.718281828459045235360287471352662498L;
const char* const caption = "Wrong string, give correct string";

struct ResultCase {
  const char* text;
  long double value;
};

// ---------------------------------------------------------------- Results

TEST(Results, TextsEvaluateWithoutAnyDialog) {
  // Power binds tighter than the leading minus and groups from the right: -2^2 is -4 and 2^3^2 is
  // 2^9 = 512. The other operators group from the left, so 8/4/2 is 1. E directly after digits
  // starts an exponent, so 2E3 is 2000, while 2*E uses Euler's number. Blank texts count as 0
  // without a dialog.
  const ResultCase cases[] = {
      {"2+3*4", 14},
      {"2^3^2", 512},
      {"-2^2", -4},
      {"(-2)^2", 4},
      {"8/4/2", 1},
      {"10/4*2", 5},
      {"sin(pi/2)", 1},
      {"2E3", 2000},
      {"2*E", 2 * euler},
      {"", 0},
      {"   ", 0},
      {"5 ", 5},
      {"1e3", 1000},
      {"1.5e3", 1500},
      {".5", 0.5L},
      {"1.", 1},
      {"+5", 5},
      {" -1.5E+2", -150},
      {"-(3)", -3},
      {"2*(-3)", -6},
      {"-2*3", -6},
      {"2*3^2", 18},
      {"1-2-3", -4},
      {"10-2+3", 11},  // not 10-(2+3)
      {"2-3*4+5", -5},
      {"(1+2)*(3+4)", 21},
      {"((((7))))", 7},
      {"44100*2.5", 110250},
      {"2^10-1", 1023},
      {"SQRT(16)/2", 2},
      {"sqr(3)+Sqr(4)", 25},
      {"2/4", 0.5L},
      {"PI", pi},
      {"-PI/2*2", -pi},
      {"ARCTAN(1)*4", pi},
      {"2^0.5^2", std::pow(2.0L, 0.25L)},
      {"EXP(LN(10))", 10},
      {"ABS(-3)+LIMIT(7)", 4},
  };
  Dialogs dialogs;
  for (const ResultCase& c : cases) {
    const long double value = texttofloat(c.text);
    // The tolerance is relative to the expected value, so texts worth 0 have to give exactly 0.
    EXPECT_NEAR(static_cast<double>(value), static_cast<double>(c.value), 1e-15 * std::fabs(static_cast<double>(c.value)))
        << "'" << c.text << "'";
  }
  EXPECT_TRUE(dialogs.inputs.empty());
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST(Results, PlainNumbersAreConvertedDirectly) {
  Dialogs dialogs;
  EXPECT_EQ(texttofloat("0.1"), 0.1L);  // the nearest extended, not the nearest double
  EXPECT_EQ(texttofloat("\t 12.25"), 12.25L);
  // As plain numbers, infinity and NaN are accepted in any case and are not treated as failed
  // evaluations.
  EXPECT_EQ(texttofloat("inf"), HUGE_VALL);
  EXPECT_EQ(texttofloat("-Infinity"), -HUGE_VALL);
  EXPECT_TRUE(std::isnan(texttofloat("NaN")));
  // Below the normal range is no failure: the nearest denormal.
  const long double tiny = texttofloat("1e-4940");
  EXPECT_GT(tiny, 0);
  EXPECT_LT(tiny, LDBL_MIN);
  EXPECT_TRUE(dialogs.inputs.empty());
}

TEST(Results, RandomTermIsNotFoldedAheadOfTheMinus) {
  // 2+3 follows a minus sign: folding it first would give RND(1)-5.
  Dialogs dialogs;
  for (int i = 0; i < 200; ++i) {
    // RND(1) lies from -1 up to but not including 1, and adding -2+3 = 1 moves that to 0 up to 2.
    // Folded too early, the result would lie between -6 and -4 and fail at once.
    const long double v = texttofloat("RND(1)-2+3");
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 2);
  }
}

TEST(Results, VariablesLongestNameFirstAndBeforePiAndE) {
  Dialogs dialogs;
  Tparser parser("x*xy+E", {"X", "xy", "E"});
  // Names match without regard to case, and XY is tried before X; read as X followed by Y it would
  // be rejected. E takes the variable's 100 instead of Euler's number, so the sum is 20 + 100.
  EXPECT_EQ(parser.evaluate({2, 10, 100}), 2 * 10 + 100);
  // With a variable P, "PI" is P followed by an unreadable I.
  Tparser shadowed("PI", {"P"});
  // No reply is queued, so the dialog answers "0", which is accepted; that is why there is exactly
  // one prompt.
  ASSERT_EQ(dialogs.inputs.size(), 1u);
  EXPECT_EQ(dialogs.inputs[0].prompt, "Unable to read I");
}

TEST(Results, MissingValuesKeepTheirLastAndSurplusOnesAreIgnored) {
  Dialogs dialogs;
  Tparser parser("A+B*10", {"A", "B"});
  EXPECT_EQ(parser.evaluate({1, 2}), 21);
  // Only A is replaced; B keeps its 2 from the call before, giving 5 + 2*10 = 25.
  EXPECT_EQ(parser.evaluate({5}), 25);
  // The constant 10 shares the value slots with the variables. If the third value were written
  // there, B*10 would become 3 times 1e6.
  EXPECT_EQ(parser.evaluate({1, 3, 1e6L, 1e7L}), 31);  // the surplus must not overwrite constant slots
  EXPECT_EQ(parser.evaluate({}), 31);
}

TEST(Results, ConstantTextLeavesNoInstruction) {
  Dialogs dialogs;
  // With no variable and no random function, everything is worked out while compiling, and
  // evaluate() only hands back the stored result.
  Tparser folded("SQRT(2)/2+SIN(PI/4)*3^2-(1+2)*4", {});
  EXPECT_TRUE(folded.getinstructions().empty());
  EXPECT_NEAR(static_cast<double>(folded.evaluate({})),
              std::sqrt(2.0) / 2 + std::sin(static_cast<double>(pi / 4)) * 9 - 12, 1e-14);
  Tparser variable("SIN(X)*2+1", {"X"});
  // One instruction each for SIN(, the multiplication and the addition; the constants 2 and 1 need
  // none.
  EXPECT_EQ(variable.getinstructions().size(), 3u);
}

TEST(Results, WorkedExampleInstructionList) {
  // Constants 2, 3, 1 in slots 0..2; RND( is never folded.
  Tparser parser("RND(2)*3+1", {});
  const auto& ins = parser.getinstructions();
  // The checks below index up to 2, so a shorter list has to end the test here.
  ASSERT_EQ(ins.size(), 3u);
  EXPECT_EQ(ins[0].form, TInstructionForm::onearg);
  EXPECT_EQ(ins[0].operand, 0);
  // Results go into new slots behind the constants: RND( writes slot 3, the product of slots 3 and
  // 1 goes to 4, and the sum of slots 4 and 2 to 5, which is the result slot.
  EXPECT_EQ(ins[0].target, 3);
  EXPECT_EQ(ins[0].routine.onearg, builtin("RND(").routine);
  EXPECT_EQ(ins[1].form, TInstructionForm::operation);
  EXPECT_EQ(ins[1].operand, 3);
  EXPECT_EQ(ins[1].operand2, 1);
  EXPECT_EQ(ins[1].target, 4);
  EXPECT_EQ(ins[1].routine.operation, optimes);
  EXPECT_EQ(ins[2].operand, 4);
  EXPECT_EQ(ins[2].operand2, 2);
  EXPECT_EQ(ins[2].target, 5);
  EXPECT_EQ(ins[2].routine.operation, opplus);
  EXPECT_EQ(parser.getresultslot(), 5);
}

TEST(Results, NumbersIgnoreTheLocale) {
  // Also the point of the de_DE.UTF-8 run: there strtod would stop at ".".
  Dialogs dialogs;
  EXPECT_EQ(texttofloat("1.5"), 1.5L);
  EXPECT_EQ(texttofloat("2.5*2"), 5);
  EXPECT_EQ(texttoint("3.5"), 4);
  EXPECT_TRUE(dialogs.inputs.empty());
  // The number ends at the comma in every locale, so 1 is read and ",5" is left over. A conversion
  // that followed the German locale would accept the text as one and a half.
  EXPECT_EQ(texttofloat("1,5"), 0);  // the correction dialog answers "0"
  ASSERT_EQ(dialogs.inputs.size(), 1u);
  EXPECT_EQ(dialogs.inputs[0].prompt, "Unable to read ,5");
  // Stored in the test report, so that it shows which decimal point was in force during the run.
  RecordProperty("decimal_point", std::localeconv()->decimal_point);
}

TEST(Results, TextToIntRoundsTiesToEvenAndKeepsTheLow32Bits) {
  // The text is evaluated, rounded to 64 bits and then cut to the low 32. 2^32+5 leaves 5, 2^31
  // has just the sign bit set and reads as INT32_MIN, and -2^31-1 wraps round to INT32_MAX.
  // Infinity, NaN and anything beyond 64 bits give 0.
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"2.5", 2},
      {"3.5", 4},
      {"-2.5", -2},
      {"-0.5", 0},
      {"2^32+5", 5},
      {"2^31", INT32_MIN},
      {"-2^31-1", INT32_MAX},
      {"4294967295", -1},
      {"1E30", 0},  // beyond 64 bits
      {"nan", 0},
      {"-inf", 0},
  };
  Dialogs dialogs;
  for (const auto& c : cases)
    EXPECT_EQ(texttoint(c.text), c.value) << "'" << c.text << "'";
  EXPECT_TRUE(dialogs.inputs.empty());
}

// ---------------------------------------------------------------- Syntax

TEST(Syntax, RejectedTextsGiveTheirPromptAndTheDefault) {
  // Where a prompt quotes the text, it does so from the place where reading stopped, in upper
  // case: 0x10 is read as 0 and then stops at X10. A sign directly after an operator is refused,
  // so a negative factor or exponent needs brackets. A constant zero divisor is a syntax error
  // only when more follows it; 5+1/0 compiles and fails in evaluation.
  const struct {
    const char* text;
    const char* prompt;
  } cases[] = {
      {"1,5", "Unable to read ,5"},
      {"SIN (1)", "Unable to read SIN (1)"},
      {"5+#", "Unable to read #"},
      {"2\t+1", "Unable to read \t+1"},  // a tab is no blank
      {"2E*3", "Unable to read 2E*3"},   // an exponent without digits is no number
      {".", "Unable to read ."},
      {"1E5000", "Unable to read 1E5000"},  // beyond the extended range
      {"0x10", "Unable to read X10"},
      {"X", "Unable to read X"},
      {"(1+2", "Missing or to many ) or ( "},
      {"1+2)", "Missing or to many ) or ( "},
      {")1(", "Missing or to many ) or ( "},
      {"2*-3", "To many arithmetic signs after each other ++ or +/"},
      {"2^-1", "To many arithmetic signs after each other ++ or +/"},
      {"1/0*2", "divide by constant zero"},
      {"V/0*2", "divide by constant zero"},
      {"*2", "Missing number or name before *2"},
      {"2+", "Missing number or name at the end"},
      {"(2*)", "Missing number or name before )"},
      {"()", "Missing number or name before )"},
      {"SIN()", "Missing number or name before )"},
      {"5 5", "Missing arithmetic sign before 5"},
      {"PIE", "Missing arithmetic sign before E"},
      {"2(3)", "Missing arithmetic sign before (3)"},
      {"2 SIN(1)", "Missing arithmetic sign before SIN(1)"},
      {"1.2.3", "Missing arithmetic sign before .3"},
  };
  for (const auto& c : cases) {
    Dialogs dialogs;
    // Has to be queued before the parser is built, because the constructor compiles the text and
    // brings up the dialog itself.
    dialogs.replies = {"7"};
    // V makes the dividend of V/0*2 a variable, which shows that only the divisor has to be
    // constant for that prompt.
    Tparser parser(c.text, {"V"});
    // Exactly one prompt means that the first fault ended the attempt and that the reply "7" was
    // accepted.
    ASSERT_EQ(dialogs.inputs.size(), 1u) << "'" << c.text << "'";
    EXPECT_EQ(dialogs.inputs[0].caption, caption);
    EXPECT_EQ(dialogs.inputs[0].prompt, c.prompt) << "'" << c.text << "'";
    std::string upper = c.text;
    // The dialog offers the rejected text in upper case as its default, so the expected text is
    // converted the same way.
    for (char& ch : upper)
      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(dialogs.inputs[0].deflt, upper);
    EXPECT_EQ(parser.evaluate({}), 7) << "'" << c.text << "'";
    EXPECT_EQ(parser.getexpression(), "7");
  }
}

TEST(Syntax, DialogComesBackUntilTheTextIsAccepted) {
  Dialogs dialogs;
  // The original text and the first two replies are each rejected, giving three prompts. The empty
  // third reply is accepted, so the last entry must stay in the queue.
  dialogs.replies = {"(1", "1/0*2", "", "sqrt(x)"};
  Tparser parser("1/0*2", {"x"});
  ASSERT_EQ(dialogs.inputs.size(), 3u);
  EXPECT_EQ(dialogs.inputs[0].prompt, "divide by constant zero");
  EXPECT_EQ(dialogs.inputs[1].prompt, "Missing or to many ) or ( ");  // the correction's own fault
  EXPECT_EQ(dialogs.inputs[1].deflt, "(1");
  EXPECT_EQ(dialogs.inputs[2].prompt, "divide by constant zero");
  // An empty reply reads as 0 and is accepted.
  EXPECT_EQ(parser.evaluate({16}), 0);
  EXPECT_EQ(dialogs.replies.front(), "sqrt(x)");
}

TEST(Syntax, CorrectionIsUpperCasedAndCompiledAfresh) {
  Dialogs dialogs;
  dialogs.replies = {"sqrt(x)+pi"};
  Tparser parser("sqrt(x)+", {"x"});
  EXPECT_EQ(parser.getexpression(), "SQRT(X)+PI");
  // X is 16, so the root is exactly 4. The variable names are still bound after the text has been
  // replaced.
  EXPECT_EQ(parser.evaluate({16}), 4 + pi);
  // Slots of the rejected attempt are not kept.
  EXPECT_EQ(parser.getvalues().size(), 1u /*X*/ + 1 /*PI*/ + 2 /*results*/);
}

TEST(Syntax, WithoutCallbacksNothingBlocks) {
  // No callbacks installed: the prompt goes to standard error, the answer is "0".
  testing::internal::CaptureStderr();
  // Works only while no Dialogs object is alive, as its callbacks would take the prompt away from
  // standard error. The bracket count is checked first, so the missing number after "+" is not
  // what gets reported.
  const long double value = texttofloat("(1+");
  const long double reported = texttofloat("LN(0)");
  // Ends the capture before the checks, so that their own failure messages reach the real standard
  // error.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(value, 0);
  EXPECT_EQ(reported, 0);
  EXPECT_NE(err.find("Wrong string, give correct string"), std::string::npos) << err;
  EXPECT_NE(err.find("Missing or to many ) or ( "), std::string::npos) << err;
  EXPECT_NE(err.find("1 errors in calculations of <  LN(0)  >"), std::string::npos) << err;
  EXPECT_NE(err.find("last error in instruction   LN"), std::string::npos) << err;
}

// ---------------------------------------------------------------- Errors

TEST(Errors, FailedEvaluationGivesZeroAndOneReportAtTheEnd) {
  Dialogs dialogs;
  {
    // RND( is not folded, so the division by 0 happens in evaluate(). The inner block destroys the
    // parser at a known point, and the destructor sends the report.
    Tparser parser("RND(1)/0", {});
    EXPECT_EQ(parser.evaluate({}), 0);
    EXPECT_TRUE(dialogs.messages.empty());  // not before the object goes
  }
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].first, "1 errors in calculations of <  RND(1)/0  >");
  EXPECT_EQ(dialogs.messages[0].second, "last error in instruction   /");
}

TEST(Errors, CountAndLastCodeAcrossEvaluations) {
  Dialogs dialogs;
  {
    Tparser parser("ln(x)+sqrt(y)", {"x", "y"});
    EXPECT_EQ(parser.evaluate({-1, 4}), 0);
    EXPECT_EQ(parser.getlasterror(), 9);
    // ln 1 is 0 and the root of 4 is 2, so the sum is 2. The success leaves the earlier count in
    // place, and the failure after it brings the count to 2.
    EXPECT_EQ(parser.evaluate({1, 4}), 2);  // a good one in between counts nothing
    EXPECT_EQ(parser.evaluate({1, -4}), 0);
    EXPECT_EQ(parser.getlasterror(), 12);
    EXPECT_EQ(parser.geterrorcount(), 2);
  }
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].first, "2 errors in calculations of <  LN(X)+SQRT(Y)  >");
  // Only the last failure is named, here code 12, although the count covers the LN failure as
  // well.
  EXPECT_EQ(dialogs.messages[0].second, "last error in instruction   SQRT");
}

TEST(Errors, NoReportWhenEveryEvaluationSucceeded) {
  Dialogs dialogs;
  { Tparser("X/2", {"X"}).evaluate({3}); }
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST(Errors, FailureWithoutOwnCodeIsUnknown) {
  Dialogs dialogs;
  Tparser sum("X+X", {"X"});
  // Addition sets no code of its own. The evaluator finds the overflow flag raised and records the
  // general code 1 instead.
  EXPECT_EQ(sum.evaluate({LDBL_MAX}), 0);  // overflow in "+"
  EXPECT_EQ(sum.getlasterror(), 1);
  EXPECT_EQ(sum.evaluate({1}), 2);  // the condition does not linger
  Tparser cosine("COS(X)", {"X"});
  EXPECT_EQ(cosine.evaluate({HUGE_VALL}), 0);
  EXPECT_EQ(cosine.getlasterror(), 1);
  EXPECT_EQ(errorname(1), "Unknown");
}

TEST(Errors, ConditionsRaisedElsewhereAreNoFailure) {
  Dialogs dialogs;
  Tparser parser("SQRT(X)*2", {"X"});
  // Stands for arithmetic elsewhere in the program that leaves flags set. The evaluator has to
  // clear them before it runs its own instructions, or the root of 9 would count as failed.
  std::feraiseexcept(FE_OVERFLOW | FE_INVALID);
  EXPECT_EQ(parser.evaluate({9}), 6);
  EXPECT_EQ(parser.geterrorcount(), 0);
}

TEST(Errors, EscapedConditionIsNotBlamedOnTheNextRoutine) {
  Dialogs dialogs;
  Tparser parser("SQRT(X+X)", {"X"});
  // X+X overflows to infinity, whose square root raises nothing. If the flags were looked at only
  // after SQRT(, the failure would carry its code 12.
  EXPECT_EQ(parser.evaluate({LDBL_MAX}), 0);
  EXPECT_EQ(parser.getlasterror(), 1);  // the "+", not SQRT(
}

TEST(Errors, StatesAdvanceOncePerFailedEvaluation) {
  Dialogs dialogs;
  Tparser parser("INTGR(1)+LN(X)", {"X"});
  // INTGR( has already added its 1 when LN( fails, and the step is not undone. The next evaluation
  // adds another and, with ln 1 = 0, returns two time steps.
  EXPECT_EQ(parser.evaluate({-1}), 0);  // INTGR( runs before LN( fails
  EXPECT_EQ(parser.evaluate({1}), 2 * timestep);
}

TEST(Errors, LaterInstructionsAreSkippedAfterAFailure) {
  Dialogs dialogs;
  Tparser parser("LN(X)+INTGR(1)", {"X"});
  // The reverse order of the test above: the failure ends the evaluation before INTGR( is reached,
  // so the next call returns only one time step.
  parser.evaluate({-1});  // LN( fails before INTGR( runs
  EXPECT_EQ(parser.evaluate({1}), 1 * timestep);
}

TEST(Errors, FoldedFailuresAreReportedNotHidden) {
  // Each text is made of constants and fails while it is being folded, yet brings up no dialog.
  // Both factors of 1E4000*1E4000 fit the extended range and only their product overflows.
  // RECT(1E30) leaves the 64-bit range after the division by 2 pi and has no code of its own.
  const struct {
    const char* text;
    const char* name;
  } cases[] = {
      {"LN(0)", "LN"},
      {"5+1/0", "/"},  // the last division stays a division, folded at compile time
      {"1E4000*1E4000", "*"},
      {"FAC(1755)", "FAC"},
      {"0^(-1)", "power"},
      {"(-8)^(1/3)", "power"},
      {"RECT(1E30)", "Unknown"},
      {"SQRT(-1)+LN(0)", "SQRT"},  // the first failure counts
  };
  for (const auto& c : cases) {
    Dialogs dialogs;
    EXPECT_EQ(texttofloat(c.text), 0) << c.text;
    EXPECT_TRUE(dialogs.inputs.empty());
    ASSERT_EQ(dialogs.messages.size(), 1u) << c.text;
    // Two failing terms, as in SQRT(-1)+LN(0), still count as one failed evaluation. The texts are
    // written in upper case because the report quotes the converted expression.
    EXPECT_EQ(dialogs.messages[0].first, std::string("1 errors in calculations of <  ") + c.text + "  >");
    EXPECT_EQ(dialogs.messages[0].second, std::string("last error in instruction   ") + c.name);
  }
  // With variables, every evaluation meets the folded failure.
  Dialogs dialogs;
  // The folded failure stays with the compiled text, so it counts once per evaluation whatever X
  // is.
  Tparser parser("X+LN(0)", {"X"});
  EXPECT_EQ(parser.evaluate({1}), 0);
  EXPECT_EQ(parser.evaluate({2}), 0);
  EXPECT_EQ(parser.geterrorcount(), 2);
}

TEST(Errors, FoldFailureOfARejectedAttemptDoesNotCarryOver) {
  Dialogs dialogs;
  // Answers the rejection of 1/(0)*2 with a text that has no failure. If the one from LN(0) were
  // kept, the result would be 0 with an error count of 1 instead of 5 with none.
  dialogs.replies = {"2+3"};
  // LN(0) is folded (and fails) before the bracket makes 1/(0) a constant division.
  Tparser parser("LN(0)+1/(0)*2", {});
  EXPECT_EQ(dialogs.inputs.size(), 1u);
  EXPECT_EQ(parser.evaluate({}), 5);
  EXPECT_EQ(parser.geterrorcount(), 0);
}

TEST(Errors, ErrorNamesTable) {
  // The valid codes run from 0 to 39. The codes 40 and -1 checked below lie just outside and must
  // give an empty name instead of reading beyond the table.
  EXPECT_EQ(errornames.size(), 40u);
  EXPECT_EQ(errorname(2), "divide by constant zero");
  EXPECT_EQ(errorname(3), "");
  EXPECT_EQ(errorname(5), "/");
  EXPECT_EQ(errorname(6), "power");
  EXPECT_EQ(errorname(7), "*");
  EXPECT_EQ(errorname(33), "ARCOSH");
  EXPECT_EQ(errorname(39), "I(");
  EXPECT_EQ(errorname(0), "");
  EXPECT_EQ(errorname(40), "");
  EXPECT_EQ(errorname(-1), "");
}

} // namespace
