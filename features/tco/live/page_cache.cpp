#include "features/tco/live/page_cache.h"

#include <cstdlib>

#include "internal/ui/layout.h"

namespace kamvoral::tco {

model::Time PageCache::SecondOf(model::Time now) {
  std::int64_t us = now.UnixMicros();
  std::int64_t s = us / 1'000'000;
  if (us % 1'000'000 < 0) --s;
  return model::Time::FromUnixSeconds(s);
}

PageCache::Stamp PageCache::StampOf(const http::Request& req, std::uint64_t epoch, model::Time second) {
  Stamp s;
  s.epoch = epoch;
  s.second = second.UnixMicros() / 1'000'000;
  auto ctx = req.ctx.Key();
  if (!ctx) return s;
  http::KeyWriter w;
  w.Add(std::string_view(req.method)).Add(std::string_view(req.target)).Add(std::string_view(*ctx));
  // Local days and hours follow the process's time zone.
  const char* tz = std::getenv("TZ");
  w.Add(ui::devInspectorEnabled()).Add(tz != nullptr).Add(std::string_view(tz ? tz : ""));
  s.key = w.Str();
  return s;
}

std::shared_ptr<const PageCache::Page> PageCache::Find(const Stamp& s) const {
  if (!s.key) return nullptr;
  std::lock_guard l(mu_);
  if (s.epoch != epoch_ || s.second != second_) return nullptr;
  auto it = pages_.find(*s.key);
  return it == pages_.end() ? nullptr : it->second;
}

void PageCache::Keep(const Stamp& s, std::string_view body, std::string_view tab_id) {
  if (!s.key || tab_id.empty()) return;
  const std::size_t at = body.find(tab_id);
  if (at == std::string_view::npos || body.find(tab_id, at + 1) != std::string_view::npos) return;
  auto page = std::make_shared<const Page>(
      Page{std::string(body.substr(0, at)), std::string(body.substr(at + tab_id.size()))});
  std::lock_guard l(mu_);
  if (s.epoch != epoch_ || s.second != second_) {
    // A page of an older state or second arriving late is not kept over newer ones.
    if (s.second < second_ || (s.second == second_ && s.epoch < epoch_)) return;
    pages_.clear();
    epoch_ = s.epoch;
    second_ = s.second;
  }
  if (pages_.size() >= kMaxPages) pages_.clear();
  pages_[*s.key] = std::move(page);
}

Result<std::shared_ptr<const std::string>> RenderShare::Get(const PageCache::Stamp& s, const Render& render) {
  auto own = [&render]() -> Result<std::shared_ptr<const std::string>> {
    auto r = render();
    if (!r) return tl::unexpected(r.error());
    return std::make_shared<const std::string>(std::move(r->text));
  };
  if (!s.key) return own();
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard l(mu_);
    if (s.epoch != epoch_ || s.second != second_) {
      // A render of an older state or second is not kept over newer ones.
      if (s.second < second_ || (s.second == second_ && s.epoch < epoch_)) return own();
      slots_.clear();
      epoch_ = s.epoch;
      second_ = s.second;
    }
    auto& kept = slots_[*s.key];
    if (!kept) {
      if (slots_.size() > kMaxPatches) {
        slots_.clear();
        return own();
      }
      kept = std::make_shared<Slot>();
    }
    slot = kept;
  }
  std::lock_guard l(slot->mu);
  if (slot->patch) return slot->patch;
  auto r = render();
  if (!r) return tl::unexpected(r.error());
  auto patch = std::make_shared<const std::string>(std::move(r->text));
  if (r->keep) slot->patch = patch;
  return patch;
}

size_t RenderShare::Size() const {
  std::lock_guard l(mu_);
  return slots_.size();
}

}  // namespace kamvoral::tco
