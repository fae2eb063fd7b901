# The call side of the development service, in an executable of its own.
list(REMOVE_ITEM DEV_TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/DevelopmentCallServiceTest.cpp)
velarin_add_test(velarin_dev_call_tests SOURCES DevelopmentCallServiceTest.cpp
  LIBS velarin_dev_service velarin_dev_media velarin_e2ee velarin_live)
