# The call key bridge: the call layer's identity, media keys and event cursor.
target_sources(velarin_chat_store PRIVATE
  ChatStoreCalls.cpp
)
