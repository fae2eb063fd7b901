#include "screens/PeopleView.h"

PeopleView::PeopleView(LiveSession&, QWidget* parent)
    : QWidget(parent) {}
