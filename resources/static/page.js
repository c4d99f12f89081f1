// The script of every page of the application frame.
//
// One profile and one language per page. The document names the profile it shows and the
// language it is drawn in (<html data-profile lang>). A page that comes back from the
// back/forward cache, or to the front of its browser tab, after the profile or the language was
// changed in another tab, loads itself anew, whole. A page with a live stream learns this from
// its stream, which sends such a page nothing but the reload; a page without one (the settings
// and documents pages) asks /api/session here. After a request of the page (a settings save,
// whose answer is the settings page drawn anew in the session's language), the document takes
// the session's language too.
//
// A refused save is seen where it was pressed: when the error line of a dialog or form shows a
// new text, the line is scrolled into the middle of its box, clear of a dialog's action row that
// sticks to the bottom edge.

const root = document.documentElement;

// Whether the page holds a live stream, which compares the page with the session itself.
const live = () => document.body?.hasAttribute('data-init') ?? false;

// The session's {profile_id, locale}; {gate: true} when it meets the login gate, null when the
// server could not be asked or gave another answer.
async function session() {
  try {
    const res = await fetch('/api/session', { cache: 'no-store', credentials: 'same-origin' });
    if (res.status === 401) return { gate: true };
    if (!res.ok) return null;
    return await res.json();
  } catch {
    return null;
  }
}

const shows = (s) => !s.gate && s.profile_id === root.dataset.profile && s.locale === root.lang;

// Loads the page anew when the session's profile or language is not the page's. One question
// at a time.
let asking = null;
function check() {
  asking ??= session()
    .then((s) => {
      if (s && !shows(s)) location.reload();
    })
    .finally(() => {
      asking = null;
    });
  return asking;
}

addEventListener('pageshow', (evt) => {
  if (evt.persisted && !live()) check();
});
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible' && !live()) check();
});

// A request of the page that was answered (not refused) may have drawn it anew: a settings save
// brings the settings page in the language just saved, whose document still names the old one.
const refused = new WeakSet();
document.addEventListener('datastar-fetch', (evt) => {
  const { type, el } = evt.detail || {};
  if (live() || !el) return;
  if (type === 'started') refused.delete(el);
  else if (type === 'error' || type === 'retries-failed') refused.add(el);
  else if (type === 'finished' && !refused.has(el)) {
    session().then((s) => {
      if (!s || shows(s)) return;
      if (s.gate || s.profile_id !== root.dataset.profile) location.reload();
      else root.lang = s.locale;
    });
  }
});

// Error lines and the text each last showed when it was brought into view; those already shown
// when the page was loaded are left where they are.
const seen = new WeakMap();
const errorText = (p) => (p.hidden || p.getClientRects().length === 0 ? '' : p.textContent.trim());
for (const p of document.querySelectorAll('.form-error')) seen.set(p, errorText(p));
function errorsInView() {
  for (const p of document.querySelectorAll('.form-error')) {
    const text = errorText(p);
    if (text === (seen.get(p) ?? '')) continue;
    seen.set(p, text);
    if (text) p.scrollIntoView({ block: 'center', inline: 'nearest' });
  }
}
new MutationObserver(errorsInView).observe(root, {
  subtree: true,
  childList: true,
  characterData: true,
  attributes: true,
  attributeFilter: ['hidden'],
});
