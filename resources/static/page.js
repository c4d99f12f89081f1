// The script of every page of the application frame.
//
// One profile and one language per page. The document names the profile it shows and the
// language it is drawn in (<html data-profile lang>). A page that comes back from the
// back/forward cache, or to the front of its browser tab, after the profile or the language was
// changed in another tab, loads itself anew, whole. A page with a live stream learns this from
// its stream, which sends such a page nothing but the reload; a page without one (the settings
// and documents pages) asks /api/session here. The frame inside the body names its language as
// well (<div class="app-shell" lang>): when the body is drawn anew in another one, as a
// settings save that changes the language draws it, the document takes that language.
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

function languageOfTheFrame() {
  const shell = document.querySelector('.app-shell[lang]');
  if (shell && shell.lang !== root.lang) root.lang = shell.lang;
}

new MutationObserver(() => {
  languageOfTheFrame();
  errorsInView();
}).observe(root, {
  subtree: true,
  childList: true,
  characterData: true,
  attributes: true,
  attributeFilter: ['hidden', 'lang'],
});
