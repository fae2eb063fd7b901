# sources of the root screens
target_sources(velarin_screens PRIVATE ScreensPlaceholder.cpp)
