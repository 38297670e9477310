// The export ordinals of the VISA standard's VISA32.dll and visa64.dll for
// every function the simulator exports, which includes every function this
// program binds. The simulator's export file (visa.def) is generated from
// this table by the build; the program's list of functions (VISA_FUNCTIONS
// in visa.h), by whose ordinals the Windows binding finds each function, is
// checked against it when the binding is compiled, so the two cannot drift
// apart. A function the standard gives no ordinal is exported by name only
// and is not listed here.
//
// One VISA_ORDINAL(name, ordinal) per line: the build reads this file.
#pragma once

#define VISA_ORDINAL_TABLE(VISA_ORDINAL) \
  VISA_ORDINAL(viGetDefaultRM, 128)      \
  VISA_ORDINAL(viFindRsrc, 129)          \
  VISA_ORDINAL(viFindNext, 130)          \
  VISA_ORDINAL(viOpen, 131)              \
  VISA_ORDINAL(viClose, 132)             \
  VISA_ORDINAL(viGetAttribute, 133)      \
  VISA_ORDINAL(viSetAttribute, 134)      \
  VISA_ORDINAL(viEnableEvent, 135)       \
  VISA_ORDINAL(viDisableEvent, 136)      \
  VISA_ORDINAL(viDiscardEvents, 137)     \
  VISA_ORDINAL(viInstallHandler, 139)    \
  VISA_ORDINAL(viUninstallHandler, 140)  \
  VISA_ORDINAL(viOpenDefaultRM, 141)     \
  VISA_ORDINAL(viStatusDesc, 142)        \
  VISA_ORDINAL(viLock, 144)              \
  VISA_ORDINAL(viUnlock, 145)            \
  VISA_ORDINAL(viParseRsrc, 146)         \
  VISA_ORDINAL(viParseRsrcEx, 147)       \
  VISA_ORDINAL(viMove, 200)              \
  VISA_ORDINAL(viVxiCommandQuery, 209)   \
  VISA_ORDINAL(viIn64, 220)              \
  VISA_ORDINAL(viOut64, 221)             \
  VISA_ORDINAL(viIn8Ex, 222)             \
  VISA_ORDINAL(viOut8Ex, 223)            \
  VISA_ORDINAL(viIn16Ex, 224)            \
  VISA_ORDINAL(viOut16Ex, 225)           \
  VISA_ORDINAL(viIn32Ex, 226)            \
  VISA_ORDINAL(viOut32Ex, 227)           \
  VISA_ORDINAL(viIn64Ex, 228)            \
  VISA_ORDINAL(viOut64Ex, 229)           \
  VISA_ORDINAL(viMoveIn64, 230)          \
  VISA_ORDINAL(viMoveOut64, 231)         \
  VISA_ORDINAL(viMoveIn8Ex, 232)         \
  VISA_ORDINAL(viMoveOut8Ex, 233)        \
  VISA_ORDINAL(viMoveIn16Ex, 234)        \
  VISA_ORDINAL(viMoveOut16Ex, 235)       \
  VISA_ORDINAL(viMoveIn32Ex, 236)        \
  VISA_ORDINAL(viMoveOut32Ex, 237)       \
  VISA_ORDINAL(viMoveIn64Ex, 238)        \
  VISA_ORDINAL(viMoveOut64Ex, 239)       \
  VISA_ORDINAL(viMoveEx, 240)            \
  VISA_ORDINAL(viMapAddressEx, 242)      \
  VISA_ORDINAL(viPeek64, 245)            \
  VISA_ORDINAL(viPoke64, 246)            \
  VISA_ORDINAL(viWrite, 257)             \
  VISA_ORDINAL(viClear, 260)             \
  VISA_ORDINAL(viIn16, 261)              \
  VISA_ORDINAL(viOut16, 262)             \
  VISA_ORDINAL(viMapAddress, 263)        \
  VISA_ORDINAL(viUnmapAddress, 264)      \
  VISA_ORDINAL(viPeek16, 265)            \
  VISA_ORDINAL(viPoke16, 266)            \
  VISA_ORDINAL(viIn8, 273)               \
  VISA_ORDINAL(viOut8, 274)              \
  VISA_ORDINAL(viPeek8, 275)             \
  VISA_ORDINAL(viPoke8, 276)             \
  VISA_ORDINAL(viIn32, 281)              \
  VISA_ORDINAL(viOut32, 282)             \
  VISA_ORDINAL(viMoveIn8, 283)           \
  VISA_ORDINAL(viMoveOut8, 284)          \
  VISA_ORDINAL(viMoveIn16, 285)          \
  VISA_ORDINAL(viMoveOut16, 286)         \
  VISA_ORDINAL(viMoveIn32, 287)          \
  VISA_ORDINAL(viMoveOut32, 288)         \
  VISA_ORDINAL(viPeek32, 289)            \
  VISA_ORDINAL(viPoke32, 290)

// VISA_ORDINAL_viOpen and so on, as constants.
enum VisaOrdinal : int {
#define VISA_ORDINAL_CONSTANT(name, ordinal) VISA_ORDINAL_##name = ordinal,
  VISA_ORDINAL_TABLE(VISA_ORDINAL_CONSTANT)
#undef VISA_ORDINAL_CONSTANT
};
