// Markup shared by the tab panels of the vehicle page: the section head, the buttons of its
// action row and the head row of a table.
#pragma once

#include <initializer_list>
#include <string_view>

#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::pages {

// <div class="section-head"><div class="section-head__titles">eyebrow, h3</div>; the head
// stays open for the action row.
void panelHeadOpen(html::Writer& w, std::string_view eyebrow, std::string_view title);

// <button type="button" class="btn btn--sm CLASS" title=… data-on:click=…>icon <span>label</span>
// </button>; no title attribute when it is empty.
void headButton(html::Writer& w, std::string_view variant, std::string_view icon, std::string_view label,
                std::string_view title, std::string_view action);

// <section class="panel"> with its head and a single soft button in the action row.
void panelWithButtonOpen(html::Writer& w, std::string_view eyebrow, std::string_view title, std::string_view icon,
                         std::string_view label, std::string_view button_title, std::string_view action);

// <div class="table-scroll"><table class="entry-table"><thead><tr> with one th scope="col" per
// label and, when actions is set, the visually hidden actions cell; then <tbody.
void tableOpen(html::Writer& w, const http::Context& ctx, std::initializer_list<std::string_view> labels,
               bool actions);
void tableClose(html::Writer& w);

}  // namespace kamvoral::tco::pages
