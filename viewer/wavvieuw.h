#pragma once
// The oscilloscope window.
#include <QDialog>

class TWavvieuwer : public QDialog {
  Q_OBJECT
public:
  explicit TWavvieuwer(QWidget* parent = nullptr);
};

extern TWavvieuwer* Wavvieuwer;
