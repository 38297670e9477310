// Object-module downloads from memory and from host files, the load of the
// module-side message library, unload and self test (host files that are
// pipes: download_posix_test.cpp).
#include <cstdio>
#include <fstream>

#include "tests/msg/download_fixture.h"

namespace {

// The header of a download body: param1, priority, stackSize 2000, the names.
std::string carried(const char* name) {
  // Looks the carried object module up by name; a missing record fails the current test and yields
  // an empty string, so the caller's comparison fails too instead of crashing.
  const PayloadRecord* record = payloadFind(name);
  EXPECT_NE(record, nullptr);
  if (record == nullptr) return "";
  // The length comes from fileSize, so zero bytes inside the module stay in the string.
  return std::string(reinterpret_cast<const char*>(payloadData(record)), record->fileSize);
}

// ---- q7340MsgBufDnldGo ------------------------------------------------------

TEST_F(MsgTest, DownloadBodyIsNotLimitedToTheRequestBuffer) {
  start();
  // 4097 bytes is one past the 4096 that the unload and command tests show a request buffer holds.
  std::string object(4097, '\0');
  // Because 7 is odd, i * 7 truncated to a char runs through all 256 byte values, zero at i = 0
  // among them, so a body cut at a zero or shifted by a byte would not match.
  for (size_t i = 0; i < object.size(); ++i) object[i] = static_cast<char>(i * 7);
  // Not an object the module can load: its answer comes back unchanged.
  EXPECT_EQ(q7340MsgBufDnldGo(channel, object.data(), 4097, "mod01", "go", 7, -3), -5);
  SentRequest request = onlySent();
  EXPECT_EQ(request.tag, MSG_TAG_DOWNLOAD);
  EXPECT_EQ(request.body.size(), 4120u);  // 12 + 6 + 3 + 4097, 2 bytes of padding
  // downloadHeader takes param1 first and priority second, the reverse of the download call's last
  // two arguments: here -3 is param1 and 7 is the priority.
  EXPECT_EQ(request.body, downloadHeader(-3, 7, "mod01", "go") + object + std::string(2, '\0'));
  EXPECT_EQ(out->text() + err->text(), "");
}

TEST_F(MsgTest, DownloadModuleNameLimitIsFortyCharacters) {
  start();
  std::string forty(40, 'm');
  // A 40-character name is accepted: the request goes out and the module's -5 for the four bytes
  // comes back unchanged.
  EXPECT_EQ(q7340MsgBufDnldGo(channel, "\x7F" "ELF", 4, forty.c_str(), "e", 0, 0), -5);
  EXPECT_EQ(onlySent().body, padded(downloadHeader(0, 0, forty, "e") + "\x7F" "ELF"));
  std::string fortyOne(41, 'm');
  // One character more is refused on the host with -1 and a message, and the module still holds
  // only the first request.
  EXPECT_EQ(q7340MsgBufDnldGo(channel, "\x7F" "ELF", 4, fortyOne.c_str(), "e", 0, 0), -1);
  EXPECT_EQ(err->text(), "q7340MsgBufDnldGo: ERROR target filename too long, 41 \n");
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(MsgTest, LibraryLoadSendsTheCarriedLibraryAndSetsTheCommandWait) {
  start();
  // The command wait is 0 until the library load sets it to 60.
  EXPECT_EQ(q7340MsgCmdTimeoutGet(), 0);
  EXPECT_EQ(q7340MsgLibLoad(channel), 0);
  EXPECT_EQ(q7340MsgCmdTimeoutGet(), 60);
  // The library goes out as an ordinary download body with param1 and priority 0, and the module
  // logs its load and then the start of its init routine.
  EXPECT_EQ(onlySent().body,
            padded(downloadHeader(0, 0, "dldmsgLib.out", "dldmsgLibInit") + carried("dldmsgLib.out")));
  EXPECT_EQ(module().log(),
            (std::vector<std::string>{"load dldmsgLib.out",
                                      "start dldmsgLibInit param1=0 priority=0 stackSize=2000"}));
}

TEST_F(MsgTest, LibraryLoadSetsTheCommandWaitEvenWhenTheDownloadFails) {
  sim::module::ModuleConfig config;
  // The module never answers a download, so the load times out, yet the command wait is still set.
  config.faults.silentTags = {MSG_TAG_DOWNLOAD};
  start(config);
  EXPECT_EQ(q7340MsgLibLoad(channel), -1);
  EXPECT_EQ(q7340MsgCmdTimeoutGet(), 60);
  EXPECT_EQ(out->text(), "ERROR: no response, time out\n");
}

TEST_F(MsgTest, LibraryLoadFailsOnANonZeroReply) {
  start();
  // A word already waiting answers the download (tags are not compared).
  module().queueFrame16(MSG_TAG_DOWNLOAD, {static_cast<uint32_t>(-6)});
  // The queued -6 is not returned as it is: the load gives -1, and the wait is set all the same.
  EXPECT_EQ(q7340MsgLibLoad(channel), -1);
  EXPECT_EQ(q7340MsgCmdTimeoutGet(), 60);
}

// ---- q7340MsgDnldGo ---------------------------------------------------------

TEST_F(MsgTest, HostFileDownloadOfAMissingPath) {
  start();
  EXPECT_EQ(q7340MsgDnldGo(channel, "/nonexistent/q7/romupdate.out", "m", "e", 0, 0), -1);
  EXPECT_EQ(err->text(), "q7340MsgDnldGo: ERROR hostfile, /nonexistent/q7/romupdate.out, not found\n");
  EXPECT_TRUE(sent().empty());
}

TEST_F(MsgTest, HostFileDownloadOfAnEmptyFileSendsTheHeaderOnly) {
  start();
  HostFiles files;
  std::string path = files.write("empty.out", "");
  // Header only: 12 bytes of words, 10 of "empty.out" and its zero, and 5 of "init" and its zero
  // make 27, which one zero byte rounds to 28; the module refuses the empty object with -5.
  EXPECT_EQ(q7340MsgDnldGo(channel, path.c_str(), "empty.out", "init", 3, 9), -5);
  EXPECT_EQ(onlySent().body, downloadHeader(9, 3, "empty.out", "init") + std::string(1, '\0'));
  EXPECT_EQ(err->text(), "");
}

TEST_F(MsgTest, HostFileDownloadSendsWhatTheMemoryDownloadSends) {
  start();
  ASSERT_EQ(q7340MsgLibLoad(channel), 0);
  // Requests are counted only from here, so the library download does not show in sent().
  firstRequest = module().state().frames.size();
  HostFiles files;
  std::string object = carried("romupdate.out");
  std::string path = files.write("romupdate.out", object);
  // The same object is downloaded from the file, unloaded, then downloaded from memory; the first
  // and third bodies must be equal.
  EXPECT_EQ(q7340MsgDnldGo(channel, path.c_str(), "romupdate.out", "romupdateInit", 0, 0), 0);
  ASSERT_EQ(q7340MsgUnld(channel, "romupdate.out"), 0);
  EXPECT_EQ(q7340MsgBufDnldGo(channel, object.data(), static_cast<int32_t>(object.size()),
                              "romupdate.out", "romupdateInit", 0, 0),
            0);
  std::vector<SentRequest> requests = sent();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body,
            padded(downloadHeader(0, 0, "romupdate.out", "romupdateInit") + object));
  EXPECT_EQ(requests[0].body, requests[2].body);
  const std::string started = "start romupdateInit param1=0 priority=0 stackSize=2000";
  EXPECT_EQ(module().log(),
            (std::vector<std::string>{"load dldmsgLib.out",
                                      "start dldmsgLibInit param1=0 priority=0 stackSize=2000",
                                      "load romupdate.out", started, "unload romupdate.out",
                                      "load romupdate.out", started}));
  EXPECT_EQ(err->text(), "");
}

// The module starts the entry point with the task parameters as the host
// passed them: a host that swapped param1 and priority shows in the log.
TEST_F(MsgTest, BothDownloadsStartTheTaskWithTheGivenParameters) {
  start();
  HostFiles files;
  std::string object = carried("romupdate.out");
  std::string path = files.write("romupdate.out", object);
  // The call passes priority 100 and then param1 7, and the log names them; the second call shows
  // that -40 reaches the module unchanged.
  EXPECT_EQ(q7340MsgDnldGo(channel, path.c_str(), "first.out", "romupdateInit", 100, 7), 0);
  EXPECT_EQ(q7340MsgBufDnldGo(channel, object.data(), static_cast<int32_t>(object.size()),
                              "second.out", "romupdateInit", 255, -40),
            0);
  EXPECT_EQ(module().log(),
            (std::vector<std::string>{"load first.out",
                                      "start romupdateInit param1=7 priority=100 stackSize=2000",
                                      "load second.out",
                                      "start romupdateInit param1=-40 priority=255 stackSize=2000"}));
}

// ---- q7340MsgUnld and q7340MsgBist -----------------------------------------

TEST_F(MsgTest, UnloadBodyIsTheNameWithZeroPadding) {
  start();
  loadLibraries();
  EXPECT_EQ(q7340MsgUnld(channel, "romupdate.out"), 0);
  SentRequest request = onlySent();
  EXPECT_EQ(request.tag, MSG_TAG_FILE_REMOVE);
  // "romupdate.out" and its zero are 14 bytes, padded with two zeros to 16.
  EXPECT_EQ(request.body, z("romupdate.out") + std::string(2, '\0'));
  EXPECT_EQ(module().log().back(), "unload romupdate.out");
  EXPECT_EQ(q7340MsgUnld(channel, "romupdate.out"), -7);  // gone
}

TEST_F(MsgTest, UnloadNameMustFitTheRequestBuffer) {
  start();
  // 4096 characters plus the zero byte do not fit a 4096-byte buffer, so nothing is sent; 4095
  // plus the zero fill it exactly, with no padding.
  std::string name(4096, 'u');
  EXPECT_EQ(q7340MsgUnld(channel, name.c_str()), -1);
  EXPECT_EQ(err->text(), "q7340MsgUnld: ERROR object module name too long, 4096 \n");
  EXPECT_TRUE(sent().empty());
  name.pop_back();
  // No library is loaded, so the queued -7 is the reply that the unload returns.
  module().queueFrame16(MSG_TAG_FILE_REMOVE, {static_cast<uint32_t>(-7)});
  EXPECT_EQ(q7340MsgUnld(channel, name.c_str()), -7);
  EXPECT_EQ(onlySent().body, z(name));
}

TEST_F(MsgTest, SelfTestBodyIsParam1) {
  start();
  EXPECT_EQ(q7340MsgBist(channel, 0x01020304), 0);
  SentRequest request = onlySent();
  EXPECT_EQ(request.tag, MSG_TAG_SELF_TEST);
  // param1 goes out as one big-endian word.
  EXPECT_EQ(request.body, std::string("\x01\x02\x03\x04", 4));
}

TEST_F(MsgTest, EmptyRequestHasNoBody) {
  start();
  EXPECT_EQ(q7340MsgEmpty(channel), 0);
  SentRequest request = onlySent();
  EXPECT_EQ(request.tag, MSG_TAG_EMPTY);
  EXPECT_EQ(request.body, "");
}

}  // namespace
