#include "app/controls.h"

#include <QRadioButton>
#include <QVBoxLayout>

TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(false);
}

void TPaintBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, false);
  if (onpaint)
    onpaint(painter);
}

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 4, 8, 4);
  layout->setSpacing(0);
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i], this);
    group_.addButton(button, i);
    layout->addWidget(button);
  }
  if (!items.isEmpty())
    group_.button(0)->setChecked(true);
  connect(&group_, &QButtonGroup::idClicked, this, &TRadioGroup::clicked);
}

int TRadioGroup::itemindex() const { return group_.checkedId(); }

void TRadioGroup::setitemindex(int index) {
  if (auto* b = group_.button(index))
    b->setChecked(true);
}
