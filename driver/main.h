// The program's run, which the system's entry point calls with the command
// line's arguments in UTF-8.
#pragma once

int programMain(int argc, const char* const argv[]);
