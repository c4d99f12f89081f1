// The AI service's document calls: OCR turns a whole PDF or one prepared photograph into page
// texts, and a chat completion turns that text plus an extraction prompt into JSON. The invoice,
// booklet and registration scans all send exactly these two requests and differ only in the
// prompt, the token limit and the names in their error texts. This file also holds the invoice
// prompt, the invoice extraction and the parser of its answer.
//
// Each call is one request with its own client and time-out, not tied to the browser's request;
// nothing is retried. Error texts never carry the user's key.
//
//   auto invoices = scan::callMistralWithDoc(key, scan::kDocImage,
//                                            scan::kImageURIPrefix + jpeg_b64, "", 1);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "features/tco/scan/document.h"
#include "internal/base/result.h"
#include "internal/json/decode.h"

namespace kamvoral::tco::scan {

inline constexpr std::string_view kOCRPath = "/v1/ocr";
inline constexpr std::string_view kOCRModel = "mistral-ocr-latest";
inline constexpr std::string_view kExtractModel = "mistral-small-latest";

// The document types of an OCR request and the data-URI prefixes of their documents.
inline constexpr std::string_view kDocImage = "image_url";
inline constexpr std::string_view kDocPDF = "document_url";
inline constexpr std::string_view kImageURIPrefix = "data:image/jpeg;base64,";
inline constexpr std::string_view kPDFURIPrefix = "data:application/pdf;base64,";

// What separates the document's text from the instructions in an extraction message.
inline constexpr std::string_view kPromptSeparator = "\n\n---\n\n";

inline constexpr std::chrono::milliseconds kOCRTimeout{90000};
inline constexpr std::chrono::milliseconds kExtractTimeout{60000};
// The most of an answer that is read: OCR of a long PDF is a few hundred kilobytes of text.
inline constexpr std::size_t kOCRMaxResponseBytes = 64u << 20;
inline constexpr std::size_t kExtractMaxResponseBytes = 8u << 20;

// The document URI of an OCR request: the URI as text, or a prefix followed by the standard
// base64 of bytes that are encoded while the request is sent, so that a large document is never
// held a second time.
struct DocURI {
  DocURI(std::string_view uri) : text(uri) {}    // NOLINT: a URI given as text
  DocURI(const std::string& uri) : text(uri) {}  // NOLINT
  DocURI(const char* uri) : text(uri) {}         // NOLINT
  // A document in an open file is read from the file piece by piece, not through memory.
  static DocURI Encoded(std::string_view prefix, const Document& doc) {
    DocURI u(prefix);
    u.raw = doc;
    u.encoded = true;
    return u;
  }

  std::string_view text;  // the URI, or its prefix when encoded
  Document raw{""};       // the bytes whose base64 follows the prefix
  bool encoded = false;
};

// Time-outs (tests shorten them) and the stop of the program, for both calls.
struct DocCallOptions {
  std::chrono::milliseconds ocr_timeout{kOCRTimeout};
  std::chrono::milliseconds extract_timeout{kExtractTimeout};
  std::stop_token stop;
};

// One position of an invoice as extracted.
struct ocrLineItem {
  std::string Description;
  double Amount = 0;
  std::string Kind;                       // a journal category
  std::vector<std::string> CatalogItems;  // service catalogue keys
  std::string Reason;                     // wear, age, damage, … or empty; any value is kept
};

// One invoice as extracted.
struct OCRExtraction {
  std::string Date;  // expected YYYY-MM-DD
  double Amount = 0;  // the printed grand total including VAT
  std::string Currency;
  std::int64_t Mileage = 0;  // km, 0 when absent
  std::string Description;
  std::string Type;  // journal category
  std::string Vendor;
  double Confidence = 0;  // 0.0 … 1.0
  std::vector<ocrLineItem> LineItems;
  std::vector<std::int64_t> Pages;  // 1-based pages of the document
  int SourceSlot = 0;  // not in JSON: the staged upload slot (batch scans)
};

void DecodeFields(json::Object& o, ocrLineItem& x);
void DecodeFields(json::Object& o, OCRExtraction& x);

// The body of an OCR request: {"model":"mistral-ocr-latest","document":{"type":…,
// "image_url"|"document_url":…}}, an empty URI left out.
std::string OCRRequestJSON(std::string_view doc_type, std::string_view image_uri,
                           std::string_view document_uri);

// The body of an extraction request: {"model":"mistral-small-latest","messages":[{"role":"user",
// "content":…}],"response_format":{"type":"json_object"},"max_tokens":…}.
std::string ExtractRequestJSON(std::string_view content, int max_tokens);

// Reads the document: POST /v1/ocr with the one URI that matches the type (pass "" for the
// other). Returns the pages that have text, each as "<!-- page N -->\n<text>" with N its index
// + 1, joined by an empty line; "" when every page is empty. Errors:
//   "create OCR request: %w", "call mistral OCR: %w", "read OCR response: %w",
//   "decode OCR response (HTTP %d): %w (body: %.200s)",
//   "mistral OCR error: %s" (status 200 with an error object), "mistral OCR returned no pages",
//   "mistral OCR API error: %s" (another status: the error's message, else "HTTP %d: %.200s").
Result<std::string> callMistralOCR(std::string_view api_key, std::string_view doc_type,
                                   std::string_view image_uri, const DocURI& document_uri,
                                   const DocCallOptions& opts = {});

// The error texts of one kind of extraction call. The invoice, booklet and registration calls
// send the same request and word their failures each in their own way.
struct DocChatTexts {
  std::string_view create;      // "create extract request: %w"
  std::string_view call;        // "call mistral extract: %w" (transport, time-out)
  std::string_view read;        // "read extract response: %w"
  std::string_view decode;      // "decode extract response (HTTP %d): %w (body: %.200s)"
  bool decode_quotes_bytes;     // the body quoted by its first 200 bytes, not characters
  std::string_view error;       // "mistral extract error: %s" (status 200 with an error object)
  std::string_view no_choices;  // "mistral extract returned no choices"
  std::string_view api_error;   // "mistral extract API error: %s" (another status)
  bool api_error_quotes_body;   // without an error object: "HTTP %d: %.200s", else "HTTP %d"
};

// The texts of the invoice extraction.
extern const DocChatTexts kInvoiceChatTexts;

// One extraction chat completion: the content is text + kPromptSeparator + prompt. Returns the
// first choice's message content as sent, or an error worded by `texts`.
Result<std::string> callDocChat(std::string_view api_key, const DocChatTexts& texts, std::string_view text,
                                std::string_view prompt, int max_tokens, const DocCallOptions& opts = {});

// The invoice extraction of a document's OCR text with invoicePrompt(); the reply goes through
// parseExtractionResult, whose result or error is returned unchanged.
Result<std::vector<OCRExtraction>> callMistralExtract(std::string_view api_key, std::string_view ocr_text,
                                                      int max_tokens, const DocCallOptions& opts = {});

// The token limit of an invoice extraction: max(1, pages) × 1024, at most 8192.
int invoiceMaxTokens(std::int64_t pages);

// OCR, then the invoice extraction with the limit of the page count. An OCR failure is wrapped
// as "OCR step: %w"; the extraction's result and error are returned as they are.
Result<std::vector<OCRExtraction>> callMistralWithDoc(std::string_view api_key, std::string_view doc_type,
                                                      std::string_view image_uri, const DocURI& document_uri,
                                                      std::int64_t pages, const DocCallOptions& opts = {});

// Reads an extraction reply, without one surrounding code fence (stripJSONFences): {"invoices":[…]}, or a bare invoice object that has an amount, a
// date or a line item. Errors: "parse extraction JSON: %w (raw: %.200s)",
// "extraction returned no invoices (raw: %.200s)". No field is changed.
Result<std::vector<OCRExtraction>> parseExtractionResult(std::string_view reply);

// The keys of the service catalogue in catalogue order, joined by ", ", as the prompts list them.
std::string catalogKeyList();

// The invoice extraction prompt: the instructions, the service catalogue's keys in catalogue
// order joined by ", ", and the closing notes.
std::string buildOCRPrompt();
// buildOCRPrompt() made once (at start, or on first use) and read-only afterwards.
const std::string& invoicePrompt();

}  // namespace kamvoral::tco::scan
