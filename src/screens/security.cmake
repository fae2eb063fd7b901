# sources of the security screens
target_sources(velarin_screens PRIVATE SecurityView.h SecurityView.cpp AdminGraphView.h AdminGraphView.cpp)
