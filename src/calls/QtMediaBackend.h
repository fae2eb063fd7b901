#pragma once

// Loads Qt Multimedia's platform back end on the calling thread: its plugin, the media library's
// start and the device monitor (some 150 ms, seconds on a first launch while the media library
// builds its plugin registry), the video sink's elements, and the sound server's connection (on a
// thread of its own, kept until the application object goes). Made for MediaBackendWarmUp's thread,
// so that a device list or video surface made later finds them ready; never on the main thread.
void loadQtMediaBackend();
