#include "internal/i18n/catalog_data.h"

#include <cstddef>

// Each catalogue is pulled in as bytes by the assembler; KV_I18N_DIR is set by the build.
#define KV_I18N_EMBED(sym, file)                                      \
  __asm__(".section .rodata.kv_i18n,\"a\"\n"                          \
          ".balign 16\n"                                              \
          ".globl " #sym "\n.hidden " #sym "\n"                       \
          ".globl " #sym "_end\n.hidden " #sym "_end\n" #sym ":\n"    \
          ".incbin \"" KV_I18N_DIR "/" file "\"\n" #sym "_end:\n"     \
          ".byte 0\n"                                                 \
          ".previous\n");                                             \
  extern "C" const char sym[];                                        \
  extern "C" const char sym##_end[];

KV_I18N_EMBED(kv_i18n_de, "de.json")
KV_I18N_EMBED(kv_i18n_fr, "fr.json")
KV_I18N_EMBED(kv_i18n_it, "it.json")
KV_I18N_EMBED(kv_i18n_en, "en.json")

namespace kamvoral::i18n {

namespace {
std::string_view View(const char* begin, const char* end) {
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}
}  // namespace

std::string_view CatalogJSON(std::string_view lang) {
  if (lang == "de") return View(kv_i18n_de, kv_i18n_de_end);
  if (lang == "fr") return View(kv_i18n_fr, kv_i18n_fr_end);
  if (lang == "it") return View(kv_i18n_it, kv_i18n_it_end);
  if (lang == "en") return View(kv_i18n_en, kv_i18n_en_end);
  return {};
}

}  // namespace kamvoral::i18n
