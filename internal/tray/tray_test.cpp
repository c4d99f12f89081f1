#include "internal/tray/tray.h"

#include <thread>

#include <gtest/gtest.h>

namespace kamvoral::tray {
namespace {

TEST(Headless, RunBlocksUntilQuitThenCallsExit) {
  auto p = NewHeadless();
  bool ready = false, exited = false;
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

}  // namespace
}  // namespace kamvoral::tray
