#include "viewer/wavvieuw.h"

TWavvieuwer* Wavvieuwer = nullptr;

TWavvieuwer::TWavvieuwer(QWidget* parent) : QDialog(parent) {}
