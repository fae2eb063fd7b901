# message pages, one-time messages, conversation list, start-up, pairing steps, read markers
target_sources(velarin_chat_store PRIVATE
  ChatStorePairing.cpp
  ChatDeviceAuthorizer.h ChatDeviceAuthorizer.cpp
  ChatStoreMarkers.cpp
  ChatStoreStartup.cpp
  ChatStoreConversations.cpp
  ChatStoreMessages.cpp
  ChatPageIntake.h ChatPageIntake.cpp
  ChatMessageMerge.h ChatMessageMerge.cpp
  ChatShownIndex.h ChatShownIndex.cpp
  ChatMessageSync.h ChatMessageSync.cpp
  ChatStoreSafety.cpp
  ChatSafetyMessages.h ChatSafetyMessages.cpp
)
