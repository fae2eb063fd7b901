# tests of the chat store: core
