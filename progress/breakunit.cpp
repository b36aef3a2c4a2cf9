#include "progress/breakunit.h"

bool breakflag = false;
Tbreakform* breakform = nullptr;

Tbreakform::Tbreakform(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Break"));
  setGeometry(190, 103, 523, 218);
}

namespace {

class TBreakformProgress : public TProgress {
public:
  void start(const std::string&) override {}
  void nulstelling() override { breakflag = false; }
  void updateinfovalue(float) override {}
  bool breakrequested() const override { return breakflag; }
  void finish() override {}
};

} // namespace

TProgress& breakformprogress() {
  static TBreakformProgress progress;
  return progress;
}
