#include "screens/SecurityView.h"

SecurityView::SecurityView(LiveSession&, QWidget* parent)
    : QWidget(parent) {}
