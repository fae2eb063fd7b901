#include "screens/RequestsView.h"

RequestsView::RequestsView(LiveSession&, QWidget* parent)
    : QWidget(parent) {}
