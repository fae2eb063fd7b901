# tests: transport
# The call transport over real HTTP: a signed-in session against the fake service, with the call
# routes and the event feed scripted per test.
velarin_add_test(velarin_call_transport_tests
  SOURCES
    HTTPCallTransportFixture.h
    HTTPCallTransportRequestsTest.cpp
    HTTPCallTransportFeedTest.cpp
  LIBS velarin_calls velarin_live)
