# sources of the root screens: the shared sheet layout, the welcome and root views, profile, settings
target_sources(velarin_screens PRIVATE
  AccountScreens.h
  SheetDialog.h SheetDialog.cpp
  ErrorText.h ErrorText.cpp
  DesktopScreens.h DesktopScreens.cpp
  DesktopRootView.h DesktopRootView.cpp
  SidebarView.h SidebarView.cpp
  EncryptedChatsView.h EncryptedChatsView.cpp
  AccountWelcomeView.h AccountWelcomeView.cpp
  RegistrationView.h RegistrationView.cpp
  ProfileView.h ProfileView.cpp
  SettingsView.h SettingsView.cpp
)
target_sources(velarin_screens_logic PRIVATE
  logic/SidebarItem.h logic/SidebarItem.cpp
  logic/RootViewRules.h logic/RootViewRules.cpp
  logic/WelcomeRules.h logic/WelcomeRules.cpp
  logic/AccountSettingsRules.h logic/AccountSettingsRules.cpp
  logic/ActionOutcome.h logic/ActionOutcome.cpp
)
