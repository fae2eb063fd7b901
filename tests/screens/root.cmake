# tests of the root screens
velarin_add_test(velarin_screens_root_tests PER_CASE
  SOURCES
    RootViewTest.cpp
    SheetDialogTest.cpp
    RootTabContentTest.cpp
    WelcomeViewTest.cpp
    ProfileViewTest.cpp
    SettingsViewTest.cpp
  LIBS velarin_media_linked velarin_screens velarin_windows velarin_shell)
