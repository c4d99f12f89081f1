// The documents page: a placeholder in the page shell until documents can be kept here. It
// opens no live channel and carries no signals.
#pragma once

#include <memory>
#include <string>

#include "internal/auth/auth.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/message.h"
#include "internal/ui/layout.h"

namespace kamvoral::tco::pages {

// <main id="app"> with the "coming soon" empty state.
Status DokumenteStub(html::Writer& w, const http::Context& ctx);

// What every page needs for its shell besides the request.
struct ShellDeps {
  std::shared_ptr<auth::Auth> auth;  // lists the profiles; may be null (no profiles shown)
  std::string version;
  bool demo_mode = false;
};

// Profiles, active profile, version and demo flag of the shell for one request. The active
// profile is the one the authentication layer stored, else "default"; a failing profile list
// leaves the list empty.
ui::LayoutOpts ShellOpts(const ShellDeps& deps, const http::Request& req);

// GET /dokumente: the whole page as "text/html; charset=utf-8".
void Dokumente(const ShellDeps& deps, http::Request& req, http::Response& res);

}  // namespace kamvoral::tco::pages
