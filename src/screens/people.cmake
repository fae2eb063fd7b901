# sources of the people screens: friends and friend requests, the alias editor, adding a friend
# and the invitation link
target_sources(velarin_screens PRIVATE
  PeopleView.h PeopleView.cpp
  PeopleRows.h PeopleRows.cpp
  AliasEditorView.h AliasEditorView.cpp
  AddFriendView.h AddFriendView.cpp
  InviteView.h InviteView.cpp
)
target_sources(velarin_screens_logic PRIVATE
  logic/ContactUUID.h logic/ContactUUID.cpp
  logic/FriendList.h logic/FriendList.cpp
  logic/PeopleAlias.h logic/PeopleAlias.cpp
  logic/InviteOptions.h logic/InviteOptions.cpp
  logic/PeopleActions.h logic/PeopleActions.cpp
)
