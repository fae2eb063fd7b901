# state and lifecycle, device identity and registry trust, service records, keychain items
target_sources(velarin_chat_store PRIVATE
  ChatStore.h ChatStore.cpp
  ChatDisplayedMessage.h
  ChatStoreIdentity.cpp
  ChatStoreTrust.cpp
  ChatTrust.h ChatTrust.cpp
  ChatServiceRecords.h ChatServiceRecords.cpp
  ChatServiceChannel.h ChatServiceChannel.cpp
  ChatPersistedState.h ChatPersistedState.cpp ChatPersistedEntries.cpp
  ChatStateText.h ChatStateText.cpp
  ChatKeychain.h ChatKeychain.cpp
  ChatStateWriter.h ChatStateWriter.cpp
)
