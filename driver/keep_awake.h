// The station does not go to sleep while an update stores and programs
// images: from the first image stored to the end of the run, when what the
// system was allowed before is restored. Sleep is the operating system's
// matter, one file per platform: keep_awake_windows.cpp asks Windows with
// SetThreadExecutionState; elsewhere nothing needs asking.
#pragma once

// Holds the station awake; while it is held, nothing more.
void keepAwakeStart();

// Lets the station sleep again as it was allowed before; nothing when it was
// not held.
void keepAwakeEnd();

// Whether the run holds the station awake now.
bool keepAwakeHeld();
