# The call media: contract values, video sources, permissions, the arbiter and the stand-by session.
velarin_add_test(velarin_call_media_tests
  SOURCES
    CallMediaArbiterTest.cpp
    CallMediaContractTest.cpp
    CallPermissionTest.cpp
    PictureBufferPoolTest.cpp
    VideoFrameImagesTest.cpp
  LIBS velarin_call_devices velarin_calls velarin_call_media_standby Qt6::Multimedia)
