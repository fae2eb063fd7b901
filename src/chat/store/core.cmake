target_sources(velarin_chat_store PRIVATE ChatStore.h ChatStore.cpp)
