/*
 * Checks the AI client's feature switches, its text helpers and its chat call against a scripted
 * local service. The helpers are tested with tables of inputs and wanted outputs. The network
 * cases share a fixture that points the client at the fake service through an environment
 * override, so the override has to stay alive while a call runs. The fixture's helper scripts one
 * reply and then sends one request, and the service's record shows what was sent. Many failures
 * are compared by message text, so rewording a client error breaks these tests.
 */
#include "features/tco/ai_client.h"

#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/fakes/fake_ai.h"

namespace kamvoral::tco {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Settings held in a map. A missing key yields the caller's fallback, so a case that leaves a
// switch out tests that switch's default.
class MapReader : public settings::Reader {
 public:
  explicit MapReader(std::map<std::string, std::string, std::less<>> values) : values_(std::move(values)) {}
  std::string GetWithDefault(std::string_view key, std::string_view fallback) const override {
    auto it = values_.find(key);
    // The fallback needs the explicit conversion: a string_view does not turn into a std::string
    // by itself, and both branches must agree on one type.
    return it == values_.end() ? std::string(fallback) : it->second;
  }

 private:
  // The transparent comparator lets find() take a string_view without building a std::string
  // first.
  std::map<std::string, std::string, std::less<>> values_;
};

TEST(AIFeatureOn, OnlyTheExactTextTrueOfBothSwitchesCounts) {
  struct Case {
    std::map<std::string, std::string, std::less<>> values;
    bool on;
  };
  // With no settings the feature is on, so both switches default to true. Rows that set one switch
  // leave the other at that default, and the result then depends on the one spelling under test.
  const Case cases[] = {
      {{}, true},
      {{{"ai_enabled", "true"}, {"ai_insight", "true"}}, true},
      {{{"ai_enabled", "false"}, {"ai_insight", "true"}}, false},
      {{{"ai_enabled", "TRUE"}}, false},
      {{{"ai_enabled", "True"}}, false},
      {{{"ai_insight", "1"}}, false},
      {{{"ai_insight", "yes"}}, false},
      {{{"ai_insight", ""}}, false},
      {{{"ai_insight", " true"}}, false},
      {{{"ai_ocr", "false"}}, true},  // another feature's switch does not matter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(aiFeatureOn(MapReader(c.values), kAIInsightKey), c.on) << ::testing::PrintToString(c.values);
  }
}

TEST(StripJSONFences, RemovesOneSurroundingFence) {
  // The opening fence goes together with the rest of its line, which removes a language tag such
  // as json. That needs a line break, and the one-line row has none. Space around the whole text
  // is trimmed with or without a fence.
  const std::pair<std::string, std::string> cases[] = {
      {"```json\n{\"narrative\":\"x\"}\n```", "{\"narrative\":\"x\"}"},
      {"  ```\n{\"a\":1}\n```  \n", "{\"a\":1}"},
      {"```{\"a\":1}```", "```{\"a\":1}"},  // one line: the opening backticks stay
      {"  {\"a\":1}\n", "{\"a\":1}"},
      {"``", "``"},
      {"```", ""},
      {"```json\n{\"a\":1}", "{\"a\":1}"},  // no closing fence
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(stripJSONFences(in), want) << in;
}

TEST(FirstChars, CountsCodePointsNotBytes) {
  // The ö takes two bytes in UTF-8, so three characters are four bytes here; a cut after three
  // bytes would split it.
  EXPECT_EQ(FirstChars("Grösse", 3), "Grö");
  EXPECT_EQ(FirstChars("ab", 200), "ab");
  // The literal is split because a hex escape takes every hex digit that follows: joined, \xfe
  // would swallow the letters abc.
  EXPECT_EQ(FirstChars("\xff\xfe" "abc", 3), "\xff\xfe" "a");  // stray bytes count one each
}

class TextClient : public ::testing::Test {
 protected:
  static constexpr std::string_view kKey = "sk-test-4f1c9a";
  fakes::FakeAI ai_;
  // Declared after ai_ and therefore destroyed before it, so the override ends while the service
  // it points to still exists.
  std::unique_ptr<fakes::FakeAI::EnvOverride> env_ = ai_.UseAsAIService();

  // Scripts the reply before calling, since the request goes out at once. The prompt holds <, >
  // and & so that the request test can check their escaping.
  Result<std::string> Call(const fakes::Reply& reply, TextCallOptions opts = {}) {
    ai_.Script("/v1/chat/completions", {reply});
    return callMistralText(kKey, kTextModel, "Sag etwas <kurz> & knapp.", opts);
  }
};

TEST_F(TextClient, SendsThePromptAsOneUserMessageWithTheBearerKey) {
  auto text = Call(fakes::Reply::Content("{\"narrative\":\"ok\"}"));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "{\"narrative\":\"ok\"}");

  auto reqs = ai_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].headers.Get("Authorization"), "Bearer sk-test-4f1c9a");
  EXPECT_EQ(reqs[0].headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].body,
            "{\"model\":\"mistral-small-latest\",\"messages\":[{\"role\":\"user\",\"content\":"
            "\"Sag etwas \\u003ckurz\\u003e \\u0026 knapp.\"}],\"response_format\":{\"type\":\"json_object\"},"
            "\"max_tokens\":512}");
}

TEST_F(TextClient, EachScriptedAnswerGivesItsOutcome) {
  const std::string long_body(300, 'x');
  struct Case {
    const char* name;
    fakes::Reply reply;
    std::string want;  // the text, or the error when fails
    bool fails;
  };
  // The 429 row shows the cut of a quoted body at 200 characters: the opening {"detail":" takes
  // 11, which leaves 189 of the 300 x. Where an error object carries a message, that message is
  // reported instead of the body, even with status 200 and choices present.
  const Case cases[] = {
      {"fenced choice", fakes::Reply::Content("```json\n{\"narrative\":\"a\"}\n```"), "{\"narrative\":\"a\"}", false},
      {"first of two choices", fakes::Reply::Choices({"first", "second"}), "first", false},
      {"keys in other case", fakes::Reply::Raw(200, "application/json", R"({"Choices":[{"Message":{"Content":"c"}}]})"),
       "c", false},
      {"error object beside choices", fakes::Reply::ErrorObject(200, "model overloaded", true),
       "mistral text error: model overloaded", true},
      {"no choices", fakes::Reply::NoChoices(), "mistral text returned no choices", true},
      {"401 with a top-level message", fakes::Reply::TopLevelMessage(401, "Unauthorized"),
       R"(mistral text API error: HTTP 401: {"message":"Unauthorized","request_id":"fake-req"})", true},
      {"401 with an error object", fakes::Reply::ErrorObject(401, "Invalid API key"),
       "mistral text API error: Invalid API key", true},
      {"429 with a long JSON body", fakes::Reply::Raw(429, "application/json", "{\"detail\":\"" + long_body + "\"}"),
       "mistral text API error: HTTP 429: {\"detail\":\"" + long_body.substr(0, 189), true},
      {"choices of the wrong type", fakes::Reply::Raw(200, "application/json", R"({"choices":"none"})"),
       "decode text response (HTTP 200): cannot decode string into choices of type array (body: "
       R"({"choices":"none"}))",
       true},
  };
  for (const auto& c : cases) {
    auto got = Call(c.reply);
    if (c.fails) {
      // The message after << is evaluated only when the assertion fails, so *got is read only when
      // there is a text.
      ASSERT_FALSE(got) << c.name << ": " << *got;
      EXPECT_EQ(got.error().message, c.want) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message;
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

TEST_F(TextClient, ABodyThatIsNotJSONIsADecodingErrorWhateverTheStatus) {
  auto bad_gateway = Call(fakes::Reply::HtmlPage(502));
  ASSERT_FALSE(bad_gateway);
  const std::string& msg = bad_gateway.error().message;
  EXPECT_THAT(msg, StartsWith("decode text response (HTTP 502): "));
  EXPECT_THAT(msg, HasSubstr("(body: <html>\r\n<head><title>502 Bad Gateway</title>"));
  EXPECT_THAT(msg, Not(HasSubstr("API error")));

  auto empty = Call(fakes::Reply::Raw(200, "application/json", ""));
  ASSERT_FALSE(empty);
  EXPECT_THAT(empty.error().message, StartsWith("decode text response (HTTP 200): "));
  EXPECT_THAT(empty.error().message, HasSubstr("(body: )"));

  // The quoted body stops after 200 characters, counted as characters.
  auto long_page = Call(fakes::Reply::Raw(503, "text/html", std::string(150, 'a') + std::string(100, 'o') + "ö"));
  ASSERT_FALSE(long_page);
  // 150 a and 50 o make the 200 characters; the closing parenthesis right after them proves that
  // nothing more was quoted.
  EXPECT_THAT(long_page.error().message, HasSubstr("(body: " + std::string(150, 'a') + std::string(50, 'o') + ")"));
}

TEST_F(TextClient, AServiceThatNeverAnswersTimesOut) {
  // The short timeout overrides the default so that the test waits only a fraction of a second.
  auto got = Call(fakes::Reply::NoAnswer(), {.timeout = std::chrono::milliseconds(300)});
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message, StartsWith("call mistral text: "));
  EXPECT_THAT(got.error().message, HasSubstr("timed out"));
  EXPECT_EQ(ai_.RequestCount(), 1u);  // no retry
}

TEST_F(TextClient, NoServiceListeningFailsTheCall) {
  int port = 0;
  {
    // Started only to obtain a port number. The service is destroyed at the end of the block,
    // before the call, so the port should refuse connections.
    fakes::FakeAI gone;
    port = gone.Port();
  }
  fakes::FakeAI::EnvOverride env("http://127.0.0.1:" + std::to_string(port));
  auto got = callMistralText(kKey, kTextModel, "x");
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message, StartsWith("call mistral text: "));
}

TEST_F(TextClient, AnAnswerBeyondTheSizeBoundIsNotReadWhole) {
  // One byte over the bound. The spaces are not a JSON document either, so getting the size error
  // rather than a decoding error shows that the bound is applied first.
  auto got = Call(fakes::Reply::Raw(200, "application/json", std::string(kTextMaxResponseBytes + 1, ' ')));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "read text response: the answer is larger than 4194304 bytes");
}

TEST_F(TextClient, TheKeyNeverAppearsInAnErrorText) {
  const std::string key(kKey);
  // The replies reach the error text by different routes: the message of an error object, the
  // quoted body of an HTTP error, and the quoted body of a decoding error.
  const fakes::Reply echoes[] = {
      fakes::Reply::ErrorObject(401, "Incorrect API key provided: " + key),
      fakes::Reply::ErrorObject(200, "key " + key + " is revoked"),
      fakes::Reply::TopLevelMessage(403, "forbidden for " + key),
      fakes::Reply::Raw(502, "text/html", "<p>upstream refused Bearer " + key + "</p>"),
  };
  for (const auto& reply : echoes) {
    auto got = Call(reply);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().message, Not(HasSubstr(key)));
    EXPECT_THAT(got.error().message, HasSubstr("[redacted]"));
  }

  // A key with a line break would smuggle a header of its own: refused before anything is sent.
  auto smuggled = callMistralText("sk-1\r\nX-Evil: 1", kTextModel, "x");
  ASSERT_FALSE(smuggled);
  EXPECT_EQ(smuggled.error().message, "create text request: the API key holds control characters");
  // Four requests for the four replies in the loop; the refused call added none.
  EXPECT_EQ(ai_.RequestCount(), 4u);
}

TEST_F(TextClient, OnlyHTTPAndHTTPSAddressesAreUsed) {
  // Replaces the fixture's address for this test. The trailing # turns anything appended to the
  // address into a fragment.
  fakes::FakeAI::EnvOverride env("file:///etc/passwd#");
  auto got = callMistralText(kKey, kTextModel, "x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "create text request: unsupported protocol scheme \"file\"");
}

TEST(AIBaseURL, TheEnvironmentOverridesThePublicEndpoint) {
  {
    fakes::FakeAI::EnvOverride env("http://127.0.0.1:9/");
    // The trailing slash is dropped, so a path that begins with a slash can be appended without
    // doubling it.
    EXPECT_EQ(AIBaseURL(), "http://127.0.0.1:9");
  }
  fakes::FakeAI::EnvOverride cleared("");
  EXPECT_EQ(AIBaseURL(), "https://api.mistral.ai");
}

}  // namespace
}  // namespace kamvoral::tco
