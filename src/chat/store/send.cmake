# send queue and attachments
target_sources(velarin_chat_store PRIVATE
  ChatStoreSend.cpp
  ChatStoreUpload.cpp
  ChatStoreDownload.cpp
  ChatAttachmentFiles.cpp
)
