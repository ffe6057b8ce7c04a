// The Community Fits subview of the PVE view: a search over the community-fit corpus
// that never asks the model, the list of results, and an overview of the chosen fit
// (drawing, racks, resources, checks, description and EFT text). The overview renderer
// fills any .fit-overview of the page. The script also adds the "Community Fits" entry to
// the sidebar menu and opens every outside link of the page in a new window.
// Exposes window.veskarFitOverview and window.veskarFitSearch.
(function () {
  'use strict';

  var DEBOUNCE_MS = 250;
  var MAX_TAGS = 6;
  // Over-use by less than this is rounding in the fitting figures, not a broken fit.
  var RESOURCE_SLACK = 0.5;
  var SVG_NS = 'http://www.w3.org/2000/svg';
  // The game's public image service: the drawing of a hull the page carries none of.
  var IMAGE_SERVICE = 'https://images.evetech.net';
  var DATA_MODE_KEY = 'veskar_data_mode';

  var TEXT = {
    prompt: 'Pick an activity or type to search community fits…',
    error: 'Search is unavailable right now. Try again shortly.',
    empty: 'No community fits match — try relaxing the filters.',
    noDescription: 'No description provided for this fit.',
    detailFailed: 'The details of this fit could not be loaded. Try again shortly.',
    loading: 'Loading this fit…',
  };

  // A label by its key, from the table's own entries only: a key such as "constructor"
  // must not find what every object inherits.
  function ownLabel(table, key) {
    return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : null;
  }

  // Activity choice (its label) to the query key and value it adds.
  var ACTIVITY_QUERY = {
    'All': null,
    'Abyssal': ['tag', 'abyss'],
    'L4 Missions': ['tag', 'l4'],
    'Ratting': ['tag', 'ratting'],
    'PvP': ['activity', 'pvp'],
  };

  var SOURCE_LABELS = {
    workbench: 'EVE Workbench',
    abysstracker: 'Abysstracker',
    vintrasol: "Vintrasol's",
    pellorin: 'Pellorin',
  };

  // Names the corpus uses when a fit has none of its own.
  var PLACEHOLDER_NAMES = ['single_fit', 'narrative', 'untitled', 'fit'];

  var TIERS = ['high', 'mid', 'low', 'rig'];
  var TIER_ICONS = { high: '#mi-rocket', mid: '#mi-shield', low: '#mi-bcs', rig: '#mi-rig-shield' };
  var CHECK_LABELS = { high: 'High slots', mid: 'Mid slots', low: 'Low slots', rig: 'Rig slots' };

  // First match wins, on the lower-cased module name.
  var ICON_RULES = [
    [/scram/, '#mi-scram'],
    [/web|stasis/, '#mi-web'],
    [/microwarp|\bmwd\b|afterburner|propulsion|\d+mn /, '#mi-mwd'],
    [/shield|invul|hardener|resist|\bbooster\b|adaptive/, '#mi-shield'],
    [/laser|pulse|\bbeam\b/, '#mi-laser'],
    [/launcher|missile|rocket|torpedo|rapid/, '#mi-rocket'],
    [/ballistic|magnetic|heat sink|gyrostab|drone damage|damage amp|entropic|magstab/, '#mi-bcs'],
    [/diagnostic|reactor|capacitor|\bpdu\b|power relay|cap battery|cap recharg/, '#mi-pdu'],
  ];

  var EFT_HEADER = /^\s*\[[^\]]+\]\s*$/;
  var SOURCE_LINE = /^[ \t]*source:[^\n]*\n?/im;
  var ADDRESS = /https?:\/\/[^\s<]+/g;

  // ---- Small helpers ----

  function num(v) {
    var n = Number(v);
    return isFinite(n) ? n : 0;
  }

  function text(v) {
    return v === null || v === undefined ? '' : String(v);
  }

  function el(tag, className, content) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (content !== undefined) e.textContent = content;
    return e;
  }

  function bold(content) {
    return el('b', '', content);
  }

  function fill(target, nodes) {
    target.textContent = '';
    nodes.forEach(function (n) {
      target.appendChild(typeof n === 'string' ? document.createTextNode(n) : n);
    });
  }

  // Only an http(s) address becomes a link; anything else (javascript:, data:) stays text.
  function webAddress(raw) {
    var s = text(raw).trim();
    if (!s) return '';
    try {
      var u = new URL(s, location.href);
      if (u.protocol === 'https:' || u.protocol === 'http:') return u.href;
    } catch (e) { /* not an address */ }
    return '';
  }

  function outsideLink(href, content) {
    var a = el('a', '', content);
    a.setAttribute('href', href);
    a.setAttribute('target', '_blank');
    a.setAttribute('rel', 'noopener noreferrer');
    return a;
  }

  function cleanFitName(name) {
    var s = text(name).trim();
    return PLACEHOLDER_NAMES.indexOf(s.toLowerCase()) >= 0 ? '' : s;
  }

  function shipLine(ship, fitName) {
    var name = cleanFitName(fitName);
    return '[' + text(ship) + (name ? ' · ' + name : '') + ']';
  }

  function iconFor(name, tier) {
    var n = text(name).toLowerCase();
    for (var i = 0; i < ICON_RULES.length; i++) {
      if (ICON_RULES[i][0].test(n)) return ICON_RULES[i][1];
    }
    if (tier === 'rig') return '#mi-rig-shield';
    return TIER_ICONS[tier] || '#mi-rocket';
  }

  // The stored text of a fit: free text first, then the EFT block from its bracketed
  // header line on.
  function splitFit(stored) {
    var lines = text(stored).replace(/\r/g, '').split('\n');
    for (var i = 0; i < lines.length; i++) {
      if (EFT_HEADER.test(lines[i])) {
        return { description: lines.slice(0, i).join('\n').trim(), eft: lines.slice(i).join('\n').trim() };
      }
    }
    return { description: '', eft: lines.join('\n').trim() };
  }

  function cleanDescription(description) {
    return description.replace(SOURCE_LINE, '').replace(/\n{3,}/g, '\n\n').trim();
  }

  // The raw text as text nodes, with each web address made a link.
  function linkified(raw) {
    var nodes = [];
    var last = 0;
    raw.replace(ADDRESS, function (address, at) {
      if (at > last) nodes.push(document.createTextNode(raw.slice(last, at)));
      nodes.push(outsideLink(address, address));
      last = at + address.length;
      return address;
    });
    if (last < raw.length) nodes.push(document.createTextNode(raw.slice(last)));
    return nodes;
  }

  function dataMode() {
    var stored = '';
    try {
      stored = window.localStorage.getItem(DATA_MODE_KEY) || '';
    } catch (e) {
      stored = '';
    }
    if (stored) return stored;
    return window.veskarIsDesktop === true ? 'cloud' : 'local';
  }

  // ---- Fit overview ----

  function drawShip(root, detail) {
    var img = root.querySelector('.ship-port img.ship-svg');
    if (!img) return;
    var id = detail.ship_type_id;
    img.onerror = null;
    if (!Number.isSafeInteger(id) || id <= 0) {
      img.removeAttribute('src');
      img.alt = '';
      return;
    }
    // A hull the page has no drawing of: the image service's render, tried once.
    img.onerror = function () {
      img.onerror = null;
      img.src = IMAGE_SERVICE + '/types/' + id + '/render?size=512';
    };
    img.alt = text(detail.ship_name);
    img.src = '/static/img/ships/' + id + '.svg';
  }

  function drawMeta(root, detail) {
    var meta = root.querySelector('.ship-port .meta');
    if (meta) {
      fill(meta, ['CLASS · ', bold(text(detail.ship_class).toUpperCase() || '—'), ' · ',
        'HULL · ', bold(text(detail.ship_name).toUpperCase() || '—')]);
    }
    root.querySelectorAll('.ship-port .telemetry b').forEach(function (b) { b.textContent = '—'; });
  }

  function moduleCell(tier, cell) {
    var mod = el('div', 'mod');
    mod.setAttribute('data-tier', tier);
    mod.appendChild(el('div', 'hex'));
    mod.appendChild(el('div', 'hex-border'));
    if (!cell || cell.empty) {
      mod.setAttribute('data-empty', '');
      return mod;
    }
    var svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('class', 'icon');
    var use = document.createElementNS(SVG_NS, 'use');
    use.setAttribute('href', iconFor(cell.name, tier));
    svg.appendChild(use);
    mod.appendChild(svg);
    if (cell.tier) mod.appendChild(el('span', 'tier', text(cell.tier)));
    mod.appendChild(el('span', 'tip', text(cell.name)));
    return mod;
  }

  function cellsOf(detail, tier) {
    var slots = detail.slots || {};
    return Array.isArray(slots[tier]) ? slots[tier] : [];
  }

  function filledCount(cells) {
    return cells.filter(function (c) { return c && !c.empty; }).length;
  }

  function drawRacks(root, detail) {
    TIERS.forEach(function (tier) {
      var row = root.querySelector('.slot-row[data-tier="' + tier + '"]');
      if (!row) return;
      var cells = cellsOf(detail, tier);
      var label = row.querySelector('.label');
      if (label) label.textContent = tier.toUpperCase() + (cells.length ? ' · ' + cells.length : '');
      var slots = row.querySelector('.slots');
      if (!slots) return;
      fill(slots, cells.map(function (c) { return moduleCell(tier, c); }));
    });
  }

  function resources(detail) {
    var r = detail.resources || {};
    return {
      cpu: [num(r.cpu_used), num(r.cpu_cap), 'tf'],
      pg: [num(r.pg_used), num(r.pg_cap), 'MW'],
      calib: [num(r.calib_used), num(r.calib_cap), ''],
    };
  }

  function drawResourceBar(root, res) {
    var cells = root.querySelectorAll('.resource-bar .cell .v');
    [res.cpu, res.pg, res.calib].forEach(function (r, i) {
      if (!cells[i]) return;
      fill(cells[i], [bold(String(Math.round(r[0]))), '/' + r[1].toFixed(1) + (r[2] ? ' ' + r[2] : '')]);
    });
    if (cells[3]) fill(cells[3], [bold('—')]);
  }

  function drawText(root, detail, hit) {
    var parts = splitFit(hit.eft ? hit.eft : detail.eft);
    var description = cleanDescription(parts.description);
    var desc = root.querySelector('.fo-eft .desc-body');
    if (desc) {
      var nodes = [];
      if (text(hit.source_url).trim()) {
        var head = el('div', 'desc-source');
        var label = ownLabel(SOURCE_LABELS, text(hit.source)) || text(hit.source) || 'source';
        var address = webAddress(hit.source_url);
        fill(head, ['Source · ', bold(label), ' · ',
          address ? outsideLink(address, address) : document.createTextNode(text(hit.source_url))]);
        nodes.push(head);
      }
      if (description) nodes = nodes.concat(linkified(description));
      if (!nodes.length) nodes.push(document.createTextNode(TEXT.noDescription));
      fill(desc, nodes);
    }
    var eft = root.querySelector('.fo-eft .eft-body');
    if (eft) eft.textContent = parts.eft;
  }

  function drawGauges(root, res) {
    [['cpu', res.cpu], ['pg', res.pg]].forEach(function (g) {
      var gauge = root.querySelector('.gauge[data-g="' + g[0] + '"]');
      if (!gauge) return;
      var used = g[1][0];
      var cap = g[1][1];
      var v = gauge.querySelector('.lbl .v');
      if (v) fill(v, [bold(String(Math.round(used))), ' / ' + cap.toFixed(1) + ' ' + g[1][2]]);
      var bar = gauge.querySelector('.fill');
      if (bar) {
        var pct = cap > 0 ? Math.min(100, Math.max(0, used / cap * 100)) : 0;
        bar.style.width = pct + '%';
      }
      gauge.classList.toggle('warn', used > cap + RESOURCE_SLACK);
      gauge.classList.remove('na');
    });
  }

  function checkRow(label, detail, pass) {
    var row = el('div', pass ? 'row' : 'row fail');
    row.appendChild(el('span', 'k', label + ' ' + detail));
    var v = el('span', 'v');
    v.appendChild(el('span', 'tick', pass ? '✓' : '✕'));
    v.appendChild(document.createTextNode(pass ? 'pass' : 'over'));
    row.appendChild(v);
    return row;
  }

  // A rack is checked against the hull's slot count when the record carries it; a record
  // without one (the hosted origin's) is checked against the cells it lists.
  function rackLimit(detail, tier, cells) {
    var caps = detail.slot_caps;
    if (caps && typeof caps === 'object' && typeof caps[tier] === 'number') return caps[tier];
    return cells.length;
  }

  function drawChecks(root, detail, res) {
    var list = root.querySelector('.check-list');
    if (!list) return;
    var rows = TIERS.map(function (tier) {
      var cells = cellsOf(detail, tier);
      var filled = filledCount(cells);
      var limit = rackLimit(detail, tier, cells);
      return checkRow(CHECK_LABELS[tier], '(' + filled + '/' + limit + ')', filled <= limit);
    });
    [['CPU load', res.cpu], ['Powergrid', res.pg], ['Calibration', res.calib]].forEach(function (c) {
      var r = c[1];
      var shown = '(' + Math.round(r[0]) + '/' + r[1].toFixed(1) + (r[2] ? ' ' + r[2] : '') + ')';
      rows.push(checkRow(c[0], shown, r[0] <= r[1] + RESOURCE_SLACK));
    });
    fill(list, rows);
  }

  function render(root, detail, hit) {
    if (!root) return;
    detail = detail || {};
    hit = hit || {};
    showLoadError(root, '');
    showStatus(root, 'fo-loading', '');
    var line = root.querySelector('.ship-line');
    if (line) line.textContent = shipLine(detail.ship_name || hit.ship_name, hit.fit_name);
    drawShip(root, detail);
    drawMeta(root, detail);
    drawRacks(root, detail);
    var res = resources(detail);
    drawResourceBar(root, res);
    drawText(root, detail, hit);
    drawGauges(root, res);
    drawChecks(root, detail, res);
  }

  // The latest load of each overview; an older answer that arrives late is dropped.
  var loadSeq = new WeakMap();

  function showLoadError(root, message) {
    showStatus(root, 'fo-error', message);
  }

  // A status line under the ship line (`className` tells which); an empty message removes it.
  function showStatus(root, className, message) {
    var line = root.querySelector('.' + className);
    if (!message) {
      if (line) line.remove();
      return;
    }
    if (!line) {
      line = el('div', className, '');
      line.setAttribute('role', 'status');
      var ship = root.querySelector('.ship-line');
      if (ship) ship.insertAdjacentElement('afterend', line);
      else root.insertBefore(line, root.firstChild);
    }
    line.textContent = message;
  }

  // A fit whose details are not there shows its own ship line and nothing of the fit
  // shown before it: no racks, description or EFT text anyone could copy as this one's.
  // Nor checks: drawn from no detail, every one would claim a pass for an unchecked fit.
  function showWithoutDetail(root, hit, message) {
    render(root, {}, { ship_name: hit.ship_name, fit_name: hit.fit_name });
    var desc = root.querySelector('.fo-eft .desc-body');
    if (desc) desc.textContent = '';
    var checks = root.querySelector('.check-list');
    if (checks) checks.textContent = '';
    showLoadError(root, message);
  }

  // A detail is a JSON object; an array is an object to typeof, but drawn as a record it
  // would check nothing and pass every check.
  function isRecord(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function load(root, hit) {
    if (!root || !hit) return Promise.resolve();
    var line = root.querySelector('.ship-line');
    if (line) line.textContent = shipLine(hit.ship_name, hit.fit_name);
    var seq = (loadSeq.get(root) || 0) + 1;
    loadSeq.set(root, seq);
    // Nothing of the fit shown before stays while this one loads: its racks, drawing,
    // description and EFT text would read as this fit's.
    showWithoutDetail(root, hit, '');
    if (!hit.eft) return Promise.resolve();
    showStatus(root, 'fo-loading', TEXT.loading);
    return fetch('/api/fits/detail', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Data-Mode': dataMode() },
      body: JSON.stringify({ eft: hit.eft }),
    }).then(function (res) {
      if (!res.ok) throw new Error('fit detail ' + res.status);
      return res.json();
    }).then(function (detail) {
      if (loadSeq.get(root) === seq && isRecord(detail)) render(root, detail, hit);
      else if (loadSeq.get(root) === seq) throw new Error('fit detail: not a record');
    }).catch(function () {
      if (loadSeq.get(root) === seq) showWithoutDetail(root, hit, TEXT.detailFailed);
    });
  }

  window.veskarFitOverview = { render: render, load: load };

  // On a narrow window the overview sits below the results: a click on a result would
  // seem to do nothing unless the overview comes into view.
  function bringIntoView(overview) {
    if (!overview || typeof overview.scrollIntoView !== 'function') return;
    var scroller = overview.closest('.view');
    var box = overview.getBoundingClientRect();
    var area = scroller ? scroller.getBoundingClientRect()
      : { top: 0, bottom: window.innerHeight };
    var shownTop = Math.max(area.top, 0);
    var shownBottom = Math.min(area.bottom, window.innerHeight);
    var visible = Math.min(box.bottom, shownBottom) - Math.max(box.top, shownTop);
    if (visible >= Math.min(box.height, (shownBottom - shownTop) / 2)) return;
    overview.scrollIntoView({ behavior: 'smooth', block: 'start' });
  }

  // ---- Search ----

  var hits = [];
  var searchSeq = 0;
  var debounce = null;

  function subview() {
    return document.querySelector('.view[data-view="pve"] .subview[data-cat="community"]');
  }

  function buildQuery(sub) {
    var params = new URLSearchParams();
    var active = sub.querySelector('.cf-activity .opt.active');
    var label = active ? active.textContent.trim() : 'All';
    var activity = ownLabel(ACTIVITY_QUERY, label);
    if (activity) params.append(activity[0], activity[1]);
    var source = document.getElementById('cfSource');
    if (source && source.value) params.append('source', source.value);
    var clones = Array.prototype.slice.call(sub.querySelectorAll('.cf-clone [data-clone].active'))
      .map(function (b) { return b.getAttribute('data-clone'); })
      .filter(function (c) { return c === 'alpha' || c === 'omega'; });
    if (clones.length === 1) params.append('clone', clones[0]);
    var ship = document.getElementById('cfShip');
    if (ship && ship.value.trim()) params.append('ship', ship.value.trim());
    var q = document.getElementById('cfQuery');
    if (q && q.value.trim()) params.append('q', q.value.trim());
    return params;
  }

  function listLine(list, className, content) {
    fill(list, [el('div', className, content)]);
  }

  function resultRow(template, hit, idx) {
    var proto = template && template.content && template.content.firstElementChild;
    var row = proto ? proto.cloneNode(true) : document.createElement('div');
    row.classList.add('fit-result');
    row.setAttribute('data-idx', String(idx));
    var q = function (sel) { return row.querySelector(sel); };
    var name = cleanFitName(hit.fit_name);
    if (q('.fr-ship')) q('.fr-ship').textContent = text(hit.ship_name);
    if (q('.fr-name')) q('.fr-name').textContent = name;
    if (q('.fr-sep') && !name) q('.fr-sep').hidden = true;
    var views = num(hit.views);
    if (q('.fr-views')) q('.fr-views').textContent = views ? views.toLocaleString() + ' views' : '';
    // Without a view count the meta line would open on its separator.
    var metaSep = row.querySelector('.fr-meta .fr-sep');
    if (metaSep && !views) metaSep.hidden = true;
    var src = q('.fr-src');
    if (src) {
      var address = webAddress(hit.source_url);
      if (address) {
        src.setAttribute('href', address);
        src.setAttribute('target', '_blank');
        src.setAttribute('rel', 'noopener noreferrer');
      } else {
        src.removeAttribute('href');
      }
    }
    var tags = q('.fr-tags');
    if (tags) {
      fill(tags, (Array.isArray(hit.tags) ? hit.tags : []).slice(0, MAX_TAGS).map(function (t) {
        return el('span', 'fr-tag', text(t));
      }));
    }
    var badges = q('.fr-badges');
    if (badges) {
      fill(badges, ['tested', 'video', 'alpha'].filter(function (b) { return hit[b] === true; })
        .map(function (b) { return el('span', 'fr-badge ' + b, b); }));
    }
    return row;
  }

  function drawResults(list, data) {
    var nodes = [];
    // The note names what was dropped; without a name it would say nothing.
    var dropped = Array.isArray(data.dropped) ? data.dropped.map(text).filter(Boolean) : [];
    if (data.relaxed && dropped.length) {
      nodes.push(el('div', 'fit-list-note',
        'No exact match — closest fits (relaxed: ' + dropped.join(', ') + ').'));
    }
    if (!hits.length) {
      nodes.push(el('div', 'fit-list-empty', TEXT.empty));
    } else {
      var template = document.getElementById('cfResultTemplate');
      hits.forEach(function (hit, i) { nodes.push(resultRow(template, hit || {}, i)); });
    }
    fill(list, nodes);
  }

  function run() {
    var sub = subview();
    var list = document.getElementById('cfResults');
    if (!sub || !list) return Promise.resolve();
    var seq = ++searchSeq;
    var params = buildQuery(sub);
    if (!params.toString()) {
      hits = [];
      list.classList.remove('loading');
      listLine(list, 'fit-list-prompt', TEXT.prompt);
      return Promise.resolve();
    }
    list.classList.add('loading');
    return fetch('/api/fits/search?' + params.toString(), {
      headers: { 'Accept': 'application/json', 'X-Data-Mode': dataMode() },
    }).then(function (res) {
      if (!res.ok) throw new Error('fit search ' + res.status);
      return res.json();
    }).then(function (data) {
      if (seq !== searchSeq) return;
      data = data && typeof data === 'object' ? data : {};
      hits = Array.isArray(data.hits) ? data.hits : [];
      drawResults(list, data);
      var total = num(data.total);
      var count = document.getElementById('cfCount');
      if (count) count.textContent = total + (total === 1 ? ' fit' : ' fits');
    }).catch(function () {
      if (seq !== searchSeq) return;
      hits = [];
      listLine(list, 'fit-list-error', TEXT.error);
    }).then(function () {
      if (seq === searchSeq) list.classList.remove('loading');
    });
  }

  window.veskarFitSearch = { run: run };

  function runSoon() {
    if (debounce) clearTimeout(debounce);
    debounce = setTimeout(function () {
      debounce = null;
      run();
    }, DEBOUNCE_MS);
  }

  // ---- Sidebar entry and the subview ----

  function pveView() {
    return document.querySelector('.view[data-view="pve"]');
  }

  function showCommunity() {
    var view = pveView();
    if (view) {
      view.querySelectorAll('.subview').forEach(function (s) {
        s.classList.toggle('active', s.getAttribute('data-cat') === 'community');
      });
      view.scrollTop = 0;
    }
    var menu = document.getElementById('sbMenu');
    if (menu) {
      menu.querySelectorAll('.sb-menu-item').forEach(function (item) {
        item.classList.toggle('active', item.getAttribute('data-id') === 'community');
      });
    }
    var title = document.getElementById('convoTitle');
    if (title) title.textContent = 'Community Fits';
    var meta = document.getElementById('convoMeta');
    if (meta) meta.textContent = 'veskar://fits/search · no-LLM · instant';
  }

  function ensureMenuEntry() {
    var menu = document.getElementById('sbMenu');
    var view = pveView();
    if (!menu || !view || !view.classList.contains('active')) return;
    if (menu.querySelector('[data-id="community"]')) return;
    var item = el('div', 'sb-menu-item');
    item.setAttribute('data-id', 'community');
    var svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('class', 'ic');
    var use = document.createElementNS(SVG_NS, 'use');
    use.setAttribute('href', '#ic-ship');
    svg.appendChild(use);
    item.appendChild(svg);
    item.appendChild(el('span', '', 'Community Fits'));
    item.addEventListener('click', showCommunity);
    menu.insertBefore(item, menu.firstChild);
  }

  // ---- Wiring ----

  function onClick(e) {
    var t = e.target instanceof Element ? e.target : null;
    if (!t) return;

    var pill = t.closest('.mode-pill');
    if (pill) {
      // Runs after the pill's own handler, which has switched the mode by now.
      ensureMenuEntry();
      if (pill.getAttribute('data-mode') === 'pve') showCommunity();
    }

    // The panes carry data-foside too; a click inside one (on its links) is not a toggle.
    var side = t.closest('[data-foside]:not(.fo-pane)');
    var overview = side && side.closest('.fit-overview');
    if (overview) {
      e.preventDefault();
      var value = side.getAttribute('data-foside');
      overview.setAttribute('data-side', value);
      overview.querySelectorAll('.fit-toggle button, .fo-pane').forEach(function (b) {
        b.classList.toggle('active', b.getAttribute('data-foside') === value);
      });
      return;
    }

    var sub = subview();
    var inSub = sub && sub.contains(t);
    if (inSub && t.closest('.fr-src')) return; // opens by its own target, never the row
    var row = inSub && t.closest('.fit-result');
    if (row) {
      sub.querySelectorAll('.fit-result').forEach(function (r) {
        r.classList.toggle('active', r === row);
      });
      var hit = hits[Number(row.getAttribute('data-idx'))];
      var target = document.getElementById('cfOverview');
      if (hit) {
        load(target, hit);
        bringIntoView(target);
      }
      return;
    }
    if (inSub && t.closest('.cf-activity .opt')) {
      run(); // the choice's own toggling has run by now
      return;
    }
    var clone = inSub && t.closest('.cf-clone [data-clone]');
    if (clone) {
      clone.classList.toggle('active');
      run();
      return;
    }

    takeOverLink(e, t);
  }

  // An outside link never navigates the page: it opens in a new window without a handle
  // on it. The link is re-targeted and its own click goes on, so the window's handling of
  // new windows applies (the desktop window hands them to the system browser, which a
  // scripted window.open there does not reach). The raw attribute is read, so a relative
  // link ("/auth/login") stays as it is.
  function takeOverLink(e, t) {
    var a = t.closest('a');
    if (!a || e.defaultPrevented) return;
    var href = a.getAttribute('href') || a.getAttribute('xlink:href') || '';
    if (href.indexOf('http') !== 0) return;
    a.setAttribute('target', '_blank');
    a.setAttribute('rel', 'noopener noreferrer');
  }

  function onInput(e) {
    var t = e.target;
    var sub = subview();
    if (!sub || !sub.contains(t)) return;
    if (t.id === 'cfQuery' || t.id === 'cfShip') runSoon();
  }

  function onChange(e) {
    var sub = subview();
    if (sub && e.target.id === 'cfSource' && sub.contains(e.target)) run();
  }

  function wire() {
    document.addEventListener('click', onClick);
    document.addEventListener('input', onInput);
    document.addEventListener('change', onChange);
    var menu = document.getElementById('sbMenu');
    if (menu && typeof MutationObserver === 'function') {
      new MutationObserver(ensureMenuEntry).observe(menu, { childList: true });
    }
    ensureMenuEntry();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire);
  else wire();
})();
