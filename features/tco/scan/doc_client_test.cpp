/*
 * Runs the document calls against a scripted fake of the AI service and compares request bodies,
 * error texts and results. In the fixture tests, replies are queued for a path with Script, the
 * call under test consumes them, and Requests then shows what was sent. The parser and the prompt
 * are tested at the end without any service. Many expectations compare whole strings, so a change
 * to an error text, to the order of JSON keys or to the prompt's joints has to be made here too.
 */
#include "features/tco/scan/doc_client.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/model/catalog.h"
#include "internal/settings/secrets.h"
#include "tests/fakes/fake_ai.h"

namespace kamvoral::tco::scan {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The Authorization checks spell this out as "Bearer test-key", so the two must change together.
constexpr std::string_view kKey = "test-key";

class DocClient : public ::testing::Test {
 protected:
  fakes::FakeAI ai_;
  // Must be declared after ai_: members are initialised in order, so the fake exists when this
  // runs, and they are destroyed in reverse, so the override goes before the fake does.
  std::unique_ptr<fakes::FakeAI::EnvOverride> env_ = ai_.UseAsAIService();

  // Sends a fixed small image and queues one reply for it. Tests that use this look only at how
  // the answer is read, so the image's content does not matter.
  Result<std::string> OCR(const fakes::Reply& reply, DocCallOptions opts = {}) {
    ai_.Script("/v1/ocr", {reply});
    return callMistralOCR(kKey, kDocImage, "data:image/jpeg;base64,AAAA", "", opts);
  }
};

// Each call passes one URI and leaves the other empty, and the exact bodies show that the empty
// one adds no key. The PDF's URI is given as finished text here, so it must arrive unchanged and
// not be encoded again.
TEST_F(DocClient, SendsAnImageOrAPDFAsItsOneDataURI) {
  ai_.Script("/v1/ocr", {fakes::Reply::OCRPages({"Rechnung"}), fakes::Reply::OCRPages({"Rechnung"})});
  // "ab" encodes with one padding character.
  ASSERT_TRUE(callMistralOCR(kKey, kDocImage, std::string(kImageURIPrefix) + "YWI=", ""));
  ASSERT_TRUE(callMistralOCR(kKey, kDocPDF, "", std::string(kPDFURIPrefix) + "JVBERi0xLjQ="));

  auto reqs = ai_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/v1/ocr");
  EXPECT_EQ(reqs[0].headers.Get("Authorization"), "Bearer test-key");
  EXPECT_EQ(reqs[0].headers.Get("Content-Type"), "application/json");
  // Compared as text and not as parsed JSON, because the order of the keys matters: the base64 of
  // an encoded document is inserted by counting back from the end of the body.
  EXPECT_EQ(reqs[0].body,
            R"({"model":"mistral-ocr-latest","document":{"type":"image_url","image_url":"data:image/jpeg;base64,YWI="}})");
  EXPECT_EQ(reqs[1].body,
            R"({"model":"mistral-ocr-latest","document":{"type":"document_url",)"
            R"("document_url":"data:application/pdf;base64,JVBERi0xLjQ="}})");
}

// A document given as bytes is encoded while the request goes out: the body is the one its
// encoded URI makes, whatever the padding and across the pieces it is sent in.
TEST_F(DocClient, ADocumentGivenAsBytesIsSentAsItsBase64) {
  // 200,001 is 3 × 66,667, so this document encodes without padding, to 266,668 characters.
  std::string big(200'001, '\0');
  // Gives bytes that change from place to place and are not limited to ASCII: i = 1 makes 7919 >>
  // 3 = 989, which is stored as 221.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  // "a" needs two padding characters, "ab" one and "abc" none, which covers each possible
  // remainder of the length divided by 3.
  const std::string docs[] = {"a", "ab", "abc", "%PDF-1.4 ...", big};
  for (const std::string& doc : docs) {
    ai_.Script("/v1/ocr", {fakes::Reply::OCRPages({"Rechnung"})});
    ASSERT_TRUE(callMistralOCR(kKey, kDocPDF, "", DocURI::Encoded(kPDFURIPrefix, doc)));
  }
  auto reqs = ai_.Requests();
  ASSERT_EQ(reqs.size(), std::size(docs));
  for (size_t i = 0; i < reqs.size(); ++i) {
    // The expected body takes the other route: the base64 is made beforehand and handed to
    // OCRRequestJSON as part of the URI. A wrong insertion position or a wrong join between two
    // pieces would make the bodies differ.
    EXPECT_EQ(reqs[i].body, OCRRequestJSON(kDocPDF, "", std::string(kPDFURIPrefix) + settings::EncodeBase64(docs[i])))
        << docs[i].size() << " bytes";
  }
}

TEST_F(DocClient, JoinsThePagesWithTextNumberedByTheirIndex) {
  // The indexes are out of order and one page is blank. The result must keep the order of the
  // answer, number the pages 3 and 2 from their indexes, and put the empty line only between the
  // two pages with text.
  auto text = OCR(fakes::Reply::OCRPagesAt({{2, "dritte"}, {0, ""}, {1, "zweite\nZeile"}}));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "<!-- page 3 -->\ndritte\n\n<!-- page 2 -->\nzweite\nZeile");

  // Pages without text are a success with an empty string, unlike an empty page list, which is an
  // error in the test below.
  auto blank = OCR(fakes::Reply::OCRPages({"", ""}));
  ASSERT_TRUE(blank) << blank.error().message;
  EXPECT_EQ(*blank, "");
}

TEST_F(DocClient, EachOCRAnswerGivesItsError) {
  // 313 characters long: 11 before the run of x and 2 after it. The error quotes the first 200,
  // which are those 11 and 189 of the x. All are ASCII, so characters and bytes agree.
  const std::string long_body = R"({"detail":")" + std::string(300, 'x') + R"("})";
  struct Case {
    const char* name;
    fakes::Reply reply;
    std::string want;
  };
  // The cases follow the order of the checks in callMistralOCR. With another status than 200 the
  // error object's message is used, or else the status and the body. With status 200 an error
  // object wins even over a page with text, and a missing page list counts as an empty one. A
  // wrong type fails in decoding, before any of these, and the message names the exact element.
  const Case cases[] = {
      {"401 with an error object", fakes::Reply::ErrorObject(401, "bad key"), "mistral OCR API error: bad key"},
      {"401 without one", fakes::Reply::TopLevelMessage(401, "Unauthorized"),
       R"(mistral OCR API error: HTTP 401: {"message":"Unauthorized","request_id":"fake-req"})"},
      {"429 with a long body", fakes::Reply::Raw(429, "application/json", long_body),
       "mistral OCR API error: HTTP 429: " + long_body.substr(0, 200)},
      {"200 with no pages", fakes::Reply::Raw(200, "application/json", R"({"pages":[]})"),
       "mistral OCR returned no pages"},
      {"200 with pages missing", fakes::Reply::Raw(200, "application/json", "{}"), "mistral OCR returned no pages"},
      {"200 with pages and an error", fakes::Reply::Raw(200, "application/json",
                                                        R"({"pages":[{"index":0,"markdown":"x"}],"error":{"message":"quota"}})"),
       "mistral OCR error: quota"},
      {"index of the wrong type", fakes::Reply::Raw(200, "application/json", R"({"pages":[{"index":"0"}]})"),
       R"(decode OCR response (HTTP 200): cannot decode string into pages[0].index of type integer (body: {"pages":[{"index":"0"}]}))"},
  };
  for (const auto& c : cases) {
    auto got = OCR(c.reply);
    ASSERT_FALSE(got) << c.name << ": " << *got;
    EXPECT_EQ(got.error().message, c.want) << c.name;
  }

  // Kept out of the table because only the start and the end of the message are fixed here; the
  // JSON parser's own wording in between is left open.
  auto empty = OCR(fakes::Reply::Raw(502, "text/plain", ""));
  ASSERT_FALSE(empty);
  EXPECT_THAT(empty.error().message, StartsWith("decode OCR response (HTTP 502): "));
  EXPECT_THAT(empty.error().message, EndsWith("(body: )"));

  // An HTML page cannot be decoded, so the 504 shows up inside a decode error and not as an API
  // error.
  auto html = OCR(fakes::Reply::HtmlPage(504));
  ASSERT_FALSE(html);
  EXPECT_THAT(html.error().message, StartsWith("decode OCR response (HTTP 504): "));
  EXPECT_THAT(html.error().message, HasSubstr("(body: <html>"));
}

TEST_F(DocClient, TheDocumentCallWrapsAnOCRFailureAndSendsNoExtraction) {
  // One failure from each stage of reading the answer: a failed status with an error object, a
  // decoded answer without pages, and a body that is not JSON.
  const fakes::Reply failures[] = {fakes::Reply::ErrorObject(401, "bad key"),
                                   fakes::Reply::Raw(200, "application/json", R"({"pages":[]})"),
                                   fakes::Reply::Raw(502, "text/plain", "")};
  const char* wants[] = {"OCR step: mistral OCR API error: bad key", "OCR step: mistral OCR returned no pages",
                         "OCR step: decode OCR response (HTTP 502): "};
  for (size_t i = 0; i < std::size(failures); ++i) {
    ai_.Script("/v1/ocr", {failures[i]});
    auto got = callMistralWithDoc(kKey, kDocImage, "data:image/jpeg;base64,AAAA", "", 1);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().message, StartsWith(wants[i]));
  }
  // Requests holds the calls of all three rounds, so a single extraction sent after a failed OCR
  // would appear here with the chat path.
  for (const auto& r : ai_.Requests()) EXPECT_EQ(r.path, "/v1/ocr");
}

TEST_F(DocClient, TheTokenLimitFollowsThePageCount) {
  // Covers both ends of the clamp: -2 and 0 count as one page, while 8 and 9 both reach the limit
  // of 8192.
  const std::pair<int, int> cases[] = {{-2, 1024}, {0, 1024}, {1, 1024}, {2, 2048}, {3, 3072}, {8, 8192}, {9, 8192}};
  for (const auto& [pages, tokens] : cases) {
    // One call to callMistralWithDoc uses both paths, so each round needs a reply for each of
    // them.
    ai_.Script("/v1/ocr", {fakes::Reply::OCRPages({"Total CHF 120.00"})});
    ai_.Script("/v1/chat/completions", {fakes::Reply::Content(R"({"invoices":[{"amount":120}]})")});
    auto got = callMistralWithDoc(kKey, kDocPDF, "", "data:application/pdf;base64,JVBE", pages);
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].Amount, 120);

    const auto reqs = ai_.Requests();
    // The list grows by two requests a round, OCR first, so the last one is this round's
    // extraction.
    const auto& req = reqs.back();
    EXPECT_EQ(req.path, "/v1/chat/completions");
    EXPECT_EQ(req.headers.Get("Authorization"), "Bearer test-key");
    // Parsing lets each value be compared without its JSON escapes. It also loses the order of the
    // keys, since nlohmann::json sorts them, so the order is checked on the raw text after the
    // loop.
    auto body = nlohmann::json::parse(req.body);
    EXPECT_EQ(body["max_tokens"], tokens) << pages << " pages";
    EXPECT_EQ(body["model"], "mistral-small-latest");
    EXPECT_EQ(body["response_format"], nlohmann::json::parse(R"({"type":"json_object"})"));
    ASSERT_EQ(body["messages"].size(), 1u);
    EXPECT_EQ(body["messages"][0]["role"], "user");
    // The whole message in its order: page marker, page text, separator, prompt. With a single
    // page there is no empty line from joining pages.
    EXPECT_EQ(body["messages"][0]["content"], "<!-- page 1 -->\nTotal CHF 120.00\n\n---\n\n" + invoicePrompt());
  }
  // The request keeps its keys in this order.
  EXPECT_THAT(ai_.Requests().back().body, StartsWith(R"({"model":"mistral-small-latest","messages":[{"role":"user",)"));
  // The limit of 8192 belongs to the last case, the one with 9 pages.
  EXPECT_THAT(ai_.Requests().back().body, EndsWith(R"(,"response_format":{"type":"json_object"},"max_tokens":8192})"));
}

TEST_F(DocClient, EachExtractionAnswerGivesItsOutcome) {
  struct Case {
    const char* name;
    fakes::Reply reply;
    std::string want_error;  // empty: succeeds
  };
  // Most failures come from callDocChat in the wording of kInvoiceChatTexts; the status 500 case
  // quotes the body because those texts ask for it. The last case passes that call and fails only
  // in parseExtractionResult, whose message must arrive without anything added in front.
  const Case cases[] = {
      {"fenced reply", fakes::Reply::Content("```json\n{\"invoices\":[{\"date\":\"2024-03-01\"}]}\n```"), ""},
      {"no choices", fakes::Reply::NoChoices(), "mistral extract returned no choices"},
      {"error beside a choice", fakes::Reply::ErrorObject(200, "overloaded", true), "mistral extract error: overloaded"},
      {"403 with an error", fakes::Reply::ErrorObject(403, "forbidden"), "mistral extract API error: forbidden"},
      {"500 without one", fakes::Reply::Raw(500, "application/json", "{}"), "mistral extract API error: HTTP 500: {}"},
      {"not JSON", fakes::Reply::Raw(200, "text/plain", "ok"),
       "decode extract response (HTTP 200): parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: 'o' "
       "(body: ok)"},
      {"no invoices", fakes::Reply::Content(R"({"invoices":[]})"),
       R"(extraction returned no invoices (raw: {"invoices":[]}))"},
  };
  for (const auto& c : cases) {
    ai_.Script("/v1/chat/completions", {c.reply});
    // Given the text directly, so no OCR reply has to be queued. The text and the limit have no
    // influence on these outcomes.
    auto got = callMistralExtract(kKey, "text", 1024);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message, c.want_error) << c.name;
    }
  }
}

TEST_F(DocClient, TheKeyNeverAppearsInAnErrorText) {
  const std::string key = "sk-live-8c2e77";
  // The fake sends the key back in three ways: in the error object of a failed status, in a body
  // that cannot be decoded and is therefore quoted, and, for the extraction, in an error object
  // with status 200. Each ends in a different error branch.
  ai_.Script("/v1/ocr", {fakes::Reply::ErrorObject(401, "Invalid key " + key),
                         fakes::Reply::Raw(502, "text/html", "<p>Bearer " + key + "</p>")});
  ai_.Script("/v1/chat/completions", {fakes::Reply::ErrorObject(200, "key " + key + " revoked")});
  std::vector<std::string> errors;
  errors.push_back(callMistralOCR(key, kDocImage, "data:image/jpeg;base64,AA==", "").error().message);
  errors.push_back(callMistralOCR(key, kDocImage, "data:image/jpeg;base64,AA==", "").error().message);
  errors.push_back(callMistralExtract(key, "x", 1024).error().message);
  for (const auto& e : errors) {
    EXPECT_THAT(e, Not(HasSubstr(key)));
    // Finding the mark shows that the quoted text was kept and only the key replaced; a message
    // that dropped the whole text would pass the check above but not this one.
    EXPECT_THAT(e, HasSubstr("[redacted]"));
  }
}

TEST_F(DocClient, TimeOutsCanBeShortened) {
  // Only the OCR limit is shortened, from 90 seconds to 300 milliseconds; the other options keep
  // their defaults. A time-out is worded as a failure of the call, like other transport errors.
  auto ocr = OCR(fakes::Reply::NoAnswer(), {.ocr_timeout = std::chrono::milliseconds(300)});
  ASSERT_FALSE(ocr);
  EXPECT_THAT(ocr.error().message, StartsWith("call mistral OCR: "));

  ai_.Script("/v1/chat/completions", {fakes::Reply::NoAnswer()});
  auto extract = callMistralExtract(kKey, "x", 1024, {.extract_timeout = std::chrono::milliseconds(300)});
  ASSERT_FALSE(extract);
  EXPECT_THAT(extract.error().message, StartsWith("call mistral extract: "));
}

TEST(ParseExtractionResult, ReadsInvoicesStrictly) {
  // Used twice below, as it stands and inside a code fence with space around it; both must give
  // the same invoice.
  const std::string bare = R"({"invoices":[{"date":"2024-03-01","amount":12.5,"mileage":123456,"pages":[1,2],)"
                           R"("line_items":[{"description":"Öl","amount":12.5,"catalog_items":["oil"]}]}]})";
  auto plain = parseExtractionResult(bare);
  ASSERT_TRUE(plain) << plain.error().message;
  auto fenced = parseExtractionResult("  ```json\n" + bare + "\n```\n");
  ASSERT_TRUE(fenced) << fenced.error().message;
  for (const auto* got : {&*plain, &*fenced}) {
    ASSERT_EQ(got->size(), 1u);
    const OCRExtraction& x = got->front();
    EXPECT_EQ(x.Date, "2024-03-01");
    EXPECT_EQ(x.Amount, 12.5);
    EXPECT_EQ(x.Mileage, 123456);
    EXPECT_EQ(x.Pages, (std::vector<std::int64_t>{1, 2}));
    ASSERT_EQ(x.LineItems.size(), 1u);
    EXPECT_EQ(x.LineItems[0].Description, "Öl");
    EXPECT_EQ(x.LineItems[0].CatalogItems, std::vector<std::string>{"oil"});
  }

  // A case with an empty error must succeed with the given number of invoices; otherwise the
  // number is not looked at.
  struct Case {
    std::string reply;
    size_t invoices;     // when it succeeds
    std::string error;   // the whole error, or its start when prefix is set
    bool prefix = false;
  };
  // The single objects show which fields make a bare invoice: an amount, a date or one line item
  // is enough, even an empty line item, but a vendor alone is not. {"Amount":12.5} shows that key
  // names match without regard to case. Numbers must be JSON numbers of the right type, so "12.50"
  // in quotes and a mileage of 1500.5 are refused. With an empty list and a quoted mileage, the
  // first decode succeeds because it does not read the mileage; only the bare attempt fails, and
  // the error is about missing invoices.
  const Case cases[] = {
      {R"({"invoices":[]})", 0, R"(extraction returned no invoices (raw: {"invoices":[]}))"},
      {R"({"amount":12.5})", 1, ""},
      {R"({"Amount":12.5})", 1, ""},
      {R"({"date":"2024-01-01"})", 1, ""},
      {R"({"line_items":[{}]})", 1, ""},
      {R"({"vendor":"Garage Muster"})", 0, R"(extraction returned no invoices (raw: {"vendor":"Garage Muster"}))"},
      {R"({"invoices":[{"amount":1},{"amount":2}]})", 2, ""},
      {R"({"invoices":[{"mileage":"123'456"}]})", 0, "parse extraction JSON: ", true},
      {R"({"invoices":[],"mileage":"123'456"})", 0, "extraction returned no invoices", true},  // the bare try fails
      {R"({"invoices":[{"amount":"12.50"}]})", 0, "parse extraction JSON: ", true},
      {R"({"invoices":[{"mileage":1500.5}]})", 0, "parse extraction JSON: ", true},
      {"```{\"amount\":1}```", 0, "parse extraction JSON: ", true},  // one line: the fence stays
      {"Here is the JSON: {}", 0, "parse extraction JSON: ", true},
  };
  for (const auto& c : cases) {
    auto got = parseExtractionResult(c.reply);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.reply << ": " << got.error().message;
      EXPECT_EQ(got->size(), c.invoices) << c.reply;
    } else if (c.prefix) {
      ASSERT_FALSE(got) << c.reply;
      EXPECT_THAT(got.error().message, StartsWith(c.error)) << c.reply;
    } else {
      ASSERT_FALSE(got) << c.reply;
      EXPECT_EQ(got.error().message, c.error) << c.reply;
    }
  }

  // The table only counts invoices; this checks that the value really arrives from the capitalised
  // key.
  auto upper = parseExtractionResult(R"({"Amount":12.5})");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->front().Amount, 12.5);
  auto mileage = parseExtractionResult(R"({"invoices":[{"mileage":"123'456"}]})");
  // The message gives the path to the refused value, invoices[0].mileage, and then the reply as it
  // was read.
  EXPECT_EQ(mileage.error().message,
            "parse extraction JSON: cannot decode string into invoices[0].mileage of type integer "
            R"((raw: {"invoices":[{"mileage":"123'456"}]}))");
  // The raw text is quoted with at most 200 characters.
  const std::string long_reply = R"({"invoices":[],"note":")" + std::string(400, 'n') + "\"}";
  // The reply is 425 characters long, 23 before the run of n. The quoted 200 are those 23 and 177
  // of the n, so the closing quote and brace are cut off.
  EXPECT_EQ(parseExtractionResult(long_reply).error().message,
            "extraction returned no invoices (raw: " + long_reply.substr(0, 200) + ")");
}

TEST(InvoicePrompt, EndsWithTheCatalogueKeysInOrderAndTheClosingNotes) {
  const std::string& prompt = invoicePrompt();
  // Compares addresses, not texts: both calls must return the same string object.
  EXPECT_EQ(&prompt, &invoicePrompt());  // made once
  std::string keys;
  // The list is built here from the catalogue and not with catalogKeyList, so a changed order or
  // separator in that function makes the search below fail.
  for (const auto& item : model::Catalog()) keys += (keys.empty() ? "" : ", ") + std::string(item.Key);
  const auto at = prompt.find(keys);
  ASSERT_NE(at, std::string::npos);
  // Checks the joint before the keys; the closing part below checks the one after them. Together
  // they show that nothing else stands between the three pieces of the prompt.
  EXPECT_THAT(prompt.substr(0, at), EndsWith("use only these exact strings): "));
  const std::string closing = prompt.substr(at + keys.size());
  EXPECT_THAT(closing, StartsWith("\n\nSwiss notes:"));
  EXPECT_THAT(closing, HasSubstr("MwSt"));
  EXPECT_THAT(closing, HasSubstr("reconcile the line amounts with the printed total"));
  // Field names that DecodeFields reads, the lists of allowed values, and the page marker in the
  // form that callMistralOCR writes. The invoice's types lack "cleaning", which only the line
  // items' kinds have, so both lists are looked for.
  for (const char* word : {"\"invoices\"", "\"line_items\"", "\"catalog_items\"", "\"reason\"", "\"pages\":[1]",
                           "werkstatt, tires, upgrade, fee, other", "werkstatt, tires, upgrade, fee, cleaning, other",
                           "wear, age, damage, preventive, seasonal, recall, mfk", "<!-- page 1 -->"}) {
    EXPECT_THAT(prompt, HasSubstr(word));
  }
}

}  // namespace
}  // namespace kamvoral::tco::scan
