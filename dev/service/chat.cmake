# The chat side of the development service: registries, messages, one-time consumption, attachments.
target_sources(velarin_dev_service PRIVATE
  DevelopmentChatService.h DevelopmentChatService.cpp
  DevelopmentChatServiceMessages.cpp
  DevelopmentChatServiceMedia.cpp
  DevelopmentChatServiceWire_p.h
)
target_link_libraries(velarin_dev_service PUBLIC velarin_e2ee)
