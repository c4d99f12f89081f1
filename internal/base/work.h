// The stop of long work: decodes, page renders, scans and calls to the AI service look at it and
// give up once the program's shutdown has let running requests have their grace period.
//
//   if (work::Stopping()) return Fail("the program is stopping");
//   std::stop_callback on_stop(work::StopToken(), [&] { kill(child, SIGKILL); });
#pragma once

#include <stop_token>

namespace kamvoral::work {

// Asks all long work of the process to end. Once asked, it stays asked.
void RequestStop();
bool Stopping();
std::stop_token StopToken();

namespace testing {
// A fresh stop for the next test of the same binary.
void Reset();
}  // namespace testing

}  // namespace kamvoral::work
