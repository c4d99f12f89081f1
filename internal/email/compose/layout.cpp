// The HTML layout of every mail. Written as plain strings rather than through the page
// components: mail clients need the Outlook conditional comments, tables, inline styles and
// fixed colours kept exactly, so every runtime value goes through h() by hand.
#include <string>

#include "internal/email/compose/compose.h"

namespace kamvoral::email::compose {

namespace {

// Both stacks go unescaped into style attributes in double quotes, so a font name with blanks has
// to use single quotes.
constexpr std::string_view kSerif = "Georgia,'Times New Roman',serif";
constexpr std::string_view kSans = "Arial,Helvetica,sans-serif";

// Overrides some clients honour; everything else is inline on its element.
constexpr std::string_view kStyle = R"(<style type="text/css">
  body, table, td, a { -webkit-text-size-adjust: 100%; -ms-text-size-adjust: 100%; }
  table, td { mso-table-lspace: 0pt; mso-table-rspace: 0pt; }
  img { -ms-interpolation-mode: bicubic; border: 0; height: auto; line-height: 100%; outline: none; text-decoration: none; }
  a { color: #1f4d3a; }
  .crit { color: #b3261e; }
  @media screen and (max-width: 600px) {
    .container { width: 100% !important; max-width: 100% !important; }
    .px { padding-left: 24px !important; padding-right: 24px !important; }
    .btn-a { display: block !important; }
  }
  @media (prefers-color-scheme: dark) {
    .bg-page { background-color: #14130f !important; }
    .bg-card { background-color: #1c1b16 !important; }
    .ink { color: #ece8df !important; }
    .body { color: #cfc9bd !important; }
    .muted { color: #a39d90 !important; }
    .faint { color: #8f887c !important; }
    .brd, .hr { border-color: #2c2a24 !important; }
    .panel-n { background-color: #232219 !important; border-color: #3a3830 !important; }
    .due-over { border-left-color: #b3261e !important; }
    .due-soon { border-left-color: #b6792a !important; }
    .crit { color: #f2998f !important; }
    .brand { color: #6fb894 !important; }
    a { color: #6fb894 !important; }
    a.btn-a { color: #faf9f5 !important; }
  }
  [data-ogsc] .bg-page { background-color: #14130f !important; }
  [data-ogsc] .bg-card { background-color: #1c1b16 !important; }
  [data-ogsc] .ink { color: #ece8df !important; }
  [data-ogsc] .body { color: #cfc9bd !important; }
  [data-ogsc] .muted { color: #a39d90 !important; }
  [data-ogsc] .crit { color: #f2998f !important; }
</style>
)";

// Declares the v and o namespaces on the html element, for the Outlook-only markup here and in
// ButtonBlock. The heading serves as the title too, and the Office block sets 96 pixels per inch
// so that Outlook does not rescale the fixed sizes.
void Head(std::string& o, const Email& e) {
  o += R"(<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">)";
  o += "\n<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:v=\"urn:schemas-microsoft-com:vml\" "
       "xmlns:o=\"urn:schemas-microsoft-com:office:office\" lang=\"";
  o += h(e.Lang);
  o += "\">\n<head>\n"
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" />\n"
       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />\n"
       "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\" />\n"
       "<meta name=\"x-apple-disable-message-reformatting\" />\n"
       "<meta name=\"color-scheme\" content=\"light dark\" />\n"
       "<meta name=\"supported-color-schemes\" content=\"light dark\" />\n"
       "<title>";
  o += h(e.Heading);
  o += "</title>\n"
       "<!--[if mso]>\n<noscript><xml><o:OfficeDocumentSettings><o:PixelsPerInch>96</o:PixelsPerInch>"
       "</o:OfficeDocumentSettings></xml></noscript>\n<![endif]-->\n";
  // Fixed markup, so it is not passed through h(). Its rules reach the elements by the class names
  // written in the functions below, and need !important to win over the inline styles; renaming a
  // class in one place alone loses its dark or narrow-screen form.
  o += kStyle;
  o += "</head>\n";
}

// Must come first in the body, because mail clients build the inbox preview from the first text
// they find.
void Preheader(std::string& o, const Email& e) {
  // Hidden in the opened mail by several properties at once, since clients differ in which of them
  // they honour.
  o += "<div class=\"faint\" style=\"display:none;font-size:1px;line-height:1px;max-height:0;max-width:0;"
       "opacity:0;overflow:hidden;color:#faf9f5;mso-hide:all;\">";
  o += h(e.Preheader);
  // Padding after the summary, so that clients do not fill the preview line with body text.
  o += "&#8199;&#65279;";
  // Ten combining grapheme joiners, which take up no visible width; the digest test compares this
  // exact run up to the closing div.
  for (int i = 0; i < 10; i++) o += "&#847;";
  o += "</div>\n";
}

void HeaderRow(std::string& o, const Email& e) {
  o += "<tr><td class=\"px\" style=\"background-color:#1f4d3a;border-radius:14px 14px 0 0;padding:22px 40px;\">\n"
       "<table role=\"presentation\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\"><tr>\n"
       "<td style=\"vertical-align:middle;\"><img src=\"cid:";
  // Has to equal the CID of the inline image that finalize attaches, or the client finds no
  // picture. BrowserHTML looks for the same "cid:" text; h() leaves "logo@kamvoral" unchanged, so
  // the two still match.
  o += h(e.LogoCID);
  o += "\" width=\"36\" height=\"36\" alt=\"Kamvoral\" style=\"display:block;width:36px;height:36px;"
       "border-radius:8px;\" /></td>\n<td style=\"vertical-align:middle;padding-left:12px;font-family:";
  o += kSerif;
  o += ";font-size:22px;line-height:1.2;color:#faf9f5;\">Kamvoral</td>\n</tr></table>\n</td></tr>\n";
}

// The caller's colours apply in light mode only; in dark mode the panel-n class replaces both
// background and border.
void PanelBlock(std::string& o, const Panel& p) {
  o += "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
       "style=\"margin:0 0 24px;\"><tr><td class=\"panel-n\" style=\"background-color:";
  o += h(p.BG);
  o += ";border:1px solid ";
  o += h(p.Border);
  o += ";border-radius:8px;padding:14px 16px;font-family:";
  o += kSans;
  o += ";font-size:14px;line-height:1.5;color:#3a352e;\">";
  o += h(p.Text);
  o += "</td></tr></table>\n";
}

void ItemsBlock(std::string& o, const Email& e) {
  // Separate borders give the 8px gap between the rows, and the rounded corners of the cells need
  // them as well, since border-radius has no effect in a table with collapsed borders.
  o += "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
       "style=\"border-collapse:separate;border-spacing:0 8px;margin:0 0 16px;\">\n";
  for (const DigestItem& it : e.Items) {
    // Inline colour and class must be chosen alike: the colour serves clients that drop the style
    // block, the class keeps the stripe when panel-n changes the border colours in dark mode.
    const char* colour = it.Overdue ? "#b3261e" : "#b6792a";
    o += "<tr><td class=\"panel-n ";
    o += it.Overdue ? "due-over" : "due-soon";
    o += "\" style=\"background-color:#f1efe8;border-left:3px solid ";
    o += colour;
    o += ";border-radius:0 8px 8px 0;padding:12px 16px;font-family:";
    o += kSans;
    o += ";\">\n<span class=\"ink\" style=\"font-size:15px;line-height:1.4;color:#1b1815;\"><strong>";
    o += h(it.Car);
    o += "</strong> — ";
    o += h(it.Item);
    o += "</span>";
    // Puts the state into words too, so it does not rest on the colour of the stripe alone.
    if (it.Overdue) {
      o += " <span class=\"crit\" style=\"font-size:11px;font-weight:bold;letter-spacing:0.06em;"
           "text-transform:uppercase;color:#b3261e;\">";
      o += h(e.OverdueLabel);
      o += "</span>";
    }
    o += "<br />\n<span class=\"muted\" style=\"font-size:13px;line-height:1.5;color:#6a645a;\">";
    o += h(it.Detail);
    o += "</span>\n</td></tr>\n";
  }
  o += "</table>\n";
}

// Outlook draws the VML shape; every other client the anchor between the second comment pair.
void ButtonBlock(std::string& o, const Button& b) {
  // Address, label and fill are written twice, once for each branch, so a change to one branch
  // belongs in the other too. The shape has a fixed size of 300 by 48 pixels, while the anchor
  // grows with its label and gets its 48 pixels from line-height.
  o += "<table role=\"presentation\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" style=\"margin:8px 0 24px;\">"
       "<tr><td>\n<!--[if mso]>\n<v:roundrect xmlns:v=\"urn:schemas-microsoft-com:vml\" "
       "xmlns:w=\"urn:schemas-microsoft-com:office:word\" href=\"";
  o += h(b.URL);
  o += "\" style=\"height:48px;v-text-anchor:middle;width:300px;\" arcsize=\"16%\" strokecolor=\"";
  o += h(b.MSOStroke);
  o += "\" fillcolor=\"";
  o += h(b.Fill);
  o += "\">\n<w:anchorlock/>\n<center style=\"color:#faf9f5;font-family:";
  o += kSans;
  o += ";font-size:16px;font-weight:bold;\">";
  o += h(b.Label);
  // The extra comment mark after the !mso condition closes the comment for clients that know
  // nothing of conditions, so they show the anchor; Outlook evaluates the condition and skips it.
  o += "</center>\n</v:roundrect>\n<![endif]-->\n<!--[if !mso]><!-->\n<a class=\"btn-a\" href=\"";
  o += h(b.URL);
  o += "\" style=\"display:inline-block;background-color:";
  o += h(b.Fill);
  o += ";border-radius:8px;color:#faf9f5;font-family:";
  o += kSans;
  o += ";font-size:16px;font-weight:bold;line-height:48px;padding:0 32px;text-align:center;"
       "text-decoration:none;\">";
  o += h(b.Label);
  o += "</a>\n<!--<![endif]-->\n</td></tr></table>\n";
}

// Follows the same order as renderText: heading, intro, panel, items, button, outro. A part that
// moves here should move there too, or the two bodies of one mail drift apart. The cell draws only
// its side borders, because the header band lies above it and FooterRow closes the card below.
void ContentRow(std::string& o, const Email& e) {
  o += "<tr><td class=\"bg-card px brd\" style=\"background-color:#ffffff;border-left:1px solid #e7e3d9;"
       "border-right:1px solid #e7e3d9;padding:40px;\">\n<h1 class=\"ink\" style=\"margin:0 0 16px;font-family:";
  o += kSerif;
  o += ";font-size:26px;font-weight:normal;line-height:1.25;color:#1b1815;\">";
  o += h(e.Heading);
  o += "</h1>\n";
  for (const std::string& p : e.Intro) {
    o += "<p class=\"body\" style=\"margin:0 0 16px;font-family:";
    o += kSans;
    o += ";font-size:16px;line-height:1.6;color:#3a352e;\">";
    o += h(p);
    o += "</p>\n";
  }
  if (e.Panel) PanelBlock(o, *e.Panel);
  // Without this check a mail that has no items would get a table without rows, with its margin.
  if (!e.Items.empty()) ItemsBlock(o, e);
  if (e.Button) ButtonBlock(o, *e.Button);
  for (const std::string& p : e.Outro) {
    o += "<p class=\"muted\" style=\"margin:0 0 12px;font-family:";
    o += kSans;
    o += ";font-size:14px;line-height:1.6;color:#6a645a;\">";
    o += h(p);
    o += "</p>\n";
  }
  o += "</td></tr>\n";
}

// Continues the card of ContentRow, hence no top border and rounded corners only at the bottom.
// The one-cell table draws the dividing line; its nbsp keeps clients from collapsing an empty
// cell.
void FooterRow(std::string& o, const Email& e) {
  o += "<tr><td class=\"bg-card px brd\" style=\"background-color:#ffffff;border:1px solid #e7e3d9;"
       "border-top:0;border-radius:0 0 14px 14px;padding:28px 40px;\">\n"
       "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\">"
       "<tr><td class=\"hr\" style=\"border-top:1px solid #e7e3d9;font-size:1px;line-height:1px;height:1px;\">"
       "&nbsp;</td></tr></table>\n<p class=\"brand\" style=\"margin:16px 0 4px;font-family:";
  o += kSerif;
  o += ";font-size:15px;color:#1f4d3a;\">Kamvoral</p>\n<p class=\"muted\" style=\"margin:0 0 12px;font-family:";
  o += kSans;
  o += ";font-size:13px;line-height:1.5;color:#8a8377;\">";
  o += h(e.Tagline);
  o += "</p>\n";
  // Appends to the caller's string through the captured reference, so each call writes its
  // paragraph at the current end.
  auto faint = [&](const std::string& text) {
    o += "<p class=\"faint\" style=\"margin:0 0 4px;font-family:";
    o += kSans;
    o += ";font-size:12px;line-height:1.5;color:#9a9284;\">";
    o += h(text);
    o += "</p>\n";
  };
  // Skipped when empty, as in renderText, so that no blank paragraph is left behind.
  if (!e.FooterReason.empty()) faint(e.FooterReason);
  faint(e.FooterAutomated);
  o += "</td></tr>\n";
}

}  // namespace

// One pass over the input, so the & of an entity just written is not escaped again: "a&b<" becomes
// "a&amp;b&lt;". Bytes outside the five cases are copied as they are, which keeps UTF-8 sequences
// whole. Both quotes are covered because the layout puts values inside attributes.
std::string h(std::string_view s) {
  std::string out;
  // An eighth on top leaves room for some entities: 80 bytes reserve 90. A text with more of them
  // just makes the string grow.
  out.reserve(s.size() + s.size() / 8);
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

// Each helper appends to the same string, so the order of the calls is the order in the document.
// The three row helpers write bare tr elements and have to run while the inner table is open.
Result<std::string> renderLayout(const Email& e) {
  std::string o;
  // Only a starting size that saves reallocations; a longer mail grows past it.
  o.reserve(12000);
  Head(o, e);
  o += "<body class=\"bg-page\" style=\"margin:0;padding:0;background-color:#faf9f5;\">\n";
  Preheader(o, e);
  // The outer table paints the page background over the full width and centres the inner one. The
  // inner width stands both as attribute and as style, for clients that read just one of them, and
  // the container class lets it shrink on narrow screens.
  o += "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
       "class=\"bg-page\" style=\"background-color:#faf9f5;\">\n<tr><td align=\"center\" style=\"padding:32px 12px;\">\n"
       "<table role=\"presentation\" width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
       "class=\"container\" style=\"width:600px;max-width:600px;\">\n";
  HeaderRow(o, e);
  ContentRow(o, e);
  FooterRow(o, e);
  o += "</table>\n</td></tr>\n</table>\n</body>\n</html>\n";
  return o;
}

}  // namespace kamvoral::email::compose
