#include "expr/newparsercompile.h"

#include "expr/newparser.h"

#include <queue>
#include <stdexcept>

namespace {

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
    if (std::fetestexcept(fpconditions))
      std::feclearexcept(fpconditions);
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

int32_t compiletokens(Tparser& parser, std::vector<TElement>& tokens) { return TCompiler(parser, tokens).run(); }
