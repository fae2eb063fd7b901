# Call key envelopes: labels, the envelope's JSON form, sealing and opening.
target_sources(velarin_calls_core PRIVATE
  CallLabels.h
  CallSecurity.h CallSecurity.cpp
  CallKeyEnvelope.cpp
)
