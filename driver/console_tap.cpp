/*
 * Hands listeners straight to the console layer; stopping flushes both console streams first, then
 * removes every listener.
 */
#include "driver/console_tap.h"

void consoleTapListen(ConsoleListener listener) { consoleListen(listener); }

void consoleTapStop() {
  std::fflush(consoleOut);
  std::fflush(consoleErr);
  consoleListenersClear();
}
