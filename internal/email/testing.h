// Test helpers: take a rendered message apart again (headers, MIME parts, quoted-printable,
// RFC 2047 words, base64), so tests check what a mail reader would see. Header only.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kamvoral::email::testing {

struct Part {
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;

  std::string Header(std::string_view name) const {
    for (auto& [k, v] : headers) {
      if (k == name) return v;
    }
    return "";
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (auto& [k, v] : headers) out.push_back(k);
    return out;
  }
};

// Headers up to the first empty line, then the body.
inline Part ParsePart(std::string_view raw) {
  Part p;
  size_t end = raw.find("\r\n\r\n");
  std::string_view head = raw.substr(0, end);
  p.body = end == std::string_view::npos ? "" : std::string(raw.substr(end + 4));
  for (size_t pos = 0; pos < head.size();) {
    size_t nl = head.find("\r\n", pos);
    std::string_view line = head.substr(pos, nl == std::string_view::npos ? head.npos : nl - pos);
    size_t colon = line.find(": ");
    if (colon != std::string_view::npos) {
      p.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 2;
  }
  return p;
}

// The boundary parameter of a Content-Type value, without its quotes.
inline std::string BoundaryOf(std::string_view content_type) {
  size_t at = content_type.find("boundary=\"");
  if (at == std::string_view::npos) return "";
  at += 10;
  return std::string(content_type.substr(at, content_type.find('"', at) - at));
}

// The parts between "--b" lines, up to "--b--".
inline std::vector<Part> SplitMultipart(std::string_view body, const std::string& b) {
  std::vector<Part> out;
  const std::string delim = "--" + b + "\r\n", last = "--" + b + "--";
  size_t pos = body.find(delim);
  while (pos != std::string_view::npos) {
    size_t start = pos + delim.size();
    size_t next = body.find("--" + b, start);
    if (next == std::string_view::npos) break;
    out.push_back(ParsePart(body.substr(start, next - start)));
    if (body.substr(next, last.size()) == last) break;
    pos = next;
  }
  return out;
}

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Quoted-printable back to text; CRLF line ends stay CRLF.
inline std::string DecodeQP(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '=' && i + 2 < s.size() && s[i + 1] == '\r' && s[i + 2] == '\n') {
      i += 2;
    } else if (s[i] == '=' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// "=?utf-8?q?Pr=C3=BCfung?=" words separated by blanks, back to text.
inline std::string DecodeWords(std::string_view s) {
  std::string out;
  for (size_t pos = 0; pos < s.size();) {
    size_t start = s.find("=?utf-8?q?", pos);
    if (start == std::string_view::npos) return out + std::string(s.substr(pos));
    size_t end = s.find("?=", start + 10);
    std::string_view w = s.substr(start + 10, end - start - 10);
    for (size_t i = 0; i < w.size(); i++) {
      if (w[i] == '_') {
        out += ' ';
      } else if (w[i] == '=' && i + 2 < w.size()) {
        out += static_cast<char>(HexValue(w[i + 1]) * 16 + HexValue(w[i + 2]));
        i += 2;
      } else {
        out += w[i];
      }
    }
    pos = end + 2;
    if (pos < s.size() && s[pos] == ' ') pos++;
  }
  return out;
}

inline std::string DecodeBase64(std::string_view s) {
  std::string clean;
  for (char c : s) {
    if (c != '\r' && c != '\n') clean += c;
  }
  std::string out(clean.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return "";
  size_t pad = 0;
  if (!clean.empty() && clean.back() == '=') pad++;
  if (clean.size() > 1 && clean[clean.size() - 2] == '=') pad++;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// The lines of a CRLF text (the last, empty piece after a final CRLF left out).
inline std::vector<std::string> Lines(std::string_view s) {
  std::vector<std::string> out;
  for (size_t pos = 0; pos < s.size();) {
    size_t nl = s.find("\r\n", pos);
    if (nl == std::string_view::npos) {
      out.emplace_back(s.substr(pos));
      break;
    }
    out.emplace_back(s.substr(pos, nl - pos));
    pos = nl + 2;
  }
  return out;
}

}  // namespace kamvoral::email::testing
