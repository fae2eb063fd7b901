# sources of the people screens
target_sources(velarin_screens PRIVATE PeopleView.h PeopleView.cpp)
