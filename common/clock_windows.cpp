// The real clock on Windows: the performance counter and Sleep. Windows
// sleeps in steps of its timer resolution, about 15.6 ms by default, so a
// 1 ms sleep of the send policy would take 15.6 ms; the first sleep raises
// the resolution to 1 ms for the rest of the run, and the exit puts it back.
// The timer functions live in WINMM, which is not one of the system's known
// DLLs: imported, it would be looked for in the program's folder first, and
// a winmm.dll put there would run. It is loaded by its full path in the
// system directory, when the first sleep needs it: LOAD_LIBRARY_SEARCH_SYSTEM32
// is refused by a Windows 7 without its loader update.
#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "common/platform_clock.h"

namespace {

typedef UINT(WINAPI* TimerPeriod)(UINT);

bool resolutionRaised = false;
TimerPeriod endPeriod = nullptr;

void restoreResolution() { endPeriod(1); }

void raiseResolution() {
  wchar_t path[MAX_PATH];
  UINT length = GetSystemDirectoryW(path, MAX_PATH);
  static const wchar_t kName[] = L"\\winmm.dll";
  if (length == 0 || length + sizeof kName / sizeof kName[0] > MAX_PATH) return;
  wcscpy(path + length, kName);
  HMODULE winmm = LoadLibraryExW(path, nullptr, 0);
  if (winmm == nullptr) return;  // sleeps are then as long as Windows makes them
  auto beginPeriod = reinterpret_cast<TimerPeriod>(
      reinterpret_cast<void*>(GetProcAddress(winmm, "timeBeginPeriod")));
  endPeriod = reinterpret_cast<TimerPeriod>(
      reinterpret_cast<void*>(GetProcAddress(winmm, "timeEndPeriod")));
  if (beginPeriod != nullptr && endPeriod != nullptr && beginPeriod(1) == 0 /* TIMERR_NOERROR */)
    std::atexit(restoreResolution);
}

}  // namespace

double platformElapsedSeconds() {
  static const double frequency = [] {
    LARGE_INTEGER ticksPerSecond;
    QueryPerformanceFrequency(&ticksPerSecond);
    return static_cast<double>(ticksPerSecond.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / frequency;
}

void platformSleepMilliseconds(int32_t milliseconds) {
  if (!resolutionRaised) {
    resolutionRaised = true;
    raiseResolution();
  }
  Sleep(static_cast<DWORD>(milliseconds));
}
