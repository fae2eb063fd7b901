# tests of the people screens: the logic without widgets, then the views against the fake service
velarin_add_test(velarin_screens_people_logic_tests
  SOURCES
    PeopleLogicTest.cpp
    PeopleActionsTest.cpp
  LIBS velarin_screens_logic)
velarin_add_test(velarin_screens_people_tests
  SOURCES
    PeopleViewTest.cpp
    AddFriendViewTest.cpp
    InviteViewTest.cpp
  LIBS velarin_screens)
