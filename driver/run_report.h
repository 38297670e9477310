// The report of a run for fleet tooling (--report=FILE): one JSON document
// (format 2, described in docs/field-support.md and docs/report.schema.json)
// with the program's version, the host, the times, the module's identity,
// the revisions carried and read, per segment what was chosen and
// programmed, each step's result and time, whether the module still needs a
// reboot, the final status and the error messages. The session and the
// entry tell it what happens; it is written, atomically, when the run ends,
// whether the run succeeded, failed or was refused. Nothing is printed but
// its own error lines.
#pragma once

#include <cstdint>

#include "driver/options.h"
#include "vxi/vxi.h"

// Checks that `path` may be replaced (or is one of the program's standard
// streams, which the report is then appended to) and is not the file of the
// VISA trace at `tracePath` (null when there is none), and starts collecting
// for it: 0; or the error line and -1, with nothing started, when it may not.
int32_t reportStart(const char* path, const char* tracePath);
bool reportWanted();

// What the run is ("update", "revisions", "reboot", "list", "usage",
// "version") and its settings, whose interface and logical address the report
// shows as they are when it is written.
void reportRun(const char* run, const UpdateOptions* options);
// The module's identity as VISA reports it, on the interface `interfaceName`.
void reportModule(const char* interfaceName, const VxiDeviceIdentity* identity);
// Revisions the module reported (the first read is "before", a later one, after
// programming, "after").
void reportRevisions(const int32_t revisions[5]);
// The segments chosen for programming in a pass, and whether lanboot goes too.
void reportChosen(const int32_t chosen[5], int32_t lanboot);
// A segment (0 to 4, or LANBOOT_SEGMENT) whose programming step succeeded.
void reportProgrammed(int32_t segment);
// One step of the session: "load", "revisions", "store", "program", "remove",
// "unload" or "reboot", what it was about, its result and how long it took.
// A reboot that completed leaves nothing programmed waiting for one.
void reportStep(const char* step, const char* subject, int32_t result, double seconds);
// What the run left the module's channel in: in step, with a request of the
// run unanswered (the module may still work on it or hold part of it), or
// out of step (a stop left a request half written). Only ever worsens.
enum class ModuleChannel { inStep = 0, requestUnanswered = 1, outOfStep = 2 };
void reportModuleChannel(ModuleChannel state);
// The devices that --list found.
void reportDevices(const VxiDeviceIdentity* devices, int32_t count);

// Writes the report with the final status: 0, or -1 with a line on standard
// error when the file cannot be written. Nothing when no report is wanted.
int32_t reportFinish(int32_t status);
