// The browser half of the document intake: reads the files of a drop (dropped folders walked
// through), declares the batch to the server, uploads each file into its slot, and drives the
// zoom, pan and crop controller of the intake dialog's editor. The dialog itself, its cards and
// its progress are rendered by the server and arrive through the live channel.
//
// Globals, called from the page's markup:
//   __intakeStart(carId, kind, dataTransfer, tabId)   a drop target of the vehicle page
//   __intakeEditLoad(cardElement)                     a card of the intake dialog
//   __intakeZoom(direction)                           the editor's zoom buttons (1 or -1)
//   __intakeCropMode()                                the editor's crop-mode button
//   __intakeEditReset()                               the editor's reset button

const ACCEPTED = /\.(jpe?g|png|webp|heic|heif|pdf)$/i;
const MAX_FILES = 100;
const MAX_UPLOADS = 3;
const ZOOM_MIN = 1;
const ZOOM_MAX = 6;
const ZOOM_BUTTON = 1.25;
const ZOOM_WHEEL = 1.1;
const MIN_CROP = 0.02;

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const carURL = (carId) => `/api/cars/${encodeURIComponent(carId)}`;

// ---- Dropping files ------------------------------------------------------------------------

// The alert texts the vehicle page renders; an empty text shows no alert.
function text(name) {
  return document.getElementById('intake-i18n')?.getAttribute(name) || '';
}

function say(message) {
  if (message) window.alert(message);
}

function newBatchID() {
  if (globalThis.crypto?.randomUUID) return crypto.randomUUID();
  return String(Date.now() + Math.random());
}

const readFile = (entry) => new Promise((resolve) => entry.file(resolve, () => resolve(null)));
const readChunk = (reader) => new Promise((resolve) => reader.readEntries(resolve, () => resolve(null)));

// Depth first: a file entry gives its file, a folder its children in the order read.
async function walk(entry, out) {
  if (entry.isFile) {
    const file = await readFile(entry);
    if (file) out.push(file);
    return;
  }
  if (!entry.isDirectory) return;
  const reader = entry.createReader();
  for (;;) {
    const chunk = await readChunk(reader);
    if (!chunk || chunk.length === 0) break;
    for (const child of chunk) await walk(child, out);
  }
}

// The accepted files in drop order, the first of equal name, size and time kept.
function keep(files) {
  const seen = new Set();
  const out = [];
  for (const f of files) {
    if (!ACCEPTED.test(f.name)) continue;
    const key = `${f.name}:${f.size}:${f.lastModified}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(f);
  }
  return out;
}

async function upload(carId, tabId, batchId, files) {
  let next = 0;
  const worker = async () => {
    while (next < files.length) {
      const slot = next++;
      const form = new FormData();
      form.append('file', files[slot]);
      form.append('tabId', tabId);
      form.append('batchId', batchId);
      form.append('slot', String(slot));
      try {
        await fetch(`${carURL(carId)}/uploads`, { method: 'POST', body: form });
      } catch {
        // A failed upload leaves its card pending.
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(MAX_UPLOADS, files.length) }, worker));
}

async function run(carId, kind, tabId, direct, entries) {
  const gathered = [...direct];
  for (const entry of entries) await walk(entry, gathered);
  let files = keep(gathered);
  if (files.length === 0) {
    say(text('data-empty'));
    return;
  }
  if (files.length > MAX_FILES) {
    say(text('data-too-many').replaceAll('{n}', String(MAX_FILES)));
    files = files.slice(0, MAX_FILES);
  }
  const batchId = newBatchID();
  const list = files.map((f, slot) => ({ slot, name: f.name, type: f.type || '' }));
  let res;
  try {
    res = await fetch(`${carURL(carId)}/intake`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ tabId, batchId, kind, files: list }),
    });
  } catch {
    return;
  }
  if (!res.ok) return;
  await upload(carId, tabId, batchId, files);
}

// Reads the transfer at once (its items are gone once the drop event has been handled), then
// runs the intake without waiting for it.
function intakeStart(carId, kind, dataTransfer, tabId) {
  const direct = [];
  const entries = [];
  const items = dataTransfer?.items;
  if (items && items.length) {
    for (const item of items) {
      const entry = item.webkitGetAsEntry?.() ?? null;
      if (entry) entries.push(entry);
      else if (item.kind === 'file') {
        const file = item.getAsFile();
        if (file) direct.push(file);
      }
    }
  } else if (dataTransfer?.files) {
    direct.push(...dataTransfer.files);
  }
  // Without a tab there is no live channel to show the dialog in.
  if (!tabId) return;
  run(carId, kind, tabId, direct, entries).catch((err) => console.error('intake:', err));
}

// ---- The editor ----------------------------------------------------------------------------

// One editor per page: only one intake dialog exists at a time. The crop is in fractions of the
// displayed (turned) image.
const ed = {
  zoom: 1,
  panX: 0,
  panY: 0,
  crop: null,
  cropMode: true,
  frame: 0,
  drag: null,
  pointers: new Map(),
  pinch: 0,
  load: 0,
  preview: '',
};
let els = {};

function lookup() {
  const g = (id) => document.getElementById(id);
  els = {
    editor: g('intake-editor'),
    stage: g('intake-edit-stage'),
    zoom: g('intake-edit-zoom'),
    img: g('intake-edit-img'),
    crop: g('intake-crop'),
    input: g('edit-crop-input'),
    label: g('intake-edit-zoomlabel'),
    toggle: g('intake-crop-toggle'),
  };
  return els;
}

function current() {
  return els.stage?.isConnected ? els : lookup();
}

function parseCrop(text) {
  try {
    const c = JSON.parse(text);
    if (c && typeof c === 'object' && c.w > 0 && c.h > 0) return { x: Number(c.x) || 0, y: Number(c.y) || 0, w: Number(c.w), h: Number(c.h) };
  } catch {
    // Not JSON: no crop.
  }
  return null;
}

function applyMode() {
  const e = current();
  e.toggle?.classList.toggle('is-active', ed.cropMode);
  if (e.stage) e.stage.style.cursor = ed.cropMode ? 'crosshair' : 'grab';
}

function applyView() {
  const e = current();
  if (e.zoom) e.zoom.style.transform = `translate(${ed.panX}px, ${ed.panY}px) scale(${ed.zoom})`;
  if (e.label) e.label.textContent = `${Math.round(ed.zoom * 100)}%`;
}

// The crop into the hidden input, whose input event carries it into $editCrop.
function writeCrop() {
  const input = current().input;
  if (!input) return;
  const c = ed.crop;
  input.value = c ? JSON.stringify({ x: c.x, y: c.y, w: c.w, h: c.h }) : '';
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

// Zooms by factor about a point given relative to the stage's centre, which stays in place.
function zoomAbout(px, py, factor) {
  const next = clamp(ed.zoom * factor, ZOOM_MIN, ZOOM_MAX);
  const k = next / ed.zoom;
  ed.panX = px - (px - ed.panX) * k;
  ed.panY = py - (py - ed.panY) * k;
  ed.zoom = next;
  if (next === ZOOM_MIN) {
    ed.panX = 0;
    ed.panY = 0;
  }
  applyView();
}

// Places the crop frame over the image's box, which already holds the turn, zoom and pan.
function frame() {
  ed.frame = 0;
  const e = els;
  if (!e.editor?.isConnected || getComputedStyle(e.editor).display === 'none') return;
  if (e.img && e.crop && e.stage && ed.crop) {
    const ir = e.img.getBoundingClientRect();
    const sr = e.stage.getBoundingClientRect();
    e.crop.hidden = false;
    e.crop.style.left = `${ir.left - sr.left + ed.crop.x * ir.width}px`;
    e.crop.style.top = `${ir.top - sr.top + ed.crop.y * ir.height}px`;
    e.crop.style.width = `${ed.crop.w * ir.width}px`;
    e.crop.style.height = `${ed.crop.h * ir.height}px`;
  } else if (e.crop) {
    e.crop.hidden = true;
  }
  ed.frame = requestAnimationFrame(frame);
}

function startFrames() {
  if (ed.frame) cancelAnimationFrame(ed.frame);
  ed.frame = requestAnimationFrame(frame);
}

// The card's thumbnail at once, then the large untransformed preview once it has arrived.
function showPreview(e, card, slot) {
  const thumb = card.querySelector('.intake-card__thumb img');
  if (thumb) e.img.src = thumb.src;
  else e.img.removeAttribute('src');
  const load = ++ed.load;
  const url = `${carURL(e.stage.dataset.car || '')}/uploads/preview?batch=${encodeURIComponent(e.stage.dataset.batch || '')}&slot=${encodeURIComponent(slot)}`;
  fetch(url)
    .then((res) => (res.ok ? res.blob() : null))
    .then((blob) => {
      if (!blob || load !== ed.load) return;
      const full = new Image();
      const src = URL.createObjectURL(blob);
      full.onload = () => {
        if (load !== ed.load) return URL.revokeObjectURL(src);
        if (ed.preview) URL.revokeObjectURL(ed.preview);
        ed.preview = src;
        e.img.src = src;
      };
      full.onerror = () => URL.revokeObjectURL(src);
      full.src = src;
    })
    .catch(() => {});
}

function editLoad(card) {
  const e = lookup();
  const slot = card?.getAttribute?.('data-slot');
  if (!e.stage || !e.img || slot == null) return;
  showPreview(e, card, slot);
  ed.zoom = 1;
  ed.panX = 0;
  ed.panY = 0;
  ed.crop = parseCrop(card.getAttribute('data-crop'));
  ed.cropMode = true;
  ed.drag = null;
  ed.pointers.clear();
  ed.pinch = 0;
  applyMode();
  applyView();
  writeCrop();
  startFrames();
}

function editReset() {
  ed.zoom = 1;
  ed.panX = 0;
  ed.panY = 0;
  ed.crop = null;
  applyView();
  writeCrop();
}

// ---- Pointer and wheel input ---------------------------------------------------------------

const stageOf = (evt) => evt.target?.closest?.('#intake-edit-stage') || null;

// The pointer's position as fractions of the image's box, kept on the image.
function onImage(evt) {
  const r = current().img?.getBoundingClientRect();
  if (!r || r.width <= 0 || r.height <= 0) return { x: 0, y: 0 };
  return { x: clamp((evt.clientX - r.left) / r.width, 0, 1), y: clamp((evt.clientY - r.top) / r.height, 0, 1) };
}

function fromCentre(x, y) {
  const r = current().stage.getBoundingClientRect();
  return { x: x - (r.left + r.width / 2), y: y - (r.top + r.height / 2) };
}

function pinchDistance() {
  const [a, b] = [...ed.pointers.values()];
  return Math.hypot(a.x - b.x, a.y - b.y);
}

function onPointerDown(evt) {
  const stage = stageOf(evt);
  if (!stage) return;
  if (els.stage !== stage) lookup();
  ed.pointers.set(evt.pointerId, { x: evt.clientX, y: evt.clientY });
  if (ed.pointers.size === 2) {
    ed.pinch = pinchDistance();
    ed.drag = null;
    return;
  }
  try {
    stage.setPointerCapture(evt.pointerId);
  } catch {
    // A synthetic pointer cannot be captured.
  }
  if (ed.cropMode) {
    const p = onImage(evt);
    ed.drag = { mode: 'crop', x: p.x, y: p.y };
    ed.crop = { x: p.x, y: p.y, w: 0, h: 0 };
  } else {
    ed.drag = { mode: 'pan', x: evt.clientX, y: evt.clientY, panX: ed.panX, panY: ed.panY };
  }
  evt.preventDefault();
}

function onPointerMove(evt) {
  if (!ed.pointers.has(evt.pointerId)) return;
  ed.pointers.set(evt.pointerId, { x: evt.clientX, y: evt.clientY });
  if (ed.pointers.size === 2) {
    const d = pinchDistance();
    if (ed.pinch > 0) {
      const [a, b] = [...ed.pointers.values()];
      const m = fromCentre((a.x + b.x) / 2, (a.y + b.y) / 2);
      zoomAbout(m.x, m.y, d / ed.pinch);
    }
    ed.pinch = d;
    return;
  }
  const drag = ed.drag;
  if (drag?.mode === 'crop') {
    const p = onImage(evt);
    ed.crop = { x: Math.min(drag.x, p.x), y: Math.min(drag.y, p.y), w: Math.abs(p.x - drag.x), h: Math.abs(p.y - drag.y) };
  } else if (drag?.mode === 'pan') {
    ed.panX = drag.panX + (evt.clientX - drag.x);
    ed.panY = drag.panY + (evt.clientY - drag.y);
    applyView();
  }
}

function onPointerEnd(evt) {
  if (!ed.pointers.has(evt.pointerId)) return;
  ed.pointers.delete(evt.pointerId);
  if (ed.pointers.size < 2) ed.pinch = 0;
  if (ed.drag?.mode === 'crop') {
    // A tap, or a frame too thin to mean anything, clears the crop.
    if (!ed.crop || ed.crop.w < MIN_CROP || ed.crop.h < MIN_CROP) ed.crop = null;
    writeCrop();
  }
  ed.drag = null;
}

function onWheel(evt) {
  const stage = stageOf(evt);
  if (!stage) return;
  evt.preventDefault();
  if (els.stage !== stage) lookup();
  const p = fromCentre(evt.clientX, evt.clientY);
  zoomAbout(p.x, p.y, evt.deltaY < 0 ? ZOOM_WHEEL : 1 / ZOOM_WHEEL);
}

// On the document, so that they survive every patch of the dialog.
document.addEventListener('pointerdown', onPointerDown);
document.addEventListener('pointermove', onPointerMove);
document.addEventListener('pointerup', onPointerEnd);
document.addEventListener('pointercancel', onPointerEnd);
document.addEventListener('wheel', onWheel, { passive: false });

window.__intakeStart = intakeStart;
window.__intakeEditLoad = editLoad;
window.__intakeZoom = (direction) => zoomAbout(0, 0, direction > 0 ? ZOOM_BUTTON : 1 / ZOOM_BUTTON);
window.__intakeCropMode = () => {
  ed.cropMode = !ed.cropMode;
  applyMode();
};
window.__intakeEditReset = editReset;
//# sourceMappingURL=intake.js.map
