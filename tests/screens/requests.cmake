# tests of the requests screens
