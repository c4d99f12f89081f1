#include "internal/json/decode.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kamvoral::json {
namespace {

struct Item {
  std::string Name;
  double Price = 0;
  std::vector<std::string> Tags;
};

void DecodeFields(Object& o, Item& x) { o.Field("name", x.Name).Field("price", x.Price).Field("tags", x.Tags); }

struct Record {
  std::string Date;
  std::int64_t Km = 0;
  int Count = 0;
  bool Done = false;
  double Share = 0;
  std::vector<Item> Items;
  std::vector<int> Pages;
  int Column = -1;  // a field that starts at something other than zero
};

void DecodeFields(Object& o, Record& x) {
  o.Field("date", x.Date).Field("km", x.Km).Field("count", x.Count).Field("done", x.Done);
  o.Field("share", x.Share).Field("items", x.Items).Field("pages", x.Pages).Field("column", x.Column);
}

TEST(StrictDecode, ReadsFieldsWithoutRegardToCaseAndIgnoresUnknownKeys) {
  Record r;
  ASSERT_TRUE(DecodeText(R"({"DATE":"2024-03-01","Km":123456,"count":2,"done":true,"share":0.5,
      "items":[{"Name":"Öl","price":12.5,"tags":["oil"]},null],"pages":[1,2],"extra":{"x":[1]}})",
                         r));
  EXPECT_EQ(r.Date, "2024-03-01");
  EXPECT_EQ(r.Km, 123456);
  EXPECT_EQ(r.Count, 2);
  EXPECT_TRUE(r.Done);
  EXPECT_EQ(r.Share, 0.5);
  ASSERT_EQ(r.Items.size(), 2u);
  EXPECT_EQ(r.Items[0].Name, "Öl");
  EXPECT_EQ(r.Items[0].Tags, std::vector<std::string>{"oil"});
  EXPECT_EQ(r.Items[1].Name, "");  // a null element is a zero record
  EXPECT_EQ(r.Pages, (std::vector<int>{1, 2}));
  EXPECT_EQ(r.Column, -1);
}

TEST(StrictDecode, NullLeavesTheFieldAsItIs) {
  Record r;
  ASSERT_TRUE(DecodeText(R"({"date":null,"km":null,"items":null,"column":null})", r));
  EXPECT_EQ(r.Date, "");
  EXPECT_EQ(r.Km, 0);
  EXPECT_EQ(r.Column, -1);
  ASSERT_TRUE(DecodeText("null", r));
}

struct Answer {
  std::optional<Item> Error;
};
void DecodeFields(Object& o, Answer& x) { o.Field("error", x.Error); }

TEST(StrictDecode, AnOptionalObjectIsPresentUnlessAbsentOrNull) {
  Answer a;
  ASSERT_TRUE(DecodeText(R"({"error":{"name":"bad key"}})", a));
  ASSERT_TRUE(a.Error);
  EXPECT_EQ(a.Error->Name, "bad key");
  ASSERT_TRUE(DecodeText(R"({"error":null})", a));
  EXPECT_FALSE(a.Error);
  ASSERT_TRUE(DecodeText(R"({"Error":{}})", a));
  EXPECT_TRUE(a.Error);
  EXPECT_FALSE(DecodeText(R"({"error":"bad key"})", a));
}

TEST(StrictDecode, TheLaterOfTwoKeysDifferingInCaseWins) {
  Record r;
  ASSERT_TRUE(DecodeText(R"({"km":1,"KM":2})", r));
  EXPECT_EQ(r.Km, 2);
}

// The same rules hold for objects past the size where members are found through the index: in
// the order of the text, any letter case, a key given twice keeping its first place and its
// later value; erasing and copying keep every member findable.
TEST(StrictDecode, ManyKeysKeepOrderCaseAndDuplicates) {
  for (size_t filler : {0u, 5u, 3000u}) {
    std::string text = "{";
    for (size_t i = 0; i < filler; i++) text += "\"f" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += R"("km":1,"date":"2024-01-01","KM":2,"Date":"2025-02-02","km":3,"COUNT":7,"x":null})";
    auto doc = Parse(text);
    ASSERT_TRUE(doc) << doc.error().message;
    // An exact duplicate keeps its first place with the later value.
    ASSERT_EQ(doc->size(), filler + 6) << filler;
    std::vector<std::string> tail;
    for (auto it = doc->begin(); it != doc->end(); ++it) {
      if (it.key()[0] != 'f') tail.push_back(it.key() + "=" + it->dump());
    }
    EXPECT_EQ(tail, (std::vector<std::string>{"km=3", R"(date="2024-01-01")", "KM=2", R"(Date="2025-02-02")",
                                              "COUNT=7", "x=null"}))
        << filler;
    if (filler > 0) {
      EXPECT_EQ(doc->begin().key(), "f0");
      EXPECT_EQ(doc->at("f" + std::to_string(filler - 1)), filler - 1);
    }
    EXPECT_TRUE(doc->contains("KM"));
    EXPECT_FALSE(doc->contains("Km"));
    EXPECT_EQ(doc->find("nope"), doc->end());

    // Case-blind fields see their keys in text order: km (3), then KM (2) wins.
    Record r;
    ASSERT_TRUE(DecodeValue(*doc, Path(), r));
    EXPECT_EQ(r.Km, 2) << filler;
    EXPECT_EQ(r.Date, "2025-02-02");
    EXPECT_EQ(r.Count, 7);
    Object o(*doc, Path());
    EXPECT_TRUE(o.Has("x"));
    EXPECT_FALSE(o.HasValue("X"));
    EXPECT_TRUE(o.HasValue("count"));
    EXPECT_FALSE(o.Has("column"));

    // Writing a document out gives its members in the order they stand.
    Doc copy = *doc;
    copy.erase("KM");
    copy["added"] = true;
    EXPECT_FALSE(copy.contains("KM"));
    EXPECT_TRUE(copy.contains("km"));
    EXPECT_TRUE(copy.contains("added"));
    EXPECT_EQ(copy.size(), filler + 6);
    const std::string dumped = copy.dump();
    EXPECT_LT(dumped.find("\"km\":3"), dumped.find("\"Date\""));
    EXPECT_LT(dumped.find("\"x\":null"), dumped.find("\"added\":true"));
    EXPECT_EQ(Doc::parse(dumped), copy);
    if (filler > 0) {
      EXPECT_EQ(copy.at("f0"), 0);
    }
  }
}

// Keys that are all one word in different letter case: each spelling is a member of its own,
// found as written, and a case-blind field sees every one of them in the order of the text, the
// last one winning, at the top and nested, however many spellings there are.
TEST(StrictDecode, SpellingsOfOneWordInEveryCaseKeepEveryRule) {
  const std::string word = "descriptionoftheentry";  // 21 letters: room for 2^21 spellings
  const auto spelling = [&](size_t i) {
    std::string s = word;
    for (size_t b = 0; b < s.size(); b++) {
      if (i >> b & 1) s[b] = static_cast<char>(s[b] - 32);
    }
    return s;
  };
  struct Shape {
    const char* name;
    size_t spellings;
    bool nested;      // inside {"items":[...]} rather than at the top
    bool duplicates;  // each spelling given twice, the second time with another value
  } shapes[] = {
      {"a few", 12, false, false},
      {"many", 100000, false, false},
      {"many, nested", 20000, true, false},
      {"many, each twice", 20000, false, true},
  };
  struct Entry {
    std::string DescriptionOfTheEntry;
  };
  for (const Shape& sh : shapes) {
    std::string obj = "{";
    for (size_t i = 0; i < sh.spellings; i++) obj += "\"" + spelling(i) + "\":\"v" + std::to_string(i) + "\",";
    if (sh.duplicates) {
      for (size_t i = 0; i < sh.spellings; i++) obj += "\"" + spelling(i) + "\":\"w" + std::to_string(i) + "\",";
    }
    obj += "\"other\":1}";
    const std::string text = sh.nested ? R"({"items":[)" + obj + "]}" : obj;
    // 100,000 keys come to more than a body may hold; the index is what is tried here.
    auto parsed = Parse(text, {.max_bytes = 64u << 20});
    ASSERT_TRUE(parsed) << sh.name << ": " << parsed.error().message;
    const Doc& doc = sh.nested ? (*parsed)["items"][0] : *parsed;
    ASSERT_EQ(doc.size(), sh.spellings + 1) << sh.name;

    // Each spelling as written, in its place, with its later value when given twice.
    const char* value = sh.duplicates ? "w" : "v";
    for (size_t i : {size_t{0}, size_t{1}, sh.spellings / 2, sh.spellings - 1}) {
      ASSERT_TRUE(doc.contains(spelling(i))) << sh.name << " " << i;
      EXPECT_EQ(doc.at(spelling(i)), value + std::to_string(i)) << sh.name;
    }
    const auto& members = doc.get_ref<const Doc::object_t&>();
    for (size_t i : {size_t{0}, size_t{1}, sh.spellings / 2, sh.spellings - 1}) {
      EXPECT_EQ((members.begin() + static_cast<std::ptrdiff_t>(i))->first, spelling(i)) << sh.name;
    }
    EXPECT_FALSE(doc.contains(word + "x"));

    // Case-blind: every spelling in text order, so the last one written wins.
    const std::vector<size_t> seen = members.Matches("DESCRIPTIONOFTHEENTRY");
    ASSERT_EQ(seen.size(), sh.spellings) << sh.name;
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << sh.name;
    EXPECT_EQ(members.Matches("Other"), std::vector<size_t>{sh.spellings});
    EXPECT_TRUE(members.Matches(word.substr(1)).empty());
    Entry e;
    Object o(doc, Path());
    o.Field(word, e.DescriptionOfTheEntry);
    ASSERT_TRUE(o.Done()) << sh.name;
    EXPECT_EQ(e.DescriptionOfTheEntry, value + std::to_string(sh.spellings - 1)) << sh.name;

    // Taking one spelling out leaves the others, and the case-blind field, as they were.
    Doc copy = doc;
    copy.erase(spelling(sh.spellings - 1));
    EXPECT_EQ(copy.size(), sh.spellings) << sh.name;
    EXPECT_EQ(copy.get_ref<const Doc::object_t&>().Matches(word).size(), sh.spellings - 1) << sh.name;
    Object again(copy, Path());
    again.Field(word, e.DescriptionOfTheEntry);
    EXPECT_EQ(e.DescriptionOfTheEntry, value + std::to_string(sh.spellings - 2)) << sh.name;
  }
}

// A converted document (from a body first read another way) takes its members in the order given.
TEST(StrictDecode, ConvertedDocumentsFindEveryKey) {
  nlohmann::json plain = nlohmann::json::object();
  for (int i = 0; i < 100; i++) plain["k" + std::to_string(i)] = i;
  plain["Km"] = 9;
  Doc doc(plain);
  ASSERT_EQ(doc.size(), 101u);
  EXPECT_EQ(doc.at("k57"), 57);
  Record r;
  ASSERT_TRUE(DecodeValue(doc, Path(), r));
  EXPECT_EQ(r.Km, 9);
}

TEST(StrictDecode, AValueOfAnotherTypeFailsTheWholeAnswer) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"km":"123'456"})", "cannot decode string into km of type integer"},
      {R"({"km":12.5})", "cannot decode number into km of type integer"},
      {R"({"km":1e3})", "cannot decode number into km of type integer"},
      {R"({"km":12.0})", "cannot decode number into km of type integer"},
      {R"({"km":9223372036854775808})", "cannot decode number into km of type integer"},
      {R"({"count":3000000000})", "cannot decode number into count of type integer"},
      {R"({"share":"0.5"})", "cannot decode string into share of type number"},
      {R"({"done":"true"})", "cannot decode string into done of type boolean"},
      {R"({"date":20240301})", "cannot decode number into date of type string"},
      {R"({"items":{}})", "cannot decode object into items of type array"},
      {R"({"items":[{"price":"12"}]})", "cannot decode string into items[0].price of type number"},
      {R"({"items":[{"tags":[1]}]})", "cannot decode number into items[0].tags[0] of type string"},
      {R"([1])", "cannot decode array into the answer of type object"},
  };
  for (const auto& [text, want] : cases) {
    Record r;
    Status s = DecodeText(text, r);
    ASSERT_FALSE(s) << text;
    EXPECT_EQ(s.error().message, want) << text;
  }
}

TEST(StrictDecode, AnswersNestedDeeperThanAnyRecordFail) {
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(Parse(nested(64)));
  for (size_t depth : {65, 1'000'000}) {
    auto deep = Parse(nested(depth));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "nested deeper than 64 levels");
    EXPECT_EQ(deep.error().kind, kTooDeep);
  }
  EXPECT_TRUE(Parse("[\"" + std::string(100, '{') + "\"]"));
  EXPECT_TRUE(Parse("{\"a\":\"\\\"[[[\"}", {.max_nesting = 1}));
  EXPECT_FALSE(Parse(R"({"a":{}})", {.max_nesting = 1}));
}

// `open` and then units joined by commas up to about `size` bytes, then `close`.
std::string Repeated(std::string_view open, std::string_view unit, std::string_view close, size_t size) {
  std::string s(open);
  while (s.size() + unit.size() + close.size() < size) {
    s += unit;
    s += ',';
  }
  s.pop_back();
  return s + std::string(close);
}

TEST(BoundedParse, BodiesOfManySmallValuesAreRefusedWhileTheyAreRead) {
  // A 10 MB body of each shape holds far more than a document may; the parse stops at the bound,
  // so the syntax error at the end of each is never reached.
  const size_t kTen = 10'000'000;
  const std::string deep = std::string(60, '[') + std::string(60, ']');
  struct Case {
    const char* shape;
    std::string text;
  } cases[] = {
      {"empty objects", Repeated(R"({"z":[)", "{}", "] x", kTen)},
      {"small objects", Repeated(R"({"z":[)", R"({"a":1,"b":"x"})", "] x", kTen)},
      {"numbers", Repeated(R"({"z":[)", "0", "] x", kTen)},
      {"short strings", Repeated(R"({"z":[)", R"("a")", "] x", kTen)},
      {"deep arrays", Repeated(R"({"z":[)", deep, "] x", kTen)},
      {"members", Repeated("{", R"("k":{})", " x", kTen)},
      {"case variants", Repeated("{", R"("OdometerReadings":0)", " x", kTen)},
  };
  for (const Case& c : cases) {
    auto doc = Parse(c.text);
    ASSERT_FALSE(doc) << c.shape;
    EXPECT_EQ(doc.error().kind, kTooManyValues) << c.shape << ": " << doc.error().message;
    EXPECT_EQ(doc.error().message, "more values than a document may hold (24 MB)") << c.shape;
  }
  // Few values are taken whatever their size: one text of 10 MB.
  auto text = Parse("{\"csv_data\":\"" + std::string(kTen, 'x') + "\"}");
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ((*text)["csv_data"].get_ref<const std::string&>().size(), kTen);
}

TEST(BoundedParse, TheLargestFormsOfThePagesAreTaken) {
  // A reviewed batch of a thousand invoices of a dozen line items each, as the intake sends it.
  std::string position = R"({"description":"Ölwechsel inkl. Filter","amount":129.5,"quantity":1,"reason":"service","kind":"part"})";
  std::string positions = Repeated("[", position, "]", 12 * (position.size() + 1) + 2);
  std::string invoice = R"({"date":"2024-03-01","description":"Garage Muster AG, Service","art":"werkstatt",)"
                        R"("amount":1290.35,"km":123456,"included":true,"source_slot":42,"positions":)" +
                        positions + "}";
  std::string batch = Repeated(R"({"batch_id":"01HX","store_source":true,"invoices":[)", invoice, "]}",
                               1000 * (invoice.size() + 1) + 64);
  auto doc = Parse(batch);
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ((*doc)["invoices"].size(), 1000u);
  EXPECT_EQ((*doc)["invoices"][999]["positions"].size(), 12u);
}

TEST(BoundedParse, TheFirstValueMayBeFollowedByAnything) {
  EXPECT_FALSE(Parse(R"({"a":1} {"b":2})"));
  auto first = Parse(R"({"a":1} {"b":2})", {.first_value = true});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->dump(), R"({"a":1})");
  EXPECT_FALSE(Parse("", {.first_value = true}));
}

TEST(BoundedParse, ValuesLandWhereTheTextHasThem) {
  const std::string text =
      R"({"a":{"b":[1,{"c":"x"},[],"lang genug, um nicht im String selbst zu stehen"],"d":-2.5},"e":[[{}],null,true],)"
      R"("a":"zweites a ersetzt das erste","":"",)" "\"f\":18446744073709551615}";
  auto doc = Parse(text);
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->dump(), R"({"a":"zweites a ersetzt das erste","e":[[{}],null,true],"":"","f":18446744073709551615})");
  auto nested = Parse(R"([{"a":[{"b":"c"}]},"d"])");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->dump(), R"([{"a":[{"b":"c"}]},"d"])");
}

struct Pasted {
  std::string_view Text;
  bool Flag = false;
};

void DecodeFields(Object& o, Pasted& x) { o.Field("text", x.Text).Field("flag", x.Flag); }

TEST(StrictDecode, ALongTextIsReadWhereTheDocumentHoldsIt) {
  const std::string long_text(10'000'000, 'a');
  Doc doc;
  Pasted p;
  ASSERT_TRUE(DecodeTextInto(R"({"TEXT":")" + long_text + R"(","flag":true})", doc, p));
  EXPECT_EQ(p.Text, long_text);
  EXPECT_TRUE(p.Flag);
  EXPECT_EQ(p.Text.data(), doc["TEXT"].get_ref<const std::string&>().data());
  // The texts stay where they are when the document moves.
  Doc moved = std::move(doc);
  EXPECT_EQ(p.Text.data(), moved["TEXT"].get_ref<const std::string&>().data());

  Pasted q;
  Status s = DecodeTextInto(R"({"text":1})", doc, q);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "cannot decode number into text of type string");
}

TEST(StrictDecode, TextThatIsNotOneJSONValueFails) {
  for (const char* text : {"", "{", "{\"a\":1} x", "```json\n{}\n```", "{'a':1}"}) {
    Record r;
    Status s = DecodeText(text, r);
    ASSERT_FALSE(s) << text;
    EXPECT_EQ(s.error().message.find("[json.exception"), std::string::npos) << s.error().message;
  }
}

}  // namespace
}  // namespace kamvoral::json
