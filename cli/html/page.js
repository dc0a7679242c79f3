// Draws the collection page from its data: the summary, the histograms, the
// table (only the rows in view are in the document, so a page of many
// thousand files opens at once) and the selected file's waveforms. Every
// text from the files goes in as text, never as markup.
'use strict';
(function () {
  const SVG = 'http://www.w3.org/2000/svg';
  const ROW_HEIGHT = 26; // as --row in the styles
  const rows = JSON.parse(document.getElementById('twr-rows').textContent);
  const summary = JSON.parse(document.getElementById('twr-summary').textContent);
  rows.forEach(function (r, i) {
    r.index = i;
    r.failed = Boolean(r.e) || (Array.isArray(r.fc) && r.fc.length > 0);
    r.sil = r.hs == null && r.ts == null ? null : (r.hs || 0) + (r.ts || 0);
    r.search = (r.p + ' ' + (r.t || '')).toLowerCase();
  });

  function el(tag, attrs, text) {
    const node = document.createElement(tag);
    for (const name in attrs || {}) node.setAttribute(name, attrs[name]);
    if (text != null) node.textContent = String(text);
    return node;
  }
  function svg(tag, attrs, text) {
    const node = document.createElementNS(SVG, tag);
    for (const name in attrs || {}) node.setAttribute(name, attrs[name]);
    if (text != null) node.textContent = String(text);
    return node;
  }
  function fixed(v, places) { return v == null ? '' : Number(v).toFixed(places); }
  function duration(s) {
    if (s == null) return '';
    const m = Math.floor(s / 60);
    const rest = s - 60 * m;
    return m > 0 ? m + ':' + (rest < 10 ? '0' : '') + rest.toFixed(3) : rest.toFixed(3) + ' s';
  }
  function bytes(n) {
    const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
    let i = 0;
    while (n >= 1024 && i < units.length - 1) { n /= 1024; ++i; }
    return (i === 0 ? String(n) : n.toFixed(1)) + ' ' + units[i];
  }

  // The envelope's columns: per channel, per column least, greatest (-127 to
  // 127) and RMS (0 to 255), from three bytes in hex; least null where the
  // column has no figures.
  function levels(hex) {
    const count = hex.length / 6;
    const out = { min: new Array(count), max: new Array(count), rms: new Array(count) };
    for (let k = 0; k < count; ++k) {
      const lo = parseInt(hex.substr(6 * k, 2), 16);
      const hi = parseInt(hex.substr(6 * k + 2, 2), 16);
      out.min[k] = lo === 0 ? null : lo - 128;
      out.max[k] = hi === 0 ? null : hi - 128;
      out.rms[k] = parseInt(hex.substr(6 * k + 4, 2), 16) * 127 / 255;
    }
    return out;
  }

  // A band from lower to upper values (in the viewBox 0..count x 0..254,
  // 127 being zero): along the upper edge, back along the lower.
  function bandPath(upper, lower) {
    // A single column still shows, as a sliver a column wide.
    const single = upper.filter(function (v) { return v != null; }).length === 1;
    const top = [], bottom = [];
    for (let k = 0; k < upper.length; ++k) {
      if (upper[k] == null) continue;
      const xs = single ? [k, k + 1] : [k + 0.5];
      xs.forEach(function (x) {
        top.push(x + ',' + (127 - upper[k]));
        bottom.push(x + ',' + (127 - lower[k]));
      });
    }
    if (top.length === 0) return '';
    bottom.reverse();
    return 'M' + top.join('L') + 'L' + bottom.join('L') + 'Z';
  }

  function waveSvg(r, c, className) {
    const env = r.env;
    const lv = levels(env.q[c]);
    const count = lv.min.length;
    const box = svg('svg', { viewBox: '0 0 ' + Math.max(count, 1) + ' 254', preserveAspectRatio: 'none',
      class: className, 'data-channel': c, 'data-columns': count });
    const width = Math.max(count, 1);
    // Leading and trailing silence, as parts of the duration.
    if (r.d > 0) {
      if (r.hs > 0) box.appendChild(svg('rect', { class: 'silence head', x: 0, y: 0, height: 254,
        width: Math.min(1, r.hs / r.d) * width, 'data-seconds': r.hs }));
      if (r.ts > 0) {
        const w = Math.min(1, r.ts / r.d) * width;
        box.appendChild(svg('rect', { class: 'silence tail', x: width - w, y: 0, height: 254, width: w,
          'data-seconds': r.ts }));
      }
    }
    box.appendChild(svg('line', { class: 'zero', x1: 0, x2: width, y1: 127, y2: 127 }));
    box.appendChild(svg('path', { class: 'band', d: bandPath(lv.max, lv.min) }));
    const rmsUpper = lv.rms.map(function (v, k) { return lv.max[k] == null ? null : Math.min(v, 127); });
    const rmsLower = lv.rms.map(function (v) { return -Math.min(v, 127); });
    box.appendChild(svg('path', { class: 'rms', d: bandPath(rmsUpper, rmsLower) }));
    // Clipped runs, at least a visible sliver wide.
    const frames = env.n || 0;
    if (frames > 0) {
      (env.r[c] || []).forEach(function (run) {
        const x = run[0] / frames * width;
        const w = Math.max(run[1] / frames * width, width / 400);
        box.appendChild(svg('rect', { class: 'clip', x: x, y: 0, width: w, height: 254,
          'data-start': run[0], 'data-length': run[1] }));
      });
    }
    return box;
  }

  // A mini waveform of all channels together, for the table.
  function miniSvg(r) {
    if (!r.env || !r.env.q.length) return null;
    const all = r.env.q.map(levels);
    const count = all[0].min.length;
    const upper = new Array(count), lower = new Array(count);
    for (let k = 0; k < count; ++k) {
      let hi = null, lo = null;
      all.forEach(function (lv) {
        if (lv.max[k] == null) return;
        hi = hi == null ? lv.max[k] : Math.max(hi, lv.max[k]);
        lo = lo == null ? lv.min[k] : Math.min(lo, lv.min[k]);
      });
      upper[k] = hi;
      lower[k] = lo;
    }
    const box = svg('svg', { viewBox: '0 0 ' + Math.max(count, 1) + ' 254', preserveAspectRatio: 'none', class: 'mini' });
    box.appendChild(svg('path', { class: 'band', d: bandPath(upper, lower) }));
    return box;
  }

  // The table's columns: key, heading, value (for sorting), text, class.
  const COLUMNS = [
    { key: 'p', label: 'Path', cls: 'path', value: function (r) { return r.p; } },
    { key: 'wave', label: 'Waveform', cls: 'wave' },
    { key: 'f', label: 'Format', value: function (r) { return r.f || null; } },
    { key: 'd', label: 'Duration', num: true, text: function (r) { return duration(r.d); } },
    { key: 'pk', label: 'Peak dBFS', num: true, text: function (r) { return fixed(r.pk, 2); } },
    { key: 'rm', label: 'RMS dBFS', num: true, text: function (r) { return fixed(r.rm, 2); } },
    { key: 'lu', label: 'LUFS', num: true, text: function (r) { return fixed(r.lu, 1); } },
    { key: 'tp', label: 'True peak dBTP', num: true, text: function (r) { return fixed(r.tp, 2); } },
    { key: 'cl', label: 'Clipped', num: true },
    { key: 'sil', label: 'Silence s', num: true,
      text: function (r) { return r.sil == null ? '' : fixed(r.hs, 3) + ' / ' + fixed(r.ts, 3); } },
    { key: 'w', label: 'Warnings', value: function (r) { return (r.w || []).join(' ') || null; } },
    { key: 'fc', label: 'Failed checks', value: function (r) { return (r.fc || []).join(' ') || null; } },
  ];
  COLUMNS.forEach(function (col) {
    if (!col.value) col.value = function (r) { return r[col.key] == null ? null : r[col.key]; };
    if (!col.text) col.text = function (r) { const v = col.value(r); return v == null ? '' : String(v); };
  });

  const state = { filter: '', failedOnly: false, bin: null, sortKey: null, sortDir: 1, selected: 0, view: rows.slice() };

  // ---- The summary.
  function drawSummary() {
    const box = document.getElementById('summary');
    function figure(id, label, value) {
      const span = el('span', { class: 'figure', id: id });
      span.appendChild(el('b', null, value));
      span.appendChild(document.createTextNode(' ' + label));
      box.appendChild(span);
    }
    figure('s-files', summary.files === 1 ? 'file' : 'files', summary.files);
    figure('s-hours', 'hours', (summary.seconds / 3600).toFixed(3));
    figure('s-bytes', '', bytes(summary.bytes));
    figure('s-failed', 'failed', summary.failed);
    figure('s-warnings', 'with warnings', summary.withWarnings);
    const checks = el('span', { class: 'checks', id: 's-checks' });
    summary.failedChecks.forEach(function (c, i) {
      const item = el('span', { class: 'check', 'data-name': c.name, 'data-files': c.files });
      item.textContent = (i ? ', ' : 'failed checks: ') + c.name + ' ' + c.files;
      checks.appendChild(item);
    });
    if (summary.failedChecks.length) box.appendChild(checks);
  }

  // ---- The histograms.
  const METRICS = [
    { key: 'lu', label: 'Integrated loudness (LUFS)' },
    { key: 'tp', label: 'True peak (dBTP)' },
    { key: 'd', label: 'Duration (s)' },
    { key: 'pk', label: 'Peak (dBFS)' },
  ];
  const BINS = 12;
  // Bin i holds lo + i w <= v < lo + (i + 1) w, the last also its upper edge.
  function binOf(v, lo, w, count) { return w > 0 ? Math.min(count - 1, Math.floor((v - lo) / w)) : 0; }
  function drawSpread() {
    const box = document.getElementById('spread');
    METRICS.forEach(function (m) {
      const values = rows.map(function (r) { return r[m.key]; }).filter(function (v) { return v != null && isFinite(v); });
      const panel = el('div', { class: 'histogram', id: 'h-' + m.key, 'data-metric': m.key });
      panel.appendChild(el('h3', null, m.label));
      box.appendChild(panel);
      if (!values.length) { panel.appendChild(el('div', { class: 'none' }, 'no figures')); return; }
      // A loop, not Math.min.apply: that many arguments overflow the stack.
      let lo = Infinity, hi = -Infinity;
      values.forEach(function (v) { lo = Math.min(lo, v); hi = Math.max(hi, v); });
      const count = lo === hi ? 1 : BINS;
      const w = (hi - lo) / count;
      const counts = new Array(count).fill(0);
      values.forEach(function (v) { ++counts[binOf(v, lo, w, count)]; });
      const most = counts.reduce(function (a, b) { return Math.max(a, b); }, 0);
      const chart = svg('svg', { viewBox: '0 0 ' + (count * 20) + ' 100', preserveAspectRatio: 'none' });
      counts.forEach(function (n, i) {
        const link = svg('a', { href: '#files', class: 'bin', 'data-bin': i, 'data-count': n,
          'data-lo': lo + i * w, 'data-hi': lo + (i + 1) * w });
        const h = n / most * 70;
        link.appendChild(svg('rect', { class: 'bar', x: i * 20 + 1, width: 18, y: 88 - h, height: Math.max(h, n ? 1 : 0) }));
        link.appendChild(svg('text', { class: 'count', x: i * 20 + 10, y: 86 - h }, n ? n : ''));
        link.appendChild(svg('title', null, n + ' files from ' + fixed(lo + i * w, 2) + ' to ' + fixed(lo + (i + 1) * w, 2)));
        link.addEventListener('click', function (event) {
          event.preventDefault();
          state.bin = { key: m.key, label: m.label, lo: lo, w: w, count: count, index: i };
          update();
          document.getElementById('files').scrollIntoView();
        });
        chart.appendChild(link);
      });
      chart.appendChild(svg('text', { class: 'axis', x: 1, y: 99 }, fixed(lo, 1)));
      chart.appendChild(svg('text', { class: 'axis', x: count * 20 - 1, y: 99, 'text-anchor': 'end' }, fixed(hi, 1)));
      panel.appendChild(chart);
    });
  }

  // ---- The table.
  function matches(r) {
    if (state.failedOnly && !r.failed) return false;
    if (state.filter && r.search.indexOf(state.filter) < 0) return false;
    if (state.bin) {
      const v = r[state.bin.key];
      if (v == null || !isFinite(v)) return false;
      if (binOf(v, state.bin.lo, state.bin.w, state.bin.count) !== state.bin.index) return false;
    }
    return true;
  }
  function compare(a, b) {
    const col = COLUMNS.find(function (c) { return c.key === state.sortKey; });
    const x = col.value(a), y = col.value(b);
    // Rows without a value go last either way.
    if (x == null || y == null) return x == null && y == null ? a.index - b.index : x == null ? 1 : -1;
    if (x < y) return -state.sortDir;
    if (x > y) return state.sortDir;
    return a.index - b.index;
  }
  function update() {
    state.view = rows.filter(matches);
    if (state.sortKey) state.view.sort(compare);
    document.getElementById('shown').textContent = state.view.length + ' of ' + rows.length + ' files';
    const binNote = document.getElementById('bin-filter');
    binNote.textContent = '';
    if (state.bin) {
      binNote.appendChild(document.createTextNode(state.bin.label + ': ' + fixed(state.bin.lo + state.bin.index * state.bin.w, 2) +
        ' to ' + fixed(state.bin.lo + (state.bin.index + 1) * state.bin.w, 2) + ' '));
      const clear = el('a', { href: '#files', id: 'clear-bin' }, 'show all');
      clear.addEventListener('click', function (event) { event.preventDefault(); state.bin = null; update(); });
      binNote.appendChild(clear);
    }
    document.querySelectorAll('thead th').forEach(function (th) {
      th.classList.toggle('sorted-asc', th.dataset.key === state.sortKey && state.sortDir > 0);
      th.classList.toggle('sorted-desc', th.dataset.key === state.sortKey && state.sortDir < 0);
    });
    document.getElementById('view').scrollTop = 0;
    drawRows();
    select(state.view.length ? state.view[0].index : -1);
  }
  function rowElement(r) {
    const tr = el('tr', { class: 'row' + (r.failed ? ' failed' : '') + (r.index === state.selected ? ' selected' : ''),
      'data-index': r.index });
    COLUMNS.forEach(function (col) {
      const td = el('td', { class: (col.num ? 'num ' : '') + 'c-' + col.key });
      if (col.key === 'wave') {
        const mini = miniSvg(r);
        if (mini) td.appendChild(mini);
      } else if (col.key === 'p') {
        td.appendChild(el('span', { class: 'path-text' }, r.p));
        if (r.t) td.appendChild(el('span', { class: 'title' }, r.t));
        td.title = r.p + (r.t ? ' \u2014 ' + r.t : '');
      } else if (col.key === 'f' && r.e) {
        td.className += ' error';
        td.textContent = r.e;
        td.title = r.e;
      } else {
        td.textContent = col.text(r);
        if (col.key === 'fc' && td.textContent) td.className += ' fail';
        if (col.key === 'fc' || col.key === 'w') td.title = td.textContent;
      }
      tr.appendChild(td);
    });
    tr.addEventListener('click', function () { select(r.index); });
    return tr;
  }
  // Only the rows in view (and a few around) are drawn, between two spacers.
  function drawRows() {
    const view = document.getElementById('view');
    const body = document.getElementById('rows');
    const head = view.querySelector('thead').offsetHeight;
    const visible = Math.ceil(view.clientHeight / ROW_HEIGHT) + 1;
    const first = Math.max(0, Math.floor((view.scrollTop - head) / ROW_HEIGHT) - 4);
    const last = Math.min(state.view.length, first + visible + 8);
    body.textContent = '';
    if (first > 0) body.appendChild(el('tr', { class: 'spacer', style: 'height:' + first * ROW_HEIGHT + 'px' }));
    for (let i = first; i < last; ++i) body.appendChild(rowElement(state.view[i]));
    if (last < state.view.length)
      body.appendChild(el('tr', { class: 'spacer', style: 'height:' + (state.view.length - last) * ROW_HEIGHT + 'px' }));
  }
  function drawTable() {
    const head = document.getElementById('head');
    COLUMNS.forEach(function (col) {
      const th = el('th', { 'data-key': col.key, class: col.cls || '', title: col.label }, col.label);
      if (col.key !== 'wave') {
        th.addEventListener('click', function () {
          state.sortDir = state.sortKey === col.key ? -state.sortDir : 1;
          state.sortKey = col.key;
          update();
        });
      }
      head.appendChild(th);
    });
    let pending = false;
    document.getElementById('view').addEventListener('scroll', function () {
      if (pending) return;
      pending = true;
      requestAnimationFrame(function () { pending = false; drawRows(); });
    });
    document.getElementById('filter').addEventListener('input', function (event) {
      state.filter = event.target.value.toLowerCase();
      update();
    });
    document.getElementById('failed-only').addEventListener('change', function (event) {
      state.failedOnly = event.target.checked;
      update();
    });
  }

  // ---- The selected file.
  function select(index) {
    state.selected = index;
    document.querySelectorAll('tr.row').forEach(function (tr) {
      tr.classList.toggle('selected', Number(tr.dataset.index) === index);
    });
    const box = document.getElementById('detail');
    box.textContent = '';
    if (index < 0) return;
    const r = rows[index];
    box.appendChild(el('h2', { id: 'detail-path' }, r.p));
    if (r.t) box.appendChild(el('div', { class: 'meta', id: 'detail-title' }, r.t));
    if (r.e) { box.appendChild(el('div', { class: 'meta error' }, r.e)); return; }
    box.appendChild(el('div', { class: 'meta' }, [r.f, r.ch + ' channels', duration(r.d),
      r.fc && r.fc.length ? 'failed: ' + r.fc.join(', ') : ''].filter(Boolean).join(' \u00b7 ')));
    if (!r.env) { box.appendChild(el('div', { class: 'meta' }, 'no envelope')); return; }
    const legend = el('div', { class: 'legend' });
    [['band', 'least to greatest sample'], ['rms', 'RMS'], ['clip', 'clipped run'], ['silence', 'silence']].forEach(function (item) {
      const swatch = el('span');
      swatch.style.background = getComputedStyle(document.documentElement).getPropertyValue(
        item[0] === 'band' ? '--band' : item[0] === 'rms' ? '--rms' : item[0] === 'clip' ? '--clip' : '--silence');
      legend.appendChild(swatch);
      legend.appendChild(document.createTextNode(item[1]));
    });
    box.appendChild(legend);
    r.env.q.forEach(function (hex, c) {
      const fig = el('figure', { class: 'channel' });
      const more = r.env.m[c] ? ' (' + r.env.m[c] + ' more clipped runs not marked)' : '';
      fig.appendChild(el('figcaption', null, 'Channel ' + (c + 1) + more));
      fig.appendChild(waveSvg(r, c, 'wave'));
      box.appendChild(fig);
    });
    if (r.env.sl) box.appendChild(loudnessSvg(r.env.sl));
  }

  // Short-term loudness over the file, -60 to 0 LUFS.
  function loudnessSvg(points) {
    const fig = el('figure', { class: 'channel' });
    fig.appendChild(el('figcaption', null, 'Short-term loudness, -60 to 0 LUFS'));
    const count = Math.max(points.length, 1);
    const box = svg('svg', { viewBox: '0 0 ' + count + ' 60', preserveAspectRatio: 'none', class: 'loudness' });
    [10, 20, 30, 40, 50].forEach(function (y) { box.appendChild(svg('line', { class: 'grid', x1: 0, x2: count, y1: y, y2: y })); });
    let d = '', pen = 'M';
    points.forEach(function (v, k) {
      if (v == null) { pen = 'M'; return; }
      d += pen + (k + 0.5) + ',' + Math.min(60, Math.max(0, -v));
      pen = 'L';
    });
    box.appendChild(svg('path', { class: 'curve', d: d }));
    fig.appendChild(box);
    return fig;
  }

  // ---- The page.
  function build() {
    const body = document.body;
    body.appendChild(el('h1', null, 'Collection report'));
    body.appendChild(el('div', { id: 'summary' }));
    body.appendChild(el('h2', null, 'Spread'));
    body.appendChild(el('div', { id: 'spread' }));
    const files = el('section', { id: 'files' });
    files.appendChild(el('h2', null, 'Files'));
    const controls = el('div', { id: 'controls' });
    controls.appendChild(el('input', { type: 'search', id: 'filter', placeholder: 'Filter by path or title', 'aria-label': 'Filter' }));
    const label = el('label');
    label.appendChild(el('input', { type: 'checkbox', id: 'failed-only' }));
    label.appendChild(document.createTextNode(' failed only'));
    controls.appendChild(label);
    controls.appendChild(el('span', { id: 'shown' }));
    controls.appendChild(el('span', { id: 'bin-filter' }));
    files.appendChild(controls);
    const view = el('div', { id: 'view' });
    const table = el('table', { id: 'table' });
    const thead = el('thead');
    thead.appendChild(el('tr', { id: 'head' }));
    table.appendChild(thead);
    table.appendChild(el('tbody', { id: 'rows' }));
    view.appendChild(table);
    files.appendChild(view);
    body.appendChild(files);
    body.appendChild(el('section', { id: 'detail' }));
    body.appendChild(el('footer', null, 'Made by wavreport. The waveforms are drawn at 8 bits; the JSON form keeps them exact.'));
    drawSummary();
    drawSpread();
    drawTable();
    update();
    document.body.setAttribute('data-ready', 'true');
  }
  build();
})();
