# Calls and the realtime feed.
target_sources(velarin_dev_service PRIVATE
  FakeCallService.h FakeCallService.cpp
  FakeCallServiceChanges.cpp
  FakeRealtimeFeed.h FakeRealtimeFeed.cpp
)
