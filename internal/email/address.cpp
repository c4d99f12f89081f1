#include "internal/email/address.h"

#include <cstring>

namespace kamvoral::email {

namespace {

bool IsAtext(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (c >= 0x80) return true;  // UTF-8 in addresses and names (RFC 6532)
  return c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

// Control characters other than the tab; no part of a mailbox may carry one, escaped or not, so
// that what we write back into a header or an SMTP command is a clean address.
bool IsControl(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return (c < 0x20 && c != '\t') || c == 0x7f;
}

bool IsDotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '.') {
      if (s[i + 1] == '.') return false;
    } else if (!IsAtext(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return true;
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  std::optional<Address> Mailbox() {
    // A bare address first, then a display name with an address in angle brackets.
    size_t start = pos_;
    if (auto addr = BareAddress(); addr && AtEnd()) return Address{"", *addr};
    pos_ = start;
    std::string name;
    SkipCFWS();
    if (!Peek('<')) {
      auto phrase = Phrase();
      if (!phrase) return std::nullopt;
      name = *phrase;
    }
    SkipCFWS();
    if (!Take('<')) return std::nullopt;
    auto addr = BareAddress();
    if (!addr || !Take('>')) return std::nullopt;
    if (!AtEnd()) return std::nullopt;
    return Address{name, *addr};
  }

 private:
  bool AtEnd() {
    SkipCFWS();
    return pos_ == s_.size();
  }
  bool Peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
  bool Take(char c) {
    if (!Peek(c)) return false;
    pos_++;
    return true;
  }

  // Blanks, line folding and (possibly nested) comments.
  bool SkipCFWS() {
    for (;;) {
      while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n')) {
        pos_++;
      }
      if (!Peek('(')) return true;
      int depth = 0;
      while (pos_ < s_.size()) {
        char c = s_[pos_++];
        if (c == '\\' && pos_ < s_.size()) {
          pos_++;
        } else if (c == '(') {
          depth++;
        } else if (c == ')' && --depth == 0) {
          break;
        }
      }
      if (depth != 0) return false;
    }
  }

  // The content of a quoted string, unescaped; the cursor stands on its opening quote.
  std::optional<std::string> QuotedString() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return out;
      if (c == '\\') {
        if (pos_ == s_.size()) return std::nullopt;
        c = s_[pos_++];
        if (IsControl(c)) return std::nullopt;
      } else if (c == '\r' || c == '\n') {
        continue;  // folding inside the quotes
      } else if (IsControl(c)) {
        return std::nullopt;
      }
      out += c;
    }
    return std::nullopt;
  }

  // An atom, with dots when dots are allowed (dot-atom, or the obsolete phrase "John Q. Public").
  std::string Atom(bool dots) {
    size_t start = pos_;
    while (pos_ < s_.size() && (IsAtext(static_cast<unsigned char>(s_[pos_])) || (dots && s_[pos_] == '.'))) {
      pos_++;
    }
    return std::string(s_.substr(start, pos_ - start));
  }

  std::optional<std::string> Phrase() {
    std::string out;
    for (;;) {
      SkipCFWS();
      std::string word;
      if (Peek('"')) {
        auto q = QuotedString();
        if (!q) return std::nullopt;
        word = *q;
      } else {
        word = Atom(true);
        if (word.empty()) break;
      }
      if (!out.empty()) out += ' ';
      out += word;
    }
    if (out.empty()) return std::nullopt;
    return out;
  }

  std::optional<std::string> BareAddress() {
    SkipCFWS();
    std::string local;
    if (Peek('"')) {
      auto q = QuotedString();
      if (!q) return std::nullopt;
      if (IsDotAtom(*q)) {
        local = *q;
      } else {
        local = "\"";
        for (char c : *q) {
          if (c == '"' || c == '\\') local += '\\';
          local += c;
        }
        local += '"';
      }
    } else {
      local = Atom(true);
      if (!IsDotAtom(local)) return std::nullopt;
    }
    SkipCFWS();
    if (!Take('@')) return std::nullopt;
    SkipCFWS();
    std::string domain;
    if (Peek('[')) {
      size_t start = pos_;
      while (pos_ < s_.size() && s_[pos_] != ']') {
        if (s_[pos_] == '[' && pos_ != start) return std::nullopt;
        if (s_[pos_] == '\\' || IsControl(s_[pos_])) return std::nullopt;
        pos_++;
      }
      if (!Take(']')) return std::nullopt;
      domain = std::string(s_.substr(start, pos_ - start));
    } else {
      domain = Atom(true);
      if (!IsDotAtom(domain)) return std::nullopt;
    }
    return local + "@" + domain;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<Address> ParseAddress(std::string_view s) { return Parser(s).Mailbox(); }

}  // namespace kamvoral::email
