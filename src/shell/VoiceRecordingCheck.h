#pragma once

// The programs' own check of a voice recording, for the process tests (`--voice-recording-check`,
// never shown to a user): records the default microphone for a moment through the voice recording
// the tabs get (the media module's, asked for on first use) and stops. Prints "VOICE_RECORDING_OK"
// and returns 0 when a file was recorded; prints the text a user would see and returns 1 otherwise.
// Needs the application object; runs its event loop meanwhile.
[[nodiscard]] int runVoiceRecordingCheck();

// Whether the program was started for that check.
[[nodiscard]] bool isVoiceRecordingCheck(int argc, char* argv[]);
