# The chat side of the development service: registries, messages, one-time consumption, attachments.
target_sources(velarin_dev_service PRIVATE
  FakeChatService.h FakeChatService.cpp
  FakeChatServiceMessages.cpp
  FakeChatServiceMedia.cpp
  FakeChatServiceWire_p.h
)
target_link_libraries(velarin_dev_service PUBLIC velarin_e2ee)
