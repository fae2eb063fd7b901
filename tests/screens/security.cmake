# tests of the keys and sign-in screen and the trust graph screen
velarin_add_test(velarin_screens_security_tests
  SOURCES SecurityViewTest.cpp AdminGraphViewTest.cpp
  LIBS velarin_media_linked velarin_screens)
