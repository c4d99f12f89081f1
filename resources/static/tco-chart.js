// <tco-chart data-config="{…}" data-ignore-morph>: a chart drawn by ECharts from the option the
// server wrote into data-config. The server decides the content; this element adds the shared
// look (palette, fonts, motion), resolves var(--token) colours against the stylesheet, writes the
// numbers the library makes up as the page writes its own (data-group-separator), follows the
// colour scheme, attribute and size changes, and releases everything when it leaves the page.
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
        // At most as wide as the chart, a long vehicle name wrapping, and kept inside the chart's
        // box, so that on a phone a tooltip never opens past the screen's edge.
        extraCssText: 'box-shadow: 0 8px 24px rgba(0,0,0,0.18); border-radius: 8px;'
          + ' box-sizing: border-box; max-width: 100%; white-space: normal; overflow-wrap: break-word;',
        confine: true,
      },
      xAxis: axis(sans),
      yAxis: axis(mono),
      grid: { left: '3%', right: '4%', bottom: '12%', top: '10%', containLabel: false },
    };
  }

  function themed(option, separator) {
    const cache = new Map();
    return withSeriesColours(withLayoutDefaults(resolveTokens(deepMerge(baseTheme(cache), option), cache), separator));
  }

  // ---- Numbers ----------------------------------------------------------------------------------
  // The numbers that the library makes up itself (the steps of a value axis, the values in a
  // tooltip) follow the rules of the server's number formatter, which writes the page's amounts: a
  // whole number in groups of three digits joined by the page's separator (2'500, 2,500 in
  // English), a number with decimals with a decimal point and no groups (1335.71, 0.25). The
  // separator comes from the element's data-group-separator; without it the library's own
  // formatting stays.

  function numberText(value, separator) {
    if (typeof value !== 'number' || !Number.isFinite(value)) return null;
    if (!Number.isInteger(value) || Math.abs(value) >= 1e21) return String(value);
    const digits = String(Math.abs(value));
    let out = '';
    for (let i = 0; i < digits.length; i++) {
      if (i > 0 && (digits.length - i) % 3 === 0) out += separator;
      out += digits[i];
    }
    return value < 0 ? '-' + out : out;
  }

  // What the server's formatter writes for a number it cannot show: the server writes a figure
  // that is not a finite number (a sum that overflowed) into the option as null.
  const NO_NUMBER = '\u2013';

  // A tooltip value as the library would show it, with numbers written by numberText: a missing
  // value, or one that is not a finite number, is the formatter's dash; a text stays as it is.
  function readable(value, separator) {
    const text = numberText(value, separator);
    if (text !== null) return text;
    if (typeof value === 'string') return value.trim() || NO_NUMBER;
    return NO_NUMBER;
  }

  function encodeHTML(text) {
    return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
  }

  // A tooltip template of the library's vocabulary ({a} series name, {b} data name, {c} value,
  // {d} percent; {a0} … of the first series, {a1} … of the second) as a function that fills it in
  // as the library does, the value written by numberText.
  const TEMPLATE_VARS = ['a', 'b', 'c', 'd', 'e', 'f', 'g'];
  function templateFormatter(template, separator) {
    return (params) => {
      const list = Array.isArray(params) ? params : [params];
      if (!list.length) return '';
      const names = list[0].$vars || [];
      let text = template;
      for (let k = 0; k < names.length; k++) text = text.split('{' + TEMPLATE_VARS[k] + '}').join('{' + TEMPLATE_VARS[k] + '0}');
      list.forEach((p, i) => {
        for (let k = 0; k < names.length; k++) {
          const value = p[names[k]];
          const shown = names[k] === 'value' ? readable(value, separator) : value;
          text = text.split('{' + TEMPLATE_VARS[k] + i + '}').join(encodeHTML(shown == null ? '' : shown));
        }
      });
      return text;
    };
  }

  // Layout that holds for every chart, whatever its option says: a grid that keeps its axis
  // labels in also keeps the axis names in; value labels written "{value}" show the plain number
  // (the library would group the digits of a year, 2,024); other value labels and the tooltip's
  // values are written as the page writes its numbers.
  function withLayoutDefaults(option, separator) {
    const out = Object.assign({}, option);
    if (isObject(out.grid) && out.grid.containLabel) {
      out.grid = Object.assign({ outerBoundsContain: 'all' }, out.grid);
    }
    const axes = (value) => (Array.isArray(value) ? value.map((a) => axisDefaults(a, separator)) : isObject(value) ? axisDefaults(value, separator) : value);
    out.xAxis = axes(out.xAxis);
    out.yAxis = axes(out.yAxis);
    if (separator && isObject(out.tooltip)) {
      const tooltip = Object.assign({}, out.tooltip);
      if (tooltip.valueFormatter === undefined) {
        tooltip.valueFormatter = (value) => (Array.isArray(value) ? value.map((v) => readable(v, separator)) : readable(value, separator));
      }
      if (typeof tooltip.formatter === 'string') tooltip.formatter = templateFormatter(tooltip.formatter, separator);
      out.tooltip = tooltip;
    }
    return out;
  }

  function axisDefaults(axis, separator) {
    if (!isObject(axis)) return axis;
    const label = isObject(axis.axisLabel) ? Object.assign({}, axis.axisLabel) : {};
    if (axis.type === 'value' || axis.type === undefined) {
      if (label.formatter === '{value}') {
        label.formatter = (value) => String(value);
      } else if (label.formatter === undefined && separator) {
        label.formatter = (value) => readable(value, separator);
      }
    }
    return Object.assign({}, axis, { axisLabel: label });
  }

  // ---- Series colours ---------------------------------------------------------------------------
  // The series without a colour of their own take the palette's colours in turn; when there are
  // more of them than the palette holds (the kilometre chart of a large fleet), the palette grows
  // by further hues of the palette's own mean lightness and chroma, each set in the middle of the
  // widest gap left between the hues taken, so that no two series share a colour.

  function withSeriesColours(option) {
    if (!Array.isArray(option.series) || !Array.isArray(option.color)) return option;
    const own = (s) => isObject(s) && ((isObject(s.itemStyle) && s.itemStyle.color) || s.color);
    const wanted = option.series.filter((s) => isObject(s) && !own(s)).length;
    if (wanted <= option.color.length) return option;
    return Object.assign({}, option, { color: option.color.concat(moreColours(option.color, wanted - option.color.length)) });
  }

  function moreColours(palette, count) {
    const known = palette.map(parseRGBA).filter(Boolean).map((c) => toOKLCh(c));
    if (!known.length) return [];
    const mean = (key) => known.reduce((sum, c) => sum + c[key], 0) / known.length;
    const l = mean('l'), c = mean('c');
    const hues = known.filter((k) => k.c > 0.02).map((k) => k.h);
    const out = [];
    for (let n = 0; n < count; n++) {
      let hue = (n * 137.5) % 360;
      if (hues.length) {
        const sorted = hues.slice().sort((p, q) => p - q);
        let gap = -1;
        for (let i = 0; i < sorted.length; i++) {
          const next = i + 1 < sorted.length ? sorted[i + 1] : sorted[0] + 360;
          if (next - sorted[i] > gap) {
            gap = next - sorted[i];
            hue = (sorted[i] + gap / 2) % 360;
          }
        }
      }
      hues.push(hue);
      // Every other added colour a little lighter, one between darker, to part neighbouring hues.
      out.push(fromOKLCh(l + (n % 2 ? -0.06 : 0.06), c, hue));
    }
    return out;
  }

  function parseRGBA(text) {
    const m = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)/.exec(String(text));
    return m ? [Number(m[1]) / 255, Number(m[2]) / 255, Number(m[3]) / 255] : null;
  }

  // sRGB ⇄ OKLCh (the OKLab space, in polar form).
  function toOKLCh([r, g, b]) {
    const lin = (v) => (v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4));
    const [R, G, B] = [lin(r), lin(g), lin(b)];
    const l_ = Math.cbrt(0.4122214708 * R + 0.5363325363 * G + 0.0514459929 * B);
    const m_ = Math.cbrt(0.2119034982 * R + 0.6806995451 * G + 0.1073969566 * B);
    const s_ = Math.cbrt(0.0883024619 * R + 0.2817188376 * G + 0.6299787005 * B);
    const L = 0.2104542553 * l_ + 0.793617785 * m_ - 0.0040720468 * s_;
    const a = 1.9779984951 * l_ - 2.428592205 * m_ + 0.4505937099 * s_;
    const bb = 0.0259040371 * l_ + 0.7827717662 * m_ - 0.808675766 * s_;
    return { l: L, c: Math.hypot(a, bb), h: ((Math.atan2(bb, a) * 180) / Math.PI + 360) % 360 };
  }

  function fromOKLCh(L, C, H) {
    const a = C * Math.cos((H * Math.PI) / 180), b = C * Math.sin((H * Math.PI) / 180);
    const l = Math.pow(L + 0.3963377774 * a + 0.2158037573 * b, 3);
    const m = Math.pow(L - 0.1055613458 * a - 0.0638541728 * b, 3);
    const s = Math.pow(L - 0.0894841775 * a - 1.291485548 * b, 3);
    const srgb = (v) => {
      const x = v <= 0.0031308 ? 12.92 * v : 1.055 * Math.pow(v, 1 / 2.4) - 0.055;
      return Math.round(Math.min(Math.max(x, 0), 1) * 255);
    };
    const r = srgb(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s);
    const g = srgb(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s);
    const bl = srgb(-0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s);
    return 'rgba(' + r + ',' + g + ',' + bl + ',1)';
  }

  // ---- Fitting the layout to the drawn size ----------------------------------------------------
  // The option's grid is given in percent of a box whose size the server does not know: on a
  // phone the legend wraps onto more lines, a long axis name or date reaches past the edge, and
  // the labels of an every-twelfth-month axis run into each other. After the library has laid the
  // chart out, the element reads the boxes it drew (legend, titles, zoom slider, axis labels and
  // names) and moves the grid's edges until the legend and titles stand clear of the axes and
  // nothing is cut by the chart's edge; a labelled interval is widened while its labels overlap,
  // and a bar label that does not fit its bar is set beside it or cut to the bar's length.

  const GAP = 6;    // px between the legend or a title and the axes
  const EDGE = 2;   // px kept free at the chart's edge
  const MIN_BESIDE = 80;  // px beside a thin bar that are worth setting its label there

  // The box of a drawn element in chart pixels, or null for an element that is not shown.
  function drawnBox(el) {
    for (let e = el; e; e = e.parent) if (e.ignore || e.invisible) return null;
    const r = el.getBoundingRect().clone();
    if (el.transform) r.applyTransform(el.transform);
    return r.width > 0 || r.height > 0 ? r : null;
  }

  // The boxes of the texts a component view drew.
  function textBoxes(view) {
    const out = [];
    if (!view || !view.group) return out;
    view.group.traverse((el) => {
      if (el.type !== 'text') return;
      const r = drawnBox(el);
      if (r) {
        r.text = el.style && el.style.text;
        out.push(r);
      }
    });
    return out;
  }

  // The union box of everything a component view drew, or null.
  function viewBox(view) {
    if (!view || !view.group) return null;
    let box = null;
    view.group.traverse((el) => {
      if (el.isGroup) return;
      const r = drawnBox(el);
      if (!r) return;
      if (box) box.union(r); else box = r;
    });
    return box;
  }

  function pixels(value, total, fallback) {
    if (typeof value === 'number') return value;
    if (typeof value === 'string') {
      const m = /^(-?[0-9.]+)%$/.exec(value.trim());
      if (m) return (parseFloat(m[1]) / 100) * total;
      const n = parseFloat(value);
      if (!Number.isNaN(n)) return n;
    }
    return fallback;
  }

  // What the chart drew, read from the library's model and views; null for a chart without one
  // grid whose axes are shown.
  function measure(chart) {
    const model = chart.getModel && chart.getModel();
    if (!model) return null;
    const grids = model.queryComponents({ mainType: 'grid' });
    if (grids.length !== 1) return null;
    const grid = grids[0];
    const view = (m) => chart.getViewOfComponentModel(m);
    const axes = [];
    for (const type of ['xAxis', 'yAxis']) {
      for (const axisModel of model.queryComponents({ mainType: type })) {
        if (axisModel.get('show') === false) continue;
        const labels = textBoxes(view(axisModel));
        axes.push({ type, model: axisModel, index: axisModel.componentIndex, labels });
      }
    }
    if (!axes.length || !grid.coordinateSystem) return null;
    const reserved = [];
    const sliders = [], legends = [];
    for (const type of ['legend', 'title', 'dataZoom']) {
      for (const m of model.queryComponents({ mainType: type })) {
        const box = viewBox(view(m));
        if (!box) continue;
        reserved.push(box);
        if (type === 'dataZoom' && m.subType === 'slider') sliders.push({ index: m.componentIndex, box });
        if (type === 'legend') legends.push({ index: m.componentIndex, box });
      }
    }
    return { grid, rect: grid.coordinateSystem.getRect(), axes, reserved, sliders, legends };
  }

  // A zoom slider drawn past the chart's edge (its move handle hangs below the bar, its handles
  // reach past the ends of a grid that runs to the edge) is raised or narrowed until it stands
  // inside, and a legend that it would then meet is raised above it; null when both fit. Returns
  // the slider's new place (px), by its index in the option's dataZoom list, and the legend's new
  // bottom.
  function sliderPatch(m, option, width, height) {
    if (!Array.isArray(option.dataZoom)) return null;
    for (const s of m.sliders) {
      const zoom = option.dataZoom[s.index];
      if (!isObject(zoom)) continue;
      const below = s.box.y + s.box.height - (height - EDGE);
      const left = EDGE - s.box.x, right = s.box.x + s.box.width - (width - EDGE);
      const top = below > 0.5 ? s.box.y - below : s.box.y;
      const legend = m.legends.find((l) => l.box.y < s.box.y + s.box.height && l.box.y + l.box.height + GAP > top);
      const patch = {};
      if (below > 0.5) patch.zoom = { bottom: Math.ceil(pixels(zoom.bottom, height, 0) + below) };
      if (left > 0.5 || right > 0.5) {
        // Unplaced, the slider runs along the grid.
        const x = pixels(zoom.left, width, m.rect.x), w = pixels(zoom.width, width, m.rect.width);
        const cutLeft = Math.max(Math.ceil(left), 0), cutRight = Math.max(Math.ceil(right), 0);
        patch.zoom = Object.assign(patch.zoom || {}, { left: x + cutLeft, width: Math.max(w - cutLeft - cutRight, 0), right: null });
      }
      if (patch.zoom) patch.zoom.index = s.index;
      if (legend && isObject(option.legend) && legend.index === 0) patch.legend = Math.ceil(height - top + GAP);
      if (patch.zoom || patch.legend !== undefined) return patch;
    }
    return null;
  }

  // The grid edges (px) to set so that the measured layout fits, or null when it fits already.
  function gridPatch(m, width, height) {
    const opt = m.grid.option;
    const edges = {
      top: pixels(opt.top, height, 60), bottom: pixels(opt.bottom, height, 60),
      left: pixels(opt.left, width, 0.1 * width), right: pixels(opt.right, width, 0.1 * width),
    };
    const content = [m.rect];
    for (const a of m.axes) content.push(...a.labels);
    const top = Math.min(...content.map((r) => r.y));
    const bottom = Math.max(...content.map((r) => r.y + r.height));
    const left = Math.min(...content.map((r) => r.x));
    const right = Math.max(...content.map((r) => r.x + r.width));
    let clearTop = EDGE, clearBottom = height - EDGE;
    for (const r of m.reserved) {
      if (r.y + r.height / 2 < height / 2) clearTop = Math.max(clearTop, r.y + r.height + GAP);
      else clearBottom = Math.min(clearBottom, r.y - GAP);
    }
    const grow = {
      top: clearTop - top, bottom: bottom - clearBottom, left: EDGE - left, right: right - (width - EDGE),
    };
    let patch = null;
    for (const side of ['top', 'bottom', 'left', 'right']) {
      if (grow[side] > 0.5) {
        patch = patch || {};
        patch[side] = Math.ceil(edges[side] + grow[side]);
      }
    }
    return patch;
  }

  // A labelled category interval widened (every 12th month → every 24th …) while two neighbouring
  // labels of an axis overlap; null when none do.
  // On a value axis with a fixed step (years 2009, 2010 …) the step is doubled instead.
  function intervalPatch(m) {
    for (const a of m.axes) {
      if (a.type !== 'xAxis') continue;
      const category = a.model.get('type') === 'category';
      const interval = category ? a.model.option.axisLabel && a.model.option.axisLabel.interval : a.model.option.interval;
      if (typeof interval !== 'number' || interval >= 1000) continue;
      const name = a.model.get('name');
      const boxes = a.labels.filter((b) => !name || b.text !== name).sort((p, q) => p.x - q.x);
      let overlap = false;
      for (let i = 1; i < boxes.length && !overlap; i++) overlap = boxes[i].x < boxes[i - 1].x + boxes[i - 1].width + 4;
      if (!overlap) continue;
      return category
        ? { type: a.type, index: a.index, axisLabel: { interval: interval * 2 + 1 } }
        : { type: a.type, index: a.index, interval: interval * 2, axisLabel: { showMaxLabel: false } };
    }
    return null;
  }

  let measureCtx = null;
  function textWidth(text, size, family) {
    measureCtx = measureCtx || document.createElement('canvas').getContext('2d');
    if (!measureCtx) return 0;
    measureCtx.font = size + 'px ' + family;
    return measureCtx.measureText(text).width;
  }

  // Bar labels inside their bar with overflow "truncate": cut to the bar's length, or set beside
  // a bar too short to hold its label where the grid has room for it. A bar thinner than its text
  // (many vehicles in a low chart) cannot hold the label at all, which would stand over the bar's
  // edges: it is set beside the bar, on the side with more room, and cut to that room; without
  // such room it stays inside in a smaller font.
  function fitBarLabels(chart, option) {
    const model = chart.getModel();
    const rect = measure(chart);
    if (!rect || !Array.isArray(option.series)) return option;
    const family = (option.textStyle && option.textStyle.fontFamily) || 'sans-serif';
    const ink = (option.textStyle && option.textStyle.color) || undefined;
    let changed = false;
    const series = option.series.map((s, i) => {
      if (!isObject(s) || s.type !== 'bar' || !Array.isArray(s.data)) return s;
      const seriesModel = model.getSeriesByIndex(i);
      const data = seriesModel && seriesModel.getData();
      if (!data) return s;
      const items = s.data.map((d, j) => {
        if (!isObject(d) || !isObject(d.label) || d.label.position !== 'inside' || d.label.overflow !== 'truncate') return d;
        const bar = data.getItemLayout(j);
        if (!bar) return d;
        const text = typeof d.label.formatter === 'string' ? d.label.formatter : '';
        const size = d.label.fontSize || 12;
        const need = textWidth(text, size, family) + 10;
        const length = Math.abs(bar.width);
        const thin = Math.abs(bar.height) < size + 2;
        if (need <= length && !thin) return Object.assign({}, d, { label: Object.assign({}, d.label, { width: length - 8 }) });
        const x0 = Math.min(bar.x, bar.x + bar.width), x1 = Math.max(bar.x, bar.x + bar.width);
        const roomRight = rect.rect.x + rect.rect.width - x1, roomLeft = x0 - rect.rect.x;
        const right = roomRight >= need || (roomLeft < need && roomRight >= roomLeft);
        const room = Math.max(right ? roomRight : roomLeft, 0);
        if (room > length || (thin && room >= Math.min(need, MIN_BESIDE))) {
          return Object.assign({}, d, {
            label: Object.assign({}, d.label, { position: right ? 'right' : 'left', color: ink, width: Math.max(room - 8, 0) }),
          });
        }
        // No room beside a thin bar: the label stays inside in a font as high as the bar allows.
        const font = thin ? { fontSize: Math.max(Math.floor(Math.abs(bar.height)) - 2, 7) } : {};
        return Object.assign({}, d, { label: Object.assign({}, d.label, font, { width: Math.max(length - 8, 0) }) });
      });
      changed = true;
      return Object.assign({}, s, { data: items });
    });
    return changed ? Object.assign({}, option, { series }) : option;
  }

  // Lays the themed option out on the chart without motion until it fits, and returns the
  // option with the fitted grid, intervals and bar labels.
  function fitted(chart, option) {
    let current = option;
    let squeezed = false;
    chart.setOption(Object.assign({}, current, { animation: false }), { notMerge: true });
    for (let pass = 0; pass < 8; pass++) {
      const m = measure(chart);
      if (!m) return current;
      const width = chart.getWidth();
      // Category names beside horizontal bars that leave the bars too little room (a phone) are
      // cut to two fifths of the width, and the grid gives up its left margin for them.
      if (!squeezed && m.rect.width < 0.45 * width) {
        const list = Array.isArray(current.yAxis);
        const axes = list ? current.yAxis.slice() : [current.yAxis];
        const at = axes.findIndex((a) => isObject(a) && a.type === 'category' && !(a.axisLabel && a.axisLabel.show === false));
        if (at >= 0) {
          squeezed = true;
          axes[at] = Object.assign({}, axes[at], {
            axisLabel: Object.assign({}, axes[at].axisLabel, { width: Math.round(0.4 * width), overflow: 'truncate' }),
          });
          current = Object.assign({}, current, { yAxis: list ? axes : axes[0] });
          current.grid = Object.assign({}, current.grid, { left: Math.min(pixels(current.grid && current.grid.left, width, 0), 8) });
          chart.setOption(Object.assign({}, current, { animation: false }), { notMerge: true });
          continue;
        }
      }
      const slider = sliderPatch(m, current, width, chart.getHeight());
      const interval = slider ? null : intervalPatch(m);
      const grid = slider ? null : gridPatch(m, width, chart.getHeight());
      if (!slider && !interval && !grid) break;
      current = Object.assign({}, current);
      if (slider && slider.zoom) {
        current.dataZoom = current.dataZoom.slice();
        const { index, ...place } = slider.zoom;
        current.dataZoom[index] = Object.assign({}, current.dataZoom[index], place);
      }
      if (slider && slider.legend !== undefined) current.legend = Object.assign({}, current.legend, { bottom: slider.legend, top: null });
      if (grid) current.grid = Object.assign({}, current.grid, grid);
      if (interval) {
        const list = Array.isArray(current[interval.type]);
        const axes = list ? current[interval.type].slice() : [current[interval.type]];
        const axis = axes[interval.index];
        axes[interval.index] = Object.assign({}, axis, {
          axisLabel: Object.assign({}, axis.axisLabel, interval.axisLabel),
        }, interval.interval ? { interval: interval.interval } : {});
        current[interval.type] = list ? axes : axes[0];
      }
      chart.setOption(Object.assign({}, current, { animation: false }), { notMerge: true });
    }
    return fitBarLabels(chart, current);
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
      this._option = null;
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
        if (option && this._chart) this._show(themed(option, this.getAttribute('data-group-separator')));
      });
      this._attrs.observe(this, { attributes: true, attributeFilter: ['data-config'] });
      this._resize = new ResizeObserver(() => {
        if (!this._chart) return;
        const width = this._chart.getWidth(), height = this._chart.getHeight();
        this._chart.resize();
        // A new size lays the chart out afresh, without the entry motion.
        if (this._option && (this._chart.getWidth() !== width || this._chart.getHeight() !== height)) {
          this._chart.setOption(Object.assign({}, fitted(this._chart, this._option), { animation: false }), { notMerge: true });
        }
      });
      this._resize.observe(this);
    }

    disconnectedCallback() {
      if (this._scheme && this._onScheme) this._scheme.removeEventListener('change', this._onScheme);
      if (this._attrs) this._attrs.disconnect();
      if (this._resize) this._resize.disconnect();
      if (this._chart) this._chart.dispose();
      this._scheme = this._onScheme = this._attrs = this._resize = this._chart = this._lib = this._option = null;
    }

    _draw() {
      if (this._chart) this._chart.dispose();
      const dark = window.matchMedia(DARK).matches;
      this._chart = this._lib.init(this, dark ? 'dark' : undefined);
      const option = readOption(this);
      if (option) this._show(themed(option, this.getAttribute('data-group-separator')));
    }

    // Sets the themed option, fitted to the element's size; the chart then draws once more from
    // a clean state so that its entry motion runs over the fitted layout.
    _show(option) {
      this._option = option;
      const fit = fitted(this._chart, option);
      this._chart.clear();
      this._chart.setOption(fit, { notMerge: true });
    }
  }

  window.customElements.define('tco-chart', TcoChart);
})();
