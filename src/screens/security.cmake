# sources of the keys and sign-in screen and the trust graph screen
target_sources(velarin_screens_logic PRIVATE
  logic/SecurityPresentation.h logic/SecurityPresentation.cpp
  logic/GraphLayout.h logic/GraphLayout.cpp
)
target_sources(velarin_screens PRIVATE
  UnavailableContent.h UnavailableContent.cpp
  CredentialRenameSheet.h CredentialRenameSheet.cpp
  SecurityView.h SecurityView.cpp SecurityViewActions.cpp
  AdminGraphView.h AdminGraphView.cpp
  GraphCanvas.h GraphCanvas.cpp
)
