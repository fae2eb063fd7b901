#include "screens/AdminGraphView.h"

AdminGraphView::AdminGraphView(LiveSession&, QWidget* parent)
    : QWidget(parent) {}
