// Keeps the library non-empty until the root screens land.
