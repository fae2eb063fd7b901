# The media session contract with its video sources and device model, camera and microphone
# permission, the arbiter, and the product's media session. Views are given pictures; no widget here
# (the view that paints them is in ui/).
target_sources(velarin_calls PRIVATE
  CallMediaSession.h CallMediaSession.cpp
  CallVideoHost.h CallVideoHost.cpp
  CallVideoFrameSource.h CallVideoFrameSource.cpp
  CallDeviceInventory.h CallDeviceInventory.cpp
  CallPermissionControlling.h CallPermissionControlling.cpp
  LinuxCallPermissionController.h LinuxCallPermissionController.cpp
  CallMediaArbiter.h CallMediaArbiter.cpp
  UnavailableCallMediaSession.h UnavailableCallMediaSession.cpp
  MediaBackendWarmUp.h MediaBackendWarmUp.cpp
  PictureBufferPool.h PictureBufferPool.cpp
)
target_link_libraries(velarin_calls PUBLIC Qt6::Gui)

# What reads the system's devices and frames through Qt Multimedia: apart, so that a program that
# only shows calls links none of the media libraries.
add_library(velarin_call_devices STATIC
  VideoFrameImages.h VideoFrameImages.cpp
  SystemCallDeviceInventory.h SystemCallDeviceInventory.cpp
  QtMediaBackend.h QtMediaBackend.cpp
)
velarin_layer_headers(velarin_call_devices)
target_link_libraries(velarin_call_devices PUBLIC velarin_calls Qt6::Multimedia)
