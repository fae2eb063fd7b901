# send queue and attachments
target_sources(velarin_chat_store PRIVATE
  ChatStoreSend.cpp
  ChatSendQueue.h ChatSendQueue.cpp
  ChatMessageSender.h ChatMessageSender.cpp
  ChatAttachmentCache.h ChatAttachmentCache.cpp
  ChatAttachmentFiles.h ChatAttachmentFiles.cpp
  ChatPartialFile.h ChatPartialFile.cpp
)
