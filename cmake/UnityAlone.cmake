# Files compiled on their own rather than in their target's batches (see CMAKE_UNITY_BUILD): each has a
# name in an anonymous namespace that another file of its target also defines. Give the name a unique
# spelling and take the file off this list.
set(velarin_unity_alone
  dev/launcher/InviteAcceptanceSheet.cpp
  src/chat/pairing/ui/AutomaticChatPairingOverlay.cpp
  src/chat/pairing/ui/ChatPairingApprovalView.cpp
  src/chat/pairing/ui/ChatPairingComparisonSheet.cpp
  src/chat/pairing/ui/ChatPairingRequiredView.cpp
  src/chat/pairing/ui/PairingViewParts.cpp
  src/screens/AccountWelcomeView.cpp
  src/screens/AdminGraphView.cpp
  src/screens/ComposeView.cpp
  src/screens/PeopleView.cpp
  src/screens/ProfileView.cpp
  src/screens/RegistrationView.cpp
  src/screens/RequestDetailView.cpp
  src/screens/RequestRow.cpp
  src/screens/SecurityView.cpp
  src/screens/SettingsView.cpp
  src/screens/SidebarView.cpp
  src/windows/AccountTabBar.cpp
  src/windows/AccountTabContent.cpp
  src/windows/AccountTabsView.cpp
  tests/calls/core/CallKeyEnvelopeTest.cpp
  tests/calls/core/CallModelTest.cpp
  tests/calls/core/CallStandbyTest.cpp
  tests/calls/core/CallStateDeviceTest.cpp
  tests/chat/e2ee/ChatAttachmentManifestTest.cpp
  tests/chat/e2ee/ChatCanonicalJsonTest.cpp
  tests/chat/e2ee/ChatEnvelopeTest.cpp
  tests/chat/e2ee/ChatPlaintextTest.cpp
  tests/chat/store/ChatStoreAttachmentDownloadTest.cpp
  tests/chat/store/ChatStoreAttachmentTest.cpp
  tests/live/LiveRequestPipelineTest.cpp
  tests/live/LiveSessionCallEventsTest.cpp
  tests/live/LiveSessionTest.cpp
  tests/live/SecureDeviceKeyTest.cpp
  tests/live/SessionKeychainTest.cpp
  tests/live/SessionStorageIdentityTest.cpp
  tests/net/HttpSessionTest.cpp
  tests/net/HttpStreamTest.cpp
  tests/platform/FreedesktopNotificationsDBusTest.cpp
  tests/screens/AddFriendViewTest.cpp
  tests/screens/InviteViewTest.cpp
  tests/screens/SettingsViewTest.cpp
  tests/shell/AccountTabsSessionTest.cpp
  tests/shell/AccountTabsTest.cpp
  tests/shell/NotificationBaselineTest.cpp
  tests/shell/NotificationControllerDBusTest.cpp
  tests/shell/NotificationControllerTest.cpp
)

# Marks the listed files in the directory of every target that compiles them.
function(velarin_mark_unity_alone dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    if(NOT sources)
      continue()
    endif()
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE absolute)
      cmake_path(RELATIVE_PATH absolute BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE relative)
      if(relative IN_LIST velarin_unity_alone)
        set_source_files_properties("${absolute}" DIRECTORY "${source_dir}"
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    velarin_mark_unity_alone("${subdir}")
  endforeach()
endfunction()
velarin_mark_unity_alone("${PROJECT_SOURCE_DIR}")

# Targets compiled in batches of 8 rather than whole: files of theirs in different batches define the
# same name in an anonymous namespace. Give the names unique spellings and take the target off this list.
set(velarin_unity_split_targets
  velarin_e2ee
  velarin_live
  velarin_screens
  velarin_shell
  velarin_dev_service
)
foreach(target IN LISTS velarin_unity_split_targets)
  set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE 8)
endforeach()
