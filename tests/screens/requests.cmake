# tests of the requests screens
velarin_add_test(velarin_screens_requests_tests
  SOURCES RequestsViewTest.cpp RequestDetailViewTest.cpp ComposeViewTest.cpp RequestScreensFixture.h
  LIBS velarin_media_linked velarin_screens)
