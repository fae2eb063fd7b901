# Calls and the realtime feed.
target_sources(velarin_dev_service PRIVATE
  DevelopmentCallService.h DevelopmentCallService.cpp
  DevelopmentCallServiceChanges.cpp
  DevelopmentRealtimeFeed.h DevelopmentRealtimeFeed.cpp
)
