# tests of the security screens
