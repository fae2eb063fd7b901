# tests of the people screens
