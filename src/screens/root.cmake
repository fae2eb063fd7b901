# sources of the root screens: the shared sheet layout, the welcome and root views, profile, settings
target_sources(velarin_screens PRIVATE
  SheetDialog.h SheetDialog.cpp
  ErrorText.h ErrorText.cpp
  DesktopScreens.h DesktopScreens.cpp
)
