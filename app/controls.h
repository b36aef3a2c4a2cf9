#pragma once
// Small stand-ins for the classic controls the windows are laid out with.
#include <QButtonGroup>
#include <QGroupBox>
#include <QPainter>
#include <QStringList>
#include <QWidget>
#include <functional>

// A plain area whose owner paints it: paintEvent calls `onpaint` with a
// painter on the widget (antialiasing off, so pixels are exact).
class TPaintBox : public QWidget {
public:
  explicit TPaintBox(QWidget* parent = nullptr);
  std::function<void(QPainter&)> onpaint;

protected:
  void paintEvent(QPaintEvent*) override;
};

// A titled group of radio buttons in one column; `itemindex` is the checked one.
class TRadioGroup : public QGroupBox {
  Q_OBJECT
public:
  TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr);
  int itemindex() const;
  void setitemindex(int index);

signals:
  void clicked(int index);

private:
  QButtonGroup group_;
};
