/*
 * Saves building the same text twice, for whole pages and for live patches. A page request makes a
 * stamp, tries Find, and on a miss builds the page and hands it to Keep under that same stamp. For
 * patches, Ask hands over one at hand, joins a running render, queues one behind it, or has Start
 * post a new job. Each class guards its state with its own mutex, while renders and callbacks run
 * outside it.
 */
#include "features/tco/live/page_cache.h"

#include <cstdlib>

#include "internal/ui/layout.h"

namespace kamvoral::tco {

model::Time PageCache::SecondOf(model::Time now) {
  std::int64_t us = now.UnixMicros();
  std::int64_t s = us / 1'000'000;
  // Division rounds toward zero, so times before 1970 need a step down: -1,500,000 µs gives -1
  // with a negative remainder, and becomes second -2.
  if (us % 1'000'000 < 0) --s;
  return model::Time::FromUnixSeconds(s);
}

PageCache::Stamp PageCache::StampOf(const http::Request& req, std::uint64_t epoch, model::Time second) {
  Stamp s;
  s.epoch = epoch;
  s.second = second.UnixMicros() / 1'000'000;
  auto ctx = req.ctx.Key();
  // Without a key, Find misses and Keep stores nothing.
  if (!ctx) return s;
  http::KeyWriter w;
  w.Add(std::string_view(req.method)).Add(std::string_view(req.target)).Add(std::string_view(*ctx));
  // Local days and hours follow the process's time zone.
  const char* tz = std::getenv("TZ");
  // Whether TZ is set is written separately, so an unset TZ and an empty one give different keys.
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
  // Searching on from at + 1 also catches an overlapping second match.
  if (at == std::string_view::npos || body.find(tab_id, at + 1) != std::string_view::npos) return;
  auto page = std::make_shared<const Page>(
      Page{std::string(body.substr(0, at)), std::string(body.substr(at + tab_id.size()))});
  std::lock_guard l(mu_);
  // The second is compared first and the epoch breaks ties: with second 100 and epoch 7 held, a
  // page of 100 and 6 is dropped, while one of 101 clears the map.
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

void RenderShare::Ask(const PageCache::Stamp& asked, Render render, Done done) {
  if (!asked.key) {
    {
      std::lock_guard l(mu_);
      // Counted before posting, so the destructor can't see zero while the job is still queued.
      jobs_++;
    }
    pool_.Post([this, render = std::move(render), done = std::move(done)]() mutable {
      {
        auto r = render(clock_());
        if (r) {
          done(std::make_shared<const std::string>(std::move(r->text)));
        } else {
          done(tl::unexpected(r.error()));
        }
        // The callbacks and what they captured are released before Ended, because the destructor
        // may return right after it.
        render = nullptr;
        done = nullptr;
      }
      Ended();
    });
    return;
  }
  Patch at_hand;
  {
    std::lock_guard l(mu_);
    auto it = slots_.find(*asked.key);
    if (it == slots_.end()) {
      Prune();
      it = slots_.emplace(*asked.key, std::make_shared<Slot>()).first;
    }
    const std::shared_ptr<Slot>& kept = it->second;
    Slot& slot = *kept;
    // Locking the weak pointer keeps the patch alive until done has run.
    at_hand = slot.made.lock();
    if (!at_hand || !Serves(slot.made_at, asked)) {
      at_hand = nullptr;
      if (slot.running && Serves(slot.started, asked)) {
        slot.waiting.push_back(std::move(done));
      } else if (slot.running) {
        // A later asker's render replaces the queued one; its single result goes to everyone in
        // next_waiting.
        slot.next = std::move(render);
        slot.next_waiting.push_back(std::move(done));
      } else {
        slot.waiting.push_back(std::move(done));
        Start(*asked.key, kept, std::move(render));
      }
      return;
    }
  }
  // Called with the mutex released, so done may itself call Ask.
  done(at_hand);
}

RenderShare::~RenderShare() {
  std::unique_lock l(mu_);
  ended_.wait(l, [&] { return jobs_ == 0; });
}

void RenderShare::Ended() {
  std::lock_guard l(mu_);
  // Notified under the lock, so the destructor can't wake and destroy the condition variable
  // during the call.
  if (--jobs_ == 0) ended_.notify_all();
}

void RenderShare::Start(const std::string& key, std::shared_ptr<Slot> slot, Render render) {
  jobs_++;
  slot->running = true;
  slot->started = clock_();
  slot->started.key = key;
  pool_.Post([this, slot = std::move(slot), render = std::move(render)]() mutable {
    for (;;) {
      PageCache::Stamp at;
      {
        std::lock_guard l(mu_);
        at = slot->started;
      }
      auto r = render(at);
      Result<Patch> got = r ? Result<Patch>(std::make_shared<const std::string>(std::move(r->text)))
                            : Result<Patch>(tl::unexpected(r.error()));
      std::vector<Done> served;
      {
        std::lock_guard l(mu_);
        served.swap(slot->waiting);
        // A failed or unshareable result still reaches its waiters but leaves the earlier patch in
        // place.
        if (got && r->keep) {
          slot->made = *got;
          slot->kept = (*got)->size() <= kKeepBytes ? *got : nullptr;
          slot->made_at = at;
        }
        if (slot->next) {
          // The tabs that asked while this one ran get one render of the state from now on.
          render = std::move(slot->next);
          slot->next = nullptr;
          // waiting was emptied above, so the swap also clears next_waiting. If epoch 5 is
          // rendering while tabs ask for 6 and 7, one render stamped now serves both.
          slot->waiting.swap(slot->next_waiting);
          slot->started = clock_();
          slot->started.key = at.key;
        } else {
          slot->running = false;
          render = nullptr;
        }
      }
      for (Done& d : served) d(got);
      served.clear();
      // Dropped before the next render, so a long patch doesn't live on through this loop.
      got = Patch();  // the tabs hold it now, or nothing does
      if (!render) break;
    }
    slot = nullptr;
    Ended();
  });
}

// Works only from 256 slots up. Idle slots lose their kept patch and go unless someone still holds
// it; running ones stay, so the map can grow past the limit.
void RenderShare::Prune() {
  if (slots_.size() < kMaxSlots) return;
  for (auto it = slots_.begin(); it != slots_.end();) {
    Slot& s = *it->second;
    if (!s.running) s.kept = nullptr;
    it = !s.running && s.made.expired() ? slots_.erase(it) : std::next(it);
  }
}

size_t RenderShare::Size() const {
  std::lock_guard l(mu_);
  size_t n = 0;
  for (const auto& [key, slot] : slots_) n += slot->running || !slot->made.expired();
  return n;
}

}  // namespace kamvoral::tco
