/*
 * Sends a document through OCR and a chat completion, and turns the reply into invoices.
 * callMistralWithDoc runs callMistralOCR and hands the joined page text to callMistralExtract,
 * which adds the prompt through callDocChat and gives the reply to parseExtractionResult. The
 * first step that fails ends the chain, so no extraction is sent after a failed OCR. Both requests
 * judge their answer in the same order: transport, decoding, status, error object, then missing
 * content. The calls share no changing state; the prompt is built once and then only read.
 */
#include "features/tco/scan/doc_client.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "features/tco/ai_client.h"
#include "internal/json/writer.h"
#include "internal/model/catalog.h"

namespace kamvoral::tco::scan {

// A key missing from the reply is no error and leaves the member at its default, while a value of
// the wrong type fails the whole decode. The key names must match those in the shape that
// kInvoiceInstructions shows the model.
void DecodeFields(json::Object& o, ocrLineItem& x) {
  o.Field("description", x.Description).Field("amount", x.Amount).Field("kind", x.Kind);
  o.Field("catalog_items", x.CatalogItems).Field("reason", x.Reason);
}

// SourceSlot is left out on purpose: it does not come from the reply and stays 0 after decoding.
void DecodeFields(json::Object& o, OCRExtraction& x) {
  o.Field("date", x.Date).Field("amount", x.Amount).Field("currency", x.Currency).Field("mileage", x.Mileage);
  o.Field("description", x.Description).Field("type", x.Type).Field("vendor", x.Vendor);
  o.Field("confidence", x.Confidence).Field("line_items", x.LineItems).Field("pages", x.Pages);
}

namespace {

// ---- the answers as far as they are read ----

struct apiError {
  std::string Message;
};
void DecodeFields(json::Object& o, apiError& x) { o.Field("message", x.Message); }

struct ocrPage {
  std::int64_t Index = 0;
  std::string Markdown;
};
void DecodeFields(json::Object& o, ocrPage& x) { o.Field("index", x.Index).Field("markdown", x.Markdown); }

struct ocrAPIResponse {
  std::vector<ocrPage> Pages;
  // Optional, so that an answer without an error object can be told from one whose message is
  // empty.
  std::optional<apiError> Error;
};
void DecodeFields(json::Object& o, ocrAPIResponse& x) { o.Field("pages", x.Pages).Field("error", x.Error); }

struct extractResult {
  std::vector<OCRExtraction> Invoices;
};
void DecodeFields(json::Object& o, extractResult& x) { o.Field("invoices", x.Invoices); }

// The text of a failed status: the error object's message, else the start of the body.
std::string APIErrorDetail(long status, const std::optional<apiError>& err, std::string_view body) {
  if (err) return err->Message;
  // The body is cut by characters here, not bytes, so a multi-byte letter at the limit stays
  // whole.
  return fmt::format("HTTP {}: {}", status, FirstChars(body, 200));
}

}  // namespace

// ---- requests ----

std::string OCRRequestJSON(std::string_view doc_type, std::string_view image_uri,
                           std::string_view document_uri) {
  json::Writer w;
  w.BeginObject().Field("model", kOCRModel);
  w.Key("document").BeginObject().Field("type", doc_type);
  if (!image_uri.empty()) w.Field("image_url", image_uri);
  // This must stay the last field of the document, and the document the last field of the request:
  // callMistralOCR counts back over the closing quote and two braces to find where the base64
  // goes.
  if (!document_uri.empty()) w.Field("document_url", document_uri);
  w.EndObject().EndObject();
  return w.Str();
}

std::string ExtractRequestJSON(std::string_view content, int max_tokens) {
  return TextRequestJSON(kExtractModel, content, max_tokens);
}

// ---- OCR ----

Result<std::string> callMistralOCR(std::string_view api_key, std::string_view doc_type,
                                   std::string_view image_uri, const DocURI& document_uri,
                                   const DocCallOptions& opts) {
  // An encoded document's base64 goes right after its prefix, before the quote that closes the
  // URI and the two objects: {…"document_url":"<prefix><base64>"}}.
  const std::string body = OCRRequestJSON(doc_type, image_uri, document_uri.text);
  AIPost post{.noun = "OCR",
              .path = kOCRPath,
              .body = body,
              .timeout = opts.ocr_timeout,
              .max_response_bytes = kOCRMaxResponseBytes,
              .stop = opts.stop};
  // The prefix must not be empty for an encoded document. OCRRequestJSON leaves out an empty URI,
  // and then there would be no closing quote to insert before.
  if (document_uri.encoded) {
    post.encoded = document_uri.raw.bytes;
    post.encoded_fd = document_uri.raw.fd;
    post.encoded_offset = document_uri.raw.offset;
    // With kPDFURIPrefix the body is 111 bytes long and ends in the quote and two braces, so the
    // base64 goes in at 108, the position of that quote.
    post.encoded_at = body.size() - 3;
  }
  auto answer = PostAI(api_key, post);
  if (!answer) return tl::unexpected(answer.error());
  // The service may repeat the key in its answer, so each error built from the answer below goes
  // through here. Use it for any new error that quotes the body or the service's message.
  auto fail = [&](const std::string& message) { return Fail(RedactKey(message, api_key)); };

  ocrAPIResponse doc;
  // Decoding comes before the status check, so a 502 with an empty body or a 504 with an HTML page
  // is reported as a decode error that names the status, not as an API error.
  if (Status s = json::DecodeText(answer->body, doc); !s) {
    return fail(fmt::format("decode OCR response (HTTP {}): {} (body: {})", answer->status, s.error().message,
                            FirstChars(answer->body, 200)));
  }
  if (answer->status != 200) {
    return fail("mistral OCR API error: " + APIErrorDetail(answer->status, doc.Error, answer->body));
  }
  // An error object wins over pages: an answer with status 200 that carries both still fails.
  if (doc.Error) return fail("mistral OCR error: " + doc.Error->Message);
  if (doc.Pages.empty()) return fail("mistral OCR returned no pages");

  std::string text;
  // Pages keep the order of the answer and are not sorted. Their number comes from the index, so
  // skipping a blank page does not renumber the others: indexes 2, 0 (blank) and 1 give page 3,
  // then page 2. If every page is blank, the result is an empty string and still a success.
  for (const ocrPage& page : doc.Pages) {
    if (page.Markdown.empty()) continue;
    if (!text.empty()) text += "\n\n";
    text += fmt::format("<!-- page {} -->\n", page.Index + 1);
    text += page.Markdown;
  }
  return text;
}

// ---- extraction ----

const DocChatTexts kInvoiceChatTexts{
    .create = "create extract request",
    .call = "call mistral extract",
    .read = "read extract response",
    .decode = "decode extract response",
    .decode_quotes_bytes = false,
    .error = "mistral extract error",
    .no_choices = "mistral extract returned no choices",
    .api_error = "mistral extract API error",
    .api_error_quotes_body = true,
};

Result<std::string> callDocChat(std::string_view api_key, const DocChatTexts& texts, std::string_view text,
                                std::string_view prompt, int max_tokens, const DocCallOptions& opts) {
  // The document's text comes first and the instructions last, with the separator between them.
  std::string content;
  content.reserve(text.size() + kPromptSeparator.size() + prompt.size());
  content.append(text).append(kPromptSeparator).append(prompt);
  const std::string body = ExtractRequestJSON(content, max_tokens);
  AIPost post{.noun = "extract",
              .path = kChatCompletionsPath,
              .body = body,
              .timeout = opts.extract_timeout,
              .max_response_bytes = kExtractMaxResponseBytes,
              .stop = opts.stop,
              .create_context = texts.create,
              .call_context = texts.call,
              .read_context = texts.read};
  auto answer = PostAI(api_key, post);
  if (!answer) return tl::unexpected(answer.error());
  auto fail = [&](const std::string& message) { return Fail(RedactKey(message, api_key)); };
  // A view into the answer's body, so it is valid only as long as answer lives.
  const std::string_view raw = answer->body;

  auto decoded = DecodeChatAnswer(raw);
  if (!decoded) {
    // The two cuts differ for text outside ASCII. Of 300 two-byte letters, the byte cut keeps 100
    // and the character cut 200; the byte cut can also split a letter in the middle.
    const std::string quoted = texts.decode_quotes_bytes ? std::string(raw.substr(0, 200)) : FirstChars(raw, 200);
    return fail(fmt::format("{} (HTTP {}): {} (body: {})", texts.decode, answer->status, decoded.error().message,
                            quoted));
  }
  // The detail is the error object's message if there is one. Otherwise a status 500 with the body
  // {} reads "HTTP 500: {}" when the texts ask for the body, and just "HTTP 500" when they do not.
  if (answer->status != 200) {
    std::string detail;
    if (decoded->error) {
      detail = *decoded->error;
    } else if (texts.api_error_quotes_body) {
      detail = fmt::format("HTTP {}: {}", answer->status, FirstChars(raw, 200));
    } else {
      detail = fmt::format("HTTP {}", answer->status);
    }
    return fail(fmt::format("{}: {}", texts.api_error, detail));
  }
  // Checked before the choice, so an error object next to a usable choice still fails the call.
  if (decoded->error) return fail(fmt::format("{}: {}", texts.error, *decoded->error));
  // Only a missing choice is an error here. The content itself is not examined; that is left to
  // the caller's parser.
  if (!decoded->has_choice) return fail(std::string(texts.no_choices));
  return std::move(decoded->content);
}

Result<std::vector<OCRExtraction>> callMistralExtract(std::string_view api_key, std::string_view ocr_text,
                                                      int max_tokens, const DocCallOptions& opts) {
  auto reply = callDocChat(api_key, kInvoiceChatTexts, ocr_text, invoicePrompt(), max_tokens, opts);
  if (!reply) return tl::unexpected(reply.error());
  return parseExtractionResult(*reply);
}

int invoiceMaxTokens(std::int64_t pages) {
  // The page count is clamped in 64 bits before the multiplication and the cast, so no count can
  // overflow: -2 becomes 1 and gives 1024, 3 gives 3072, and 9 becomes 8 and gives 8192.
  return static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(pages, 1), 8) * 1024);
}

Result<std::vector<OCRExtraction>> callMistralWithDoc(std::string_view api_key, std::string_view doc_type,
                                                      std::string_view image_uri, const DocURI& document_uri,
                                                      std::int64_t pages, const DocCallOptions& opts) {
  auto text = callMistralOCR(api_key, doc_type, image_uri, document_uri, opts);
  if (!text) return Wrap("OCR step", text.error());
  // The page count given by the caller only sets the token limit; it is not compared with the
  // pages that OCR returned. Blank OCR text is sent to the extraction as well.
  return callMistralExtract(api_key, *text, invoiceMaxTokens(pages), opts);
}

Result<std::vector<OCRExtraction>> parseExtractionResult(std::string_view reply) {
  const std::string text = stripJSONFences(reply);
  extractResult result;
  // One value of the wrong type rejects the whole reply, even if other invoices in it are fine: a
  // mileage sent as the string "123'456" ends here.
  if (Status s = json::DecodeText(text, result); !s) {
    return Fail(fmt::format("parse extraction JSON: {} (raw: {})", s.error().message, FirstChars(text, 200)));
  }
  if (result.Invoices.empty()) {
    // Some answers leave out the wrapper and give the one invoice itself.
    OCRExtraction bare;
    // A failed second decode is not reported by itself; the reply then ends in the "no invoices"
    // error below. The check on amount, date and line items is needed because objects such as
    // {"invoices":[]} or {"vendor":"Garage Muster"} also decode, with these three left at their
    // defaults, and would otherwise count as an invoice.
    if (json::DecodeText(text, bare) && (bare.Amount != 0 || !bare.Date.empty() || !bare.LineItems.empty())) {
      result.Invoices.push_back(std::move(bare));
    }
  }
  if (result.Invoices.empty()) {
    return Fail(fmt::format("extraction returned no invoices (raw: {})", FirstChars(text, 200)));
  }
  // A member of a local is not moved implicitly on return, so std::move is what avoids copying the
  // list.
  return std::move(result.Invoices);
}

// ---- the invoice prompt ----

namespace {

// The text must end right where the key list begins, since buildOCRPrompt appends the keys without
// a separator. The shape line has to agree with DecodeFields, and the page markers it describes
// are those written by callMistralOCR. Mileage is asked for without apostrophes because a quoted
// number does not decode into an integer.
constexpr std::string_view kInvoiceInstructions =
    R"(You are an invoice parsing assistant for a Swiss vehicle cost tracker. The text below was read by OCR from a scanned invoice; it may be in German, French or Italian. Page boundaries are marked with comments such as <!-- page 1 -->, numbered from 1.

The text may hold more than one invoice, for example several bills stapled into one PDF. Group the pages into invoices. Start a new invoice only at a clear boundary: another letterhead or vendor, a new invoice or reference number, or a grand total that starts again. When in doubt, treat everything as one invoice: a wrong split is worse than a missed one.

Return a JSON object only, without markdown and without explanation, of this shape:
{"invoices":[{"date":"YYYY-MM-DD","amount":0.00,"currency":"CHF","mileage":0,"description":"...","type":"werkstatt","vendor":"...","confidence":0.0,"pages":[1],"line_items":[{"description":"...","amount":0.00,"kind":"werkstatt","catalog_items":["..."],"reason":""}]}]}

Rules for each invoice:
- pages: the 1-based page numbers this invoice spans.
- date: the invoice date, converted to YYYY-MM-DD from day.month.year or any other form.
- amount: the printed grand total including VAT, copied as printed, never summed from the lines. Take the sum of the lines only when no total is printed or readable. A page carry-forward ("Übertrag", "Zwischentotal übertrag", "report", "à reporter", "riporto") is never the total: then the scan is missing its last page, so take the sum of the lines and lower the confidence.
- currency: CHF unless another currency is stated.
- mileage: the odometer reading in km, 0 when absent; remove apostrophe separators (123'456 becomes 123456).
- description: a short description of the work, at most 80 characters, in the document's language.
- type: one of werkstatt, tires, upgrade, fee, other.
- vendor: the garage or shop name.
- confidence: your confidence in the extraction, 0.0 to 1.0.
- line_items: the invoice positions; an empty array when none are visible.

Rules for each line item:
- kind: one of werkstatt, tires, upgrade, fee, cleaning, other.
- catalog_items: the maintenance catalogue keys this line covers; several are allowed.
- reason: one of wear, age, damage, preventive, seasonal, recall, mfk, or empty.

Mirror the invoice's structure:
- One priced labour position followed by an unpriced list of tasks becomes one line item that carries the labour price (or the labour subtotal) and every listed task as a catalogue key. Do not make one line per task and do not invent prices.
- Every priced material or parts row becomes its own line item with its own catalogue keys.
- Subtotals, VAT lines and rounding lines are never line items.

Kinds:
- werkstatt: workshop work and repairs.
- tires: tyres and wheel work.
- upgrade: improvements and retrofits.
- fee: fees such as disposal, stickers, penalties.
- cleaning: cleaning and care.
- other: anything else.

Maintenance catalogue keys (use only these exact strings): )";

// The raw string begins directly after the parenthesis, so its first two line breaks are part of
// the prompt and set the notes apart from the key list.
constexpr std::string_view kInvoiceClosingNotes = R"(

Swiss notes:
- Mileages use the apostrophe as thousands separator (123'456 km).
- VAT appears as MwSt (German), TVA (French) or IVA (Italian).
- One line may cover several catalogue items: a major service naming oil, air filter and cabin filter lists all three keys.
- Below a confidence of 0.6, still extract every value as your best guess.
- Each position takes the price printed in its own row. Fold unpriced tasks into the one labour line instead of listing them at 0.00. Use 0.00 only for a position that is explicitly included in another price; no line with a printed price stays at 0.00.
- Before finishing, reconcile the line amounts with the printed total. When they do not add up, read the rows again. When they still cannot be reconciled, keep the printed total as the amount and lower the confidence.)";

}  // namespace

std::string catalogKeyList() {
  std::string out;
  for (const model::CatalogItem& item : model::Catalog()) {
    if (!out.empty()) out += ", ";
    out += item.Key;
  }
  return out;
}

std::string buildOCRPrompt() {
  return std::string(kInvoiceInstructions) + catalogKeyList() + std::string(kInvoiceClosingNotes);
}

const std::string& invoicePrompt() {
  // The language runs this initialisation once even if several threads arrive together; the others
  // wait for it. The reference stays valid until the program ends, and a later change to the
  // catalogue would not show up in it.
  static const std::string prompt = buildOCRPrompt();
  return prompt;
}

}  // namespace kamvoral::tco::scan
