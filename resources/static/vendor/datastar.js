// The browser half of the live channel: one store of reactive signals per page, bound to the
// markup through data-* attributes, actions that send the signals to the server, and the
// server's answers (event streams, HTML, JSON, scripts) patched into the page. It speaks the
// Datastar 1.0 attribute syntax and wire protocol for what our pages use, and keeps to what a
// page may expect of that library: markup written for one works with the other.
//
// Attributes: data-signals (and :NAME, __ifmissing), data-computed:NAME, data-bind, data-show,
// data-text, data-class (object and :NAME), data-attr:NAME, data-style:NAME,
// data-on:EVENT (__prevent, __stop), data-indicator, data-init, data-effect, data-ignore-morph.
// Expressions are JavaScript with $name (and $a.b.0.c) for signals, el and evt.
//
// Actions @get/@post/@put/@patch/@delete(url, {contentType, selector, filterSignals, headers,
// openWhenHidden}) start a request and return at once: the rest of the expression does not wait
// for the answer. A GET is closed while the page is hidden and sent again when it shows, unless
// openWhenHidden is true; other methods stay open. Every request tells the page how it goes by a
// "datastar-fetch" event on document whose detail is {type, el, argsRaw}, el being the element
// whose expression sent it:
//   started          the request is on its way
//   error            the server refused it; argsRaw {status: "<code>"} for a status of 400 or more
//   retrying         a stream or request failed on the network and is tried again
//   retries-failed   it failed on the network for good
//   finished         the request is over, whatever its outcome (follows every request)
// data-on:datastar-fetch listens on document. Only a 200 answer is applied: an event stream as
// its events, text/html as an element patch, application/json as a signal patch,
// text/javascript as a script. Any other status applies nothing, and the body of a refusal is
// never read into the page.

// ---- Reactive store -------------------------------------------------------------------------

const RAW = Symbol('raw');
const KEYS = Symbol('keys');
const deps = new WeakMap(); // object -> Map(key -> Set(effect))
const proxies = new WeakMap();
let active = null;
let batchDepth = 0;
const queue = new Set();

const isObj = (v) => v !== null && typeof v === 'object';
const isPlain = (v) => isObj(v) && !Array.isArray(v);
const unwrap = (v) => (isObj(v) && v[RAW]) || v;

function track(t, k) {
  if (!active) return;
  let m = deps.get(t);
  if (!m) deps.set(t, (m = new Map()));
  let s = m.get(k);
  if (!s) m.set(k, (s = new Set()));
  if (!s.has(active)) {
    s.add(active);
    active.deps.push(s);
  }
}

function trigger(t, k) {
  const s = deps.get(t)?.get(k);
  if (!s) return;
  for (const e of [...s]) {
    if (e.off || e.running) continue;
    if (batchDepth) queue.add(e);
    else e.run();
  }
}

// Runs fn with effects deferred until it returns; each touched effect then runs once.
function batch(fn) {
  batchDepth++;
  try {
    return fn();
  } finally {
    if (--batchDepth === 0) {
      for (let round = 0; queue.size && round < 100; round++) {
        const list = [...queue];
        queue.clear();
        for (const e of list) e.run();
      }
    }
  }
}

function untracked(fn) {
  const prev = active;
  active = null;
  try {
    return fn();
  } finally {
    active = prev;
  }
}

// An effect runs fn now and again whenever a signal that fn read changes.
function reactive(fn) {
  const e = {
    deps: [],
    off: false,
    running: false,
    run() {
      if (e.off || e.running) return;
      for (const s of e.deps) s.delete(e);
      e.deps.length = 0;
      const prev = active;
      active = e;
      e.running = true;
      try {
        fn();
      } catch (err) {
        report(err);
      } finally {
        e.running = false;
        active = prev;
      }
    },
    stop() {
      e.off = true;
      for (const s of e.deps) s.delete(e);
      e.deps.length = 0;
    },
  };
  e.run();
  return e;
}


/** Runs fn now and again whenever a signal it read changes; the returned function stops it. */
export function effect(fn) {
  const e = reactive(fn);
  return () => e.stop();
}

/** A signal of its own: call it without an argument to read it, with one to set it. */
export function signal(initial) {
  const box = wrap({ v: initial });
  return function (...args) {
    if (!args.length) return box.v;
    box.v = args[0];
  };
}

/** A value computed from signals, kept up to date; call it to read it. */
export function computed(fn) {
  const s = signal();
  reactive(() => s(fn()));
  return () => s();
}

/** Between beginBatch and endBatch, effects wait; each touched effect then runs once. */
export function beginBatch() {
  batchDepth++;
}
export function endBatch() {
  if (batchDepth > 0) batch(() => batchDepth--);
}

const peeking = [];
/** Between startPeeking and stopPeeking, signals are read without being tracked. */
export function startPeeking() {
  peeking.push(active);
  active = null;
}
export function stopPeeking() {
  if (peeking.length) active = peeking.pop();
}

const handler = {
  get(t, k, r) {
    if (k === RAW) return t;
    const v = Reflect.get(t, k, r);
    if (typeof k === 'symbol') return v;
    track(t, k);
    return isObj(v) ? wrap(v) : v;
  },
  set(t, k, v) {
    v = unwrap(v);
    const had = Object.hasOwn(t, k);
    const old = t[k];
    const len = Array.isArray(t) && t.length;
    t[k] = v;
    if (!had || !Object.is(old, v)) {
      trigger(t, k);
      if (!had) trigger(t, KEYS);
      if (len !== false && len !== t.length) trigger(t, 'length');
    }
    return true;
  },
  deleteProperty(t, k) {
    if (!Object.hasOwn(t, k)) return true;
    delete t[k];
    trigger(t, k);
    trigger(t, KEYS);
    return true;
  },
  has(t, k) {
    track(t, k);
    return k in t;
  },
  ownKeys(t) {
    track(t, KEYS);
    return Reflect.ownKeys(t);
  },
};

function wrap(t) {
  t = unwrap(t);
  let p = proxies.get(t);
  if (!p) proxies.set(t, (p = new Proxy(t, handler)));
  return p;
}

const rawRoot = {};
/** The page's signals: read and assign like a plain object ($a.b is root.a.b). */
export const root = wrap(rawRoot);
const signals = root;

const paths = new Map();
const segments = (path) => {
  let ks = paths.get(path);
  if (!ks) paths.set(path, (ks = path.split('.')));
  return ks;
};

/** The value of a dotted signal path, undefined when it is absent. */
export function getPath(path) {
  let v = signals;
  for (const k of segments(path)) {
    if (!isObj(v)) return undefined;
    v = v[k];
  }
  return v;
}

function setPath(path, value) {
  const ks = segments(path);
  let o = signals;
  for (let i = 0; i < ks.length - 1; i++) {
    if (!isObj(o[ks[i]])) o[ks[i]] = {};
    o = o[ks[i]];
  }
  o[ks[ks.length - 1]] = value;
}

// Merges a patch: objects merge key by key, other values (arrays too) replace, null removes.
function merge(target, patch, onlyIfMissing) {
  for (const [k, v] of Object.entries(patch)) {
    if (k === '__proto__') continue;
    const cur = target[k];
    if (v === null) {
      if (!onlyIfMissing) delete target[k];
    } else if (isPlain(v) && isPlain(cur)) {
      merge(cur, v, onlyIfMissing);
    } else if (!onlyIfMissing || cur === undefined) {
      target[k] = v;
    }
  }
}

function patchSignals(patch, onlyIfMissing = false) {
  if (!isPlain(patch)) return;
  batch(() => untracked(() => merge(signals, patch, onlyIfMissing)));
}

/** Merges an object into the signals (null removes a name); ifMissing sets only absent names. */
export function mergePatch(patch, { ifMissing = false } = {}) {
  patchSignals(patch, ifMissing);
}

/** Sets each [path, value] pair as mergePatch would set it. */
export function mergePaths(pairs, { ifMissing = false } = {}) {
  const patch = {};
  for (const [path, value] of pairs) {
    const ks = segments(path);
    let o = patch;
    for (let i = 0; i < ks.length - 1; i++) o = isPlain(o[ks[i]]) ? o[ks[i]] : (o[ks[i]] = {});
    o[ks[ks.length - 1]] = value;
  }
  patchSignals(patch, ifMissing);
}

const defaultExclude = /(^|\.)_/;
const asRegExp = (r) => (r instanceof RegExp ? r : r == null ? null : new RegExp(r));

/**
 * A plain copy of the signals (or of obj) holding the leaves whose dotted path matches include
 * and not exclude; by default every path without a segment beginning with "_".
 */
export function filtered({ include = /.*/, exclude = defaultExclude } = {}, obj = rawRoot) {
  const inc = asRegExp(include);
  const exc = asRegExp(exclude);
  const walk = (v, prefix) => {
    const out = {};
    for (const [k, x] of Object.entries(unwrap(v))) {
      const path = prefix ? `${prefix}.${k}` : k;
      if (exc && exc.test(path)) continue;
      if (isPlain(x)) {
        const sub = walk(x, path);
        if (Object.keys(sub).length) out[k] = sub;
      } else if (!inc || inc.test(path)) out[k] = unwrap(x);
    }
    return out;
  };
  return walk(unwrap(obj), '');
}

// The signals as the server receives them: every name beginning with "_" is left out.
const dropPrivate = (k, v) => (k[0] === '_' ? undefined : v);
const signalsJSON = () => JSON.stringify(rawRoot, dropPrivate);

// ---- Expressions ----------------------------------------------------------------------------

const compiled = new Map();
const identStart = /[A-Za-z_]/;
const identChar = /[\w$]/;

// Rewrites $name into a store access and @action( into a call of that action. Strings are copied
// as they are; code inside ${...} of template literals is rewritten too.
function rewrite(src) {
  let out = '';
  let i = 0;
  const n = src.length;
  const code = (stopAtBrace) => {
    let depth = 0;
    while (i < n) {
      const c = src[i];
      const prev = src[i - 1] || '';
      if (c === '"' || c === "'") {
        let j = i + 1;
        while (j < n && src[j] !== c) j += src[j] === '\\' ? 2 : 1;
        out += src.slice(i, j + 1);
        i = j + 1;
      } else if (c === '`') {
        out += c;
        i++;
        while (i < n && src[i] !== '`') {
          if (src[i] === '\\') {
            out += src.slice(i, i + 2);
            i += 2;
          } else if (src[i] === '$' && src[i + 1] === '{') {
            out += '${';
            i += 2;
            code(true);
            out += '}';
            i++;
          } else out += src[i++];
        }
        out += '`';
        i++;
      } else if (c === '$' && identStart.test(src[i + 1] || '') && !identChar.test(prev) && prev !== '.') {
        let j = i + 1;
        while (j < n && /\w/.test(src[j])) j++;
        out += '__sig.' + src.slice(i + 1, j);
        // Further segments: $a.b.0.c reads signals.a.b[0].c
        while (src[j] === '.' && /\w/.test(src[j + 1] || '')) {
          let k = j + 1;
          while (k < n && /\w/.test(src[k])) k++;
          const seg = src.slice(j + 1, k);
          out += /^\d+$/.test(seg) ? `[${seg}]` : '.' + seg;
          j = k;
        }
        i = j;
      } else if (c === '@' && identStart.test(src[i + 1] || '') && !identChar.test(prev)) {
        let j = i + 1;
        while (j < n && /\w/.test(src[j])) j++;
        let k = j;
        while (src[k] === ' ') k++;
        if (src[k] !== '(') {
          out += c;
          i++;
          continue;
        }
        out += `__act('${src.slice(i + 1, j)}',`;
        i = k + 1;
      } else {
        if (stopAtBrace) {
          if (c === '{') depth++;
          else if (c === '}' && depth-- === 0) return;
        }
        out += c;
        i++;
      }
    }
  };
  code(false);
  return { out };
}

function build(src) {
  const { out } = rewrite(src);
  try {
    return new Function('el', 'evt', '__sig', '__act', `return (${out}\n)`);
  } catch {
    return new Function('el', 'evt', '__sig', '__act', out);
  }
}

function compile(src) {
  let fn = compiled.get(src);
  if (!fn) {
    try {
      fn = build(src);
    } catch (err) {
      report(new SyntaxError(`${err.message} in ${src}`));
      fn = () => {};
    }
    compiled.set(src, fn);
  }
  return fn;
}

function report(err, el) {
  console.error('datastar:', err, el || '');
}

/** The actions an expression may call as @name(...), by name. */
export const actions = {};

/** Registers an action: apply({el, evt}, ...args) runs for @name(...args). */
export function action(plugin) {
  actions[plugin.name] = plugin;
}

// Runs a compiled expression for an element; a returned promise has its failure reported.
function evaluate(fn, el, evt) {
  const act = (name, ...args) => {
    const a = actions[name];
    if (!a) throw new Error(`unknown action @${name}`);
    return a.apply({ el, evt }, ...args);
  };
  try {
    const r = fn.call(el, el, evt, signals, act);
    if (r instanceof Promise) r.catch((e) => report(e, el));
    return r;
  } catch (err) {
    report(err, el);
  }
}

// ---- Attributes -----------------------------------------------------------------------------

const camel = (s) => s.replace(/-([a-z0-9])/g, (_, c) => c.toUpperCase());
const states = new WeakMap(); // element -> Map(attribute name -> {value, fx, refresh, off})
const indicators = new WeakMap(); // element -> [signal name]
const inertScripts = new WeakSet(); // parsed <script> elements not yet brought to life
let pendingInits = [];

// An attribute that keeps some part of the element in line with an expression. Its refresh
// puts that part back after a morph wrote the server's markup over it.
function domEffect(el, value, apply) {
  const fn = compile(value);
  const fx = reactive(() => apply(evaluate(fn, el)));
  return { fx, refresh: () => fx.run() };
}

// Each plugin installs one attribute and returns {fx, refresh, off} (all optional).
const plugins = {
  signals(el, key, mods, value) {
    const ifMissing = mods.has('ifmissing');
    let patch;
    if (key) patch = { [camel(key)]: evaluate(compile(value), el) };
    else {
      try {
        patch = JSON.parse(value);
      } catch {
        patch = evaluate(compile(value), el);
      }
    }
    patchSignals(patch, ifMissing);
  },

  computed(el, key, mods, value) {
    const fn = compile(value);
    const name = camel(key);
    return { fx: reactive(() => setPath(name, evaluate(fn, el))) };
  },

  bind(el, key, mods, value) {
    const path = key ? camel(key) : value.trim();
    const type = el.type;
    const numeric = type === 'number' || type === 'range';
    // Element to signal, keeping the type the signal already has.
    const read = (cur) => {
      if (type === 'checkbox') return typeof cur === 'string' ? String(el.checked) : el.checked;
      const v = el.value;
      // A number field gives a text signal its text ("" when empty), any other signal +value,
      // so that an emptied field holding a number signal gives 0.
      if (numeric) return typeof cur === 'string' ? v : +v;
      if (typeof cur === 'number' && el.tagName === 'SELECT' && v !== '' && isFinite(v)) return Number(v);
      return v;
    };
    const write = (v) => {
      if (type === 'checkbox') el.checked = typeof v === 'string' ? v === 'true' : !!v;
      else if (type === 'radio') el.checked = v != null && String(v) === el.value;
      else if (type !== 'file') {
        const text = v == null ? '' : String(v);
        // A field the user is editing keeps its text while it means the same value.
        if (el.value === text || (el === document.activeElement && Object.is(read(v), v))) return;
        el.value = text;
      }
    };
    untracked(() => {
      if (getPath(path) !== undefined) return;
      // A missing signal starts from the control; a number field makes it a number (an empty
      // one 0).
      if (type === 'radio') {
        if (el.checked) setPath(path, el.value);
      } else if (type === 'checkbox') setPath(path, el.checked);
      else if (numeric) setPath(path, +el.value);
      else if (type !== 'file') setPath(path, el.value);
    });
    let fromElement = false;
    const fx = reactive(() => {
      const v = getPath(path);
      if (!fromElement) write(v);
    });
    const onChange = () => {
      if (type === 'radio' && !el.checked) return;
      fromElement = true;
      try {
        untracked(() => setPath(path, read(getPath(path))));
      } finally {
        fromElement = false;
      }
    };
    el.addEventListener('input', onChange);
    el.addEventListener('change', onChange);
    return {
      fx,
      refresh: () => write(untracked(() => getPath(path))),
      off() {
        el.removeEventListener('input', onChange);
        el.removeEventListener('change', onChange);
      },
    };
  },

  show: (el, key, mods, value) =>
    domEffect(el, value, (v) => {
      if (!v) el.style.setProperty('display', 'none');
      else if (el.style.display === 'none') el.style.removeProperty('display');
    }),

  text: (el, key, mods, value) =>
    domEffect(el, value, (v) => {
      const text = v == null ? '' : String(v);
      const t = el.firstChild;
      // Changing the one text node in place is much cheaper than replacing the children.
      if (t && t.nodeType === 3 && !t.nextSibling) {
        if (t.nodeValue !== text) t.nodeValue = text;
      } else el.textContent = text;
    }),

  class: (el, key, mods, value) =>
    domEffect(el, value, (v) => {
      for (const [names, on] of key ? [[key, v]] : Object.entries(v || {})) {
        for (const c of names.split(/\s+/)) if (c) el.classList.toggle(c, !!on);
      }
    }),

  attr: (el, key, mods, value) =>
    domEffect(el, value, (v) => {
      if (v == null || v === false) el.removeAttribute(key);
      else el.setAttribute(key, v === true ? '' : isObj(v) ? JSON.stringify(v) : String(v));
    }),

  style: (el, key, mods, value) =>
    domEffect(el, value, (v) => {
      if (v == null || v === false || v === '') el.style.removeProperty(key);
      else el.style.setProperty(key, String(v));
    }),

  on(el, key, mods, value) {
    const fn = compile(value);
    const listener = (evt) => {
      if (mods.has('prevent')) evt.preventDefault();
      if (mods.has('stop')) evt.stopPropagation();
      evaluate(fn, el, evt);
    };
    // The library's own events are dispatched on document and heard there.
    const target = key === 'datastar-fetch' ? document : el;
    target.addEventListener(key, listener);
    return { off: () => target.removeEventListener(key, listener) };
  },

  indicator(el, key, mods, value) {
    const name = key ? camel(key) : value.trim();
    untracked(() => setPath(name, false));
    indicators.set(el, [...(indicators.get(el) || []), name]);
    return { off: () => indicators.set(el, (indicators.get(el) || []).filter((n) => n !== name)) };
  },

  init(el, key, mods, value) {
    const fn = compile(value);
    pendingInits.push(() => el.isConnected && evaluate(fn, el));
  },

  effect(el, key, mods, value) {
    const fn = compile(value);
    return { fx: reactive(() => evaluate(fn, el)) };
  },
};

// data-on:click__stop__prevent -> {plugin: 'on', key: 'click', mods: {stop, prevent}}
function parseName(name) {
  const [base, ...mods] = name.slice(5).split('__');
  const colon = base.indexOf(':');
  return {
    plugin: colon < 0 ? base : base.slice(0, colon),
    key: colon < 0 ? '' : base.slice(colon + 1),
    mods: new Set(mods.map((m) => m.split('.')[0])),
  };
}

let generation = 0;

// Installs what is new or changed among the element's data-* attributes, removes what is gone.
function applyElement(el) {
  if (inertScripts.has(el)) return;
  let st = states.get(el);
  const attrs = [];
  for (const a of el.attributes) {
    if (!a.name.startsWith('data-')) continue;
    const p = parseName(a.name);
    if (plugins[p.plugin]) attrs.push([a, p]);
  }
  if (!attrs.length && !st) return;
  // Signals first, so that everything else on the element finds them.
  attrs.sort(([, x], [, y]) => (y.plugin === 'signals') - (x.plugin === 'signals'));
  const seen = new Set();
  for (const [a, p] of attrs) {
    seen.add(a.name);
    const prev = st?.get(a.name);
    if (prev && prev.value === a.value) continue;
    if (prev) dispose(prev);
    if (!st) states.set(el, (st = new Map()));
    let entry = { value: a.value, gen: generation };
    try {
      entry = { ...entry, ...plugins[p.plugin](el, p.key, p.mods, a.value) };
    } catch (err) {
      report(err, el);
    }
    st.set(a.name, entry);
  }
  if (st) {
    for (const [name, entry] of st) {
      if (!seen.has(name)) {
        dispose(entry);
        st.delete(name);
      }
    }
  }
}

function dispose(entry) {
  entry.fx?.stop();
  entry.off?.();
}

const elementsOf = (node) => (node.nodeType === 1 ? [node, ...node.querySelectorAll('*')] : []);

function applyTree(node) {
  batch(() => {
    for (const el of elementsOf(node)) applyElement(el);
  });
}

function runInits() {
  const inits = pendingInits;
  pendingInits = [];
  for (const init of inits) init();
}

function cleanTree(node) {
  for (const el of elementsOf(node)) {
    const st = states.get(el);
    if (!st) continue;
    for (const entry of st.values()) dispose(entry);
    states.delete(el);
  }
}

// After a morph the server's markup may have overwritten what the attributes keep up (style,
// classes, values); their effects run again to put it back.
function refreshTree(node) {
  for (const el of elementsOf(node)) {
    const st = states.get(el);
    if (!st) continue;
    for (const entry of st.values()) {
      if (entry.gen !== generation) entry.refresh?.();
    }
  }
}

// ---- Patching elements ----------------------------------------------------------------------

function parseFragment(html) {
  const t = document.createElement('template');
  t.innerHTML = html;
  markScripts(t.content);
  return t.content;
}

function markScripts(node) {
  for (const s of node.querySelectorAll('script')) inertScripts.add(s);
}

// A script that arrived in a patch runs once: it is replaced by a fresh copy, which runs.
function runScript(old) {
  const s = document.createElement('script');
  for (const a of old.attributes) s.setAttribute(a.name, a.value);
  s.textContent = old.textContent;
  old.replaceWith(s);
  applyElement(s);
}

const sameNode = (a, b) =>
  a.nodeType === b.nodeType &&
  (a.nodeType !== 1 || (a.tagName === b.tagName && (a.id || '') === (b.id || '')));

// Makes old look like neu, keeping old elements (and their listeners, focus and state) where
// they match by id or by position. Elements marked data-ignore-morph are left as they are.
function morph(old, neu) {
  if (old.hasAttribute('data-ignore-morph')) return;
  for (const a of [...old.attributes]) if (!neu.hasAttribute(a.name)) old.removeAttribute(a.name);
  for (const a of neu.attributes) if (old.getAttribute(a.name) !== a.value) old.setAttribute(a.name, a.value);
  // A field's value follows its markup (value attribute, text, selected options) only until the
  // user edits it; the browser keeps what was typed, and a bound field shows its signal.
  if (old.tagName === 'TEXTAREA') {
    if (old.defaultValue !== neu.defaultValue) old.defaultValue = neu.defaultValue;
  } else morphChildren(old, neu);
}

function morphChildren(parent, neu) {
  const byId = new Map();
  for (let c = parent.firstElementChild; c; c = c.nextElementSibling) if (c.id) byId.set(c.id, c);
  let cur = parent.firstChild;
  for (let n = neu.firstChild; n; ) {
    const next = n.nextSibling;
    let match = n.nodeType === 1 && n.id ? byId.get(n.id) : null;
    if (match && match.tagName !== n.tagName) match = null;
    if (!match && cur && sameNode(cur, n) && !(cur.nodeType === 1 && cur.id && cur.id !== n.id)) match = cur;
    if (match) {
      if (match.id) byId.delete(match.id);
      if (match === cur) cur = cur.nextSibling;
      else parent.insertBefore(match, cur);
      if (match.nodeType !== 1) {
        if (match.nodeValue !== n.nodeValue) match.nodeValue = n.nodeValue;
      } else if (match.tagName === 'SCRIPT') {
        if (match.textContent !== n.textContent || match.outerHTML !== n.outerHTML) match.replaceWith(n);
      } else morph(match, n);
    } else parent.insertBefore(n, cur);
    n = next;
  }
  while (cur) {
    const next = cur.nextSibling;
    cur.remove();
    cur = next;
  }
}

function keepFocus() {
  const a = document.activeElement;
  let start, end;
  try {
    start = a.selectionStart;
    end = a.selectionEnd;
  } catch {}
  return () => {
    if (!a || a === document.body || !a.isConnected || document.activeElement === a) return;
    a.focus({ preventScroll: true });
    try {
      if (start != null) a.setSelectionRange(start, end);
    } catch {}
  };
}

const isDocument = (html) => /^\s*(<!doctype|<html[\s>])/i.test(html);

/**
 * Patches the page with HTML. Modes: outer (morph the target), inner (morph its children),
 * replace, prepend, append, before, after, remove. Without a selector every top-level element
 * of the HTML finds its target by id; a whole document is morphed into the body.
 */
function patchElements(html, { selector = '', mode = 'outer', useViewTransition = false } = {}) {
  const go = () => {
    try {
      applyPatch(html, selector, mode || 'outer');
    } catch (err) {
      report(err);
    }
  };
  if (useViewTransition && document.startViewTransition) document.startViewTransition(go);
  else go();
}

function applyPatch(html, selector, mode) {
  generation++;
  const restoreFocus = keepFocus();
  const morphed = [];
  const inserted = [];
  let roots = null;
  if (mode === 'remove') {
    const targets = selector ? document.querySelectorAll(selector) : [...parseFragment(html).children].map((n) => n.id && document.getElementById(n.id));
    for (const t of targets) t?.remove();
    return;
  }
  if (isDocument(html)) {
    const doc = new DOMParser().parseFromString(html, 'text/html');
    markScripts(doc);
    if (!selector && (mode === 'outer' || mode === 'inner')) {
      if (doc.title) document.title = doc.title;
      morph(document.body, doc.body);
      morphed.push(document.body);
    } else roots = doc.body;
  } else roots = parseFragment(html);

  const place = (target, nodes) => {
    const first = nodes.find((n) => n.nodeType === 1);
    if (mode === 'outer' && first && nodes.filter((n) => n.nodeType === 1).length === 1 && first.tagName === target.tagName) {
      morph(target, first);
      morphed.push(target);
    } else if (mode === 'inner') {
      const shell = target.cloneNode(false);
      shell.append(...nodes);
      morphChildren(target, shell);
      morphed.push(target);
    } else {
      const how = { outer: 'replaceWith', replace: 'replaceWith', prepend: 'prepend', append: 'append', before: 'before', after: 'after' }[mode];
      if (!how) throw new Error(`unknown patch mode ${mode}`);
      if (target.hasAttribute('data-ignore-morph') && how === 'replaceWith') return;
      target[how](...nodes);
      inserted.push(...nodes);
    }
  };

  if (roots) {
    if (!selector) {
      for (const n of [...roots.children]) {
        const target = n.id && document.getElementById(n.id);
        if (target) place(target, [n]);
        else console.warn('datastar: no element with id', n.id || '(none)');
      }
    } else {
      const targets = [...document.querySelectorAll(selector)];
      targets.forEach((t, i) => {
        const src = i === targets.length - 1 ? roots : roots.cloneNode(true);
        if (src !== roots) markScripts(src);
        place(t, [...src.childNodes]);
      });
    }
  }

  const touched = [...morphed, ...inserted].filter((n) => n.isConnected);
  for (const n of touched) applyTree(n);
  for (const n of touched) {
    for (const s of n.nodeType === 1 ? [n, ...n.querySelectorAll('script')] : []) {
      if (inertScripts.has(s) && s.isConnected) runScript(s);
    }
  }
  for (const n of morphed) if (n.isConnected) refreshTree(n);
  runInits();
  restoreFocus();
}

// ---- Requests -------------------------------------------------------------------------------

const inflight = new WeakMap(); // element -> AbortController of its running request

// Whether the page is out of sight: a background tab, a minimised window, or a page the browser
// left, which it may keep in its back/forward cache. A page leaves with pagehide and comes back
// from the cache with pageshow; visibilitychange tells the rest.
let leaving = false;
const pageHidden = () => leaving || document.visibilityState === 'hidden';
const onHidden = new Set(); // what closes each stream that does not stay open while hidden
const onShown = new Set(); // what each stream waiting for the page to show again resumes
function pageChanged() {
  for (const f of [...(pageHidden() ? onHidden : onShown)]) f();
}
document.addEventListener('visibilitychange', pageChanged);
addEventListener('pagehide', () => {
  leaving = true;
  pageChanged();
});
addEventListener('pageshow', () => {
  leaving = false;
  pageChanged();
});

// Resolves once the page shows, or at once when it does or the signal is aborted.
function shown(signal) {
  return new Promise((resolve) => {
    if (!pageHidden() || signal.aborted) return resolve();
    const done = () => {
      onShown.delete(done);
      signal.removeEventListener('abort', done);
      resolve();
    };
    onShown.add(done);
    signal.addEventListener('abort', done);
  });
}

const FETCH_EVENT = 'datastar-fetch';
const dispatchFetch = (type, el, argsRaw = {}) =>
  document.dispatchEvent(new CustomEvent(FETCH_EVENT, { detail: { type, el, argsRaw } }));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const maxRetries = 10;

function setIndicators(el, on) {
  const names = indicators.get(el);
  if (names) batch(() => untracked(() => names.forEach((n) => setPath(n, on))));
}

// Sends one action and tells the page how it goes (see the head of this file). A GET whose
// event stream ended or failed on the network is sent again after a pause, with the signals as
// they are then, until it has failed maxRetries times in a row; other methods are sent once. A new
// request of the same element aborts the one it still runs.
// A GET is not kept open while the page is hidden (openWhenHidden: true keeps it, as it keeps
// every other method by default): it is closed when the page hides and sent again, with the
// signals as they are then, when the page shows; this is no failure and tells the page nothing.
// The promise always resolves.
async function request(el, method, url, opts = {}) {
  method = method.toUpperCase();
  inflight.get(el)?.abort();
  const ctl = new AbortController();
  inflight.set(el, ctl);
  const openWhenHidden = opts.openWhenHidden ?? method !== 'GET';
  const stopped = () => ctl.signal.aborted || (openWhenHidden && leaving);
  setIndicators(el, true);
  dispatchFetch('started', el);
  let retryMs = 1000;
  let lastId = '';
  try {
    for (let failures = 0; ; ) {
      if (!openWhenHidden && pageHidden()) {
        await shown(ctl.signal);
        if (ctl.signal.aborted || !el.isConnected) break;
      }
      let streamed = false;
      let again = false;
      // One attempt's connection: the request's abort ends it, and so does the page hiding.
      const attempt = new AbortController();
      const abort = () => attempt.abort();
      ctl.signal.addEventListener('abort', abort);
      if (!openWhenHidden) onHidden.add(abort);
      const closedHidden = () => attempt.signal.aborted && !ctl.signal.aborted;
      try {
        const [u, init] = buildRequest(el, method, url, opts, attempt.signal, lastId);
        const res = await fetch(u, init);
        if (res.status >= 400) {
          dispatchFetch('error', el, { status: String(res.status) });
          res.body?.cancel().catch(() => {});
          break;
        }
        if (res.status !== 200) {
          res.body?.cancel().catch(() => {});
          break;
        }
        const type = res.headers.get('content-type') || '';
        if (!type.includes('text/event-stream')) {
          await applyResponse(el, res, type);
          break;
        }
        await readStream(res, (ev) => {
          streamed = true;
          failures = 0;
          if (ev.id) lastId = ev.id;
          if (ev.retry) retryMs = ev.retry;
          applyEvent(el, ev);
        });
        // A GET stream that ended is opened again while its element is in the page.
        again = method === 'GET';
      } catch (err) {
        if (stopped()) break;
        if (closedHidden()) continue;
        if (!(err instanceof TypeError) && !(err instanceof DOMException)) {
          report(err, el);
          break;
        }
        // A write that failed on the network is not sent again: the server may have done it.
        if (method !== 'GET') {
          dispatchFetch('retries-failed', el);
          break;
        }
        if (!streamed) failures++;
        again = true;
      } finally {
        ctl.signal.removeEventListener('abort', abort);
        onHidden.delete(abort);
      }
      if (!again || stopped() || !el.isConnected) break;
      if (failures >= maxRetries) {
        dispatchFetch('retries-failed', el);
        break;
      }
      dispatchFetch('retrying', el);
      await sleep(Math.min(retryMs * 2 ** Math.max(failures - 1, 0), 30000));
      if (stopped() || !el.isConnected) break;
    }
  } catch (err) {
    report(err, el);
  } finally {
    if (inflight.get(el) === ctl) inflight.delete(el);
    setIndicators(el, false);
    dispatchFetch('finished', el);
  }
}

for (const name of ['get', 'post', 'put', 'patch', 'delete']) {
  action({ name, apply: ({ el }, url, opts) => request(el, name, url, opts) });
}

// Applies a 200 answer that is not a stream: HTML patches elements, JSON patches signals, a
// script runs.
async function applyResponse(el, res, type) {
  const h = (name) => res.headers.get(name);
  if (type.includes('text/html')) {
    const elements = await res.text();
    if (!elements.trim()) return;
    const args = { elements };
    if (h('datastar-selector')) args.selector = h('datastar-selector');
    if (h('datastar-mode')) args.mode = h('datastar-mode');
    if (h('datastar-use-view-transition')) args.useViewTransition = h('datastar-use-view-transition');
    dispatchFetch('datastar-patch-elements', el, args);
  } else if (type.includes('application/json')) {
    const signals = await res.text();
    const args = { signals };
    if (h('datastar-only-if-missing')) args.onlyIfMissing = h('datastar-only-if-missing');
    dispatchFetch('datastar-patch-signals', el, args);
  } else if (type.includes('text/javascript') || type.includes('application/javascript')) {
    runScriptText(await res.text());
  }
}

function runScriptText(text) {
  const s = document.createElement('script');
  s.textContent = text;
  document.head.appendChild(s);
  s.remove();
}

function buildRequest(el, method, url, opts = {}, signal, lastId) {
  const headers = { 'Datastar-Request': 'true', Accept: 'text/event-stream, text/html, application/json', ...opts.headers };
  if (lastId) headers['Last-Event-ID'] = lastId;
  const u = new URL(url, location.href);
  const inQuery = method === 'GET' || method === 'DELETE';
  let body;
  if (opts.contentType === 'form') {
    const form = opts.selector ? document.querySelector(opts.selector) : el.closest('form');
    if (!form) throw new Error(`no form for ${opts.selector || 'element'}`);
    const data = new FormData(form);
    if (inQuery) for (const [k, v] of data) u.searchParams.append(k, v);
    else if (form.enctype === 'multipart/form-data') body = data;
    else body = new URLSearchParams(data);
  } else {
    // filterSignals {include, exclude} picks the signals by their dotted paths; names beginning
    // with "_" are never sent.
    const json = opts.filterSignals ? JSON.stringify(filtered(opts.filterSignals), dropPrivate) : signalsJSON();
    if (inQuery) u.searchParams.set('datastar', json);
    else {
      body = json;
      headers['Content-Type'] = 'application/json';
    }
  }
  return [u, { method, headers, body, signal, credentials: 'same-origin' }];
}

// Reads a text/event-stream body and hands each complete event to onEvent.
async function readStream(res, onEvent) {
  const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
  let buf = '';
  let ev = { type: '', data: [], id: '', retry: 0 };
  const line = (l) => {
    if (l === '') {
      if (ev.data.length) onEvent(ev);
      ev = { type: '', data: [], id: '', retry: 0 };
      return;
    }
    if (l[0] === ':') return;
    const c = l.indexOf(':');
    const field = c < 0 ? l : l.slice(0, c);
    let value = c < 0 ? '' : l.slice(c + 1);
    if (value[0] === ' ') value = value.slice(1);
    if (field === 'event') ev.type = value;
    else if (field === 'data') ev.data.push(value);
    else if (field === 'id') ev.id = value;
    else if (field === 'retry' && /^\d+$/.test(value)) ev.retry = Number(value);
  };
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    buf += value;
    let m;
    const eol = /\r\n|\r(?!$)|\n/g;
    let start = 0;
    while ((m = eol.exec(buf))) {
      line(buf.slice(start, m.index));
      start = m.index + m[0].length;
    }
    buf = buf.slice(start);
  }
}

// One stream event becomes a datastar-fetch event of its type whose argsRaw holds its data
// lines by their first word (lines of the same word joined by newlines).
function applyEvent(el, ev) {
  const args = {};
  for (const d of ev.data) {
    const sp = d.indexOf(' ');
    const k = sp < 0 ? d : d.slice(0, sp);
    const v = sp < 0 ? '' : d.slice(sp + 1);
    args[k] = k in args ? `${args[k]}\n${v}` : v;
  }
  dispatchFetch(ev.type, el, args);
}

/** Registers a watcher: apply({el}, argsRaw) runs for each datastar-fetch event of type name. */
export function watcher(plugin) {
  document.addEventListener(FETCH_EVENT, (evt) => {
    const { type, el, argsRaw } = evt.detail || {};
    if (type !== plugin.name) return;
    try {
      plugin.apply({ el, evt }, argsRaw || {});
    } catch (err) {
      report(err, el);
    }
  });
}

watcher({
  name: 'datastar-patch-elements',
  apply: (ctx, { elements = '', selector = '', mode = 'outer', useViewTransition = '' }) =>
    patchElements(elements, { selector, mode, useViewTransition: String(useViewTransition) === 'true' }),
});

watcher({
  name: 'datastar-patch-signals',
  apply: (ctx, { signals = '{}', onlyIfMissing = '' }) =>
    patchSignals(typeof signals === 'string' ? JSON.parse(signals) : signals, String(onlyIfMissing) === 'true'),
});

/**
 * Registers an attribute data-NAME: apply({el, key, mods, value, rx}) runs for each element
 * that carries it (rx() evaluates the value as an expression) and may return a clean-up.
 */
export function attribute(plugin) {
  plugins[plugin.name] = (el, key, mods, value) => {
    const rx = (evt) => evaluate(compile(value), el, evt);
    const cleanup = plugin.apply({ el, key, mods, value, rx });
    return typeof cleanup === 'function' ? { off: cleanup } : {};
  };
}

// ---- Start ----------------------------------------------------------------------------------

function start() {
  applyTree(document.documentElement);
  runInits();
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'attributes') {
        if (r.attributeName.startsWith('data-') && r.target.isConnected) batch(() => applyElement(r.target));
        continue;
      }
      for (const n of r.removedNodes) if (n.nodeType === 1 && !n.isConnected) cleanTree(n);
      for (const n of r.addedNodes) if (n.nodeType === 1 && n.isConnected) applyTree(n);
    }
    runInits();
  }).observe(document.documentElement, { subtree: true, childList: true, attributes: true });
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
