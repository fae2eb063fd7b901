# The media session contract with its video sources and device model, camera and microphone
# permission, the arbiter, and the product's media session. Frames travel as Qt Multimedia video
# frames; no widget here (the view that paints them is in ui/).
target_sources(velarin_calls PRIVATE
  CallMediaSession.h CallMediaSession.cpp
  CallVideoHost.h CallVideoHost.cpp
  CallVideoFrameSource.h CallVideoFrameSource.cpp
  CallDeviceInventory.h CallDeviceInventory.cpp
  SystemCallDeviceInventory.h SystemCallDeviceInventory.cpp
  CallPermissionControlling.h CallPermissionControlling.cpp
  LinuxCallPermissionController.h LinuxCallPermissionController.cpp
  CallMediaArbiter.h CallMediaArbiter.cpp
  UnavailableCallMediaSession.h UnavailableCallMediaSession.cpp
  MediaBackendWarmUp.h MediaBackendWarmUp.cpp
)
target_link_libraries(velarin_calls PUBLIC Qt6::Multimedia PRIVATE Qt6::Network)
