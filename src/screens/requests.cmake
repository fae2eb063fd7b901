# sources of the requests screens
target_sources(velarin_screens PRIVATE RequestsView.h RequestsView.cpp)
