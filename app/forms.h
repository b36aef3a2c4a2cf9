#pragma once
// The three long-lived windows, created in this order and living until the
// program ends: the main window, the progress dialog, the oscilloscope.
#include <QString>
#include <memory>

class TForm1;
class Tbreakform;
class TWavvieuwer;

struct TForms {
  explicit TForms(const QString& argument);
  ~TForms();
  TForms(const TForms&) = delete;
  TForms& operator=(const TForms&) = delete;

  TForm1* form1 = nullptr;
  Tbreakform* breakform = nullptr;
  TWavvieuwer* wavvieuwer = nullptr;

private:
  std::unique_ptr<TForm1> form1_;
  std::unique_ptr<Tbreakform> breakform_;
  std::unique_ptr<TWavvieuwer> wavvieuwer_;
};
