// What the run report says about the host: its name and the calendar time
// in UTC. The operating system's matter, one file per platform.
#pragma once

#include <cstddef>
#include <ctime>

// The host's name into `name` (empty when it cannot be had).
void hostName(char* name, size_t size);

// `when` broken down in UTC; false when it cannot be.
bool utcTime(std::time_t when, std::tm* parts);
