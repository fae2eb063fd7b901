# fuzz targets: pairing_relay
# The relay's inbox from outside: its reading and the validation of every request in it, built from
# the relay's record sources alone (the relay object, its coroutines and the network play no part).
set(velarin_chat_pairing_src ${PROJECT_SOURCE_DIR}/src/chat/pairing)
velarin_add_fuzzer(velarin_fuzz_pairing_inbox PairingInboxFuzz.cpp
  SOURCES ${velarin_chat_pairing_src}/ChatPairingRelayRecords_p.h
          ${velarin_chat_pairing_src}/ChatPairingRelayRecords.cpp
  LIBS velarin_e2ee velarin_core)
