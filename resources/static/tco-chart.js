// <tco-chart data-config="{…}" data-ignore-morph>: a chart drawn by ECharts from the option the
// server wrote into data-config. The server decides the content; this element adds the shared
// look (palette, fonts, motion), resolves var(--token) colours against the stylesheet, follows
// the colour scheme, attribute and size changes, and releases everything when it leaves the page.
// An absent, empty or unparsable option, or one without keys, draws nothing and loads nothing.
(() => {
  'use strict';
  if (window.customElements.get('tco-chart')) return;

  const LIBRARY = '/static/vendor/echarts.esm.min.js';
  const DARK = '(prefers-color-scheme: dark)';
  const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';
  const TOKEN = /^var\((--[A-Za-z0-9_-]+)\)$/;
  const PALETTE = ['--clr-buy', '--clr-service', '--clr-repair', '--clr-upgrade', '--clr-asset', '--clr-sell', '--clr-fixed'];

  let library = null;
  function loadLibrary() {
    if (!library) library = import(LIBRARY);
    return library;
  }

  function readOption(el) {
    const text = el.getAttribute('data-config');
    if (!text) return null;
    let option;
    try {
      option = JSON.parse(text);
    } catch (err) {
      console.error('tco-chart: invalid JSON in data-config', err);
      return null;
    }
    if (!isObject(option) || Object.keys(option).length === 0) return null;
    return option;
  }

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  // The chart's keys win; two objects under one key merge, anything else replaces.
  function deepMerge(base, over) {
    const out = Object.assign({}, base);
    for (const [key, value] of Object.entries(over)) {
      out[key] = isObject(value) && isObject(base[key]) ? deepMerge(base[key], value) : value;
    }
    return out;
  }

  // A token's colour in the active scheme, as rgba() text the chart library can read (the
  // computed colour of a color-mix() may be written in a space the library does not parse).
  let canvas = null;
  function resolveToken(token) {
    const span = document.createElement('span');
    span.style.cssText = 'color:var(' + token + ');position:absolute;visibility:hidden';
    document.body.appendChild(span);
    const computed = getComputedStyle(span).color;
    span.remove();
    if (!computed) return '';
    canvas = canvas || document.createElement('canvas');
    canvas.width = canvas.height = 1;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    if (!ctx) return computed;
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = computed;
    ctx.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
    return 'rgba(' + r + ',' + g + ',' + b + ',' + Math.round((a / 255) * 1000) / 1000 + ')';
  }

  function resolveTokens(value, cache) {
    if (typeof value === 'string') {
      const m = TOKEN.exec(value);
      if (!m) return value;
      if (!cache.has(m[1])) cache.set(m[1], resolveToken(m[1]));
      return cache.get(m[1]);
    }
    if (Array.isArray(value)) return value.map((v) => resolveTokens(v, cache));
    if (isObject(value)) {
      const out = {};
      for (const [k, v] of Object.entries(value)) out[k] = resolveTokens(v, cache);
      return out;
    }
    return value;
  }

  function rootVar(name, fallback) {
    const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
    return v || fallback;
  }

  function baseTheme(cache) {
    const sans = rootVar('--font-sans', 'system-ui, sans-serif');
    const mono = rootVar('--font-mono', 'ui-monospace, monospace');
    const c = (token) => resolveTokens('var(' + token + ')', cache);
    const axis = (labelFont) => ({
      axisLine: { lineStyle: { color: c('--border') } },
      axisTick: { lineStyle: { color: c('--border') } },
      axisLabel: { color: c('--text-3'), fontFamily: labelFont },
      splitLine: { lineStyle: { color: c('--border-subtle') } },
      nameTextStyle: { color: c('--text-3'), fontFamily: sans },
    });
    return {
      color: PALETTE.map(c).filter(Boolean),
      backgroundColor: 'transparent',
      animation: !window.matchMedia(REDUCED_MOTION).matches,
      animationDuration: 700,
      animationEasing: 'cubicOut',
      animationDelay: (idx) => idx * 45,
      animationDurationUpdate: 450,
      animationEasingUpdate: 'cubicInOut',
      textStyle: { color: c('--text-2'), fontFamily: sans },
      legend: { textStyle: { color: c('--text-3'), fontFamily: sans } },
      tooltip: {
        backgroundColor: c('--surface-raised'),
        borderColor: c('--border-subtle'),
        borderWidth: 1,
        textStyle: { color: c('--text-2'), fontFamily: mono, fontSize: 12 },
        extraCssText: 'box-shadow: 0 8px 24px rgba(0,0,0,0.18); border-radius: 8px;',
      },
      xAxis: axis(sans),
      yAxis: axis(mono),
      grid: { left: '3%', right: '4%', bottom: '12%', top: '10%', containLabel: false },
    };
  }

  function themed(option) {
    const cache = new Map();
    return resolveTokens(deepMerge(baseTheme(cache), option), cache);
  }

  class TcoChart extends HTMLElement {
    constructor() {
      super();
      this._chart = null;
      this._lib = null;
      this._attrs = null;
      this._resize = null;
      this._scheme = null;
      this._onScheme = null;
    }

    // The chart library looks for its root through this; the element draws into itself.
    getRootNode() {
      return this;
    }

    async connectedCallback() {
      if (this._lib || !readOption(this)) return;
      const lib = await loadLibrary();
      if (!this.isConnected || this._lib) return;
      this._lib = lib;
      this._draw();
      this._scheme = window.matchMedia(DARK);
      // The tokens are read on the next frame, once the page's styles follow the new scheme.
      this._onScheme = () => requestAnimationFrame(() => { if (this._lib) this._draw(); });
      this._scheme.addEventListener('change', this._onScheme);
      this._attrs = new MutationObserver(() => {
        const option = readOption(this);
        if (option && this._chart) this._chart.setOption(themed(option), { notMerge: true });
      });
      this._attrs.observe(this, { attributes: true, attributeFilter: ['data-config'] });
      this._resize = new ResizeObserver(() => {
        if (this._chart) this._chart.resize();
      });
      this._resize.observe(this);
    }

    disconnectedCallback() {
      if (this._scheme && this._onScheme) this._scheme.removeEventListener('change', this._onScheme);
      if (this._attrs) this._attrs.disconnect();
      if (this._resize) this._resize.disconnect();
      if (this._chart) this._chart.dispose();
      this._scheme = this._onScheme = this._attrs = this._resize = this._chart = this._lib = null;
    }

    _draw() {
      if (this._chart) this._chart.dispose();
      const dark = window.matchMedia(DARK).matches;
      this._chart = this._lib.init(this, dark ? 'dark' : undefined);
      const option = readOption(this);
      if (option) this._chart.setOption(themed(option));
    }
  }

  window.customElements.define('tco-chart', TcoChart);
})();
