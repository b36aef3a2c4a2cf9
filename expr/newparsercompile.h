#pragma once
// The compiler of Tparser: reduces a token list that passed the syntax checks
// to one operand, appending the instructions and value slots to the parser
// and folding every constant instruction at once.
#include "expr/newparserdata.h"

#include <cstdint>
#include <vector>

class Tparser;

// 0, or 2 (divisionbyconstantzero) when a division by a constant turned out
// to be a division by zero; the parser's resultslot is set on 0.
int32_t compiletokens(Tparser& parser, std::vector<TElement>& tokens);
