// The POSIX entry point: the arguments are the bytes the system gives.
#include "driver/main.h"

int main(int argc, char* argv[]) { return programMain(argc, argv); }
