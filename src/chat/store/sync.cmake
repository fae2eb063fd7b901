# message pages, one-time messages, conversation list
