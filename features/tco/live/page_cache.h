// Whole section pages as last built, so a page asked for again while nothing it shows has
// changed is answered without building it anew. A page is kept under a key naming everything
// its bytes depend on: the request target, every value the request layers put in the context
// (profile, locale, AI state, reminder preferences), the database's change count (DB::Epoch,
// which moves with every commit of this process and every change another process makes to the
// file), the second the page is built for (pages show the clock at most to the second, and a
// page is built with model::Now pinned to that second), the time zone and the development
// switch read per page. The tab id of each page is new: a kept page is stored in two halves around it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/base/result.h"
#include "internal/base/work_pool.h"
#include "internal/http/message.h"
#include "internal/model/date.h"

namespace kamvoral::tco {

class PageCache {
 public:
  // The page text on both sides of its tab id.
  struct Page {
    std::string head;
    std::string tail;
  };

  // What one request's page depends on; absent key: the page is never kept (a context value
  // that cannot name itself).
  struct Stamp {
    std::uint64_t epoch = 0;
    std::int64_t second = 0;
    std::optional<std::string> key;
  };
  static Stamp StampOf(const http::Request& req, std::uint64_t epoch, model::Time second);

  std::shared_ptr<const Page> Find(const Stamp& s) const;
  // Keeps the page built with tab id `tab_id`; nothing when the id does not occur exactly once.
  // Pages of other seconds or change counts are dropped: no later request can ask for them.
  void Keep(const Stamp& s, std::string_view body, std::string_view tab_id);

  // The instant a page is built for: now, cut to its second.
  static model::Time SecondOf(model::Time now);

 private:
  static constexpr std::size_t kMaxPages = 128;
  mutable std::mutex mu_;
  std::uint64_t epoch_ = 0;
  std::int64_t second_ = 0;
  std::unordered_map<std::string, std::shared_ptr<const Page>> pages_;
};

// The main-content patches of the live channel, shared by the tabs that show the same view: a
// data event reaching many tabs of one page costs one render, made on a work thread. A patch is
// made for a key naming what its bytes depend on (the tab's view and options, the stream
// request's context values, the time zone), at a stamp: the database's change count and the
// second it is made for, like a page of the PageCache.
//
// A tab asks for the patch of its key at the stamp of now, the state it must show, or later:
// - a render of the key that started at or after that stamp serves it (the one running, or the
//   last one made while some tab still holds it);
// - while a render of an older stamp runs, one more is queued behind it for every tab that asks
//   meanwhile, so a burst of writes costs at most two renders of a key at a time, however many
//   tabs and however many writes, and each tab gets the newest state, not each one between.
// A patch of up to 1 MiB is kept for the tabs that ask later at the same stamp; a longer one (a
// journal of thousands of entries is tens of megabytes) only while a tab still holds it.
class RenderShare {
 public:
  struct Rendered {
    std::string text;   // the patch event
    bool keep = true;   // false: the bytes may differ from the next render's (do not share)
  };
  // Makes the patch for the stamp given (pinned to its second).
  using Render = std::function<Result<Rendered>(const PageCache::Stamp&)>;
  using Patch = std::shared_ptr<const std::string>;
  // Gets the patch or the render's error, on the thread that made it.
  using Done = std::function<void(const Result<Patch>&)>;
  // The stamp of now, without a key: the database's change count, the current second.
  using Clock = std::function<PageCache::Stamp()>;

  // Renders on pool's threads.
  RenderShare(Clock clock, work::Pool& pool) : clock_(std::move(clock)), pool_(pool) {}
  // Waits for the renders that run or wait on the pool: they read what its owner holds.
  ~RenderShare();
  RenderShare(const RenderShare&) = delete;
  RenderShare& operator=(const RenderShare&) = delete;

  // Asks for the patch of asked.key at asked or later (see above); done is called once, at once
  // on this thread when a patch that serves it is at hand, else on the thread of the render. A
  // stamp without a key renders on its own. A failed render is handed to the tabs it was made
  // for, and not kept.
  void Ask(const PageCache::Stamp& asked, Render render, Done done);

  // Keys with a render running or a patch at hand.
  size_t Size() const;

 private:
  struct Slot {
    bool running = false;
    PageCache::Stamp started;           // of the running render
    std::vector<Done> waiting;          // served by the running render
    Render next;                        // queued behind it, for next_waiting
    std::vector<Done> next_waiting;
    std::weak_ptr<const std::string> made;  // the last patch made to be shared, while held
    std::shared_ptr<const std::string> kept;  // it again, when it is short
    PageCache::Stamp made_at;
  };
  static bool Serves(const PageCache::Stamp& made, const PageCache::Stamp& asked) {
    return made.epoch >= asked.epoch && made.second >= asked.second;
  }
  // Renders on the pool; with mu_ held, slot->running set and slot->started stamped.
  void Start(const std::string& key, std::shared_ptr<Slot> slot, Render render);
  void Prune();  // with mu_ held
  void Ended();   // a job on the pool is done with this

  static constexpr std::size_t kMaxSlots = 256;
  static constexpr std::size_t kKeepBytes = 1u << 20;
  const Clock clock_;
  work::Pool& pool_;
  mutable std::mutex mu_;
  std::condition_variable ended_;
  int jobs_ = 0;  // on the pool
  std::unordered_map<std::string, std::shared_ptr<Slot>> slots_;
};

}  // namespace kamvoral::tco
