# sources of the requests screens: the list, the detail with its decisions, the new-request sheet
target_sources(velarin_screens PRIVATE
  RequestsView.h RequestsView.cpp
  RequestRow.h RequestRow.cpp
  RequestCard.h RequestCard.cpp
  RequestDetailView.h RequestDetailView.cpp
  ComposeView.h ComposeView.cpp
  ChatRequestComposerPresenter.h ChatRequestComposerPresenter.cpp
)
target_sources(velarin_screens_logic PRIVATE
  logic/RequestFilter.h logic/RequestFilter.cpp
  logic/RequestList.h logic/RequestList.cpp
  logic/ComposeForm.h logic/ComposeForm.cpp
)
