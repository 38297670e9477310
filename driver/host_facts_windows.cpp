/*
 * Host name comes from GetComputerNameA and is left empty on failure; UTC time comes from
 * gmtime_s.
 */
#include "driver/host_facts.h"

#include <windows.h>

void hostName(char* name, size_t size) {
  if (size == 0) return;
  DWORD length = static_cast<DWORD>(size);
  if (GetComputerNameA(name, &length) == 0) name[0] = '\0';
}

bool utcTime(std::time_t when, std::tm* parts) { return gmtime_s(parts, &when) == 0; }
