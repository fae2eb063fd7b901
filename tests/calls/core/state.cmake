# The call state reducer, the model values and the stand-by transport and key provider.
velarin_add_test(velarin_call_state_tests
  SOURCES CallStatePrinters.h CallStateTest.cpp CallStateDeviceTest.cpp CallModelTest.cpp CallStandbyTest.cpp
  LIBS velarin_calls_core velarin_calls_standby)
