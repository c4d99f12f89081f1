// Whole section pages as last built, so a page asked for again while nothing it shows has
// changed is answered without building it anew. A page is kept under a key naming everything
// its bytes depend on: the request target, every value the request layers put in the context
// (profile, locale, AI state, reminder preferences), the database's change count (DB::Epoch,
// which moves with every commit of this process and every change another process makes to the
// file), the second the page is built for (pages show the clock at most to the second, and a
// page is built with model::Now pinned to that second), the time zone and the development
// switch read per page. The tab id of each page is new: a kept page is stored in two halves around it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/base/result.h"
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

// The main-content patches of the live channel as last rendered, shared by the tabs that show
// the same view: a data event reaching many tabs of one page costs one render. A patch is kept
// under a key naming what its bytes depend on (the tab's view and options, the stream request's
// context values, the time zone), with the database's change count and the second it was built
// for, like a page of the PageCache; only the patches of the latest count and second are kept.
class RenderShare {
 public:
  struct Rendered {
    std::string text;   // the patch event
    bool keep = true;   // false: the bytes may differ from the next render's (do not share)
  };
  using Render = std::function<Result<Rendered>()>;

  // The patch under s: the one kept, else what render gives. Tabs that ask for the same patch
  // while it is being rendered wait for it. A failed render is returned and not kept.
  Result<std::shared_ptr<const std::string>> Get(const PageCache::Stamp& s, const Render& render);

  size_t Size() const;

 private:
  struct Slot {
    std::mutex mu;  // held while the patch is being rendered
    std::shared_ptr<const std::string> patch;
  };
  static constexpr std::size_t kMaxPatches = 256;
  mutable std::mutex mu_;
  std::uint64_t epoch_ = 0;
  std::int64_t second_ = 0;
  std::unordered_map<std::string, std::shared_ptr<Slot>> slots_;
};

}  // namespace kamvoral::tco
