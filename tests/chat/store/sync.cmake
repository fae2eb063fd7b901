# tests of the chat store: sync
