/*
 * Looks up messages in one catalogue and fills their placeholders, falling back step by step
 * rather than failing: a plural text to "other", a missing message or broken template to the id.
 * The free functions find the localizer stored in the context and pass the call on, or make a
 * German one for that call without storing it.
 */
#include "internal/i18n/localizer.h"

#include <cctype>

#include "internal/i18n/bundle.h"
#include "internal/i18n/plural.h"

namespace kamvoral::i18n {

namespace {

// The cast is needed because isalnum is undefined for negative values, which UTF-8 bytes can give
// as plain char.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::size_t SkipBlanks(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

}  // namespace

std::optional<std::string> FillTemplate(std::string_view text, const Args& data) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t pos = 0;
  while (true) {
    std::size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, open - pos));
    std::size_t i = SkipBlanks(text, open + 2);
    if (i >= text.size() || text[i] != '.') return std::nullopt;
    std::size_t name_start = ++i;
    while (i < text.size() && IsNameChar(text[i])) ++i;
    std::string_view name = text.substr(name_start, i - name_start);
    i = SkipBlanks(text, i);
    if (name.empty() || text.substr(i, 2) != "}}") return std::nullopt;
    // The first pair with the name wins. The value goes straight to out and is not scanned again,
    // so braces inside it stay as text.
    for (const auto& [key, value] : data) {
      if (key == name) {
        out.append(value.Text());
        break;
      }
    }
    pos = i + 2;
  }
}

std::string Localizer::T(std::string_view id) const {
  const Message* msg = cat_ ? cat_->Find(id) : nullptr;
  if (!msg) return std::string(id);
  return msg->other;
}

std::string Localizer::Tf(std::string_view id, const Args& data,
                          std::optional<std::int64_t> count) const {
  const Message* msg = cat_ ? cat_->Find(id) : nullptr;
  if (!msg) return std::string(id);
  const std::string* text = &msg->other;
  // Only One switches the text, so Many and Other both keep "other": 1000000 in French takes the
  // ordinary plural.
  if (count && msg->one && CardinalForm(loc_, *count) == PluralForm::One) text = &*msg->one;
  std::optional<std::string> filled;
  if (data.empty() && count) {
    filled = FillTemplate(*text, Args{{"PluralCount", *count}});
  } else {
    filled = FillTemplate(*text, data);
  }
  if (!filled) return std::string(id);
  return std::move(*filled);
}

Localizer NewLocalizer(std::string_view locale) {
  // The localizer keeps only the address, so copies of it share the catalogue.
  return Localizer(std::string(locale), &DefaultBundle().For(locale));
}

void WithLocalizer(http::Context& ctx, Localizer loc) { ctx.Set<Localizer>(std::move(loc)); }

Localizer FromCtx(const http::Context& ctx) {
  if (const Localizer* loc = ctx.Get<Localizer>()) return *loc;
  return NewLocalizer(kDefaultLanguage);
}

std::string T(const http::Context& ctx, std::string_view id) {
  if (const Localizer* loc = ctx.Get<Localizer>()) return loc->T(id);
  return NewLocalizer(kDefaultLanguage).T(id);
}

std::string Tf(const http::Context& ctx, std::string_view id, const Args& data,
               std::optional<std::int64_t> count) {
  if (const Localizer* loc = ctx.Get<Localizer>()) return loc->Tf(id, data, count);
  return NewLocalizer(kDefaultLanguage).Tf(id, data, count);
}

}  // namespace kamvoral::i18n
