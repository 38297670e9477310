// The driver's listeners on the console output layer: the progress view
// erases its line before any regular text, the run report keeps the error
// lines. Text reaches the terminal or the log unchanged and in order.
#pragma once

#include "common/console.h"

// Adds a listener to the console output layer; at most four.
void consoleTapListen(ConsoleListener listener);

// Flushes both console streams and removes every listener.
void consoleTapStop();
