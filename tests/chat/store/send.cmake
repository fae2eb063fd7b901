# tests of the chat store: send
