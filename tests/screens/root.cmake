# tests of the root screens
