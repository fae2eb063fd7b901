# tests of the people screens: the views against the fake service
velarin_add_test(velarin_screens_people_tests
  SOURCES
    PeopleViewTest.cpp
    AddFriendViewTest.cpp
    InviteViewTest.cpp
  LIBS velarin_media_linked velarin_screens)
