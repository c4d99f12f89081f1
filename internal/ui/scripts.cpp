#include "internal/ui/scripts.h"

namespace kamvoral::ui::scripts {

void CreateProfile(html::Writer& w, std::string_view prompt) {
  w << "const n=prompt('" << html::JS(prompt)
    << "');if(n){const t=n.trim();if(t){fetch('/api/profiles',{method:'POST',"
       "headers:{'Content-Type':'application/json'},body:JSON.stringify({name:t})})"
       ".then(async function(r){if(r.ok){location.reload()}else{alert(await r.text())}})}}";
}

void RenameProfile(html::Writer& w, std::string_view id, std::string_view prompt,
                   std::string_view current_name) {
  w << "const n=prompt('" << html::JS(prompt) << "','" << html::JS(current_name)
    << "');if(n){const t=n.trim();if(t){fetch('/api/profiles/" << html::JS(id)
    << "',{method:'PATCH',headers:{'Content-Type':'application/json'},"
       "body:JSON.stringify({name:t})}).then(function(r){if(r.ok){location.reload()}})}}";
}

void DeleteProfile(html::Writer& w, std::string_view id, std::string_view confirm) {
  w << "if(confirm('" << html::JS(confirm) << "')){fetch('/api/profiles/" << html::JS(id)
    << "',{method:'DELETE'}).then(function(r){if(r.ok){location.reload()}})}";
}

void DeletePasskey(html::Writer& w, std::string_view id, std::string_view passkey_id,
                   std::string_view confirm) {
  w << "if(confirm('" << html::JS(confirm) << "')){fetch('/api/profiles/" << html::JS(id) << "/passkeys/"
    << html::JS(passkey_id) << "',{method:'DELETE'}).then(function(r){if(r.ok){location.reload()}})}";
}

void SetLocale(html::Writer& w, std::string_view code) {
  w << "fetch('/api/settings',{method:'POST',headers:{'Content-Type':'application/json'},"
       "body:JSON.stringify({locale:'"
    << html::JS(code)
    << "'}),redirect:'manual'}).then(function(r){if(r.ok||r.type==='opaqueredirect')"
       "{location.reload()}})";
}

}  // namespace kamvoral::ui::scripts
