// The program's standard descriptors at start.
#pragma once

// Opens each of standard input, output and error that is closed on the null
// device, so that no file the program or its VISA library opens later takes
// its place and receives the transcript.
void standardStreamsEnsure();
