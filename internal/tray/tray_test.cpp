/*
 * Exercises the headless platform with real threads and child processes: the loop has to wait for
 * Quit, and opening a URL has to report a failed start and hand the user's umask to the opener.
 */
#include "internal/tray/tray.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/files.h"

namespace kamvoral::tray {
namespace {

TEST(Headless, RunBlocksUntilQuitThenCallsExit) {
  auto p = NewHeadless();
  bool ready = false, exited = false;
  // The pause lets Run start waiting first, though a Quit that comes earlier is remembered by the
  // flag.
  std::thread quitter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    p->Quit();
  });
  p->Run([&] { ready = true; return TrayContent{}; }, [&] { exited = true; });
  quitter.join();
  EXPECT_TRUE(ready);
  EXPECT_TRUE(exited);
}

TEST(Headless, OpenURLReportsOnlyAFailureToStart) {
  EXPECT_TRUE(NewHeadless("true")->OpenURL("http://localhost:1").has_value());
  auto st = NewHeadless("/nonexistent/opener")->OpenURL("http://localhost:1");
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().message.find("/nonexistent/opener"), std::string::npos);
}

// The program keeps its own files private; the browser it opens keeps the user's file mode mask.
TEST(Headless, TheOpenerGetsTheUsersFileModeMask) {
  char dir[] = "/tmp/kamvoral-tray-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string script = std::string(dir) + "/opener";
  const std::string out = std::string(dir) + "/mask";
  {
    std::ofstream f(script);
    // The mask is written aside and renamed, so the polling loop never reads a half-written file.
    f << "#!/bin/sh\numask > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n";
  }
  ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
  const mode_t before = ::umask(027);
  files::KeepPrivate();
  ASSERT_TRUE(NewHeadless(script)->OpenURL(out).has_value());
  std::string mask;
  // OpenURL does not wait for the script, so poll for up to two seconds.
  for (int i = 0; i < 200 && mask.empty(); i++) {
    std::ifstream in(out);
    std::getline(in, mask);
    if (mask.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // umask returns the old mask only by setting a new one, so this reads 077 and restores the
  // test's own mask together.
  const mode_t now = ::umask(before);
  EXPECT_EQ(now, 077u);
  EXPECT_EQ(mask, "0027");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kamvoral::tray
