# HTTPCallTransport: the requests, the event feed, and the wire forms with their checks (the last
# need no network, so the fuzz target builds them on their own).
target_sources(velarin_calls PRIVATE
  HTTPCallTransport.h HTTPCallTransport.cpp
  HTTPCallTransportFeed.cpp
  HTTPCallTransportState_p.h
  HTTPCallTransportWire_p.h HTTPCallTransportWire_p.cpp
)
target_compile_definitions(velarin_calls PRIVATE VELARIN_MEDIA_SERVER_URL="${VELARIN_MEDIA_SERVER_URL}")
